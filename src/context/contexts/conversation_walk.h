#pragma once

#include "context/contexts/ax_node.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace quillora {

// A depth-first walk in document order over another application's tree, bounded by a node budget
// that every walk of one value shares. Side panels and navigation bars are never entered.
class ConversationWalk {
public:
    enum class Step { descend, skip, stop };
    using Test = std::function<bool(const AXNode&)>;

    static constexpr int budget = 5000;

    explicit ConversationWalk(int remaining = budget, std::stop_token stop = {})
        : remaining(remaining), m_stop(std::move(stop)) {}

    // The nodes that pass, in walk order; a match's subtree is not searched further.
    [[nodiscard]] std::vector<std::unique_ptr<AXNode>> all(const AXNode& root, const Test& test);
    [[nodiscard]] std::unique_ptr<AXNode> first(const AXNode& root, const Test& test);
    // The message text under `root`: its static texts joined with single spaces, without time
    // stamps, controls, senders, reactions, code and the like.
    [[nodiscard]] QString text(const AXNode& root);

    // "9:41", "12:05 pm", "7:30A.M." (spaces and tabs around allowed).
    [[nodiscard]] static bool isTime(const QString& text);
    // Roles whose elements carry no message text.
    [[nodiscard]] static const QSet<QString>& skippedRoles();

    // Nodes this walk may still visit.
    int remaining;

private:
    // The step may take the node out of its pointer; it is then not descended into.
    using Visitor = std::function<Step(std::unique_ptr<AXNode>&)>;
    void visit(const AXNode& root, const Visitor& step);

    std::stop_token m_stop;
};

}  // namespace quillora
