#include "app/pages/history/history_dates.h"

#include <QCoreApplication>
#include <QHash>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace quillora::HistoryDates {

namespace {

icu::UnicodeString unicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString qt(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QLocale& locale) { return icu::Locale(locale.name().toStdString().c_str()); }

// Writes in the zone Qt shows local time in at that instant, so the text agrees with the day keys.
QString formatted(icu::DateFormat& format, const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    format.adoptTimeZone(new icu::SimpleTimeZone(local.offsetFromUtc() * 1000, icu::UnicodeString("local")));
    icu::UnicodeString text;
    format.format(UDate(local.toMSecsSinceEpoch()), text);
    return qt(text);
}

// Formats are costly to make and the list asks for one per row: one per locale and pattern,
// kept for the process (main thread only).
icu::DateFormat* cachedFormat(const QLocale& locale, const QString& skeleton) {
    static QHash<QString, std::shared_ptr<icu::DateFormat>> formats;
    const QString key = locale.name() + QLatin1Char('|') + skeleton;
    if (const auto found = formats.constFind(key); found != formats.constEnd()) return found->get();
    const icu::Locale where = icuLocale(locale);
    std::shared_ptr<icu::DateFormat> format;
    if (skeleton.isEmpty()) {
        format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
    } else {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(where, status));
        if (U_SUCCESS(status)) {
            const icu::UnicodeString pattern = generator->getBestPattern(unicode(skeleton), status);
            auto simple = std::make_shared<icu::SimpleDateFormat>(pattern, where, status);
            if (U_SUCCESS(status)) format = std::move(simple);
        }
    }
    formats.insert(key, format);
    return format.get();
}

}  // namespace

QString bySkeleton(const QDateTime& time, const QString& skeleton, const QLocale& locale) {
    icu::DateFormat* format = cachedFormat(locale, skeleton);
    if (!format) return locale.toString(time.toLocalTime(), QLocale::ShortFormat);
    return formatted(*format, time);
}

QString dayLabel(const QDateTime& day, const QDate& today, const QLocale& locale) {
    const QDate date = day.toLocalTime().date();
    if (date == today) return QCoreApplication::translate("HistoryView", "Today");
    if (date == today.addDays(-1)) return QCoreApplication::translate("HistoryView", "Yesterday");
    icu::DateFormat* format = cachedFormat(locale, QString());
    if (!format) return locale.toString(date, QLocale::ShortFormat);
    return formatted(*format, day);
}

QString rowTime(const QDateTime& time, const QLocale& locale) { return bySkeleton(time, QStringLiteral("jm"), locale); }

QString detailTime(const QDateTime& time, const QLocale& locale) {
    return bySkeleton(time, QStringLiteral("MMMMdjm"), locale);
}

}  // namespace quillora::HistoryDates
