#include "app/pages/page_texts.h"

#include <QDir>

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/reldatefmt.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>

#include <cmath>
#include <vector>

namespace quillora {

namespace {

icu::Locale icuLocale(const QLocale& locale) {
    if (locale.language() == QLocale::C) return icu::Locale("en_US");
    return icu::Locale(locale.name().toUtf8().constData());
}

icu::UnicodeString unicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
}

QString qt(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The unit the platform's relative formatter would speak in, with the whole count of it.
std::pair<double, URelativeDateTimeUnit> relativeUnit(const QDateTime& at, const QDateTime& now) {
    const double seconds = double(now.msecsTo(at)) / 1000.0;
    const double size = std::abs(seconds);
    const auto count = [&](double unit) { return std::trunc(seconds / unit); };
    if (size < 60) return {count(1), UDAT_REL_UNIT_SECOND};
    if (size < 3600) return {count(60), UDAT_REL_UNIT_MINUTE};
    if (size < 86400) return {count(3600), UDAT_REL_UNIT_HOUR};
    if (size < 7 * 86400) return {count(86400), UDAT_REL_UNIT_DAY};
    if (size < 30 * 86400) return {count(7 * 86400), UDAT_REL_UNIT_WEEK};
    if (size < 365 * 86400) return {count(30 * 86400), UDAT_REL_UNIT_MONTH};
    return {count(365 * 86400), UDAT_REL_UNIT_YEAR};
}

QString relative(const QDateTime& at, const QDateTime& now, const QLocale& locale, bool named) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter format(icuLocale(locale), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                          status);
    if (U_FAILURE(status)) return QLocale(locale).toString(at, QLocale::ShortFormat);
    const auto [offset, unit] = relativeUnit(at, now);
    icu::UnicodeString text;
    // -0 would read "in 0 seconds".
    const double value = offset == 0 ? 0.0 : offset;
    if (named)
        format.format(value, unit, text, status);
    else
        format.formatNumeric(value, unit, text, status);
    if (U_FAILURE(status)) return QLocale(locale).toString(at, QLocale::ShortFormat);
    return qt(text);
}

QString dateText(const QDateTime& at, const QLocale& locale, bool withTime) {
    std::unique_ptr<icu::DateFormat> format(
        withTime ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                           icuLocale(locale))
                 : icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icuLocale(locale)));
    if (!format) return locale.toString(at.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(UDate(at.toMSecsSinceEpoch()), text);
    return qt(text);
}

}  // namespace

namespace PageTexts {

QString termCount(qsizetype count, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icuLocale(locale), status));
    bool one = count == 1;
    if (U_SUCCESS(status) && rules) one = qt(rules->select(int32_t(count))) == QLatin1String("one");
    return QStringLiteral("%1 %2").arg(count).arg(one ? QStringLiteral("term") : QStringLiteral("terms"));
}

QString listed(const QStringList& items, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> format(
        icu::ListFormatter::createInstance(icuLocale(locale), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    if (U_FAILURE(status) || !format) return items.join(QStringLiteral(", "));
    std::vector<icu::UnicodeString> pieces;
    pieces.reserve(std::size_t(items.size()));
    for (const QString& item : items) pieces.push_back(unicode(item));
    icu::UnicodeString text;
    format->format(pieces.data(), int32_t(pieces.size()), text, status);
    if (U_FAILURE(status)) return items.join(QStringLiteral(", "));
    return qt(text);
}

QString relativeNumeric(const QDateTime& at, const QDateTime& now, const QLocale& locale) {
    return relative(at, now, locale, false);
}

QString relativeNamed(const QDateTime& at, const QDateTime& now, const QLocale& locale) {
    return relative(at, now, locale, true);
}

QString mediumDate(const QDateTime& at, const QLocale& locale) { return dateText(at, locale, false); }

QString mediumDateShortTime(const QDateTime& at, const QLocale& locale) { return dateText(at, locale, true); }

QString tildePath(const QString& path, const QString& home) {
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    return path;
}

QString tildePath(const QString& path) { return tildePath(path, QDir::homePath()); }

}  // namespace PageTexts

struct TextSearch::Icu {
    std::unique_ptr<icu::RuleBasedCollator> collator;
    std::unique_ptr<icu::StringSearch> search;
    // The search reads the buffer of the text it was given, not its own copy, so the text lives here.
    icu::UnicodeString text;
};

TextSearch::TextSearch(const QString& pattern, const QLocale& locale) : m_pattern(pattern), m_icu(new Icu) {
    if (m_pattern.isEmpty()) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale(locale), status));
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (U_FAILURE(status) || !rules) return;
    collator.release();
    m_icu->collator.reset(rules);
    m_icu->collator->setStrength(icu::Collator::SECONDARY);
    m_icu->search = std::make_unique<icu::StringSearch>(unicode(m_pattern), icu::UnicodeString(u" "),
                                                        m_icu->collator.get(), nullptr, status);
    if (U_FAILURE(status)) m_icu->search.reset();
}

TextSearch::~TextSearch() = default;

bool TextSearch::foundIn(const QString& text) const {
    if (m_pattern.isEmpty()) return true;
    if (text.isEmpty()) return false;
    if (!m_icu->search) return text.contains(m_pattern, Qt::CaseInsensitive);
    UErrorCode status = U_ZERO_ERROR;
    m_icu->text = unicode(text);
    m_icu->search->setText(m_icu->text, status);
    if (U_FAILURE(status)) return text.contains(m_pattern, Qt::CaseInsensitive);
    m_icu->search->reset();
    const int32_t found = m_icu->search->first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

}  // namespace quillora
