#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>

namespace quillora {

// The locale-dependent wording of the contexts and learning pages, through ICU in the given locale.
namespace PageTexts {

// "1 term", "2 terms": the count with the noun agreeing by the locale's plural rules.
[[nodiscard]] QString termCount(qsizetype count, const QLocale& locale = QLocale());
// "A, B, and C".
[[nodiscard]] QString listed(const QStringList& items, const QLocale& locale = QLocale());
// "5 minutes ago": numeric, with full unit names, in the largest unit that fits.
[[nodiscard]] QString relativeNumeric(const QDateTime& at, const QDateTime& now, const QLocale& locale = QLocale());
// As above but named where the locale has a word: "yesterday", "now".
[[nodiscard]] QString relativeNamed(const QDateTime& at, const QDateTime& now, const QLocale& locale = QLocale());
// "Dec 15, 2026".
[[nodiscard]] QString mediumDate(const QDateTime& at, const QLocale& locale = QLocale());
// "Dec 15, 2026, 10:56 PM".
[[nodiscard]] QString mediumDateShortTime(const QDateTime& at, const QLocale& locale = QLocale());
// The home folder as "~" when it is the whole path or a whole prefix of it.
[[nodiscard]] QString tildePath(const QString& path, const QString& home);
[[nodiscard]] QString tildePath(const QString& path);

}  // namespace PageTexts

// Locale-aware containment ignoring letter case (a collator search at secondary strength), for one
// pattern over many texts.
class TextSearch {
public:
    explicit TextSearch(const QString& pattern, const QLocale& locale = QLocale());
    ~TextSearch();
    TextSearch(const TextSearch&) = delete;
    TextSearch& operator=(const TextSearch&) = delete;

    [[nodiscard]] bool isEmpty() const { return m_pattern.isEmpty(); }
    // An empty pattern is found everywhere.
    [[nodiscard]] bool foundIn(const QString& text) const;

private:
    struct Icu;
    QString m_pattern;
    std::unique_ptr<Icu> m_icu;
};

}  // namespace quillora
