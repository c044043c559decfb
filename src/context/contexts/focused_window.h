#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

// The window a dictation aims at.
struct FocusedWindow {
    QString bundleID;
    QString title;
    std::optional<QUrl> document;
    std::optional<QString> appProject;

    friend bool operator==(const FocusedWindow&, const FocusedWindow&) = default;
};

}  // namespace quillora
