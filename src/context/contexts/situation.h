#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

// What a dictation aimed at: the application, the window title and the document or page address.
// Stored as JSON in each history row; the reader keeps the address as stored.
struct Situation {
    QString bundleID;
    QString title;  // may be empty
    std::optional<QUrl> address;
    std::optional<QString> shownProject;

    friend bool operator==(const Situation&, const Situation&) = default;

    // Reads the stored JSON object. "bundleID" and "title" are required; a missing or null "address" or
    // "shownProject" is absent; other keys are ignored. A value of the wrong type, or an "address" that
    // is not a valid address, makes the whole object unreadable.
    [[nodiscard]] static std::optional<Situation> fromJSON(const QByteArray& json);
};

}  // namespace quillora
