#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

// Inherited down the item tree: a container that sets `drawsSurfacesSolid` makes every panel
// surface and secondary action inside draw as if transparency were reduced.
class SurfaceEnvironment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SurfaceEnvironment is an attached property")
    QML_ATTACHED(SurfaceEnvironment)
    Q_PROPERTY(bool drawsSurfacesSolid READ drawsSurfacesSolid WRITE setDrawsSurfacesSolid RESET reset NOTIFY
                   drawsSurfacesSolidChanged)

public:
    explicit SurfaceEnvironment(QObject* attachee);
    static SurfaceEnvironment* qmlAttachedProperties(QObject* object);
    // The value for an item: its own setting, or the nearest ancestor's, or false.
    [[nodiscard]] static bool drawsSurfacesSolid(const QQuickItem* item);

    [[nodiscard]] bool drawsSurfacesSolid() const { return m_value; }
    void setDrawsSurfacesSolid(bool on);
    void reset();

Q_SIGNALS:
    void drawsSurfacesSolidChanged();

private:
    void refresh();
    void refreshDescendants(QQuickItem* item);

    QPointer<QQuickItem> m_item;
    std::optional<bool> m_explicit;
    bool m_value = false;
};

// The look of an action button: which style draws it, its tint and control size.
class PearlAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool primary READ primary WRITE setPrimary NOTIFY lookChanged)
    Q_PROPERTY(bool inFloatingPanel READ inFloatingPanel WRITE setInFloatingPanel NOTIFY lookChanged)
    Q_PROPERTY(bool inRow READ inRow WRITE setInRow NOTIFY lookChanged)
    Q_PROPERTY(bool destructive READ destructive WRITE setDestructive NOTIFY lookChanged)
    Q_PROPERTY(bool opaque READ opaque WRITE setOpaque NOTIFY lookChanged)
    Q_PROPERTY(bool increasedContrast READ increasedContrast WRITE setIncreasedContrast NOTIFY lookChanged)
    Q_PROPERTY(bool drawnSolid READ drawnSolid WRITE setDrawnSolid NOTIFY lookChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY lookChanged)
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY lookChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY lookChanged)
    Q_PROPERTY(Style style READ style NOTIFY lookChanged)
    Q_PROPERTY(bool tintCleared READ tintCleared NOTIFY lookChanged)
    Q_PROPERTY(ControlSize controlSize READ controlSize NOTIFY lookChanged)
    Q_PROPERTY(QColor labelColor READ labelColor NOTIFY lookChanged)
    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY lookChanged)
    Q_PROPERTY(double pressedShade READ pressedShade NOTIFY lookChanged)
    Q_PROPERTY(int fontWeight READ fontWeight NOTIFY lookChanged)
    Q_PROPERTY(double horizontalPadding READ horizontalPadding NOTIFY lookChanged)
    Q_PROPERTY(double verticalPadding READ verticalPadding NOTIFY lookChanged)

public:
    // panelPrimary: the capsule's solid accent button; primary: the window's accent button, drawn
    // prominent glass or prominent bordered; bordered and glass: secondary actions.
    enum class Style { panelPrimary, primaryGlass, primaryBordered, bordered, glass };
    Q_ENUM(Style)
    enum class ControlSize { regular, large };
    Q_ENUM(ControlSize)

    struct Flags {
        bool primary = false;
        bool inFloatingPanel = false;
        bool inRow = false;
        bool destructive = false;
        bool opaque = false;
        bool increasedContrast = false;
        bool drawnSolid = false;
    };
    struct Look {
        Style style;
        bool tintCleared;
        ControlSize controlSize;
        friend bool operator==(const Look&, const Look&) = default;
    };
    [[nodiscard]] static Look look(const Flags& flags);

    explicit PearlAction(QObject* parent = nullptr);

#define QUILLORA_FLAG(name, Name)                        \
    [[nodiscard]] bool name() const { return m_##name; } \
    void set##Name(bool on) {                            \
        if (m_##name == on) return;                      \
        m_##name = on;                                   \
        Q_EMIT lookChanged();                            \
    }
    QUILLORA_FLAG(primary, Primary)
    QUILLORA_FLAG(inFloatingPanel, InFloatingPanel)
    QUILLORA_FLAG(inRow, InRow)
    QUILLORA_FLAG(destructive, Destructive)
    QUILLORA_FLAG(opaque, Opaque)
    QUILLORA_FLAG(increasedContrast, IncreasedContrast)
    QUILLORA_FLAG(drawnSolid, DrawnSolid)
    QUILLORA_FLAG(enabled, Enabled)
    QUILLORA_FLAG(windowActive, WindowActive)
    QUILLORA_FLAG(pressed, Pressed)
#undef QUILLORA_FLAG

    [[nodiscard]] Style style() const { return current().style; }
    [[nodiscard]] bool tintCleared() const { return current().tintCleared; }
    [[nodiscard]] ControlSize controlSize() const { return current().controlSize; }
    // The label: on-accent on the accent fills while usable, else the secondary style.
    [[nodiscard]] QColor labelColor() const;
    [[nodiscard]] QColor fillColor() const;
    [[nodiscard]] QColor borderColor() const;
    // Black over the panel primary while it is pressed.
    [[nodiscard]] double pressedShade() const {
        return style() == Style::panelPrimary && m_enabled && m_pressed ? 0.12 : 0;
    }
    [[nodiscard]] int fontWeight() const { return style() == Style::panelPrimary ? 600 : 500; }
    [[nodiscard]] double horizontalPadding() const;
    [[nodiscard]] double verticalPadding() const;

Q_SIGNALS:
    void lookChanged();

private:
    [[nodiscard]] Look current() const {
        return look(
            {m_primary, m_inFloatingPanel, m_inRow, m_destructive, m_opaque, m_increasedContrast, m_drawnSolid});
    }

    bool m_primary = false;
    bool m_inFloatingPanel = false;
    bool m_inRow = false;
    bool m_destructive = false;
    bool m_opaque = false;
    bool m_increasedContrast = false;
    bool m_drawnSolid = false;
    bool m_enabled = true;
    bool m_windowActive = true;
    bool m_pressed = false;
};

}  // namespace quillora
