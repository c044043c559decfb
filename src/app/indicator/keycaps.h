#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// A keyboard shortcut as a row of key caps: what each cap shows and how the row is read aloud.
class Keycaps : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KeycapsText)
    Q_PROPERTY(QStringList keys READ keys WRITE setKeys NOTIFY keysChanged)
    Q_PROPERTY(QStringList labels READ labels NOTIFY keysChanged)
    Q_PROPERTY(QString spokenText READ spokenText NOTIFY keysChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QStringList keys() const { return m_keys; }
    void setKeys(const QStringList& keys);
    [[nodiscard]] QStringList labels() const;
    [[nodiscard]] QString spokenText() const { return spokenText(m_keys); }

    // The cap's text: modifier symbols become this desktop's key names.
    [[nodiscard]] static QString label(const QString& key);
    // "Control", "Alt", "Shift", "Super" for the modifiers; any other key unchanged.
    [[nodiscard]] static QString spokenName(const QString& key);
    // "Shortcut: " and the spoken names joined by single spaces.
    [[nodiscard]] static QString spokenText(const QStringList& keys);

Q_SIGNALS:
    void keysChanged();

private:
    QStringList m_keys;
};

}  // namespace quillora
