#include "app/pages/contexts/context_check.h"

#include "app/flow/dictation_services.h"
#include "app/pages/page_texts.h"
#include "context/contexts/dictation_resolver.h"
#include "context/contexts/language_finder.h"
#include "context/contexts/selection.h"
#include "context/contexts/sensitive_apps.h"
#include "context/contexts/situation.h"
#include "desktop/accessibility/context_readers.h"
#include "foundation/concurrency.h"

#include <QCoroFuture>

#include <memory>

namespace quillora {

namespace {

constexpr float checkTimeout = 0.1f;

SerialExecutor& readerThread() {
    static SerialExecutor executor("ContextCheck");
    return executor;
}

QString evidenceText(const Evidence& evidence, const QString& app) {
    switch (evidence.kind()) {
    case Evidence::Kind::app: return QStringLiteral("You’re dictating into ") + app;
    case Evidence::Kind::website:
        return QStringLiteral("The page in ") + app + QStringLiteral(" is on ") + evidence.value();
    case Evidence::Kind::folder:
        return app + QStringLiteral("’s file or folder is inside ") + PageTexts::tildePath(evidence.value());
    case Evidence::Kind::shownByApp:
        return app + QStringLiteral(" shows “") + evidence.value() + QStringLiteral("” as the open project.");
    case Evidence::Kind::repository:
        return QStringLiteral("The page in ") + app + QStringLiteral(" is the repository ") + evidence.value();
    case Evidence::Kind::webAddress:
        return QStringLiteral("The address of the page in ") + app + QStringLiteral(" names it.");
    case Evidence::Kind::title: return app + QStringLiteral("’s window title names it.");
    case Evidence::Kind::chat: return app + QStringLiteral(" shows this chat.");
    }
    return {};
}

ContextCheck::Line pickLine(const QString& group, const std::optional<Pick>& pick, const ContextStore& store,
                            const QString& app) {
    if (pick)
        if (const auto context = store[pick->contextID])
            return {group, context->name, ContextCheckTexts::why(*pick, app)};
    return {group, QStringLiteral("None"),
            QStringLiteral("Nothing in ") + app + QStringLiteral("’s window matches one.")};
}

}  // namespace

namespace ContextCheckTexts {

QString why(const Pick& pick, const QString& app) {
    const auto& source = pick.source;
    switch (source.kind()) {
    case Pick::Source::Kind::rule: return source.evidence() ? evidenceText(*source.evidence(), app) : QString();
    case Pick::Source::Kind::suggested: {
        // An evidence sentence that ends with its payload has no full stop of its own; without one
        // the two sentences would run together.
        QString evidence = source.evidence() ? evidenceText(*source.evidence(), app) : QString();
        if (!evidence.isEmpty() && !evidence.endsWith(u'.')) evidence += u'.';
        return evidence + QStringLiteral(
                              " Several writing styles can apply there, so when Pick what you’re writing is on, "
                              "Quillora detects it while you dictate.");
    }
    case Pick::Source::Kind::model: return QStringLiteral("Detected: ") + source.reason() + u'.';
    case Pick::Source::Kind::chosen:
        return QStringLiteral("Chosen in the tray menu, so it applies to every dictation.");
    case Pick::Source::Kind::fallback:
        return QStringLiteral(
            "Nothing in the window indicates the writing style. When Pick what you’re writing is on, "
            "Quillora detects it while you dictate.");
    }
    return {};
}

}  // namespace ContextCheckTexts

QString ContextCheck::title() const {
    switch (m_kind) {
    case Kind::unreadable: return QStringLiteral("Couldn’t read ") + m_app + QStringLiteral("’s window");
    case Kind::found: return QStringLiteral("In ") + m_app;
    case Kind::noPreviousApp: return QStringLiteral("Nothing to check yet");
    }
    return {};
}

QString ContextCheck::message() const {
    switch (m_kind) {
    case Kind::unreadable: return QStringLiteral("That app doesn’t share its window with Accessibility.");
    case Kind::noPreviousApp:
        return QStringLiteral("Switch to the app you want to check, then come back and press Check Now.");
    case Kind::found: return {};
    }
    return {};
}

ContextCheck::Readers ContextCheck::Readers::system() {
    Readers readers;
    readers.window = [](qint32 pid, QString bundleID) -> QCoro::Task<std::optional<FocusedWindow>> {
        // Made here, on the main thread, where the workspace lives; read on the check's thread.
        auto reader = std::make_shared<FocusedWindowReader>(SensitiveApps::secret(), checkTimeout);
        auto future = readerThread().submit([reader, pid, bundleID] { return reader->read(pid, bundleID); });
        co_return co_await future;
    };
    readers.conversation = [](ConversationReaders::Reader kind, qint32 pid,
                              QString bundleID) -> QCoro::Task<std::optional<QStringList>> {
        auto reader = std::make_shared<ConversationReader>(checkTimeout);
        auto future =
            readerThread().submit([reader, kind, pid, bundleID] { return reader->read(kind, pid, bundleID); });
        co_return co_await future;
    };
    readers.appName = [](qint32 pid, const QString& bundleID) { return RunningApps().name(pid, bundleID); };
    return readers;
}

QCoro::Task<ContextCheck> ContextCheck::run(std::optional<AccessibilityApplication> previous, const Defaults& defaults,
                                            Capabilities capabilities, Readers readers) {
    if (!previous) co_return noPreviousApp();
    const QString app = readers.appName(previous->pid, previous->bundleID);
    const auto window = co_await readers.window(previous->pid, previous->bundleID);
    if (!window) co_return unreadable(app);

    // Read only now, so an edit saved while the window was read counts.
    const DictationResolver resolver(defaults, capabilities);
    const Situation situation(*window);
    const Selection selection = resolver.select(situation);
    QList<Line> lines{pickLine(QStringLiteral("Writing Style"), selection.writing, resolver.store, app),
                      pickLine(QStringLiteral("Project"), selection.project, resolver.store, app),
                      pickLine(QStringLiteral("Chat"), selection.chat, resolver.store, app)};

    if (resolver.findsLanguage(selection)) {
        QString opening;
        std::optional<QStringList> messages;
        if (!capabilities.availability(Requirements::conversations).isAvailable()) {
            opening = QStringLiteral(
                "Reading conversations isn’t allowed, so only the chat’s last recognized language is used.");
        } else {
            std::optional<QString> host;
            if (situation.address && !situation.address->isLocalFile() && !situation.address->host().isEmpty())
                host = situation.address->host().toLower();
            const auto kind = ConversationReaders::reader(window->bundleID, host);
            if (!kind) {
                opening = QStringLiteral(
                    "Quillora doesn’t read conversations in this app, so only the chat’s last "
                    "recognized language is used.");
            } else {
                const auto read = co_await readers.conversation(*kind, previous->pid, previous->bundleID);
                if (read && !read->isEmpty()) {
                    messages = read;
                    opening = QStringLiteral("Read %1 messages on screen.").arg(read->size());
                } else {
                    opening = QStringLiteral("Found no messages on screen to read.");
                }
            }
        }
        std::optional<Language> memory;
        if (selection.chat)
            if (const auto chat = resolver.store[selection.chat->contextID]) memory = chat->learnedLanguage;
        const auto language = LanguageFinder::find(messages, memory, std::nullopt);
        if (language) {
            const QString name = language->language.name(QLocale());
            const bool fromConversation = language->source == FoundLanguage::Source::conversation;
            lines << Line{QStringLiteral("Language"), name,
                          opening + u' ' + name + u' ' +
                              (fromConversation ? QStringLiteral("in the conversation")
                                                : QStringLiteral("last used in this chat")) +
                              u'.'};
        } else {
            lines << Line{QStringLiteral("Language"), QStringLiteral("Automatic"),
                          opening + QStringLiteral(" No language was clear enough to use.")};
        }
    }
    co_return found(app, lines);
}

}  // namespace quillora
