#include "app/pages/history/history_controller.h"

#include "app/models/history_model.h"

namespace quillora {

HistoryModel* HistoryController::modelOf(const HistoryEntry& entry) const {
    return entry.recordKind() == HistoryKind::recording ? recordings() : historyModel();
}

HistoryActions HistoryController::historyActions(const HistoryEntry& entry) const {
    HistoryModel* model = modelOf(entry);
    if (!model) return HistoryActions::of(entry.transcript(), false, busy(), false, retryAllowed());
    return model->actions(entry, busy(), retryAllowed());
}

}  // namespace quillora
