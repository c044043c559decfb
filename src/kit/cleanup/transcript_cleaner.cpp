#include "kit/cleanup/transcript_cleaner.h"

#include "kit/cleanup/language_rules.h"
#include "kit/cleanup/transcript_cleanup.h"
#include "kit/common/unicode_text.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <mutex>

namespace quillora {

namespace {

// One cleaning against its deadline: the first of the work and the timer to finish decides.
struct Race {
    std::mutex mutex;
    bool finished = false;
    QPromise<Completion<QString>> promise;
    std::stop_source work;
    std::stop_source timer;

    // The lock guards only the flag; the promise is fulfilled outside it, exactly once.
    void finish(Completion<QString> result) {
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
        }
        promise.addResult(std::move(result));
        promise.finish();
    }
};

QCoro::Task<void> runWork(std::shared_ptr<TranscriptCleaner> cleaner, std::shared_ptr<Race> race, QString text,
                          Language language) {
    const std::stop_token stop = race->work.get_token();
    auto result = co_await cleaner->clean(std::move(text), std::move(language), stop);
    race->finish(std::move(result));
    // A timer left sleeping would wake for nothing until the deadline, and outlive the event loop.
    race->timer.request_stop();
}

QCoro::Task<void> runTimer(std::shared_ptr<Race> race, UptimeClock clock, std::chrono::duration<double> deadline) {
    const std::stop_token stop = race->timer.get_token();
    const bool slept = co_await clock.sleepAsync(deadline, stop);
    if (!slept) co_return;
    race->finish(std::unexpected(CleanupError::tookTooLong()));
    race->work.request_stop();
}

}  // namespace

std::chrono::milliseconds cleanupDeadline(const QString& text) {
    qsizetype words = 0;
    bool inWord = false;
    const auto bounds = UnicodeText::graphemeBoundaries(text);
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        const bool space = UnicodeText::isWhiteSpace(QStringView(text).mid(bounds[i - 1], bounds[i] - bounds[i - 1]));
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return std::chrono::milliseconds(4000 + 10 * words);
}

QCoro::Task<Completion<void>> TranscriptCleaner::prepare() { co_return {}; }

QCoro::Task<Completion<void>> TranscriptCleaner::prepareDraft(QString, std::stop_token) { co_return {}; }

QCoro::Task<CleanupOutcome> TranscriptCleaner::clean(QString text, Language language,
                                                     std::chrono::duration<double> deadline, UptimeClock clock) {
    if (text.isEmpty()) co_return CleanupOutcome{text, std::nullopt};
    auto race = std::make_shared<Race>();
    race->promise.start();
    QFuture<Completion<QString>> finished = race->promise.future();
    // The work starts first, so a cleaner that answers without suspending wins before the timer
    // starts. Both tasks run on after this call returns, each holding what it needs.
    auto work = runWork(shared_from_this(), race, text, language);
    auto timer = runTimer(race, std::move(clock), deadline);
    const Completion<QString> result = co_await finished;
    if (!result) co_return CleanupOutcome{text, cleanupError(result.error())};
    if (UnicodeText::trimmed(*result).isEmpty()) co_return CleanupOutcome{text, CleanupError::removedEverything()};
    co_return CleanupOutcome{*result, std::nullopt};
}

QCoro::Task<Completion<QString>> SimpleCleaner::clean(QString text, Language language, std::stop_token stop) {
    // A dictation's text takes well under a millisecond: answered at once, it wins before the
    // deadline's timer even starts, and costs no thread hand-off.
    if (text.size() <= inlineLength) co_return TranscriptCleanup::removingFillers(text, LanguageRules(language), stop);
    // A long text takes a while: on a worker the deadline's timer, on this thread, can still fire,
    // and its stop request ends the work early.
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> cleaned = promise->future();
    promise->start();
    LanguageRules rules(language);
    QThreadPool::globalInstance()->start([promise, text = std::move(text), rules = std::move(rules), stop] {
        promise->addResult(TranscriptCleanup::removingFillers(text, rules, stop));
        promise->finish();
    });
    QString result = co_await cleaned;
    co_return result;
}

ModelCleaner::ModelCleaner(std::shared_ptr<TextCompleting> model, QString instructions, QList<CleanupSection> sections,
                           QSet<Language> languages)
    : m_model(std::move(model)),
      m_instructions(std::move(instructions)),
      m_sections(std::move(sections)),
      m_languages(std::move(languages)) {}

const QSet<Language>& ModelCleaner::testedLanguages() {
    static const QSet<Language> tested{Language::english};
    return tested;
}

QCoro::Task<Completion<void>> ModelCleaner::prepare() {
    QString system = CleanupPrompt::system(m_instructions, m_sections);
    QList<Exchange> examples = CleanupPrompt::examples(m_sections);
    co_return co_await m_model->prepare(std::move(system), std::move(examples));
}

QCoro::Task<Completion<void>> ModelCleaner::prepareDraft(QString draft, std::stop_token stop) {
    if (UnicodeText::trimmed(draft).isEmpty()) co_return {};
    // The prompt `clean` will build, with the draft where the transcript goes.
    QString system = CleanupPrompt::system(m_instructions, m_sections);
    QList<Exchange> examples = CleanupPrompt::examples(m_sections);
    QString input = CleanupPrompt::wrap(draft);
    const auto model = m_model;
    co_return co_await model->prepareInput(std::move(system), std::move(examples), std::move(input), std::move(stop));
}

QCoro::Task<Completion<QString>> ModelCleaner::clean(QString text, Language language, std::stop_token stop) {
    if (!m_languages.contains(language)) co_return std::unexpected(CleanupError::untestedLanguage(language));
    // The same system text and examples as `prepare`, so the model reuses the prefix it ran.
    QString system = CleanupPrompt::system(m_instructions, m_sections);
    QList<Exchange> examples = CleanupPrompt::examples(m_sections);
    QString input = CleanupPrompt::wrap(text);
    const int budget = CleanupPrompt::maxTokens(text);
    const auto model = m_model;
    const Completion<QString> reply =
        co_await model->complete(std::move(system), std::move(examples), std::move(input), budget, std::move(stop));
    if (!reply) co_return std::unexpected(reply.error());
    const auto cleaned = CleanupPrompt::cleaned(*reply);
    if (!cleaned) co_return std::unexpected(CompletionFailure(cleaned.error()));
    co_return UnicodeText::trimmed(*cleaned);
}

}  // namespace quillora
