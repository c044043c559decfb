#pragma once

#include "kit/dictation/capabilities.h"
#include "kit/dictation/found_language.h"

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace quillora {

// The settings that composition resolves, in the order of every list of them.
enum class SettingKey { language, vocabulary, readsNearbyText, cleanup, instructions, layout, form };

inline constexpr std::array<SettingKey, 7> allSettingKeys{
    SettingKey::language, SettingKey::vocabulary,   SettingKey::readsNearbyText,
    SettingKey::cleanup,  SettingKey::instructions, SettingKey::layout,
    SettingKey::form,
};

inline size_t qHash(SettingKey key, size_t seed = 0) { return ::qHash(int(key), seed); }

// Where a resolved setting's value came from.
class SettingSource {
public:
    enum class Kind { everywhere, context, chosen, found, unavailable };

    SettingSource() : m_kind(Kind::everywhere) {}

    // The app-wide settings, or the built-in value.
    [[nodiscard]] static SettingSource everywhere() { return SettingSource(Kind::everywhere); }
    // The last applied context that sets the value.
    [[nodiscard]] static SettingSource context(QString name) {
        SettingSource source(Kind::context);
        source.m_name = std::move(name);
        return source;
    }
    // A language fixed by the dictation's caller, or the pinned app-wide language.
    [[nodiscard]] static SettingSource chosen() { return SettingSource(Kind::chosen); }
    [[nodiscard]] static SettingSource found(FoundLanguage::Source source) {
        SettingSource result(Kind::found);
        result.m_found = source;
        return result;
    }
    // Switched off or fallen back because a grant or permission is missing.
    [[nodiscard]] static SettingSource unavailable(Availability::Reason reason) {
        SettingSource source(Kind::unavailable);
        source.m_reason = reason;
        return source;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& contextName() const { return m_name; }
    [[nodiscard]] std::optional<FoundLanguage::Source> foundSource() const { return m_found; }
    [[nodiscard]] std::optional<Availability::Reason> reason() const { return m_reason; }

    // How the settings summary names the source; none for the app-wide settings, which it leaves out.
    [[nodiscard]] std::optional<QString> phrase() const {
        switch (m_kind) {
        case Kind::everywhere: return std::nullopt;
        case Kind::context: return QStringLiteral("from ") + m_name;
        case Kind::chosen: return QStringLiteral("chosen");
        case Kind::found: return FoundLanguage::phrase(*m_found);
        case Kind::unavailable: return QStringLiteral("not available");
        }
        return std::nullopt;
    }

    friend bool operator==(const SettingSource&, const SettingSource&) = default;

private:
    explicit SettingSource(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_name;
    std::optional<FoundLanguage::Source> m_found;
    std::optional<Availability::Reason> m_reason;
};

inline size_t qHash(const SettingSource& source, size_t seed = 0) {
    return qHashMulti(seed, int(source.kind()), source.contextName(),
                      source.foundSource() ? int(*source.foundSource()) : -1,
                      source.reason() ? int(source.reason()->kind()) : -1,
                      source.reason() && source.reason()->grant() ? int(*source.reason()->grant()) : -1);
}

}  // namespace quillora
