#pragma once

#include "kit/dictation/dictation_status.h"

#include <QString>

namespace quillora {

// The badge of an entry's status: label, symbol name and colour family.
struct HistoryStatus {
    enum class Appearance { neutral, active, success, attention, failure };

    QString label;
    QString symbol;
    Appearance appearance = Appearance::neutral;

    explicit HistoryStatus(DictationStatus status);
    HistoryStatus(QString label, QString symbol, Appearance appearance)
        : label(std::move(label)), symbol(std::move(symbol)), appearance(appearance) {}

    friend bool operator==(const HistoryStatus&, const HistoryStatus&) = default;
};

// The actions a history row offers.
struct HistoryActions {
    bool canCopy = false;
    bool canListen = false;
    bool canRetry = false;
    bool isPlaying = false;

    [[nodiscard]] static HistoryActions of(const QString& transcript, bool audioAvailable, bool busy, bool isPlaying,
                                           bool retryAllowed);

    friend bool operator==(const HistoryActions&, const HistoryActions&) = default;
};

}  // namespace quillora
