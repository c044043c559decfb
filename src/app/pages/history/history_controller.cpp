#include "app/pages/history/history_controller.h"

namespace quillora {

HistoryModel* HistoryController::modelOf(const HistoryEntry& entry) const {
    return entry.recordKind() == HistoryKind::recording ? recordings() : historyModel();
}

HistoryActions HistoryController::historyActions(const HistoryEntry& entry) const {
    return historyActions(modelOf(entry), entry);
}

HistoryActions HistoryController::historyActions(const HistoryModel* model, const HistoryEntry& entry) const {
    if (!model) return HistoryActions::of(entry.transcript(), false, busy(), false, retryAllowed());
    return model->actions(entry, busy(), retryAllowed());
}

}  // namespace quillora
