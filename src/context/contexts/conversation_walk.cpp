#include "context/contexts/conversation_walk.h"

#include "kit/common/unicode_text.h"

#include <QStringList>

#include <algorithm>

namespace quillora {

namespace {

bool isLandmarkSkipped(const AXNode& node) {
    const QString subrole = node.subrole();
    return subrole == QLatin1String("LandmarkNavigation") || subrole == QLatin1String("LandmarkComplementary");
}

void pushReversed(std::vector<std::unique_ptr<AXNode>>& stack, std::vector<std::unique_ptr<AXNode>> children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
}

// Parts of class names that mark elements around a message rather than its text.
const QStringList& skippedClassWords() {
    static const QStringList words{
        QStringLiteral("sender"),  QStringLiteral("timestamp"), QStringLiteral("reaction"), QStringLiteral("code"),
        QStringLiteral("divider"), QStringLiteral("replied"),   QStringLiteral("username"),
    };
    return words;
}

}  // namespace

const QSet<QString>& ConversationWalk::skippedRoles() {
    static const QSet<QString> roles{
        QStringLiteral("Button"),    QStringLiteral("Link"),        QStringLiteral("ListMarker"),
        QStringLiteral("Image"),     QStringLiteral("PopUpButton"), QStringLiteral("CheckBox"),
        QStringLiteral("TextField"), QStringLiteral("TextArea"),    QStringLiteral("MenuButton"),
    };
    return roles;
}

bool ConversationWalk::isTime(const QString& text) {
    static const UnicodeText::Regex time(QStringLiteral(R"(\d{1,2}:\d{2}(\s?[AaPp]\.?[Mm]\.?)?)"));
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isSpaceOrTab = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && isSpaceOrTab(text[start])) ++start;
    while (end > start && isSpaceOrTab(text[end - 1])) --end;
    return time.matchesWhole(text.mid(start, end - start));
}

void ConversationWalk::visit(const AXNode& root, const Visitor& step) {
    std::vector<std::unique_ptr<AXNode>> stack;
    pushReversed(stack, root.children());
    while (!stack.empty()) {
        std::unique_ptr<AXNode> node = std::move(stack.back());
        stack.pop_back();
        if (remaining < 1) return;
        --remaining;
        if (remaining % 100 == 0 && m_stop.stop_requested()) {
            remaining = 0;
            return;
        }
        if (isLandmarkSkipped(*node)) continue;
        switch (step(node)) {
        case Step::descend:
            if (node) pushReversed(stack, node->children());
            break;
        case Step::skip: break;
        case Step::stop: return;
        }
    }
}

std::vector<std::unique_ptr<AXNode>> ConversationWalk::all(const AXNode& root, const Test& test) {
    std::vector<std::unique_ptr<AXNode>> found;
    visit(root, [&](std::unique_ptr<AXNode>& node) {
        if (!test(*node)) return Step::descend;
        found.push_back(std::move(node));
        return Step::skip;
    });
    return found;
}

std::unique_ptr<AXNode> ConversationWalk::first(const AXNode& root, const Test& test) {
    std::unique_ptr<AXNode> found;
    visit(root, [&](std::unique_ptr<AXNode>& node) {
        if (!test(*node)) return Step::descend;
        found = std::move(node);
        return Step::stop;
    });
    return found;
}

QString ConversationWalk::text(const AXNode& root) {
    QStringList labels;
    visit(root, [&](std::unique_ptr<AXNode>& node) {
        const QString role = node->role();
        if (skippedRoles().contains(role)) return Step::skip;
        const QStringList classes = node->classes();
        for (const QString& name : classes) {
            const QString lower = name.toLower();
            for (const QString& word : skippedClassWords()) {
                if (lower.contains(word)) return Step::skip;
            }
        }
        if (role == QLatin1String("StaticText")) {
            const QString label = node->label();
            if (!isTime(label)) labels.append(label);
            return Step::skip;
        }
        return Step::descend;
    });
    return labels.join(u' ');
}

}  // namespace quillora
