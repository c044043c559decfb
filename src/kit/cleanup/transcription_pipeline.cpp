#include "kit/cleanup/transcription_pipeline.h"

#include "foundation/diagnostics.h"
#include "kit/cleanup/vocabulary_correction.h"
#include "kit/common/unicode_text.h"

#include <cmath>
#include <limits>

namespace quillora {

namespace {

QStringList termTexts(const QList<Hint>& hints) {
    QStringList terms;
    for (const auto& hint : hints)
        if (hint.kind == Hint::Kind::term) terms << hint.text;
    return terms;
}

QString corrected(const QString& text, const Language& language, const QStringList& terms) {
    if (!Language::ownModel().contains(language)) return text;
    return VocabularyCorrection(terms).corrected(text);
}

// The developer's text of a failure, for the log.
QString debugText(const SpeechFailure& failure) {
    struct Text {
        QString operator()(EngineError e) const { return QStringLiteral("EngineError(%1)").arg(errorDescription(e)); }
        QString operator()(const ModelError& e) const { return debugDescription(e); }
        QString operator()(const SpeechFault& e) const { return e.description; }
    };
    return std::visit(Text{}, failure);
}

}  // namespace

QString TranscriptionError::errorDescription() const {
    const QString prefix = kind == Kind::notLoaded ? QStringLiteral("The speech model didn’t load. ")
                                                   : QStringLiteral("The speech model stopped with an error. ");
    return prefix + reason;
}

QString TranscriptionError::sentence(const QString& reason) {
    const QString text = UnicodeText::trimmed(reason);
    if (text.isEmpty()) return text;
    if (text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?')) return text;
    return text + u'.';
}

TranscriptionPipeline::TranscriptionPipeline(std::shared_ptr<SpeechTranscribing> speech, QString supportAddress,
                                             UptimeClock clock)
    : m_speech(std::move(speech)), m_supportAddress(std::move(supportAddress)), m_clock(std::move(clock)) {}

TranscriptionFailure TranscriptionPipeline::typed(const SpeechFailure& failure, bool loading) const {
    if (isCancellation(failure)) return Cancellation{};
    qCCritical(Diagnostics::dictation()).noquote()
        << QStringLiteral("%1 failed: %2")
               .arg(loading ? QStringLiteral("Loading") : QStringLiteral("Recognition"), debugText(failure));
    return TranscriptionError{loading ? TranscriptionError::Kind::notLoaded : TranscriptionError::Kind::notRecognized,
                              TranscriptionError::sentence(errorDescription(failure, m_supportAddress))};
}

QCoro::Task<std::expected<RecognizedSpeech, TranscriptionFailure>> TranscriptionPipeline::recognize(
    QString file, QList<Language> languages, QList<Hint> hints, SpeechTranscribing::OnUpdate onDraft,
    std::stop_token stop) const {
    const auto speech = m_speech;
    const double started = m_clock.now();
    const auto loaded = co_await speech->ensureLoaded(languages);
    if (!loaded) co_return std::unexpected(typed(loaded.error(), true));
    const double loadWait = m_clock.now() - started;

    QString context = ContextText::render(hints);
    const auto recognition =
        co_await speech->transcribe(std::move(file), std::move(context), languages, std::move(onDraft), stop);
    if (!recognition) co_return std::unexpected(typed(recognition.error(), false));

    RecognizedSpeech result;
    result.text = corrected(recognition->text, recognition->language, termTexts(hints));
    result.language = recognition->language;
    result.languageCertainty = recognition->languageCertainty;
    result.seconds = recognition->seconds;
    result.loadWait = loadWait;
    co_return result;
}

QCoro::Task<CleanedTranscript> TranscriptionPipeline::clean(QString text, Language language, TranscriptCleanupPlan plan,
                                                            std::function<void()> onCleaning) const {
    if (plan.cleaner && !text.isEmpty() && onCleaning) onCleaning();
    co_return co_await cleaned(std::move(text), std::move(language), std::move(plan), m_clock);
}

QCoro::Task<CleanedTranscript> TranscriptionPipeline::cleaned(QString text, Language language,
                                                              TranscriptCleanupPlan plan, UptimeClock clock) {
    const double started = clock.now();
    CleanedTranscript result;
    result.text = std::move(text);

    if (plan.cleaner) {
        if (!result.text.isEmpty()) {
            const auto deadline = cleanupDeadline(result.text);
            const auto cleaner = plan.cleaner;
            const CleanupOutcome outcome = co_await cleaner->clean(result.text, language, deadline, clock);
            result.text = outcome.text;
            result.failure = outcome.failure;
        }
        // The form follows the cleaner also when it failed or had nothing to do.
        if (plan.form) result.text = TranscriptCleanup::shaped(result.text, *plan.form);
        result.steps.push_back(plan.cleaner->step());
    }

    if (plan.layout) {
        const QString before = result.text;
        const auto deadline = cleanupDeadline(before);
        const auto layout = plan.layout;
        const CleanupOutcome outcome = co_await layout->clean(before, language, deadline, clock);
        result.text = outcome.text;
        result.layoutFailure = outcome.failure;
        // A layout that changed nothing is no step of this text.
        if (!outcome.failure && outcome.text != before) result.steps.push_back(layout->step());
    }

    if (result.failure)
        qCInfo(Diagnostics::dictation()).noquote()
            << QStringLiteral("Cleanup kept the recognized text: %1").arg(result.failure->logged());
    if (result.layoutFailure)
        qCInfo(Diagnostics::dictation()).noquote()
            << QStringLiteral("Layout kept the text as it was: %1").arg(result.layoutFailure->logged());
    result.seconds = clock.now() - started;
    co_return result;
}

std::int64_t TranscriptionPipeline::startSample(double resumingAfter) {
    if (!std::isfinite(resumingAfter) || resumingAfter <= 0) return 0;
    const double samples = resumingAfter * SpeechPart::sampleRate;
    // Far beyond any recording; keeps the conversion defined.
    if (samples >= double(std::numeric_limits<std::int64_t>::max() / 2))
        return std::numeric_limits<std::int64_t>::max() / 2;
    return std::llround(samples);
}

QCoro::Task<std::expected<void, TranscriptionFailure>> TranscriptionPipeline::transcribeLong(
    QString file, double resumingAfter, QList<Language> languages, QList<Hint> hints, TranscriptCleanupPlan plan,
    OnSegment onSegment, std::stop_token stop) const {
    const auto speech = m_speech;
    const auto loaded = co_await speech->ensureLoaded(languages);
    if (!loaded) co_return std::unexpected(typed(loaded.error(), true));

    const QStringList terms = termTexts(hints);
    // Long recordings get the cleaner step only.
    TranscriptCleanupPlan partPlan;
    partPlan.cleaner = plan.cleaner;

    PartsRequest request;
    request.start = startSample(resumingAfter);
    request.maxSeconds = partSeconds;
    request.context = ContextText::render(hints);
    request.languages = languages;

    const UptimeClock clock = m_clock;
    SpeechTranscribing::OnPart onPart = [terms, partPlan, clock, onSegment](SpeechPart part) -> QCoro::Task<void> {
        const QString text = corrected(part.text, part.language, terms);
        const CleanedTranscript cleanedPart = co_await cleaned(text, part.language, partPlan, clock);
        TranscriptSegment segment;
        segment.start = part.start();
        segment.end = part.end();
        segment.text = cleanedPart.text;
        segment.language = part.language.code;
        if (onSegment) co_await onSegment(std::move(segment));
    };
    const auto parts = co_await speech->transcribeParts(std::move(file), std::move(request), std::move(onPart), stop);
    if (!parts) co_return std::unexpected(typed(parts.error(), false));
    co_return {};
}

}  // namespace quillora
