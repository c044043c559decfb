#include "support/quick_screens.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <algorithm>

namespace quillora::test {

QuickScene::QuickScene(const QUrl& url, const QVariantMap& properties, QSize size)
    : m_engine(std::make_unique<QQmlEngine>()), m_window(std::make_unique<QQuickWindow>()) {
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(m_engine.get(), url);
    if (!component.isReady()) {
        m_errors = component.errorString();
        return;
    }
    QObject* object = component.createWithInitialProperties(properties);
    m_root = qobject_cast<QQuickItem*>(object);
    if (!m_root) {
        m_errors = component.errorString();
        delete object;
        return;
    }
    // What a desktop window's own material would show behind views that leave it clear.
    m_window->setColor(QGuiApplication::palette().color(QPalette::Window));
    m_window->resize(size);
    m_root->setParentItem(m_window->contentItem());
    m_root->setParent(m_window.get());
    m_window->show();
    m_window->requestActivate();
    (void)QTest::qWaitForWindowExposed(m_window.get());
}

QuickScene::~QuickScene() {
    m_window.reset();
    m_engine.reset();
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) found.push_back(child);
        auto below = itemsNamed(child, name);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

QQuickItem* QuickScene::find(const QString& name) const {
    if (!m_root) return nullptr;
    if (m_root->objectName() == name) return m_root;
    if (auto* child = m_root->findChild<QQuickItem*>(name)) return child;
    // Then the whole window, pop-ups included.
    return findItem(m_window->contentItem(), name);
}

QImage QuickScene::grab() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    return m_window->grabWindow();
}

QImage QuickScene::save(const QString& page, const QString& name) {
    QImage image = grab();
    image.save(QDir(screensFolder(page)).filePath(name + QStringLiteral(".png")));
    return image;
}

QString screensFolder(const QString& page) {
    const QString path = QStringLiteral(QUILLORA_BINARY_DIR "/test-screens/") + page;
    QDir().mkpath(path);
    return path;
}

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

QStringList textsPast(QQuickItem* item, qreal right) {
    QStringList past;
    if (!item->isVisible() || item->opacity() == 0) return past;
    // Labels and read-only texts; a field's line scrolls inside it instead.
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
        const qreal drawn = std::max(item->width(), item->property("contentWidth").toReal());
        const qreal end = item->mapToScene(QPointF(drawn, 0)).x();
        if (end > right + 0.5 && !item->property("text").toString().isEmpty())
            past << QStringLiteral("%1 ends at %2").arg(item->property("text").toString()).arg(end);
    }
    for (QQuickItem* child : item->childItems()) past << textsPast(child, right);
    return past;
}

}  // namespace quillora::test
