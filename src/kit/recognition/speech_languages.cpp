#include "kit/recognition/speech_languages.h"

#include "foundation/defaults.h"
#include "foundation/diagnostics.h"

#include <QVariantMap>

namespace quillora::SpeechLanguages {

namespace Stored = Settings::Languages;

namespace {

QStringList storedList(const Defaults& defaults) {
    QStringList list;
    const auto array = defaults.stored(Stored::languages);
    if (!array) return list;
    for (const auto& element : *array)
        if (element.typeId() == QMetaType::QString) list.append(element.toString());
    return list;
}

// The stored schema read as leniently as the store's own integer reading: numbers and numeric
// text count, anything else is 0.
qint64 storedSchema(const Defaults& defaults) {
    if (const auto value = defaults.stored(Stored::schema)) return *value;
    if (const auto value = defaults.doubleValue(Stored::schema.key)) return qint64(*value);
    if (const auto value = defaults.stringValue(Stored::schema.key)) return value->trimmed().toLongLong();
    return 0;
}

void recodeString(Defaults& defaults, const Setting<QString>& setting) {
    const auto value = defaults.stored(setting);
    if (value) defaults.write(setting, recoded(*value).code);
}

}  // namespace

void migrate(Defaults& defaults) {
    if (storedSchema(defaults) > 1) return;

    QVariantMap backup;
    for (const auto& name : {Stored::languages.key, Stored::pinned.key, Stored::lastUsed.key})
        if (defaults.contains(name)) backup.insert(name, defaults.value(name));
    if (!backup.isEmpty() && !defaults.contains(Stored::beforeCodes)) defaults.write(Stored::beforeCodes, backup);

    if (defaults.contains(Stored::languages)) {
        if (const auto array = defaults.stored(Stored::languages)) {
            QVariantList recodedList;
            for (const auto& element : *array) {
                if (element.typeId() == QMetaType::QString)
                    recodedList.append(recoded(element.toString()).code);
                else
                    recodedList.append(element);
            }
            defaults.write(Stored::languages, recodedList);
        } else {
            qCCritical(Diagnostics::languages()).noquote() << "Languages isn't a list; kept as it is";
        }
    }

    recodeString(defaults, Stored::pinned);
    recodeString(defaults, Stored::lastUsed);
    defaults.write(Stored::schema, schema);
}

void settle(Defaults& defaults, bool existingInstall, const QStringList& preferred) {
    if (defaults.contains(Stored::languages)) return;
    QList<Language> list;
    if (!existingInstall) {
        list = Language::matching(preferred);
        list.removeAll(Language::armenian);
    }
    if (list.isEmpty()) list = {Language::english};
    QVariantList stored;
    for (const auto& language : list) stored.append(language.code);
    defaults.write(Stored::languages, stored);
    defaults.write(Stored::schema, schema);
}

QList<Language> chosen(const Defaults& defaults) {
    QList<Language> result;
    for (const auto& stored : storedList(defaults)) {
        const auto language = Language::fromStored(stored);
        if (language.isSupported() && !result.contains(language)) result.append(language);
    }
    if (result.isEmpty()) result.append(Language::english);
    return result;
}

std::optional<Language> pinned(const Defaults& defaults) {
    const auto yours = chosen(defaults);
    if (yours.size() < 2) return std::nullopt;
    const auto value = defaults.stored(Stored::pinned);
    if (!value) return std::nullopt;
    const auto language = Language::fromStored(*value);
    if (!yours.contains(language)) return std::nullopt;
    return language;
}

std::optional<Language> lastUsed(const Defaults& defaults) {
    const auto value = defaults.stored(Stored::lastUsed);
    if (!value) return std::nullopt;
    return Language::fromStored(*value);
}

void setLastUsed(const Language& language, Defaults& defaults) { defaults.write(Stored::lastUsed, language.code); }

QStringList unknown(const Defaults& defaults) {
    QStringList result;
    for (const auto& stored : storedList(defaults))
        if (!Language::fromStored(stored).isSupported()) result.append(stored);
    return result;
}

Language recoded(const QString& stored) {
    const auto language = Language::fromStored(stored);
    if (!language.isSupported() && !stored.isEmpty()) keptUnknown(stored);
    return language;
}

void keptUnknown(const QString& stored) {
    // The stored string is public: it is a language setting, not user content.
    qCInfo(Diagnostics::languages()).noquote() << "Kept a stored language this Quillora doesn't know: " + stored;
}

QList<Language> candidates(const QList<Language>& yours, const LanguageChoice& choice,
                           const std::optional<Language>& lastUsed) {
    if (const auto& fixed = choice.fixedLanguage(); choice.isFixed() && fixed && yours.contains(*fixed))
        return {*fixed};

    QList<Language> base = yours;
    if (yours.size() != 1) base.removeAll(Language::armenian);
    if (base.isEmpty()) return yours;

    if (lastUsed && base.contains(*lastUsed)) {
        QList<Language> ordered{*lastUsed};
        for (const auto& language : base)
            if (language != *lastUsed) ordered.append(language);
        return ordered;
    }
    return base;
}

std::optional<Language> ownModelLanguage(const QList<Language>& languages) {
    if (languages.size() == 1 && Language::ownModel().contains(languages.first())) return languages.first();
    return std::nullopt;
}

}  // namespace quillora::SpeechLanguages
