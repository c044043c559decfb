#include "kit/recognition/sparse_transcript.h"

#include "kit/cleanup/transcript_cleanup.h"
#include "kit/common/unicode_text.h"

namespace quillora {

bool SparseTranscript::isSparse(const QString& text, double seconds) {
    if (!(seconds >= minimumSeconds)) return false;
    return wordsPerSecond * seconds > double(UnicodeText::wordCount(text));
}

QString SparseTranscript::joined(const QStringList& texts) {
    QString result;
    for (const QString& text : texts) {
        if (text.isEmpty()) continue;
        if (!result.isEmpty() && !joinsWithoutSpaces(UnicodeText::firstGrapheme(text))) result += QLatin1Char(' ');
        result += text;
    }
    return result;
}

}  // namespace quillora
