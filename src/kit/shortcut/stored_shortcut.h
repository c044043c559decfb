#pragma once

#include "foundation/settings_catalogue.h"
#include "kit/shortcut/shortcut_binding.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace quillora {

class Defaults;

// The chosen shortcut as a small JSON record in the user defaults. Loading never fails: it always
// gives a usable binding, and a one-line message when something had to be mended.
namespace StoredShortcut {

inline const QString& key = Settings::Shortcut::shortcut.key;
inline const QString& legacyMovedKey = Settings::Shortcut::legacyMoved.key;

using Legacy = std::function<std::optional<ShortcutBinding>()>;

struct Loaded {
    ShortcutBinding binding;
    std::optional<QString> message;
};

// {"keyCode":49,"modifiers":786432}; "keyCode" is left out for a chord.
[[nodiscard]] QByteArray encode(const ShortcutBinding& binding);
// The record as stored, modifiers unmasked; none when it is not a record.
[[nodiscard]] std::optional<ShortcutBinding> decode(const QByteArray& data);

[[nodiscard]] Loaded load(Defaults& defaults, const Legacy& legacy);

}  // namespace StoredShortcut

}  // namespace quillora
