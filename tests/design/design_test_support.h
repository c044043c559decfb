#pragma once

#include "design/quillora_design.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace quillora::test {

// A light or dark desktop palette, as a desktop theme would give.
inline QPalette desktopPalette(bool dark) {
    QPalette palette;
    const QColor window = dark ? QColor(0x24, 0x24, 0x26) : QColor(0xEC, 0xEC, 0xEC);
    const QColor base = dark ? QColor(0x1E, 0x1E, 0x20) : QColor(0xFF, 0xFF, 0xFF);
    const QColor text = dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1D, 0x1D, 0x1F);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
    return palette;
}

// The contrast ratio of text in `text` over the opaque `behind` (1 to 21), as the web's
// accessibility guidelines reckon it; a translucent text colour is first laid over `behind`.
inline double contrast(const QColor& text, const QColor& behind) {
    const double a = text.alphaF();
    const QColor shown = QColor::fromRgbF(float(text.redF() * a + behind.redF() * (1 - a)),
                                          float(text.greenF() * a + behind.greenF() * (1 - a)),
                                          float(text.blueF() * a + behind.blueF() * (1 - a)));
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double first = luminance(shown);
    const double second = luminance(behind);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Puts the shared tokens and settings back as a test found them on start: light, every
// accessibility setting off, following the palette.
class DesignState {
public:
    DesignState() { reset(); }
    ~DesignState() { reset(); }
    static void reset() {
        QGuiApplication::setPalette(desktopPalette(false));
        auto* design = QuilloraDesign::shared();
        design->setAppearance(QuilloraDesign::Appearance::light);
        auto* a11y = design->accessibility();
        a11y->setReduceMotion(false);
        a11y->setIncreasedContrast(false);
        a11y->setAccessibilityTextSize(false);
        a11y->setReduceTransparency(false);
    }
    static void setDark(bool dark) {
        QGuiApplication::setPalette(desktopPalette(dark));
        QuilloraDesign::shared()->setAppearance(dark ? QuilloraDesign::Appearance::dark
                                                     : QuilloraDesign::Appearance::light);
    }
};

}  // namespace quillora::test
