#include "kit/recognition/speech_artifacts.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace quillora::SpeechArtifacts {
namespace {

constexpr std::size_t longestBlock = 4;
constexpr std::size_t blockCopies = 4;
constexpr std::size_t longestUnit = 4;
constexpr std::size_t unitCopies = 6;

QStringList words(const QString& text) {
    QStringList result;
    QString word;
    for (uint c : text.toUcs4()) {
        if (QChar::isSpace(char32_t(c))) {
            if (!word.isEmpty()) result.append(std::exchange(word, QString()));
        } else {
            word.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
        }
    }
    if (!word.isEmpty()) result.append(word);
    return result;
}

std::u32string key(const QString& word) {
    std::u32string result;
    for (uint c : word.toLower().toUcs4())
        if (QChar::isLetterOrNumber(char32_t(c))) result.push_back(char32_t(c));
    return result;
}

bool stutters(const std::u32string& key) {
    std::u32string c;
    for (char32_t ch : key)
        if (QChar::isLetter(ch)) c.push_back(ch);
    const std::size_t n = c.size();
    for (std::size_t u = 1; u <= longestUnit && n >= unitCopies * u; ++u)
        for (std::size_t p = 0; p + unitCopies * u <= n; ++p) {
            bool repeated = true;
            for (std::size_t m = 1; m < unitCopies && repeated; ++m)
                for (std::size_t x = 0; x < u && repeated; ++x) repeated = c[p + m * u + x] == c[p + x];
            if (repeated) return true;
        }
    return false;
}

std::optional<std::size_t> loopEnd(const std::vector<std::u32string>& keys) {
    const std::size_t count = keys.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (stutters(keys[i])) return i;
        for (std::size_t j = 1; j <= longestBlock; ++j) {
            if (i + blockCopies * j > count) break;
            bool hasWord = false;
            for (std::size_t x = 0; x < j; ++x) hasWord = hasWord || !keys[i + x].empty();
            if (!hasWord) continue;
            bool repeated = true;
            for (std::size_t m = 1; m < blockCopies && repeated; ++m)
                for (std::size_t x = 0; x < j && repeated; ++x) repeated = keys[i + m * j + x] == keys[i + x];
            if (repeated) return i + j;
        }
    }
    return std::nullopt;
}

bool endsWithSeparator(const QString& text) {
    static const QString separators = QStringLiteral(",;:\u055D-\u2013\u2014");
    return !text.isEmpty() && separators.contains(text.back());
}

}  // namespace

QString removingRepetition(const QString& text) {
    QString cleaned = text;
    cleaned.remove(QChar(0xFFFD));
    const QStringList split = words(cleaned);
    std::vector<std::u32string> keys;
    keys.reserve(std::size_t(split.size()));
    for (const QString& word : split) keys.push_back(key(word));
    const auto keep = loopEnd(keys);
    if (!keep) return cleaned;
    QString result = split.first(qsizetype(*keep)).join(QLatin1Char(' '));
    while (endsWithSeparator(result)) result.chop(1);
    return result;
}

}  // namespace quillora::SpeechArtifacts
