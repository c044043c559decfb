#include "context/contexts/context.h"
#include "design/design_test_support.h"
#include "support/quick_screens.h"

#include <QAccessible>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(ContextLabel, ShowsTheSymbolBeforeTheNameAndIsReadAsTheNameAlone) {
    test::DesignState design;
    const auto made = [](Context::Group group, std::optional<QString> id, const QString& name) {
        Context context;
        context.group = group;
        context.defaultID = std::move(id);
        context.name = name;
        return QVariantMap{{QStringLiteral("name"), context.name}, {QStringLiteral("symbol"), context.symbol()}};
    };
    const QVariantList contexts{
        made(Context::Group::writing, QStringLiteral("email"), QStringLiteral("Email")),
        made(Context::Group::writing, QStringLiteral("chat"), QStringLiteral("Chat message")),
        made(Context::Group::writing, std::nullopt, QStringLiteral("<b>Poems</b>")),
        made(Context::Group::project, std::nullopt, QStringLiteral("Atlas")),
        made(Context::Group::chat, std::nullopt, QStringLiteral("Family")),
        made(Context::Group::writing, QStringLiteral("terminal"), QStringLiteral("Terminal command")),
    };
    for (const bool dark : {false, true}) {
        test::DesignState::setDark(dark);
        test::QuickScene scene(QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/ContextLabelScene.qml")),
                               {{QStringLiteral("contexts"), contexts}}, QSize(260, 230));
        ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
        scene.save(QStringLiteral("contexts"),
                   dark ? QStringLiteral("ContextLabel-dark") : QStringLiteral("ContextLabel-light"));
        for (int i = 0; i < contexts.size(); ++i) {
            QQuickItem* label = scene.find(QStringLiteral("label-%1").arg(i));
            ASSERT_TRUE(label);
            const QVariantMap context = contexts[i].toMap();
            QQuickItem* name = nullptr;
            QQuickItem* symbol = nullptr;
            for (QQuickItem* child : label->childItems()) {
                if (child->objectName() == QLatin1String("contextLabelName")) name = child;
                for (QQuickItem* inner : child->childItems())
                    if (inner->objectName() == QLatin1String("contextLabelSymbol")) symbol = inner;
            }
            ASSERT_TRUE(name && symbol);
            EXPECT_EQ(name->property("text").toString(), context.value(QStringLiteral("name")).toString());
            EXPECT_EQ(symbol->property("name").toString(), context.value(QStringLiteral("symbol")).toString());
            EXPECT_LT(test::sceneRect(symbol).right(), test::sceneRect(name).left());
            // Accessibility reads the name, never the symbol's.
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(label);
            ASSERT_TRUE(spoken);
            EXPECT_EQ(spoken->text(QAccessible::Name), context.value(QStringLiteral("name")).toString());
            EXPECT_EQ(spoken->childCount(), 0);
        }
    }
}

}  // namespace
}  // namespace quillora
