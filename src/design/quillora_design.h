#pragma once

#include "design/accessibility_settings.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QQuickTextDocument>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class QTextDocument;

namespace quillora {

// Corner radii in logical pixels.
class DesignRadius : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double tag READ tagValue CONSTANT)
    Q_PROPERTY(double key READ keyValue CONSTANT)
    Q_PROPERTY(double row READ rowValue CONSTANT)
    Q_PROPERTY(double note READ noteValue CONSTANT)
    Q_PROPERTY(double field READ fieldValue CONSTANT)
    Q_PROPERTY(double panel READ panelValue CONSTANT)

public:
    using QObject::QObject;
    static constexpr double tag = 5;
    [[nodiscard]] double tagValue() const { return tag; }
    static constexpr double key = 7;
    [[nodiscard]] double keyValue() const { return key; }
    static constexpr double row = 8;
    [[nodiscard]] double rowValue() const { return row; }
    static constexpr double note = 10;
    [[nodiscard]] double noteValue() const { return note; }
    static constexpr double field = 12;
    [[nodiscard]] double fieldValue() const { return field; }
    static constexpr double panel = 22;
    [[nodiscard]] double panelValue() const { return panel; }
};

// Opacities as fractions of 1.
class DesignOpacity : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double wash READ washValue CONSTANT)
    Q_PROPERTY(double field READ fieldValue CONSTANT)
    Q_PROPERTY(double tag READ tagValue CONSTANT)
    Q_PROPERTY(double chip READ chipValue CONSTANT)
    Q_PROPERTY(double edge READ edgeValue CONSTANT)
    Q_PROPERTY(double shadow READ shadowValue CONSTANT)
    Q_PROPERTY(double hairline READ hairlineValue CONSTANT)
    Q_PROPERTY(double mark READ markValue CONSTANT)

public:
    using QObject::QObject;
    static constexpr double wash = 0.05;
    [[nodiscard]] double washValue() const { return wash; }
    static constexpr double field = 0.055;
    [[nodiscard]] double fieldValue() const { return field; }
    static constexpr double tag = 0.06;
    [[nodiscard]] double tagValue() const { return tag; }
    static constexpr double chip = 0.07;
    [[nodiscard]] double chipValue() const { return chip; }
    static constexpr double edge = 0.08;
    [[nodiscard]] double edgeValue() const { return edge; }
    static constexpr double shadow = 0.1;
    [[nodiscard]] double shadowValue() const { return shadow; }
    static constexpr double hairline = 0.12;
    [[nodiscard]] double hairlineValue() const { return hairline; }
    static constexpr double mark = 0.14;
    [[nodiscard]] double markValue() const { return mark; }
};

// Surface decisions shared by the panel and card views.
namespace SurfaceLook {
// A panel is solid canvas when transparency is reduced or its container asks for solid surfaces;
// otherwise glass.
[[nodiscard]] constexpr bool panelIsSolid(bool reduceTransparency, bool drawnSolid) {
    return reduceTransparency || drawnSolid;
}
[[nodiscard]] constexpr double panelBorderOpacity(bool increasedContrast) { return increasedContrast ? 0.5 : 0.16; }
[[nodiscard]] constexpr double cardBorderOpacity(bool increasedContrast) { return increasedContrast ? 0.45 : 0.08; }
}  // namespace SurfaceLook

// The design tokens every window and the capsule share: brand colours that follow the appearance,
// the system surface colours, radii, opacities, page metrics, text styles and the transition.
class QuilloraDesign : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Appearance appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY colorsChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY colorsChanged)
    Q_PROPERTY(QColor selection READ selection NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionText READ selectionText NOTIFY colorsChanged)
    Q_PROPERTY(QColor success READ success NOTIFY colorsChanged)
    Q_PROPERTY(QColor attention READ attention NOTIFY colorsChanged)
    Q_PROPERTY(QColor failure READ failure NOTIFY colorsChanged)
    Q_PROPERTY(QColor canvas READ canvas NOTIFY colorsChanged)
    Q_PROPERTY(QColor elevated READ elevated NOTIFY colorsChanged)
    Q_PROPERTY(QColor reading READ reading NOTIFY colorsChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor platformAccent READ platformAccent NOTIFY colorsChanged)
    Q_PROPERTY(quillora::DesignRadius* radius READ radius CONSTANT)
    Q_PROPERTY(quillora::DesignOpacity* opacity READ opacity CONSTANT)
    Q_PROPERTY(double pageInset READ pageInsetValue CONSTANT)
    Q_PROPERTY(double toolbarInset READ toolbarInsetValue CONSTANT)
    Q_PROPERTY(double toolbarHeight READ toolbarHeightValue CONSTANT)
    Q_PROPERTY(double readingWidth READ readingWidthValue CONSTANT)
    Q_PROPERTY(quillora::AccessibilitySettings* accessibility READ accessibility CONSTANT)

