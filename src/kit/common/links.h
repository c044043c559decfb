#pragma once

#include <QUrl>

namespace quillora::Links {

// The maker's pages and support address, opened by the system's default handler.
[[nodiscard]] const QUrl& website();
[[nodiscard]] const QUrl& privacy();
[[nodiscard]] const QUrl& releases();
[[nodiscard]] const QUrl& support();
// The direct-download edition's feed of its newest version.
[[nodiscard]] const QUrl& updateFeed();

}  // namespace quillora::Links
