#pragma once

#include <QString>

namespace quillora {

// The speech engine's refusals. Each has the one sentence the user sees.
enum class EngineError { busy, notLoaded, emptyAudio, noLanguage };

[[nodiscard]] QString errorDescription(EngineError error);

}  // namespace quillora
