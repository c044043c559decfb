#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace quillora {

class Defaults;

// A window's frame as the user left it, kept in the defaults under the window's autosave name as
// a dictionary of "x", "y", "width" and "height".
namespace WindowFrame {

[[nodiscard]] std::optional<QRect> read(const Defaults& defaults, const QString& name);
void write(Defaults& defaults, const QString& name, const QRect& frame);

// `size` centred in a visible frame.
[[nodiscard]] QRect centred(QSize size, const QRect& visible);
// Keeps a frame in sight of the screens there are now: one that lies inside a screen's visible
// frame stays as it is; any other moves into the screen it overlaps most, or the primary one when
// it overlaps none (its screen is gone), shrunk to fit but never below `minimum`.
[[nodiscard]] QRect clamped(const QRect& frame, const std::vector<QRect>& visibleFrames, std::size_t primary,
                            QSize minimum);

}  // namespace WindowFrame

}  // namespace quillora
