#pragma once

#include "kit/dictation/dictation_presentation.h"

#include <QString>
#include <QUuid>

namespace quillora::test {

// A dictation's presentation brought to `phase` as a dictation reaches it: listening first, then
// the live text or the transcript when there is one.
inline DictationPresentation presenting(DictationPresentation::Phase phase, const QString& transcript = {},
                                        bool final = false) {
    using Phase = DictationPresentation::Phase;
    DictationPresentation presentation;
    const QUuid id = QUuid::createUuid();
    presentation.begin(id, Phase::listening());
    if (!transcript.isEmpty()) {
        if (phase.kind() == Phase::Kind::listening) {
            presentation.beginPreview(1, id);
            presentation.updatePreview(transcript, 1, id);
        } else {
            presentation.transition(Phase::transcribing(), id);
            presentation.updateTranscript(transcript, final, id);
        }
    }
    if (!(phase == presentation.phase())) presentation.transition(phase, id);
    return presentation;
}

}  // namespace quillora::test
