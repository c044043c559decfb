#include "context/contexts/app_project.h"

#include <algorithm>

namespace quillora::AppProject {

namespace {

const QString codexID = QStringLiteral("com.openai.codex");
const QString claudeID = QStringLiteral("com.anthropic.claudefordesktop");
const QString projectPrefix = QStringLiteral("Project: ");

using Siblings = std::vector<std::shared_ptr<const AXNode>>;

struct Entry {
    std::shared_ptr<const AXNode> node;
    // The node's parent's children and the node's place among them; none for the root.
    std::shared_ptr<const Siblings> siblings;
    std::size_t index = 0;
};

}  // namespace

std::optional<Found> first(const AXNode& root, int limit, const std::function<bool(const AXNode&)>& test,
                           std::stop_token stop) {
    limit = std::max(limit, 0);
    int examined = 0;
    // The root is the caller's: held without owning it.
    std::vector<Entry> stack{{std::shared_ptr<const AXNode>(std::shared_ptr<const AXNode>(), &root), nullptr, 0}};
    while (!stack.empty()) {
        Entry entry = std::move(stack.back());
        stack.pop_back();
        if (examined == limit) return std::nullopt;
        ++examined;
        if (examined % 100 == 0 && stop.stop_requested()) return std::nullopt;
        const AXNode& node = *entry.node;
        if (node.subrole() == QLatin1String("LandmarkComplementary")) continue;
        if (test(node)) {
            Found found{entry.node, {}};
            if (entry.siblings) {
                found.following.assign(entry.siblings->begin() + std::ptrdiff_t(entry.index) + 1,
                                       entry.siblings->end());
            }
            return found;
        }
        auto children = std::make_shared<Siblings>();
        for (auto& child : node.children()) children->push_back(std::move(child));
        for (std::size_t i = children->size(); i-- > 0;) stack.push_back({(*children)[i], children, i});
    }
    return std::nullopt;
}

std::optional<QString> codex(const AXNode& root, std::stop_token stop) {
    const auto found = first(
        root, searchLimit,
        [](const AXNode& node) {
            return node.role() == QLatin1String("PopUpButton") && node.label().startsWith(projectPrefix);
        },
        std::move(stop));
    if (!found) return std::nullopt;
    return found->node->label().mid(projectPrefix.size());
}

std::optional<QString> claude(const AXNode& root, std::stop_token stop) {
    const auto found = first(
        root, searchLimit, [](const AXNode& node) { return node.label().endsWith(QLatin1String(", rename session")); },
        std::move(stop));
    if (!found) return std::nullopt;
    for (const auto& sibling : found->following) {
        if (sibling->role() != QLatin1String("PopUpButton")) continue;
        const QString label = sibling->label();
        if (!label.isEmpty() && !label.startsWith(QLatin1String("More options for "))) return label;
    }
    return std::nullopt;
}

std::optional<QString> name(const AXNode& root, const QString& bundleID, std::stop_token stop) {
    if (bundleID == codexID) return codex(root, std::move(stop));
    if (bundleID == claudeID) return claude(root, std::move(stop));
    return std::nullopt;
}

}  // namespace quillora::AppProject
