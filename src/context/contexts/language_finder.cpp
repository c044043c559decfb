/*
 * Tries up to three sources in falling priority and records in the result which one gave the
 * language.
 */
#include "context/contexts/language_finder.h"

#include "kit/dictation/language_check.h"

namespace quillora::LanguageFinder {

std::optional<FoundLanguage> nearbyLanguage(const FieldText& nearby) {
    if (const auto finding = LanguageCheck::language({nearby.before + nearby.after})) {
        return FoundLanguage(finding->language, FoundLanguage::Source::nearbyText, finding->byScript);
    }
    return std::nullopt;
}

std::optional<FoundLanguage> find(const std::optional<QStringList>& conversation, const std::optional<Language>& memory,
                                  const std::optional<FieldText>& nearby) {
    // A conversation without a finding falls through to the memory, just like an absent one.
    if (conversation) {
        if (const auto finding = LanguageCheck::language(*conversation)) {
            return FoundLanguage(finding->language, FoundLanguage::Source::conversation, finding->byScript);
        }
    }
    // A remembered language comes without a finding, so the last argument is fixed here instead of
    // taken from byScript. Nearby text is not checked once a memory exists.
    if (memory) return FoundLanguage(*memory, FoundLanguage::Source::chatMemory, true);
    if (nearby) return nearbyLanguage(*nearby);
    return std::nullopt;
}

}  // namespace quillora::LanguageFinder
