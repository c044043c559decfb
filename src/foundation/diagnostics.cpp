#include "foundation/diagnostics.h"

#include <QCoreApplication>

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

#define QUILLORA_LOGGER(function, category)       \
    const QLoggingCategory& function() {          \
        static const Logger logger(category);     \
        return logger.log;                        \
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

}  // namespace quillora::Diagnostics
