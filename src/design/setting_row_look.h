#pragma once

#include <QColor>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

// What a settings row shows beside its texts: the done or needs-attention mark, the title's spoken
// label, and whether the trailing controls stack below the texts (at accessibility text sizes).
class SettingRowLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Absent (undefined or null), true (done) or false (needs attention).
    Q_PROPERTY(QVariant done READ done WRITE setDone NOTIFY lookChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY lookChanged)
    Q_PROPERTY(bool accessibilityTextSize READ accessibilityTextSize WRITE setAccessibilityTextSize NOTIFY lookChanged)
    Q_PROPERTY(bool hasMark READ hasMark NOTIFY lookChanged)
    Q_PROPERTY(QString markSymbol READ markSymbol NOTIFY lookChanged)
    Q_PROPERTY(QColor markColor READ markColor NOTIFY lookChanged)
    Q_PROPERTY(QColor markBackground READ markBackground NOTIFY lookChanged)
    Q_PROPERTY(QString accessibleTitle READ accessibleTitle NOTIFY lookChanged)
    Q_PROPERTY(bool stacked READ stacked NOTIFY lookChanged)

public:
    static constexpr double markSize = 26;
    static constexpr double leadingPadding = 16;
    static constexpr double verticalPadding = 12;
    static constexpr double spacing = 12;

    explicit SettingRowLook(QObject* parent = nullptr);

    [[nodiscard]] static QString accessibleTitle(const QString& title, std::optional<bool> done);
    [[nodiscard]] static std::optional<bool> doneFrom(const QVariant& value);

    [[nodiscard]] QVariant done() const;
    void setDone(const QVariant& done);
    [[nodiscard]] QString title() const { return m_title; }
    void setTitle(const QString& title);
    [[nodiscard]] bool accessibilityTextSize() const { return m_accessibilityTextSize; }
    void setAccessibilityTextSize(bool on);

    [[nodiscard]] bool hasMark() const { return m_done.has_value(); }
    [[nodiscard]] QString markSymbol() const;
    [[nodiscard]] QColor markColor() const;
    [[nodiscard]] QColor markBackground() const;
    [[nodiscard]] QString accessibleTitle() const { return accessibleTitle(m_title, m_done); }
    [[nodiscard]] bool stacked() const { return m_accessibilityTextSize; }

Q_SIGNALS:
    void lookChanged();

private:
    std::optional<bool> m_done;
    QString m_title;
    bool m_accessibilityTextSize = false;
};

}  // namespace quillora
