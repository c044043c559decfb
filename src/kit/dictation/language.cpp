#include "kit/dictation/language.h"

#include <QHash>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace quillora {

namespace {

struct Entry {
    const char16_t* code;
    const char16_t* englishName;
};

// The main model's 30 languages in its order, then Armenian, which has its own adapter model.
constexpr std::array<Entry, 31> table{{
    {u"zh", u"Chinese"},  {u"en", u"English"}, {u"yue", u"Cantonese"}, {u"ar", u"Arabic"},     {u"de", u"German"},
    {u"fr", u"French"},   {u"es", u"Spanish"}, {u"pt", u"Portuguese"}, {u"id", u"Indonesian"}, {u"it", u"Italian"},
    {u"ko", u"Korean"},   {u"ru", u"Russian"}, {u"th", u"Thai"},       {u"vi", u"Vietnamese"}, {u"ja", u"Japanese"},
    {u"tr", u"Turkish"},  {u"hi", u"Hindi"},   {u"ms", u"Malay"},      {u"nl", u"Dutch"},      {u"sv", u"Swedish"},
    {u"da", u"Danish"},   {u"fi", u"Finnish"}, {u"pl", u"Polish"},     {u"cs", u"Czech"},      {u"fil", u"Filipino"},
    {u"fa", u"Persian"},  {u"el", u"Greek"},   {u"ro", u"Romanian"},   {u"hu", u"Hungarian"},  {u"mk", u"Macedonian"},
    {u"hy", u"Armenian"},
}};
constexpr std::size_t mainModelCount = 30;

struct Tables {
    QHash<QString, QString> codes;  // English name → code
    QHash<QString, QString> names;  // code → English name
};

const Tables& tables() {
    static const Tables value = [] {
        Tables t;
        for (const auto& entry : table)
            t.codes.insert(QString::fromUtf16(entry.englishName), QString::fromUtf16(entry.code));
        for (auto it = t.codes.begin(); it != t.codes.end(); ++it) t.names.insert(it.value(), it.key());
        return t;
    }();
    return value;
}

QList<Language> languagesOf(std::size_t from, std::size_t to) {
    QList<Language> list;
    for (std::size_t i = from; i < to; ++i) list.append(Language{QString::fromUtf16(table[i].code)});
    return list;
}

icu::UnicodeString toUnicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QString& identifier) { return icu::Locale(identifier.toUtf8().constData()); }

// ICU answers the code itself when a locale holds no name for it.
std::optional<QString> localizedName(const QString& code, const icu::Locale& in) {
    icu::UnicodeString result;
    icuLocale(code).getDisplayLanguage(in, result);
    const QString name = fromUnicode(result);
    if (name.isEmpty() || name == code) return std::nullopt;
    return name;
}

}  // namespace

Language Language::fromStored(const QString& stored) {
    const auto& t = tables();
    if (t.names.contains(stored)) return Language{stored};
    if (const auto it = t.codes.constFind(stored); it != t.codes.constEnd()) return Language{it.value()};
    if (const auto found = matching({stored}); !found.isEmpty()) return found.first();
    return Language{stored};
}

std::optional<Language> Language::fromModelName(const QString& name) {
    const auto& t = tables();
    if (const auto it = t.codes.constFind(name); it != t.codes.constEnd()) return Language{it.value()};
    return std::nullopt;
}

std::optional<Language> Language::decoded(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return fromStored(value.toString());
}

bool Language::isSupported() const { return tables().names.contains(code); }

bool Language::hasOwnModel() const { return ownModel().contains(*this); }

QString Language::modelName() const { return tables().names.value(code, code); }

QString Language::name(const QLocale& locale) const {
    if (!isSupported()) return code;
    return localizedName(code, icuLocale(locale.name())).value_or(modelName());
}

QString Language::displayName(const QLocale& locale) const {
    if (!isSupported()) return code;
    const QString inLocale = name(locale);
    const QString native = localizedName(code, icuLocale(code)).value_or(inLocale);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale(locale.name()), status));
    bool same = false;
    if (U_SUCCESS(status) && collator) {
        // Secondary strength: accents count, case does not.
        collator->setStrength(icu::Collator::SECONDARY);
        same = collator->compare(toUnicode(inLocale), toUnicode(native), status) == UCOL_EQUAL && U_SUCCESS(status);
    } else {
        same = inLocale.compare(native, Qt::CaseInsensitive) == 0;
    }
    return same ? inLocale : inLocale + QStringLiteral(" \u2014 ") + native;
}

QList<Language> Language::matching(const QStringList& identifiers) {
    QList<Language> result;
    for (const auto& identifier : identifiers) {
        const icu::Locale locale = icuLocale(identifier);
        const QString parsed = QString::fromLatin1(locale.getLanguage());
        QString code = parsed.isEmpty() ? identifier : parsed;
        if (code == u"tl") code = QStringLiteral("fil");
        const Language language{code};
        if (language.isSupported() && !result.contains(language)) result.append(language);
    }
    return result;
}

const QList<Language>& Language::recognizedByMainModel() {
    static const QList<Language> list = languagesOf(0, mainModelCount);
    return list;
}

const QList<Language>& Language::ownModel() {
    static const QList<Language> list = languagesOf(mainModelCount, table.size());
    return list;
}

const QList<Language>& Language::supported() {
    static const QList<Language> list = recognizedByMainModel() + ownModel();
    return list;
}

}  // namespace quillora
