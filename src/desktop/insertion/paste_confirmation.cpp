#include "desktop/insertion/paste_confirmation.h"

#include "desktop/insertion/line_breaks.h"
#include "foundation/diagnostics.h"

namespace quillora {

void PasteConfirmation::measureUnified(const QString& placed) {
    const auto unified = std::int64_t(LineBreaks::unified(placed).size());
    insertedUnified = unified == inserted ? std::nullopt : std::optional(unified);
}

bool PasteConfirmation::shows(const FieldState& now) const {
    const auto showsWith = [&](std::int64_t added) {
        if (before.length && now.length) {
            const auto replaced = before.selection ? before.selection->length : 0;
            const auto expected = *before.length - replaced + added;
            if (*now.length == expected && *now.length != *before.length) return true;
        }
        if (before.selection && now.selection) {
            const bool moved = now.selection->location != before.selection->location ||
                               now.selection->length != before.selection->length;
            if (moved && now.selection->location == before.selection->location + added && now.selection->length == 0)
                return true;
        }
        return false;
    };
    return showsWith(inserted) || (insertedUnified && showsWith(*insertedUnified));
}

QCoro::Task<bool> PasteConfirmation::wait(std::stop_token stop) const {
    const double start = clock.now();
    if (!before.length && !before.selection) {
        co_await clock.sleepAsync(UptimeClock::Duration(timing.unobservable), stop);
        co_return false;
    }
    while (true) {
        if (clock.now() >= start + timing.bound) co_return false;
        const bool slept = co_await clock.sleepAsync(UptimeClock::Duration(timing.interval), stop);
        if (!slept) co_return false;
        const auto now = co_await fields->state(target);
        if (!now) continue;
        if (shows(*now)) break;
    }
    qCInfo(Diagnostics::timing()).noquote() << QStringLiteral("paste read %1 ms after it was sent")
                                                   .arg(QString::number((clock.now() - start) * 1000.0, 'f', 0));
    co_await clock.sleepAsync(UptimeClock::Duration(timing.settle), {});
    co_return true;
}

}  // namespace quillora
