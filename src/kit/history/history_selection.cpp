#include "kit/history/history_selection.h"

#include <algorithm>

namespace quillora::HistorySelection {

std::optional<QUuid> afterRefresh(const std::optional<QUuid>& selected, const QList<QUuid>& previous,
                                  const QList<QUuid>& current) {
    if (selected && current.contains(*selected)) return selected;
    if (current.isEmpty()) return std::nullopt;
    const qsizetype found = selected ? previous.indexOf(*selected) : -1;
    const qsizetype position = std::max<qsizetype>(found, 0);
    return current.at(std::min(position, current.size() - 1));
}

}  // namespace quillora::HistorySelection
