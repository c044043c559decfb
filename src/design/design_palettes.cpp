#include "design/design_palettes.h"

namespace quillora::DesignPalettes {

namespace {

QColor rgb(quint32 value) { return QColor::fromRgb(QRgb(0xFF000000u | value)); }

struct Colors {
    QColor window, windowText, base, alternateBase, text, button, buttonText, light, mid, dark, shadow, highlight,
        highlightedText, link, placeholder, toolTipBase, toolTipText, disabledText;
};

QPalette make(const Colors& c) {
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, c.window);
        palette.setColor(group, QPalette::WindowText, c.windowText);
        palette.setColor(group, QPalette::Base, c.base);
        palette.setColor(group, QPalette::AlternateBase, c.alternateBase);
        palette.setColor(group, QPalette::Text, c.text);
        palette.setColor(group, QPalette::Button, c.button);
        palette.setColor(group, QPalette::ButtonText, c.buttonText);
        palette.setColor(group, QPalette::BrightText, c.base);
        palette.setColor(group, QPalette::Light, c.light);
        palette.setColor(group, QPalette::Midlight, c.light);
        palette.setColor(group, QPalette::Mid, c.mid);
        palette.setColor(group, QPalette::Dark, c.dark);
        palette.setColor(group, QPalette::Shadow, c.shadow);
        palette.setColor(group, QPalette::Highlight, c.highlight);
        palette.setColor(group, QPalette::HighlightedText, c.highlightedText);
        palette.setColor(group, QPalette::Link, c.link);
        palette.setColor(group, QPalette::LinkVisited, c.link);
        palette.setColor(group, QPalette::PlaceholderText, c.placeholder);
        palette.setColor(group, QPalette::ToolTipBase, c.toolTipBase);
        palette.setColor(group, QPalette::ToolTipText, c.toolTipText);
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c.disabledText);
    return palette;
}

}  // namespace

QPalette light(bool highContrast) {
    if (highContrast)
        return make({rgb(0xFFFFFF), rgb(0x000000), rgb(0xFFFFFF), rgb(0xF0F0F0), rgb(0x000000), rgb(0xFFFFFF),
                     rgb(0x000000), rgb(0xFFFFFF), rgb(0x000000), rgb(0x000000), rgb(0x000000), rgb(0x1F2380),
                     rgb(0xFFFFFF), rgb(0x00007A), rgb(0x3A3A3A), rgb(0xFFFFFF), rgb(0x000000), rgb(0x4A4A4A)});
    return make({rgb(0xECECEC), rgb(0x1D1D1F), rgb(0xFFFFFF), rgb(0xF5F5F7), rgb(0x1D1D1F), rgb(0xF6F6F6),
                 rgb(0x1D1D1F), rgb(0xFFFFFF), rgb(0xC6C6C8), rgb(0x8E8E93), rgb(0x3C3C43), rgb(0x585DA0),
                 rgb(0xFFFFFF), rgb(0x3F46A8), rgb(0x8A8A8E), rgb(0xFFFFFF), rgb(0x1D1D1F), rgb(0xA0A0A5)});
}

QPalette dark(bool highContrast) {
    if (highContrast)
        return make({rgb(0x000000), rgb(0xFFFFFF), rgb(0x000000), rgb(0x141414), rgb(0xFFFFFF), rgb(0x000000),
                     rgb(0xFFFFFF), rgb(0x4A4A4A), rgb(0xFFFFFF), rgb(0xFFFFFF), rgb(0xFFFFFF), rgb(0xC8CBFF),
                     rgb(0x000000), rgb(0xB8BCFF), rgb(0xC8C8C8), rgb(0x000000), rgb(0xFFFFFF), rgb(0xB0B0B0)});
    return make({rgb(0x2B2B2E), rgb(0xF2F2F7), rgb(0x1E1E20), rgb(0x262629), rgb(0xF2F2F7), rgb(0x3A3A3D),
                 rgb(0xF2F2F7), rgb(0x48484A), rgb(0x545458), rgb(0x1C1C1E), rgb(0x000000), rgb(0xAAAEE9),
                 rgb(0x202337), rgb(0xAAAEE9), rgb(0x8E8E93), rgb(0x3A3A3D), rgb(0xF2F2F7), rgb(0x6C6C70)});
}

}  // namespace quillora::DesignPalettes
