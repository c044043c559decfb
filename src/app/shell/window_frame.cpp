#include "app/shell/window_frame.h"

#include "foundation/defaults.h"

#include <algorithm>
#include <cmath>

namespace quillora::WindowFrame {

namespace {

const QString xKey = QStringLiteral("x"), yKey = QStringLiteral("y"), widthKey = QStringLiteral("width"),
              heightKey = QStringLiteral("height");

std::optional<int> integer(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    const auto type = value.metaType().id();
    if (type != QMetaType::LongLong && type != QMetaType::Int && type != QMetaType::Double) return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Far outside any desktop, or no whole number: a damaged entry, not a place.
    if (!ok || !(number >= -1'000'000 && number <= 1'000'000) || number != std::floor(number)) return std::nullopt;
    return int(number);
}

qint64 area(const QRect& rect) { return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height(); }

}  // namespace

std::optional<QRect> read(const Defaults& defaults, const QString& name) {
    const auto map = defaults.dictionaryValue(name);
    if (!map) return std::nullopt;
    const auto x = integer(*map, xKey), y = integer(*map, yKey), width = integer(*map, widthKey),
               height = integer(*map, heightKey);
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

void write(Defaults& defaults, const QString& name, const QRect& frame) {
    defaults.set(
        name,
        QVariantMap{{xKey, frame.x()}, {yKey, frame.y()}, {widthKey, frame.width()}, {heightKey, frame.height()}});
}

QRect centred(QSize size, const QRect& visible) {
    return {visible.x() + (visible.width() - size.width()) / 2, visible.y() + (visible.height() - size.height()) / 2,
            size.width(), size.height()};
}

QRect clamped(const QRect& frame, const std::vector<QRect>& visibleFrames, std::size_t primary, QSize minimum) {
    if (visibleFrames.empty()) return frame;
    for (const auto& visible : visibleFrames)
        if (visible.contains(frame)) return frame;
    std::size_t target = primary < visibleFrames.size() ? primary : 0;
    qint64 best = 0;
    for (std::size_t i = 0; i < visibleFrames.size(); ++i) {
        const qint64 overlap = area(visibleFrames[i].intersected(frame));
        if (overlap > best) {
            best = overlap;
            target = i;
        }
    }
    const QRect& screen = visibleFrames[target];
    const int width = std::max(std::min(frame.width(), screen.width()), minimum.width());
    const int height = std::max(std::min(frame.height(), screen.height()), minimum.height());
    // A frame larger than the screen even at its minimum keeps its top-left corner, title bar and
    // all, on the screen.
    const int x = std::max(screen.x(), std::min(frame.x(), screen.x() + screen.width() - width));
    const int y = std::max(screen.y(), std::min(frame.y(), screen.y() + screen.height() - height));
    return {x, y, width, height};
}

}  // namespace quillora::WindowFrame
