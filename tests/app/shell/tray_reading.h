#pragma once

// What a desktop's panel reads of a tray item over the bus: its icons and its menu.
#include "support/status_notifier_watcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <QtEndian>

#include <optional>

namespace quillora::test {

// The images of an icon sent over the bus (a(iiay): ARGB32 in network byte order).
inline QList<QImage> images(const QDBusArgument& argument) {
    QList<QImage> images;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4) continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* pixels = reinterpret_cast<const quint32*>(bytes.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.setPixel(x, y, qFromBigEndian(pixels[y * width + x]));
        images << image;
    }
    argument.endArray();
    return images;
}

// Where the icon's shape differs from `expected`'s, at the same size; colours are the desktop's
// palette's and left aside.
inline int differingAlpha(const QImage& image, const QIcon& expected) {
    const QImage drawn = expected.pixmap(image.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    if (drawn.size() != image.size()) return image.width() * image.height();
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) differing += qAlpha(image.pixel(x, y)) != qAlpha(drawn.pixel(x, y));
    return differing;
}

// An item of a com.canonical.dbusmenu layout and those below it.
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    [[nodiscard]] bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    [[nodiscard]] bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    // A separator as "—", anything else by its label.
    [[nodiscard]] QString title() const {
        if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"))
            return QStringLiteral("—");
        return properties.value(QStringLiteral("label")).toString();
    }
    [[nodiscard]] QStringList visibleTitles() const {
        QStringList titles;
        for (const MenuNode& child : children)
            if (child.visible()) titles << child.title();
        return titles;
    }
    [[nodiscard]] const MenuNode* child(const QString& title) const {
        for (const MenuNode& candidate : children)
            if (candidate.title() == title) return &candidate;
        return nullptr;
    }

    static MenuNode read(const QDBusArgument& argument) {
        MenuNode node;
        argument.beginStructure();
        argument >> node.id >> node.properties;
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusVariant child;
            argument >> child;
            node.children << read(child.variant().value<QDBusArgument>());
        }
        argument.endArray();
        argument.endStructure();
        return node;
    }
};

// The title of a tray item's tooltip ((sa(iiay)ss): icon name, images, title, text).
inline QString toolTipTitle(const QDBusArgument& tip) {
    QString icon;
    QString title;
    tip.beginStructure();
    tip >> icon;
    (void)images(tip);
    tip >> title;
    tip.endStructure();
    return title;
}

// A tray item's whole menu as the panel reads it from the menu object at `path`.
inline std::optional<MenuNode> menuLayout(const StatusNotifierWatcher& tray, const StatusNotifierWatcher::Item& item,
                                          const QString& path) {
    QDBusMessage layout = QDBusMessage::createMethodCall(item.service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                         QStringLiteral("GetLayout"));
    layout << 0 << -1 << QStringList();
    const QDBusMessage reply = tray.call(layout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return std::nullopt;
    return MenuNode::read(reply.arguments().at(1).value<QDBusArgument>());
}

// Chooses the menu item `id` as the panel does when it is clicked.
inline bool clickMenuItem(const StatusNotifierWatcher& tray, const StatusNotifierWatcher::Item& item,
                          const QString& path, int id) {
    QDBusMessage event = QDBusMessage::createMethodCall(item.service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return tray.call(event).type() == QDBusMessage::ReplyMessage;
}

}  // namespace quillora::test
