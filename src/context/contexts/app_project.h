#pragma once

#include "context/contexts/ax_node.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

// The project name that the desktop apps of two AI agents show inside their windows.
namespace AppProject {

inline constexpr int searchLimit = 3000;

// A node that passed a search with the siblings after it under the same parent (none for the root).
// `node` may be the searched root itself, which the caller owns.
struct Found {
    std::shared_ptr<const AXNode> node;
    std::vector<std::shared_ptr<const AXNode>> following;
};

// The shown project of the window `root` of the app `bundleID`; none for other apps, without
// reading the tree.
[[nodiscard]] std::optional<QString> name(const AXNode& root, const QString& bundleID, std::stop_token stop = {});
[[nodiscard]] std::optional<QString> codex(const AXNode& root, std::stop_token stop = {});
[[nodiscard]] std::optional<QString> claude(const AXNode& root, std::stop_token stop = {});

// Depth-first in document order, the root included, over at most `limit` nodes; side panels are
// not entered and `stop` is checked every 100 nodes.
[[nodiscard]] std::optional<Found> first(const AXNode& root, int limit, const std::function<bool(const AXNode&)>& test,
                                         std::stop_token stop = {});

}  // namespace AppProject

}  // namespace quillora
