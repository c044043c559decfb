#pragma once

#include "design/pearl_mark.h"

#include <QIcon>
#include <QImage>

namespace quillora {

// The three menu-bar images of the orb glyph, made once each: black on clear at 20 × 20 and 40 × 40
// pixels, marked as masks so the tray draws them in its own colours.
class PearlIdentity {
public:
    [[nodiscard]] static const QIcon& idle();
    [[nodiscard]] static const QIcon& transcribing();
    [[nodiscard]] static const QIcon& recording();
    [[nodiscard]] static const QIcon& icon(PearlMark::Phase phase);

    // The glyph filled black into a `side` × `side` image; empty with no side.
    [[nodiscard]] static QImage menuImage(PearlMark::Phase phase, int side = 20);
};

// The one still picture of the orb for the setup and practice views: the still pose, or the idle
// menu-bar image when there is none. Made once.
class PearlArtwork {
public:
    [[nodiscard]] static const QImage& image();
    // The same choice over a given pose lookup.
    [[nodiscard]] static QImage make(const std::function<QImage()>& pose);
};

}  // namespace quillora
