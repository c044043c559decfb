#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <map>
#include <type_traits>
#include <vector>

namespace quillora {

// What a page backend listens to. Each dependency's connections form a group keyed by the
// dependency's field, so replacing one drops only its own and the page re-reads only what it
// feeds. Main thread.
class PageWiring {
public:
    explicit PageWiring(QObject* page) : m_page(page) {}
    PageWiring(const PageWiring&) = delete;
    PageWiring& operator=(const PageWiring&) = delete;
    ~PageWiring() { dropAll(); }

    // Points `field` at `value`, first dropping what its group watched; false when unchanged, so
    // the setter returns early.
    template <typename T>
    bool rewire(QPointer<T>& field, T* value) {
        if (field == value) return false;
        drop(&field);
        field = value;
        return true;
    }

    // Connects each of the sender's signals to `slot`, a signal or slot of the page or a callable,
    // in `group`. A null sender connects nothing.
    template <typename Sender, typename Slot, typename... Signals>
    void watch(const void* group, const Sender* sender, Slot slot, Signals... signals) {
        if (!sender) return;
        auto& connections = m_groups[group];
        if constexpr (std::is_member_function_pointer_v<Slot>) {
            using Page = typename MemberOf<Slot>::type;
            (connections.push_back(QObject::connect(sender, signals, static_cast<Page*>(m_page), slot)), ...);
        } else {
            (connections.push_back(QObject::connect(sender, signals, m_page, slot)), ...);
        }
    }

    // Disconnects what the group watched.
    void drop(const void* group);
    void dropAll();

    // The dependency's part, or none without the dependency.
    template <typename T, typename Part>
    [[nodiscard]] static Part* part(const QPointer<T>& dependency, Part* (T::*getter)() const) {
        return dependency ? (dependency.data()->*getter)() : nullptr;
    }

private:
    template <typename>
    struct MemberOf;
    template <typename C, typename R, typename... A>
    struct MemberOf<R (C::*)(A...)> {
        using type = C;
    };

    QObject* m_page;
    std::map<const void*, std::vector<QMetaObject::Connection>> m_groups;
};

}  // namespace quillora
