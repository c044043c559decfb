#pragma once

#include <QString>

namespace quillora::test {

// Writes espeak-ng's speech of `text` through sox as a recording-format file (16 kHz mono 16-bit);
// false when either tool fails.
bool writeSpokenRecording(const QString& path, const QString& text);

}  // namespace quillora::test
