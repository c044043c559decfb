#pragma once

#include <QString>

#include <optional>

#include "kit/dictation/dictation_session.h"

namespace quillora {

// What the menu bar's menu shows, computed by the controller on every read.
struct MenuStatus {
    // The block about the capsule's current result.
    struct ResultStatus {
        QString title;
        bool canCopy = false;
        bool canShow = false;
        bool canRetry = false;
        friend bool operator==(const ResultStatus&, const ResultStatus&) = default;
    };

    DictationState state = DictationState::preparing;
    QString line;
    bool offersSetup = false;
    bool canStop = false;
    bool canCancel = false;
    bool canCopyLast = false;
    std::optional<ResultStatus> result;

    friend bool operator==(const MenuStatus&, const MenuStatus&) = default;
};

}  // namespace quillora
