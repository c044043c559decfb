#pragma once

#include "kit/history/history_status.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

class QuilloraDesign;

// The coloured chip naming an entry's status.
class HistoryStatusBadgeLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The status by its stored raw value.
    Q_PROPERTY(QString state READ state WRITE setState NOTIFY lookChanged)
    // Replaces the status label when not empty.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY lookChanged)
    Q_PROPERTY(QString title READ title NOTIFY lookChanged)
    Q_PROPERTY(QColor tint READ tint NOTIFY lookChanged)

public:
    explicit HistoryStatusBadgeLook(QObject* parent = nullptr);

    [[nodiscard]] static QColor tint(HistoryStatus::Appearance appearance, const QuilloraDesign& design);
    [[nodiscard]] static QString title(DictationStatus state, const std::optional<QString>& text);

    [[nodiscard]] QString state() const;
    void setState(const QString& state);
    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QColor tint() const;

Q_SIGNALS:
    void lookChanged();

private:
    DictationStatus m_state = DictationStatus::unknown;
    QString m_text;
};

}  // namespace quillora
