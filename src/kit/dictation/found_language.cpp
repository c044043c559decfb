#include "kit/dictation/found_language.h"

namespace quillora {

QString FoundLanguage::rawValue(Source source) {
    switch (source) {
    case Source::conversation: return QStringLiteral("conversation");
    case Source::chatMemory: return QStringLiteral("chatMemory");
    case Source::nearbyText: return QStringLiteral("nearbyText");
    }
    return {};
}

std::optional<FoundLanguage::Source> FoundLanguage::sourceFromRaw(const QString& raw) {
    for (const auto source : allSources)
        if (rawValue(source) == raw) return source;
    return std::nullopt;
}

QString FoundLanguage::phrase(Source source) {
    switch (source) {
    case Source::conversation: return QStringLiteral("in the conversation");
    case Source::chatMemory: return QStringLiteral("last used in this chat");
    case Source::nearbyText: return QStringLiteral("near the cursor");
    }
    return {};
}

}  // namespace quillora
