#pragma once

#include <QString>

namespace quillora {

// Files of the data root hold recordings and transcripts: only their owner may read them, whatever
// the process's umask. Folders are 0700, files 0600. Exports go where the user chose and keep the
// umask; these helpers are for the data root and the settings only.
namespace PrivateFiles {

inline constexpr unsigned folderMode = 0700;
inline constexpr unsigned fileMode = 0600;

// Creates `path` and any missing parent as owner-only folders, and makes `path` itself 0700 when it
// exists already, unless it is a link to a folder. False when a folder couldn't be made.
[[nodiscard]] bool makeFolder(const QString& path);
// Opens `path` for reading and writing, created or truncated, as an owner-only file; a file descriptor
// or -1 with errno set.
[[nodiscard]] int createFile(const QString& path);
// Creates `path` as an empty owner-only file unless something of that name exists already.
[[nodiscard]] bool createEmptyFile(const QString& path);
// Makes `root` and everything below it owner-only: folders 0700, files 0600. Follows no symbolic link
// below the root; a root that is a link is followed when the folder it names is the user's own.
// Returns how many entries had to change; a root that isn't a folder changes nothing.
int tighten(const QString& root);

}  // namespace PrivateFiles

}  // namespace quillora
