#include "foundation/diagnostics.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>

namespace quillora::Diagnostics {

const QString& subsystem() {
    static const QString value = [] {
        const auto* app = QCoreApplication::instance();
        const auto domain = app ? QCoreApplication::organizationDomain() : QString();
        const auto name = app ? QCoreApplication::applicationName() : QString();
        // Only a configured application identity counts; a bare executable has none.
        if (!domain.isEmpty() && !name.isEmpty()) return domain + "." + name;
        return QStringLiteral("app.travun.quillora.Quillora");
    }();
    return value;
}

namespace {

// Category names must outlive the category, so each logger keeps its own UTF-8 copy.
struct Logger {
    explicit Logger(const char* category) : name((subsystem() + "." + category).toUtf8()), log(name.constData()) {}
    QByteArray name;
    QLoggingCategory log;
};

}  // namespace

#define QUILLORA_LOGGER(function, category)   \
    const QLoggingCategory& function() {      \
        static const Logger logger(category); \
        return logger.log;                    \
    }

QUILLORA_LOGGER(accessibility, "Accessibility")
QUILLORA_LOGGER(shortcut, "Shortcut")
QUILLORA_LOGGER(memory, "Memory")
QUILLORA_LOGGER(contexts, "Contexts")
QUILLORA_LOGGER(lifecycle, "Lifecycle")
QUILLORA_LOGGER(history, "History")
QUILLORA_LOGGER(languages, "Languages")
QUILLORA_LOGGER(models, "Models")
QUILLORA_LOGGER(dictation, "Dictation")
QUILLORA_LOGGER(audio, "Audio")
QUILLORA_LOGGER(timing, "Timing")

#undef QUILLORA_LOGGER

QString redacted(const QString& value) {
    static const bool showPrivate = qEnvironmentVariableIntValue("QUILLORA_LOG_PRIVATE") == 1;
    return showPrivate ? value : QStringLiteral("<private>");
}

QString withoutHome(QString text) {
    const QString home = QDir::cleanPath(QDir::homePath());
    // The root "home" of a service account would redact every path's first slash.
    if (home.isEmpty() || home == QStringLiteral("/")) return text;
    return text.replace(home, redacted(home));
}

namespace {

// journald sets JOURNAL_STREAM to "<device>:<inode>" of the stream it reads; only when stderr is
// still that stream does the process log to the journal (not when stderr was redirected).
bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const auto parts = stream.split(':');
    if (parts.size() != 2) return false;
    struct stat status {};
    if (fstat(STDERR_FILENO, &status) != 0) return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const auto device = parts[0].toULongLong(&deviceOk);
    const auto inode = parts[1].toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == status.st_dev && inode == status.st_ino;
}

int journalPriority(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    case QtCriticalMsg: return LOG_ERR;
    case QtFatalMsg: return LOG_CRIT;
    }
    return LOG_INFO;
}

void writeToStderr(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = qFormatLogMessage(type, context, message).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int sendToJournal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    return sd_journal_send("MESSAGE=%s", message.toUtf8().constData(), "PRIORITY=%i", journalPriority(type),
                           "QT_CATEGORY=%s", context.category ? context.category : "default", "SYSLOG_IDENTIFIER=%s",
                           "quillora", nullptr);
}

void writeToJournal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // stderr reaches the journal too, only without the structured fields.
    if (sendToJournal(type, context, message) < 0) writeToStderr(type, context, message);
}

void writeOnlyToJournal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    sendToJournal(type, context, message);
}

}  // namespace

void installJournalOnlyHandler() { qInstallMessageHandler(&writeOnlyToJournal); }

void installMessageHandler() { qInstallMessageHandler(stderrIsJournal() ? &writeToJournal : &writeToStderr); }

}  // namespace quillora::Diagnostics
