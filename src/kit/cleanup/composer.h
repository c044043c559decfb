#pragma once

#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/effects.h"
#include "kit/cleanup/everywhere.h"
#include "kit/cleanup/exchange.h"
#include "kit/cleanup/layout_kind.h"
#include "kit/cleanup/setting_source.h"
#include "kit/dictation/capabilities.h"
#include "kit/dictation/found_language.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// One context as applied to a dictation.
struct AppliedContext {
    QString name;
    // The user's own choice for this dictation rather than a rule's or the model's pick.
    bool chosen = false;
    Effects effects;
    QList<Exchange> examples;
    // The layout the context uses when its effects turn layout on.
    std::optional<LayoutKind> layoutKind;

    friend bool operator==(const AppliedContext&, const AppliedContext&) = default;
};

size_t qHash(const AppliedContext& context, size_t seed = 0);

// The settings one dictation runs with.
struct DictationSettings {
    // The recogniser's candidates, most likely first.
    QList<Language> languages;
    // App-wide term texts first, then each context's; not deduplicated.
    QStringList vocabulary;
    bool readsNearbyText = false;
    CleanupStrategy cleanup = CleanupStrategy::simple;
    QString instructions;
    QList<CleanupSection> sections;
    std::optional<LayoutKind> layout;
    std::optional<TextForm> form;

    friend bool operator==(const DictationSettings&, const DictationSettings&) = default;
};

// A dictation's settings with where each value came from. Made only by `Composer::compose`.
struct Resolved {
    Everywhere everywhere;
    QList<AppliedContext> contexts;
    DictationSettings settings;
    // An entry for every setting.
    QHash<SettingKey, SettingSource> provenance;

    // The one line kept with the history entry: the settings that did not come from the app-wide
    // settings, "Language: German, from Email · Cleanup: Simple, not available"; none when all did.
    [[nodiscard]] std::optional<QString> summary() const;

    friend bool operator==(const Resolved&, const Resolved&) = default;
};

// Merges the app-wide settings with the contexts picked for one dictation; later contexts win
// (writing style, project, chat). Pure: reads nothing and cannot fail.
namespace Composer {

[[nodiscard]] Resolved compose(const Everywhere& everywhere, const QList<AppliedContext>& contexts,
                               const std::optional<FoundLanguage>& found, const std::optional<Language>& language,
                               const Capabilities& capabilities);

}  // namespace Composer

}  // namespace quillora