public:
    enum class Appearance { unknown, light, dark };
    Q_ENUM(Appearance)
    enum class Brand { accent, onAccent, selection, selectionText, success, attention, failure };
    Q_ENUM(Brand)
    enum class TextStyle { body, callout, caption, headline, title2, title3 };
    Q_ENUM(TextStyle)

    static constexpr double pageInset = 28;
    [[nodiscard]] double pageInsetValue() const { return pageInset; }
    static constexpr double toolbarInset = 24;
    [[nodiscard]] double toolbarInsetValue() const { return toolbarInset; }
    static constexpr double toolbarHeight = 64;
    [[nodiscard]] double toolbarHeightValue() const { return toolbarHeight; }
    static constexpr double readingWidth = 640;
    [[nodiscard]] double readingWidthValue() const { return readingWidth; }

    // A brand colour's two values, 0xRRGGBB each.
    struct Adaptive {
        quint32 light;
        quint32 dark;
        // Only a dark appearance takes the dark value; light and unknown take the light one.
        [[nodiscard]] QColor resolve(Appearance appearance) const;
    };
    [[nodiscard]] static Adaptive adaptive(Brand brand);
    [[nodiscard]] static QColor brand(Brand brand, Appearance appearance) {
        return adaptive(brand).resolve(appearance);
    }
    // The appearance a palette stands for: dark when its window colour is dark.
    [[nodiscard]] static Appearance appearanceOf(const QPalette& palette);

    // The standard animation: a spring, or a short ease-out when motion is reduced.
    struct Transition {
        enum class Kind { spring, easeOut } kind;
        double response = 0;
        double dampingFraction = 0;
        double duration = 0;
        friend bool operator==(const Transition&, const Transition&) = default;
    };
    static constexpr Transition transition{Transition::Kind::spring, 0.28, 0.82, 0};
    [[nodiscard]] static Transition transitionFor(bool reduced);
    // For views: {"spring": bool, "response", "dampingFraction", "duration" (ms), "stiffness", "damping"}.
    Q_INVOKABLE [[nodiscard]] QVariantMap transitionOf(bool reduced) const;

    // Text sizes in logical pixels, larger at the accessibility text sizes.
    [[nodiscard]] static double textSize(TextStyle style, double scale = 1.0);
    [[nodiscard]] double textSizeOf(TextStyle style) const;
    // By the style's name ("body", "callout", "caption", "headline", "title2", "title3").
    Q_INVOKABLE [[nodiscard]] double textSize(const QString& style) const;
    // Puts `spacing` logical pixels between the wrapped lines of a text view's document (plain
    // text keeps no line spacing of its own).
    Q_INVOKABLE void spaceLines(QQuickTextDocument* document, double spacing) const;
    static void spaceLinesOf(QTextDocument* document, double spacing);

    Q_INVOKABLE [[nodiscard]] bool panelIsSolid(bool reduceTransparency, bool drawnSolid) const {
        return SurfaceLook::panelIsSolid(reduceTransparency, drawnSolid);
    }
    Q_INVOKABLE [[nodiscard]] double panelBorderOpacity(bool increasedContrast) const {
        return SurfaceLook::panelBorderOpacity(increasedContrast);
    }
    Q_INVOKABLE [[nodiscard]] double cardBorderOpacity(bool increasedContrast) const {
        return SurfaceLook::cardBorderOpacity(increasedContrast);
    }

    // Not default-constructible, so that QML takes the shared instance from `create`.
    explicit QuilloraDesign(QObject* parent);
    ~QuilloraDesign() override;

    // The instance views see; the composition root may provide its own, tests change this one.
    [[nodiscard]] static QuilloraDesign* shared();
    static QuilloraDesign* create(QQmlEngine*, QJSEngine*);

    [[nodiscard]] Appearance appearance() const { return m_appearance; }
    // Once set, the appearance no longer follows the palette: the shell's setting drives it.
    void setAppearance(Appearance appearance);
    // Goes back to taking the appearance from the application palette.
    void followPalette();
    [[nodiscard]] bool dark() const { return m_appearance == Appearance::dark; }
    [[nodiscard]] bool followsPalette() const { return m_followsPalette; }

    [[nodiscard]] QColor accent() const { return brand(Brand::accent, m_appearance); }
    [[nodiscard]] QColor onAccent() const { return brand(Brand::onAccent, m_appearance); }
    [[nodiscard]] QColor selection() const { return brand(Brand::selection, m_appearance); }
    [[nodiscard]] QColor selectionText() const { return brand(Brand::selectionText, m_appearance); }
    [[nodiscard]] QColor success() const { return brand(Brand::success, m_appearance); }
    [[nodiscard]] QColor attention() const { return brand(Brand::attention, m_appearance); }
    [[nodiscard]] QColor failure() const { return brand(Brand::failure, m_appearance); }
    [[nodiscard]] QColor canvas() const;
    [[nodiscard]] QColor elevated() const;
    [[nodiscard]] QColor reading() const;
    [[nodiscard]] QColor primary() const;
    [[nodiscard]] QColor secondary() const;
    [[nodiscard]] QColor platformAccent() const;

    [[nodiscard]] DesignRadius* radius() const { return m_radius; }
    [[nodiscard]] DesignOpacity* opacity() const { return m_opacity; }
    [[nodiscard]] AccessibilitySettings* accessibility() const { return m_accessibility; }

Q_SIGNALS:
    void appearanceChanged();
    void colorsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paletteChanged();

    Appearance m_appearance = Appearance::unknown;
    bool m_followsPalette = true;
    DesignRadius* m_radius;
    DesignOpacity* m_opacity;
    AccessibilitySettings* m_accessibility;
};

}  // namespace quillora
