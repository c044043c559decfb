#include "app/shell/panel_placement.h"

#include <algorithm>
#include <cmath>

namespace quillora::PanelPlacement {

namespace {

std::optional<QString> displayOf(const Screen& screen) {
    if (screen.name.isEmpty()) return std::nullopt;
    return screen.name;
}

}  // namespace

std::optional<std::size_t> screenUnder(const std::vector<Screen>& screens, QPoint mouse,
                                       std::optional<std::size_t> primary) {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i].frame.contains(mouse)) return i;
    if (primary && *primary < screens.size()) return primary;
    return std::nullopt;
}

QRect frame(const QRect& visible, QSizeF size) {
    const int width = std::min(visible.width(), int(std::ceil(size.width())));
    const int height = std::min(visible.height(), int(std::ceil(size.height())));
    const int left = visible.x();
    const int top = visible.y();
    // With the top-left origin the bottom is the top plus the height (QRect::bottom() is one less).
    const int right = left + visible.width();
    const int bottom = top + visible.height();
    const int mid = left + visible.width() / 2;
    const int x = std::max(left, std::min(right - width, mid - width / 2));
    const int y = std::max(top, bottom - bottomInset - height);
    return {x, y, width, height};
}

std::optional<Placement> place(const std::vector<Screen>& screens, std::optional<std::size_t> primary,
                               const std::optional<QString>& display, QSizeF size, const QRect& current) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < screens.size() && !chosen; ++i)
        if (displayOf(screens[i]) == display) chosen = i;
    if (!chosen && primary && *primary < screens.size()) chosen = primary;
    if (!chosen && !screens.empty()) chosen = 0;
    if (!chosen) return std::nullopt;
    const Screen& screen = screens[*chosen];
    const QRect placed = frame(screen.visible, size);
    return Placement{displayOf(screen), placed == current ? std::nullopt : std::optional(placed)};
}

}  // namespace quillora::PanelPlacement
