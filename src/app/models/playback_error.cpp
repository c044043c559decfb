#include "app/models/playback_error.h"

#include "kit/history/history_error.h"

namespace quillora {

QString PlaybackError::errorDescription() const {
    switch (code) {
    case Code::unavailable: return HistoryError::unavailable().errorDescription();
    case Code::unreadable: return reason;
    case Code::corruptFile:
        return QStringLiteral("The file couldn’t be opened because it isn’t in the correct format.");
    }
    return reason;
}

}  // namespace quillora
