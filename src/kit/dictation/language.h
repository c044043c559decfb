#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillora {

// A speech language, identified by its code. A code outside the supported set is kept as it is,
// so a stored value this version does not know is never dropped. Stored as its code; older stored
// forms (English names, locale identifiers) read back through `fromStored`.
struct Language {
    QString code;

    // Never fails: a supported code, then an English name ("German"), then a locale identifier
    // ("en-US", "tl" as "fil"); anything else stays as the code.
    [[nodiscard]] static Language fromStored(const QString& stored);
    // The language whose English name is exactly `name`.
    [[nodiscard]] static std::optional<Language> fromModelName(const QString& name);
    // A stored JSON value: a string read through `fromStored`; none for anything else.
    [[nodiscard]] static std::optional<Language> decoded(const QJsonValue& value);

    [[nodiscard]] QString stored() const { return code; }
    [[nodiscard]] bool isSupported() const;
    [[nodiscard]] bool hasOwnModel() const;
    // The English name the speech model is prompted with; the code itself when unsupported.
    [[nodiscard]] QString modelName() const;
    // The language's name in `locale`; the English name when the locale has none.
    [[nodiscard]] QString name(const QLocale& locale) const;
    // "German — Deutsch": the name in `locale` with the language's name for itself beside it,
    // unless the two are the same apart from case.
    [[nodiscard]] QString displayName(const QLocale& locale) const;

    // The supported languages that locale identifiers refer to, in order of first appearance.
    [[nodiscard]] static QList<Language> matching(const QStringList& identifiers);

    [[nodiscard]] static const QList<Language>& recognizedByMainModel();
    [[nodiscard]] static const QList<Language>& ownModel();
    [[nodiscard]] static const QList<Language>& supported();

    static const Language english;
    static const Language german;
    static const Language french;
    static const Language spanish;
    static const Language italian;
    static const Language portuguese;
    static const Language russian;
    static const Language japanese;
    static const Language chinese;
    static const Language armenian;

    friend bool operator==(const Language&, const Language&) = default;
};

inline const Language Language::english{QStringLiteral("en")};
inline const Language Language::german{QStringLiteral("de")};
inline const Language Language::french{QStringLiteral("fr")};
inline const Language Language::spanish{QStringLiteral("es")};
inline const Language Language::italian{QStringLiteral("it")};
inline const Language Language::portuguese{QStringLiteral("pt")};
inline const Language Language::russian{QStringLiteral("ru")};
inline const Language Language::japanese{QStringLiteral("ja")};
inline const Language Language::chinese{QStringLiteral("zh")};
inline const Language Language::armenian{QStringLiteral("hy")};

inline size_t qHash(const Language& language, size_t seed = 0) { return qHash(language.code, seed); }

}  // namespace quillora

template <>
struct std::hash<quillora::Language> {
    size_t operator()(const quillora::Language& language) const noexcept { return qHash(language.code); }
};
