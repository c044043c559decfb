#pragma once

#include <QLoggingCategory>
#include <QString>

namespace quillora {

// The named loggers. Every category is "<subsystem>.<Category>" so the journal can be filtered per
// area. Arguments are private unless a call site marks them public: wrap private ones in
// `Diagnostics::redacted(...)`, which hides them unless QUILLORA_LOG_PRIVATE=1 is set.
//
// Levels: debug → qCDebug, info and default → qCInfo, error and fault → qCCritical. qCWarning is
// for what is unusual but not wrong.
namespace Diagnostics {

// The application's identifier; "app.travun.quillora.Quillora" when the application has none.
[[nodiscard]] const QString& subsystem();

[[nodiscard]] const QLoggingCategory& accessibility();
[[nodiscard]] const QLoggingCategory& shortcut();
[[nodiscard]] const QLoggingCategory& memory();
[[nodiscard]] const QLoggingCategory& contexts();
[[nodiscard]] const QLoggingCategory& lifecycle();
[[nodiscard]] const QLoggingCategory& history();
[[nodiscard]] const QLoggingCategory& languages();
[[nodiscard]] const QLoggingCategory& models();
[[nodiscard]] const QLoggingCategory& dictation();
[[nodiscard]] const QLoggingCategory& audio();
[[nodiscard]] const QLoggingCategory& timing();

[[nodiscard]] QString redacted(const QString& value);
// `text` with the home folder's path redacted wherever it appears, for lines that carry file
// errors (which name whole paths) or paths of the user's data.
[[nodiscard]] QString withoutHome(QString text);

// Routes every Qt message to the journal (with its priority and category) when the process's
// stderr is connected to journald, and to stderr otherwise. Called once, early in main.
void installMessageHandler();
// Routes every Qt message to the journal only, for a command-line run whose standard error
// carries nothing but its own result; without a journal the messages are dropped.
void installJournalOnlyHandler();

}  // namespace Diagnostics

}  // namespace quillora
