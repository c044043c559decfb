#include "context/contexts/context.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

Context made(Context::Group group, std::optional<QString> defaultID, const QString& name = QStringLiteral("Style")) {
    Context context;
    context.group = group;
    context.name = name;
    context.defaultID = std::move(defaultID);
    return context;
}

TEST(ContextSymbol, EachLibraryStyleHasItsOwnSymbolWhateverItsGroupOrName) {
    const std::vector<std::pair<const char*, const char*>> table{
        {"generic", "text.cursor"},
        {"email", "envelope"},
        {"chat", "bubble.left.and.bubble.right"},
        {"note", "note.text"},
        {"agent_prompt", "sparkles"},
        {"code_review", "text.bubble"},
        {"commit_message", "arrow.triangle.branch"},
        {"document", "doc.text"},
        {"search", "magnifyingglass"},
        {"task", "checklist"},
        {"social_post", "megaphone"},
        {"terminal", "apple.terminal"},
    };
    for (const auto& [id, symbol] : table)
        for (const auto group : allContextGroups()) {
            EXPECT_EQ(made(group, QString::fromLatin1(id)).symbol(), QString::fromLatin1(symbol)) << id;
            // A renamed built-in style keeps its symbol.
            EXPECT_EQ(made(group, QString::fromLatin1(id), QStringLiteral("My own")).symbol(),
                      QString::fromLatin1(symbol));
        }
}

TEST(ContextSymbol, OtherContextsTakeTheirGroupsSymbol) {
    const std::vector<std::optional<QString>> ids{std::nullopt, QString(), QStringLiteral("poem"),
                                                  QStringLiteral("Email"), QStringLiteral(" email")};
    for (const auto& id : ids) {
        EXPECT_EQ(made(Context::Group::writing, id).symbol(), QStringLiteral("pencil.line"));
        EXPECT_EQ(made(Context::Group::project, id).symbol(), QStringLiteral("rectangle.stack"));
        EXPECT_EQ(made(Context::Group::chat, id).symbol(), QStringLiteral("bubble.left"));
    }
    // The chat-message style and chat contexts are told apart.
    EXPECT_NE(made(Context::Group::writing, QStringLiteral("chat")).symbol(),
              made(Context::Group::chat, std::nullopt).symbol());
}

}  // namespace
}  // namespace quillora
