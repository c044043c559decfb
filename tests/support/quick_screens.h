#pragma once

#include "support/scene_probes.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <vector>

class QQmlEngine;

namespace quillora::test {

// A QML view shown in a window of its own, for tests that look at what it draws.
class QuickScene : public SceneProbes<QuickScene> {
public:
    static constexpr bool settlesAfterClick = false;

    // `importPaths` are added to the engine; `properties` are set on the root before it completes.
    QuickScene(const QUrl& url, const QVariantMap& properties = {}, QSize size = {480, 320});
    ~QuickScene();

    [[nodiscard]] bool ok() const { return m_root != nullptr; }
    [[nodiscard]] QString errors() const { return m_errors; }
    [[nodiscard]] QQuickItem* root() const { return m_root; }
    [[nodiscard]] QQuickWindow* window() const { return m_window.get(); }
    [[nodiscard]] QQmlEngine* engine() const { return m_engine.get(); }
    // The first item below the root whose objectName is `name`, else the first anywhere in the
    // window (items of repeaters and open pop-ups).
    [[nodiscard]] QQuickItem* find(const QString& name) const;

    // Lets bindings and layouts settle, then renders.
    [[nodiscard]] QImage grab();
    // Renders and writes `<build>/test-screens/<page>/<name>.png`; gives the image.
    QImage save(const QString& page, const QString& name);

private:
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
    QString m_errors;
};

// Where a test's images go: `<build>/test-screens/<page>`, created on demand.
[[nodiscard]] QString screensFolder(const QString& page);

// The first item named `name` in the visual tree from `item` down, itself included: views made by
// repeaters, loaders and menus are items there but not QObject children of the root. None for none.
[[nodiscard]] QQuickItem* findItem(QQuickItem* item, const QString& name);

// Every item named `name` below `root` in the visual tree, in tree order, `root` itself left out.
[[nodiscard]] std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name);

// The item's rectangle in the scene, in logical pixels.
[[nodiscard]] QRectF sceneRect(const QQuickItem* item);

// The visible texts under `item` whose drawn line runs past the scene's x = `right`, each as
// "<text> ends at <x>": a text cut off at a column's edge rather than wrapped or elided.
[[nodiscard]] QStringList textsPast(QQuickItem* item, qreal right);

}  // namespace quillora::test
