#pragma once

#include "app/flow/dictation_presenter.h"
#include "app/models/history_model.h"

#include <QPointer>
#include <QString>

namespace quillora {

// A failed history, playback or export action: shown on the capsule and as the error of the
// history model whose page the action came from, with the same plain text.
inline void reportFailure(const QPointer<DictationPresenter>& presenter, HistoryModel& history,
                          const QString& message) {
    if (presenter) presenter->report(message);
    history.setError(message);
}

}  // namespace quillora
