#pragma once

#include <QString>

namespace quillora {

// Why a recording couldn't be played; the caller shows its own message with the description.
struct PlaybackError {
    enum class Code {
        unavailable,  // no history store is open
        unreadable,   // the recording couldn't be opened; `reason` says why
        corruptFile,  // the sound output didn't start on the opened file
    };

    Code code = Code::unavailable;
    QString reason;

    [[nodiscard]] QString errorDescription() const;

    [[nodiscard]] static PlaybackError unavailable() { return {Code::unavailable, {}}; }
    [[nodiscard]] static PlaybackError unreadable(QString reason) { return {Code::unreadable, std::move(reason)}; }
    [[nodiscard]] static PlaybackError corruptFile() { return {Code::corruptFile, {}}; }

    friend bool operator==(const PlaybackError&, const PlaybackError&) = default;
};

}  // namespace quillora
