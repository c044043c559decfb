#pragma once

#include "context/contexts/ax_node.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

namespace quillora::test {

// A fixed accessibility tree held in memory, built by value, counting the nodes whose children
// were asked for.
struct Tree {
    QString role;
    QString subrole;
    QString label;
    QString identifier;
    QStringList classes;
    std::vector<Tree> children;

    Tree& add(Tree child) {
        children.push_back(std::move(child));
        return *this;
    }
};

inline Tree node(QString role, QString label = {}) {
    Tree tree;
    tree.role = std::move(role);
    tree.label = std::move(label);
    return tree;
}
inline Tree staticText(QString label) { return node(QStringLiteral("StaticText"), std::move(label)); }
inline Tree group(std::vector<Tree> children = {}) {
    Tree tree = node(QStringLiteral("Group"));
    tree.children = std::move(children);
    return tree;
}
inline Tree withClasses(Tree tree, QStringList classes) {
    tree.classes = std::move(classes);
    return tree;
}
inline Tree withIdentifier(Tree tree, QString identifier) {
    tree.identifier = std::move(identifier);
    return tree;
}
inline Tree withSubrole(Tree tree, QString subrole) {
    tree.subrole = std::move(subrole);
    return tree;
}

class TreeNode final : public AXNode {
public:
    explicit TreeNode(std::shared_ptr<const Tree> tree, std::shared_ptr<std::atomic<int>> opened = nullptr)
        : m_tree(std::move(tree)), m_opened(opened ? std::move(opened) : std::make_shared<std::atomic<int>>(0)) {}
    // The tree is shared by the whole walk, so every node refers into the same value.
    explicit TreeNode(Tree tree) : TreeNode(std::make_shared<const Tree>(std::move(tree))) {}

    [[nodiscard]] QString role() const override { return m_tree->role; }
    [[nodiscard]] QString subrole() const override { return m_tree->subrole; }
    [[nodiscard]] QString label() const override { return m_tree->label; }
    [[nodiscard]] QString identifier() const override { return m_tree->identifier; }
    [[nodiscard]] QStringList classes() const override { return m_tree->classes; }
    [[nodiscard]] std::vector<std::unique_ptr<AXNode>> children() const override {
        ++*m_opened;
        std::vector<std::unique_ptr<AXNode>> nodes;
        for (const Tree& child : m_tree->children) {
            // Aliasing: the child lives as long as the root's value.
            nodes.push_back(std::make_unique<TreeNode>(std::shared_ptr<const Tree>(m_tree, &child), m_opened));
        }
        return nodes;
    }

    // How many nodes of this tree had their children read.
    [[nodiscard]] int opened() const { return *m_opened; }

private:
    std::shared_ptr<const Tree> m_tree;
    std::shared_ptr<std::atomic<int>> m_opened;
};

}  // namespace quillora::test
