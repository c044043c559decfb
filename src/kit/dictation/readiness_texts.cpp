/*
 * Turns a readiness state into a headline and a line of detail. Both functions repeat the order of
 * Readiness::blocker(), which is microphone, model, accessibility, shortcut, so that the two texts
 * speak of the same obstacle; a change of that order has to be made in all three places. Once
 * nothing blocks, the detail tells how to dictate.
 */
#include "kit/dictation/readiness_texts.h"

#include <cmath>

namespace quillora::ReadinessTexts {

namespace {

const QString offUntilThen = QStringLiteral("Dictation is off until then");

bool waitsForAccessibility(const Capabilities& capabilities) {
    return capabilities.shortcutNeedsAccessibility && !capabilities.permissions.accessibility;
}

}  // namespace

QString title(const Readiness& readiness) {
    const Capabilities& capabilities = readiness.capabilities;
    if (!capabilities.permissions.microphone) return QStringLiteral("Allow the microphone");
    switch (readiness.model.kind()) {
    case Readiness::Model::Kind::preparing: return QStringLiteral("Preparing the speech model");
    case Readiness::Model::Kind::needsSetup: return QStringLiteral("Set up the speech model");
    // Only a ready model leaves the switch, so the checks below never hide a model problem.
    case Readiness::Model::Kind::ready: break;
    }
    if (waitsForAccessibility(capabilities)) return QStringLiteral("Allow Accessibility");
    if (capabilities.shortcutRegistered) return QStringLiteral("Ready");
    return QStringLiteral("Shortcut unavailable");
}

QString detail(const Readiness& readiness, const QString& shortcut, DictationTriggerMode mode) {
    const Capabilities& capabilities = readiness.capabilities;
    if (!capabilities.permissions.microphone) return offUntilThen;
    switch (readiness.model.kind()) {
    case Readiness::Model::Kind::preparing: {
        // NaN fails both comparisons and falls through to the plain text.
        const double progress = readiness.model.progress();
        // Both ends are excluded, so exactly 0 and 1 give the plain text. Rounding works on the
        // percentage: 0.426 shows 43%, and 0.996 already shows 100%.
        if (progress > 0 && progress < 1)
            return QStringLiteral("%1% · dictation starts when it finishes").arg(qint64(std::round(progress * 100)));
        return offUntilThen;
    }
    case Readiness::Model::Kind::needsSetup: return offUntilThen;
    case Readiness::Model::Kind::ready: break;
    }
    if (waitsForAccessibility(capabilities)) return QStringLiteral("Needed for ") + shortcut;
    if (!capabilities.shortcutRegistered) return QStringLiteral("Another app may be using ") + shortcut;
    const QString instruction = DictationTriggerTexts::instruction(mode, shortcut);
    // Pasting is judged with the microphone and the shortcut counted as working.
    Capabilities working = capabilities;
    working.permissions.microphone = true;
    working.shortcutRegistered = true;
    // Missing paste does not block dictation, so the instruction stays and only gains a note.
    if (working.paste().isAvailable()) return instruction;
    return instruction + QStringLiteral(" · results are copied");
}

}  // namespace quillora::ReadinessTexts
