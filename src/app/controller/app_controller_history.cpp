#include "app/controller/app_controller.h"
#include "app/controller/app_history_controller.h"

namespace quillora {

void AppController::buildHistoryController() {
    QPointer<AppController> self(this);
    m_historyController = new AppHistoryController(
        *this, [self] { return live(self) != nullptr; }, this);
}

HistoryController* AppController::historyController() const { return m_historyController; }

}  // namespace quillora
