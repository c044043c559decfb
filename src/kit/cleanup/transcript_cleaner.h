#pragma once

#include "foundation/uptime_clock.h"
#include "kit/cleanup/cleanup_error.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/text_completing.h"
#include "kit/dictation/language.h"
#include "kit/history/cleanup_step.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

// The text a step goes on with, and why it is not the cleaner's result when it isn't.
struct CleanupOutcome {
    QString text;
    std::optional<CleanupError> failure;

    friend bool operator==(const CleanupOutcome&, const CleanupOutcome&) = default;
};

// 4 s plus 10 ms for every word: a word is a run of characters that are not white space.
[[nodiscard]] std::chrono::milliseconds cleanupDeadline(const QString& text);

// The seam of every cleanup step and of the layout pass. Hold cleaners in a shared_ptr: a step
// that misses its deadline keeps running until it notices its stop token.
class TranscriptCleaner : public std::enable_shared_from_this<TranscriptCleaner> {
public:
    virtual ~TranscriptCleaner() = default;

    // How the history names the step.
    [[nodiscard]] virtual CleanupStep step() const = 0;
    // Warms the cleaner up ahead of use.
    virtual QCoro::Task<Completion<void>> prepare();
    // Warms the cleaner up with a draft of the text to come (the transcript so far); by default
    // nothing. The result of a later `clean` does not depend on it.
    virtual QCoro::Task<Completion<void>> prepareDraft(QString draft, std::stop_token stop);
    // The cleaned text. A triggered stop token means the step's deadline has passed.
    virtual QCoro::Task<Completion<QString>> clean(QString text, Language language, std::stop_token stop) = 0;

    // Runs one cleaning against the deadline and never fails: a failing, empty or late cleaning
    // keeps the input and says why. Whichever of the cleaning and the deadline comes first
    // decides; a late cleaning is asked to stop and its answer dropped.
    QCoro::Task<CleanupOutcome> clean(QString text, Language language, std::chrono::duration<double> deadline,
                                      UptimeClock clock = UptimeClock());
};

// Removes the language's filler words by rule, on a worker thread.
class SimpleCleaner : public TranscriptCleaner {
public:
    using TranscriptCleaner::clean;
    [[nodiscard]] CleanupStep step() const override { return CleanupStep::simple; }
    QCoro::Task<Completion<QString>> clean(QString text, Language language, std::stop_token stop) override;

    // Texts up to this many UTF-16 units are cleaned on the caller's thread.
    static constexpr qsizetype inlineLength = 20'000;
};

// Cleans with the local language model, following the instructions in force.
class ModelCleaner : public TranscriptCleaner {
public:
    ModelCleaner(std::shared_ptr<TextCompleting> model, QString instructions, QList<CleanupSection> sections,
                 QSet<Language> languages);

    // The languages the model's cleanup has been tried in.
    [[nodiscard]] static const QSet<Language>& testedLanguages();

    using TranscriptCleaner::clean;
    [[nodiscard]] CleanupStep step() const override { return CleanupStep::localModel; }
    // Runs the system text and examples through the model while the user still speaks.
    QCoro::Task<Completion<void>> prepare() override;
    // Runs the whole prompt with the transcript so far, so that the cleaning at the release pays
    // only for what follows the first difference.
    QCoro::Task<Completion<void>> prepareDraft(QString draft, std::stop_token stop) override;
    QCoro::Task<Completion<QString>> clean(QString text, Language language, std::stop_token stop) override;

    [[nodiscard]] const QString& instructions() const { return m_instructions; }
    [[nodiscard]] const QList<CleanupSection>& sections() const { return m_sections; }
    [[nodiscard]] const QSet<Language>& languages() const { return m_languages; }

private:
    std::shared_ptr<TextCompleting> m_model;
    QString m_instructions;
    QList<CleanupSection> m_sections;
    QSet<Language> m_languages;
};

}  // namespace quillora
