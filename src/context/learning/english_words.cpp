#include "context/learning/english_words.h"

#include "foundation/diagnostics.h"
#include "kit/common/unicode_text.h"

#include <QFile>

#include <hunspell.hxx>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <string>

namespace quillora::EnglishWords {

namespace {

// Hunspell is not thread-safe: every check holds the lock.
struct Dictionary {
    std::mutex mutex;
    std::unique_ptr<Hunspell> hunspell;
    std::string encoding;

    Dictionary() {
        const QString base = QString::fromLatin1(dictionaryPath);
        const QString aff = base + QStringLiteral(".aff");
        const QString dic = base + QStringLiteral(".dic");
        if (!QFile::exists(aff) || !QFile::exists(dic)) {
            qCWarning(Diagnostics::contexts()).noquote() << "No English dictionary at" << base;
            return;
        }
        hunspell = std::make_unique<Hunspell>(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
        const char* name = hunspell->get_dic_encoding();
        encoding = name && *name ? name : "ISO8859-1";
    }

    static Dictionary& shared() {
        static Dictionary dictionary;
        return dictionary;
    }

    // The word in the dictionary's encoding; nothing when a character has no place in it.
    [[nodiscard]] std::optional<std::string> encoded(const icu::UnicodeString& word) const {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(encoding.c_str(), &status);
        if (U_FAILURE(status)) return std::nullopt;
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        std::string bytes(std::size_t(UCNV_GET_MAX_BYTES_FOR_STRING(word.length(), ucnv_getMaxCharSize(converter))),
                          '\0');
        const int32_t length =
            ucnv_fromUChars(converter, bytes.data(), int32_t(bytes.size()), word.getBuffer(), word.length(), &status);
        ucnv_close(converter);
        if (U_FAILURE(status)) return std::nullopt;
        bytes.resize(std::size_t(length));
        return bytes;
    }
};

bool beyondLatinSpelling(const QString& text) {
    for (const char32_t c : UnicodeText::scalars(text))
        if (c >= 0x0250 && u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
    return false;
}

}  // namespace

bool isWord(const QString& text) {
    if (beyondLatinSpelling(text)) return true;
    auto& dictionary = Dictionary::shared();
    if (!dictionary.hunspell) return false;

    const icu::UnicodeString source(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
    if (U_FAILURE(status)) return false;
    words->setText(source);

    std::lock_guard lock(dictionary.mutex);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        if (words->getRuleStatus() == UBRK_WORD_NONE) continue;  // spaces and punctuation
        const auto bytes = dictionary.encoded(source.tempSubStringBetween(start, end));
        if (!bytes || !dictionary.hunspell->spell(*bytes)) return false;
    }
    return true;
}

}  // namespace quillora::EnglishWords
