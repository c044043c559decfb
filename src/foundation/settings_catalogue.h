#pragma once

#include "foundation/setting.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Every setting the app keeps in the user-defaults store, by subsystem: its key, the type it is
// stored as and the value a read gives when none is stored. Keys and stored types are what users'
// files hold, so they never change; an owner with a richer type converts at its own edge. The
// one-time migrations, run in this order at start-up by AppController::settle before any model
// reads a setting, are listed beside the keys they read and write.
namespace quillora::Settings {

// Dictation grants: the user's yes or no to each grant, by the grant's raw value.
namespace Dictation {
inline const Setting<QVariantMap> grants{QStringLiteral("Grants")};
// Grants::settle: on first start, the three older switches below seed the grants, then go.
inline const Setting<bool> legacyDetectsProjects{QStringLiteral("DetectsProjects"), true};
// Absent: whether this is an existing install, which the migration is told.
inline const Setting<bool> legacyReadsNearbyText{QStringLiteral("ReadsNearbyText")};
// Anything but "whenDictating" keeps the language model loaded.
inline const Setting<QString> legacyCleanupModelLoading{QStringLiteral("CleanupModelLoading")};
}  // namespace Dictation

// Speech languages: codes such as "en".
namespace Languages {
// An array of codes; text elements count, anything else is kept as it is.
inline const Setting<QVariantList> languages{QStringLiteral("Languages")};
// The empty text when nothing is pinned.
inline const Setting<QString> pinned{QStringLiteral("PinnedLanguage")};
inline const Setting<QString> lastUsed{QStringLiteral("LastLanguage")};
// SpeechLanguages::migrate recodes older names to codes up to this schema, read leniently (numbers
// and numeric text count), keeping the values it found under `beforeCodes`; SpeechLanguages::settle
// then fills an unset list.
inline const Setting<qint64> schema{QStringLiteral("LanguagesSchema")};
inline const Setting<QVariantMap> beforeCodes{QStringLiteral("LanguagesBeforeCodes")};
}  // namespace Languages

// Capture and the orb.
namespace Capture {
// A microphone id; absent: the system's default input.
inline const Setting<QString> microphone{QStringLiteral("Microphone")};
// Absent: the fallback is used and nothing is written.
inline const Setting<double> pearlIntensity{QStringLiteral("PearlIntensity"), 1};
inline const Setting<double> pearlIdle{QStringLiteral("PearlIdle"), 0.02};
// One microphone's voice calibration, JSON data, by microphone id; the ids most recently calibrated
// first in `calibrationOrder`.
inline const SettingFamily<QByteArray> calibration{QStringLiteral("PearlCalibration.")};
inline const Setting<QStringList> calibrationOrder{QStringLiteral("PearlCalibrationOrder")};
}  // namespace Capture

namespace Recognition {
inline const Setting<bool> numbersAsDigits{QStringLiteral("NumbersAsDigits"), true};
}  // namespace Recognition

namespace Cleanup {
// A cleanup strategy's raw value; one that names none reads as the fallback.
inline const Setting<QString> strategy{QStringLiteral("CleanupStrategy"), QStringLiteral("simple")};
// CleanupStrategies::migrate: "verbatim" here becomes the strategy "off", anything else "simple"
// when no strategy is stored; then the key goes.
inline const Setting<QString> legacyTranscriptStyle{QStringLiteral("TranscriptStyle")};
// Absent, empty or the earlier built-in text: the built-in instructions (CleanupPrompt).
inline const Setting<QString> instructions{QStringLiteral("CleanupInstructions")};
// Text while no term carries learned data, otherwise data holding a JSON array of terms.
inline const Setting<QVariant> vocabulary{QStringLiteral("Vocabulary")};
}  // namespace Cleanup

namespace Contexts {
// JSON data: the array of contexts, at `schema`.
inline const Setting<QByteArray> contexts{QStringLiteral("Contexts")};
// ContextStore::settle seeds the contexts from the legacy projects and the writing library, and
// recodes older contexts, keeping the data it found under `beforeCodes`.
inline const Setting<qint64> schema{QStringLiteral("ContextsSchema"), 0};
inline const Setting<QByteArray> beforeCodes{QStringLiteral("ContextsBeforeCodes")};
inline const Setting<QVariantMap> sightings{QStringLiteral("ContextSightings")};
inline const Setting<qint64> writingLibraryVersion{QStringLiteral("WritingLibraryVersion"), 0};
// A context choice as text: an upper-case id, "" for automatic, "everywhere" for nothing.
inline const Setting<QString> writingChoice{QStringLiteral("WritingChoice")};
inline const Setting<QString> projectChoice{QStringLiteral("ProjectChoice")};
// JSON data: the project detections, and the projects of older versions.
inline const Setting<QByteArray> projectDetections{QStringLiteral("ProjectDetections")};
inline const Setting<QByteArray> legacyProjects{QStringLiteral("Projects")};
}  // namespace Contexts

namespace Shortcut {
// JSON data: the key code and modifiers.
inline const Setting<QByteArray> shortcut{QStringLiteral("QuilloraShortcutV1")};
// StoredShortcut::load moves an earlier version's shortcut here once, and marks that it tried.
inline const Setting<bool> legacyMoved{QStringLiteral("QuilloraShortcutLegacyMoved"), false};
// "hold", "toggle" or "both"; anything else reads as the fallback.
inline const Setting<QString> mode{QStringLiteral("QuilloraDictationModeV1"), QStringLiteral("hold")};
}  // namespace Shortcut

namespace Learning {
// JSON data: the term learner's state.
inline const Setting<QByteArray> learner{QStringLiteral("Learner")};
}  // namespace Learning

namespace Accessibility {
// The applications prepared for reading, sorted.
inline const Setting<QStringList> preparedApps{QStringLiteral("AccessibilityPreparedApps")};
}  // namespace Accessibility

namespace History {
inline const Setting<bool> showsCleanupChanges{QStringLiteral("ShowsCleanupChanges"), false};
}  // namespace History

namespace Shell {
// A settings section's raw value; SettingsSections::migrate rewrites an older section title to it.
inline const Setting<QString> settingsSection{QStringLiteral("SettingsSection"), QStringLiteral("general")};
// An appearance's raw value; one that names none reads as the fallback.
inline const Setting<QString> appearance{QStringLiteral("QuilloraAppearance"), QStringLiteral("system")};
// The main window's frame: a dictionary of x, y, width and height.
inline const Setting<QVariantMap> mainWindowFrame{QStringLiteral("QuilloraMain")};
}  // namespace Shell

// The direct-download edition's update checker.
namespace Updates {
inline const Setting<bool> automaticallyChecks{QStringLiteral("AutomaticallyChecksForUpdates"), true};
inline const Setting<QDateTime> lastCheck{QStringLiteral("LastUpdateCheck")};
}  // namespace Updates

// Where models come from; absent or empty: the built-in addresses.
namespace Models {
inline const Setting<QString> serverAddress{QStringLiteral("ModelServerAddress")};
inline const Setting<QString> supportAddress{QStringLiteral("SupportEmailAddress")};
}  // namespace Models

}  // namespace quillora::Settings
