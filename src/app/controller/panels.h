#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillora {

// What a save panel is asked to show.
struct SavePanelRequest {
    // MIME type names the file may have.
    QStringList contentTypes;
    QString proposedName;
    bool canCreateFolders = true;
    QString message;

    friend bool operator==(const SavePanelRequest&, const SavePanelRequest&) = default;
};

// What an open panel is asked to show.
struct OpenPanelRequest {
    bool chooseFiles = true;
    bool chooseFolders = false;
    bool multiple = false;
    bool canCreateFolders = false;
    // MIME type names, or a top-level type with "/*", the chosen files must have.
    QStringList contentTypes;
    QString prompt;
    QString message;
    // Where the panel opens; the documents folder when empty.
    QString directory;

    friend bool operator==(const OpenPanelRequest&, const OpenPanelRequest&) = default;
};

// The file panels the controller asks where to read and write. Each call shows one panel and
// answers once with what the user chose, or none when the panel was cancelled or gave no place.
class Panels {
public:
    using Saved = std::function<void(std::optional<QUrl>)>;
    using Opened = std::function<void(std::optional<QList<QUrl>>)>;

    virtual ~Panels() = default;
    virtual void save(const SavePanelRequest& request, Saved done) = 0;
    virtual void open(const OpenPanelRequest& request, Opened done) = 0;
};

}  // namespace quillora
