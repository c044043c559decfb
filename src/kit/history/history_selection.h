#pragma once

#include <QList>
#include <QUuid>

#include <optional>

namespace quillora {

// Which history row is selected after the list was reloaded: the same one when it is still
// listed, else the row that took its place, so the detail pane never goes blank needlessly.
namespace HistorySelection {

[[nodiscard]] std::optional<QUuid> afterRefresh(const std::optional<QUuid>& selected, const QList<QUuid>& previous,
                                                const QList<QUuid>& current);

}  // namespace HistorySelection

}  // namespace quillora
