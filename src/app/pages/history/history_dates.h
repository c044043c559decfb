#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace quillora {

// How the history pages write dates and times, in the locale's own patterns (ICU), in local time.
namespace HistoryDates {

// "Today", "Yesterday", else the date in the locale's medium date style ("Jun 1, 2026").
[[nodiscard]] QString dayLabel(const QDateTime& day, const QDate& today, const QLocale& locale = QLocale());
// The time of day for a row: hour and minute ("3:07 PM").
[[nodiscard]] QString rowTime(const QDateTime& time, const QLocale& locale = QLocale());
// The detail's moment: wide month, day, hour and minute, no year ("June 1 at 3:07 PM").
[[nodiscard]] QString detailTime(const QDateTime& time, const QLocale& locale = QLocale());
// `time` by an ICU skeleton in the locale's best pattern for it.
[[nodiscard]] QString bySkeleton(const QDateTime& time, const QString& skeleton, const QLocale& locale);

}  // namespace HistoryDates

}  // namespace quillora
