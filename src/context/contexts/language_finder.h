#pragma once

#include "context/contexts/field_text.h"
#include "kit/dictation/found_language.h"
#include "kit/dictation/language.h"

#include <QStringList>

#include <optional>

namespace quillora::LanguageFinder {

// The conversation's language, else the chat's remembered language, else that of the text around
// the caret (the selection left out); none when none of them gives one.
[[nodiscard]] std::optional<FoundLanguage> find(const std::optional<QStringList>& conversation,
                                                const std::optional<Language>& memory,
                                                const std::optional<FieldText>& nearby);

// The language check of the text before and after the selection, joined with nothing between.
[[nodiscard]] std::optional<FoundLanguage> nearbyLanguage(const FieldText& nearby);

}  // namespace quillora::LanguageFinder
