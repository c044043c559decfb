#pragma once

#include "design/design_test_support.h"
#include "support/quick_screens.h"
#include "support/scene_probes.h"

#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora::test {

// A settings view in its page canvas, with the QML warnings it gave.
struct SettingsScene : SceneProbes<SettingsScene> {
    static constexpr bool settlesAfterClick = true;

    DesignState design;
    QStringList warnings;
    QuickScene scene;

    // `path` is the scene file's full path.
    SettingsScene(const QString& path, const QVariantMap& properties, QSize size)
        : scene(QUrl::fromLocalFile(path), properties, size) {
        if (scene.engine())
            QObject::connect(scene.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
                for (const QQmlError& error : list) warnings << error.toString();
            });
    }

    [[nodiscard]] QQuickItem* find(const QString& name) const {
        auto* item = scene.find(name);
        if (!item && scene.window()) item = findItem(scene.window()->contentItem(), name);
        if (!item && scene.window()) item = scene.window()->contentItem()->findChild<QQuickItem*>(name);
        if (!item && scene.window())
            for (QObject* child : scene.window()->findChildren<QObject*>())
                if (auto* quick = qobject_cast<QQuickItem*>(child); quick && quick->objectName() == name) return quick;
        return item;
    }
    [[nodiscard]] QQuickWindow* window() const { return scene.window(); }
    void save(const QString& name) { scene.save(QStringLiteral("settings"), name); }
};

}  // namespace quillora::test
