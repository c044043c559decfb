#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace quillora {

// The outcome of one dictation as the capsule shows it. Never stored.
struct DictationResult {
    enum class Kind { pasteSent, copyRequired, failure, noSpeech, tooShort, learned };

    Kind kind = Kind::failure;
    QString transcript;
    // The history entry that holds the dictation and its audio; none when nothing was saved.
    std::optional<QUuid> entryID;
    // The headline in its source wording; translated when shown.
    QString title;
    QString detail;

    // A passing result goes away by itself; every other one stays until dismissed.
    [[nodiscard]] static bool passing(Kind kind) { return kind == Kind::pasteSent || kind == Kind::learned; }
    [[nodiscard]] bool passing() const { return passing(kind); }
    [[nodiscard]] bool canCopy() const { return !transcript.isEmpty(); }

    [[nodiscard]] static DictationResult failure(QString title, QString detail, QString transcript = {},
                                                 std::optional<QUuid> savedEntryID = std::nullopt) {
        return {Kind::failure, std::move(transcript), savedEntryID, std::move(title), std::move(detail)};
    }

    friend bool operator==(const DictationResult&, const DictationResult&) = default;
};

}  // namespace quillora
