#pragma once

#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace quillora {

// Where the indicator panel goes: bottom centre of a screen's visible frame, its bottom edge 22
// above the frame's bottom, never wider or taller than the frame and never off its left or top.
namespace PanelPlacement {

inline constexpr int bottomInset = 22;

struct Screen {
    // The display's name; empty when it has none.
    QString name;
    QRect frame;
    // The frame less panels and docks.
    QRect visible;
};

struct Placement {
    // The display placed on; absent for a screen without a name.
    std::optional<QString> display;
    // The frame to set; absent when the panel already has it.
    std::optional<QRect> frame;
};

// The first screen whose frame holds the mouse, else the primary one; none without screens.
[[nodiscard]] std::optional<std::size_t> screenUnder(const std::vector<Screen>& screens, QPoint mouse,
                                                     std::optional<std::size_t> primary);
// The panel's frame in a visible frame, for a capsule of `size`.
[[nodiscard]] QRect frame(const QRect& visible, QSizeF size);
// Places on the screen named `display` (two absent names count as equal), else on the primary
// screen, else the first; nothing without screens.
[[nodiscard]] std::optional<Placement> place(const std::vector<Screen>& screens, std::optional<std::size_t> primary,
                                             const std::optional<QString>& display, QSizeF size, const QRect& current);

}  // namespace PanelPlacement

}  // namespace quillora
