#pragma once

#include "design/quillora_design.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

// How a chip draws for its tone and size: font, padding, shape, foreground, fill and stroke. The
// `Chip` view binds to it; accessibility contrast and transparency leave a chip as it is.
class ChipLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Tone tone READ tone WRITE setTone NOTIFY lookChanged)
    Q_PROPERTY(Size size READ size WRITE setSize NOTIFY lookChanged)
    // The tone and size by their names, for views.
    Q_PROPERTY(QString toneName READ toneName WRITE setToneName NOTIFY lookChanged)
    Q_PROPERTY(QString sizeName READ sizeName WRITE setSizeName NOTIFY lookChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY lookChanged)
    Q_PROPERTY(bool accessibilityTextSize READ accessibilityTextSize WRITE setAccessibilityTextSize NOTIFY lookChanged)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY lookChanged)
    Q_PROPERTY(int fontWeight READ fontWeight NOTIFY lookChanged)
    Q_PROPERTY(double horizontalPadding READ horizontalPadding NOTIFY lookChanged)
    Q_PROPERTY(double verticalPadding READ verticalPadding NOTIFY lookChanged)
    Q_PROPERTY(bool capsule READ capsule NOTIFY lookChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius NOTIFY lookChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY lookChanged)
    Q_PROPERTY(QColor fill READ fill NOTIFY lookChanged)
    Q_PROPERTY(QColor stroke READ stroke NOTIFY lookChanged)
    Q_PROPERTY(double strokeWidth READ strokeWidth NOTIFY lookChanged)
    Q_PROPERTY(int maximumLineCount READ maximumLineCount NOTIFY lookChanged)

public:
    enum class Tone { tinted, neutral, selected, outlined };
    Q_ENUM(Tone)
    enum class Size { regular, badge, tag, filter };
    Q_ENUM(Size)

    // A colour drawn as the hierarchical primary at an opacity.
    struct Paint {
        QColor color;
        double opacity = 1;
        [[nodiscard]] QColor resolved() const;
        friend bool operator==(const Paint&, const Paint&) = default;
    };
    struct Look {
        QuilloraDesign::TextStyle textStyle;
        QFont::Weight weight;
        double horizontalPadding;
        double verticalPadding;
        bool capsule;  // else a rounded rectangle of the tag radius
        Paint foreground;
        Paint fill;
        std::optional<Paint> stroke;
        bool wraps;  // no line limit
    };
    // `primary` and `secondary` are the hierarchical styles of the current palette.
    [[nodiscard]] static Look look(Tone tone, Size size, const QColor& tint, bool accessibilityTextSize,
                                   const QuilloraDesign& design);

    explicit ChipLook(QObject* parent = nullptr);

    [[nodiscard]] Tone tone() const { return m_tone; }
    void setTone(Tone tone);
    [[nodiscard]] Size size() const { return m_size; }
    void setSize(Size size);
    [[nodiscard]] QString toneName() const;
    void setToneName(const QString& name);
    [[nodiscard]] QString sizeName() const;
    void setSizeName(const QString& name);
    [[nodiscard]] QColor tint() const { return m_tint; }
    void setTint(const QColor& tint);
    [[nodiscard]] bool accessibilityTextSize() const { return m_accessibilityTextSize; }
    void setAccessibilityTextSize(bool on);

    [[nodiscard]] double fontSize() const;
    [[nodiscard]] int fontWeight() const { return current().weight; }
    [[nodiscard]] double horizontalPadding() const { return current().horizontalPadding; }
    [[nodiscard]] double verticalPadding() const { return current().verticalPadding; }
    [[nodiscard]] bool capsule() const { return current().capsule; }
    [[nodiscard]] double cornerRadius() const { return DesignRadius::tag; }
    [[nodiscard]] QColor foreground() const { return current().foreground.resolved(); }
    [[nodiscard]] QColor fill() const { return current().fill.resolved(); }
    [[nodiscard]] QColor stroke() const;
    [[nodiscard]] double strokeWidth() const { return current().stroke ? 1.0 : 0.0; }
    [[nodiscard]] int maximumLineCount() const { return current().wraps ? 0 : 1; }

Q_SIGNALS:
    void lookChanged();

private:
    [[nodiscard]] Look current() const;

    Tone m_tone = Tone::neutral;
    Size m_size = Size::regular;
    QColor m_tint;
    bool m_accessibilityTextSize = false;
};

}  // namespace quillora
