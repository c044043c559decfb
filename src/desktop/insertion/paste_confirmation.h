#pragma once

#include "desktop/insertion/insertion_fields.h"
#include "desktop/insertion/insertion_target.h"
#include "foundation/uptime_clock.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

// Decides, after Ctrl+V was sent, whether the text showed up in the field: it watches the
// field's length and selection until the paste is seen or a bound passes.
struct PasteConfirmation {
    struct Timing {
        double interval = 0.05;
        double bound = 10.0;
        double unobservable = 2.0;
        double settle = 0.2;
    };

    InsertionTarget target;
    FieldState before;
    std::int64_t inserted = 0;
    Timing timing;
    std::shared_ptr<InsertionFieldReading> fields;
    UptimeClock clock;
    // The length the text has once a field stores each "\r\n" and "\r" as "\n", when that
    // differs from `inserted`: Qt and Chromium fields do, others keep what was pasted.
    std::optional<std::int64_t> insertedUnified;

    // Sets `insertedUnified` from the placed text.
    void measureUnified(const QString& placed);

    // True when the paste was seen (after the settle). Ends false at the next pause once `stop`
    // is requested.
    [[nodiscard]] QCoro::Task<bool> wait(std::stop_token stop = {}) const;
    // Whether a state after the paste shows it.
    [[nodiscard]] bool shows(const FieldState& now) const;
};

}  // namespace quillora
