#pragma once

#include "context/contexts/focused_window.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

// What a dictation aimed at: the application, the window title, the document or page address and
// the project the application itself shows. Every constructor strips the address of what can
// identify the user or one document; the stored JSON keeps the address as it was stored.
struct Situation {
    QString bundleID;
    QString title;  // may be empty
    std::optional<QUrl> address;
    std::optional<QString> shownProject;

    Situation() = default;
    Situation(QString bundleID, QString title, std::optional<QUrl> address = std::nullopt,
              std::optional<QString> shownProject = std::nullopt);
    explicit Situation(const FocusedWindow& window);

    // A web address without user, password, query and fragment, its path cut at the first part
    // that looks like an identifier (40 or more characters, or 16 to 39 with at least 4 digits).
    // File addresses, and addresses that cannot be taken apart or put back, stay as they are.
    [[nodiscard]] static QUrl stripped(const QUrl& address);

    // The lower-cased host of a web address; none for a file, no address or no host.
    [[nodiscard]] std::optional<QString> host() const;

    // Reads the stored JSON object. "bundleID" and "title" are required; a missing or null "address" or
    // "shownProject" is absent; other keys are ignored. A value of the wrong type, or an "address" that
    // is not a valid address, makes the whole object unreadable.
    [[nodiscard]] static std::optional<Situation> fromJSON(const QByteArray& json);
    // {"bundleID", "title", "address" and "shownProject" when present}.
    [[nodiscard]] QByteArray toJSON() const;

    friend bool operator==(const Situation&, const Situation&) = default;
};

size_t qHash(const Situation& situation, size_t seed = 0);

// The lower-cased host of a web address; none for a file address or one without a host.
[[nodiscard]] std::optional<QString> webHost(const QUrl& address);

}  // namespace quillora
