#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The maker's links for the views, opened by the system's default handler.
class SettingsLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl privacy READ privacy CONSTANT)
public:
    explicit SettingsLinks(QObject* parent = nullptr) : QObject(parent) {}
    [[nodiscard]] QUrl privacy() const;
    Q_INVOKABLE bool openPrivacy() const;
};

}  // namespace quillora
