#pragma once

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora::test {

// What a person reads and presses in a scene, by the items' objectNames. `Scene` says where a name
// is looked up (`find`), gives the window, and whether a click lets the views settle after it.
template <typename Scene>
class SceneProbes {
public:
    // The item's text, or a placeholder naming it when there is no such item.
    [[nodiscard]] QString text(const QString& name) const {
        QQuickItem* item = self().find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    [[nodiscard]] bool shown(const QString& name) const {
        QQuickItem* item = self().find(name);
        return item && item->isVisible();
    }
    [[nodiscard]] bool enabled(const QString& name) const {
        QQuickItem* item = self().find(name);
        return item && item->isVisible() && item->isEnabled();
    }
    // A left click in the middle of the item; fails the test when it is not there to click.
    void click(const QString& name) {
        QQuickItem* item = self().find(name);
        ASSERT_TRUE(item) << name.toStdString();
        ASSERT_TRUE(item->isVisible()) << name.toStdString();
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QTest::mouseClick(self().window(), Qt::LeftButton, {}, rect.center().toPoint());
        if constexpr (Scene::settlesAfterClick) settle();
    }
    // A few turns of the event loop, for bindings and layouts to follow a change.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }

private:
    [[nodiscard]] const Scene& self() const { return static_cast<const Scene&>(*this); }
};

}  // namespace quillora::test
