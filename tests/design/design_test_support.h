#pragma once

#include "design/quillora_design.h"

#include <QGuiApplication>
#include <QPalette>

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
