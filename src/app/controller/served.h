#pragma once

#include <functional>
#include <memory>

namespace quillora {

// Hands out an object's members as callbacks that do nothing once the object is gone or its owner
// no longer serves, so that a late answer of a model, a panel or a button reaches nobody. Declared
// last in its object, it goes first.
class Served {
public:
    explicit Served(std::function<bool()> serves)
        : m_serves(std::make_shared<std::function<bool()>>(std::move(serves))) {}
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    template <typename Object, typename... Args>
    [[nodiscard]] std::function<void(Args...)> operator()(Object* object, void (Object::*member)(Args...)) const {
        return [serves = std::weak_ptr<std::function<bool()>>(m_serves), object, member](Args... arguments) {
            const auto alive = serves.lock();
            if (alive && (*alive)()) (object->*member)(std::forward<Args>(arguments)...);
        };
    }

private:
    std::shared_ptr<std::function<bool()>> m_serves;
};

}  // namespace quillora
