/*
 * Keeps fixed sets of bundle identifiers for password managers and terminals, and a third set
 * joined from both. Each is built on its first call and lives until the program ends, so callers
 * may hold the returned references.
 */
#include "context/contexts/sensitive_apps.h"

namespace quillora::SensitiveApps {

const QSet<QString>& secret() {
    static const QSet<QString> set{
        QStringLiteral("com.1password.1password"),       QStringLiteral("com.agilebits.onepassword7"),
        QStringLiteral("com.bitwarden.desktop"),         QStringLiteral("com.apple.keychainaccess"),
        QStringLiteral("com.apple.Passwords"),           QStringLiteral("org.keepassxc.keepassxc"),
        QStringLiteral("com.hicknhacksoftware.MacPass"), QStringLiteral("com.markmcguill.strongbox.mac.pro"),
        QStringLiteral("in.sinew.Enpass-Desktop"),       QStringLiteral("me.proton.pass.electron"),
    };
    return set;
}

// Lookups in these sets are exact and case-sensitive: "com.apple.terminal" would not match the
// first entry.
const QSet<QString>& terminals() {
    static const QSet<QString> set{
        QStringLiteral("com.apple.Terminal"),
        QStringLiteral("com.googlecode.iterm2"),
        QStringLiteral("net.kovidgoyal.kitty"),
        QStringLiteral("dev.warp.Warp-Stable"),
        QStringLiteral("com.github.wez.wezterm"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("org.alacritty"),
        QStringLiteral("co.zeit.hyper"),
        QStringLiteral("org.tabby"),
    };
    return set;
}

const QSet<QString>& fields() {
    // Calling both functions builds their sets before they are joined. An identifier added to
    // either one is therefore included here without a further edit.
    static const QSet<QString> set = secret() + terminals();
    return set;
}

}  // namespace quillora::SensitiveApps
