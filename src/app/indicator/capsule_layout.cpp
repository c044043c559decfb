#include "app/indicator/capsule_layout.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

using Kind = DictationPresentation::Phase::Kind;
using ResultKind = DictationResult::Kind;

}  // namespace

double CapsuleLayout::boxHeight(qsizetype graphemes) {
    return double(std::min<qsizetype>(std::max<qsizetype>((graphemes / 40 + 1) * 22, 48), 156));
}

QString CapsuleLayout::durationText(double seconds) {
    const auto whole = qint64(std::max(0.0, std::floor(seconds)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

qsizetype CapsuleLayout::graphemeCount(const QString& text, qsizetype limit) {
    if (text.isEmpty()) return 0;
    // A text far longer than the limit is judged on its beginning: the finder reads the whole string
    // it is given, and a live transcript can be very long.
    constexpr qsizetype window = 16384;
    if (limit >= 0 && text.size() > window) {
        const auto prefix = graphemeCount(QStringView(text).first(window).toString(), -1);
        // Cutting may split one grapheme at the end; two past the limit are certainly past it.
        if (prefix >= limit + 2) return limit + 1;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while ((limit < 0 || count <= limit) && finder.toNextBoundary() != -1) ++count;
    return count;
}

QString CapsuleLayout::lastGraphemes(const QString& text, qsizetype count) {
    if (count <= 0) return {};
    // Walk back over the end only; a boundary well inside the window is a boundary of the whole text.
    constexpr qsizetype window = 16384;
    constexpr qsizetype margin = 64;
    const qsizetype start = text.size() > window ? text.size() - window : 0;
    const QString tail = start > 0 ? text.mid(start) : text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    finder.toEnd();
    qsizetype at = tail.size();
    for (qsizetype i = 0; i < count; ++i) {
        const auto previous = finder.toPreviousBoundary();
        if (previous < 0) {
            at = -1;
            break;
        }
        at = previous;
    }
    if (start == 0) return at < 0 ? text : text.mid(at);
    if (at >= margin) return tail.mid(at);
    // Graphemes this long are rare: fall back to the whole text.
    QTextBoundaryFinder whole(QTextBoundaryFinder::Grapheme, text);
    whole.toEnd();
    qsizetype from = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const auto previous = whole.toPreviousBoundary();
        if (previous < 0) return text;
        from = previous;
    }
    return text.mid(from);
}

CapsuleLayout CapsuleLayout::make(const DictationPresentation& presentation, const CapsuleActions& actions,
                                  double elapsed, bool increasedContrast, const QLocale& locale) {
    CapsuleLayout layout;
    const auto kind = presentation.phase().kind();
    const auto& result = presentation.result();

    // The orb.
    switch (kind) {
    case Kind::hidden: layout.activity = PearlRenderState::resting; break;
    case Kind::listening: layout.activity = PearlRenderState::listening; break;
    case Kind::transcribing: layout.activity = PearlRenderState::transcribing; break;
    case Kind::inserting: layout.activity = PearlRenderState::inserting; break;
    case Kind::result:
        switch (result->kind) {
        case ResultKind::pasteSent:
        case ResultKind::learned: layout.outcome = DictationOutcome::delivered; break;
        case ResultKind::copyRequired: layout.outcome = DictationOutcome::needsCopy; break;
        case ResultKind::failure: layout.outcome = DictationOutcome::failed; break;
        case ResultKind::noSpeech:
        case ResultKind::tooShort: layout.outcome = DictationOutcome::nothingHeard; break;
        }
        layout.activity = DictationOutcomes::pearlState(*layout.outcome);
        break;
    }

    // Headline.
    switch (kind) {
    case Kind::hidden: layout.headline = QStringLiteral("Ready"); break;
    case Kind::listening:
        layout.headline = QStringLiteral("Listening");
        layout.elapsedText = durationText(elapsed);
        break;
    case Kind::transcribing:
        layout.headline = presentation.cleaning() ? QStringLiteral("Cleaning up") : QStringLiteral("Finishing");
        break;
    case Kind::inserting: layout.headline = QStringLiteral("Pasting"); break;
    case Kind::result:
        layout.headline = result->title;
        switch (result->kind) {
        case ResultKind::pasteSent:
        case ResultKind::learned: layout.headlineTone = Tone::success; break;
        case ResultKind::copyRequired: layout.headlineTone = Tone::attention; break;
        case ResultKind::failure: layout.headlineTone = Tone::failure; break;
        default: break;
        }
        break;
    }

    layout.expanded = presentation.showsExpandedContent();
    layout.panelWidth = layout.expanded ? 400 : 360;
    layout.provisional = kind != Kind::result && !presentation.transcriptIsFinal();

    // Language chip.
    if (presentation.showsLanguage()) {
        layout.showsLanguageChip = true;
        const auto& language = presentation.language();
        layout.languageName = language ? language->name(locale) : QStringLiteral("Automatic");
        std::vector<Language> others;
        if (actions.retry)
            for (const auto& candidate : actions.retry->languages)
                if (!language || candidate != *language) others.push_back(candidate);
        if (kind == Kind::result && actions.retry && actions.retry->enabled && !others.empty()) {
            for (const auto& other : others)
                layout.retryMenu.push_back({QStringLiteral("Retry in ") + other.name(locale), other});
            layout.languageLabel =
                QStringLiteral("Recognized as ") + layout.languageName + QStringLiteral(". Retry in another language");
        } else {
            layout.languageLabel = language ? QStringLiteral("Language ") + layout.languageName
                                            : QStringLiteral("Language chosen automatically");
        }
    }

    // Context chip.
    if (const auto& project = presentation.project()) {
        layout.showsContextChip = true;
        layout.contextName = *project;
        layout.contextSymbol = presentation.projectSymbol().value_or(QStringLiteral("rectangle.stack"));
        layout.contextOpacity = presentation.projectTentative() ? 0.75 : 1;
        layout.contextLabel = QStringLiteral("Context ") + *project;
    }

    // Transcript block.
    const QString& text = kind == Kind::result ? result->transcript : presentation.transcript();
    if (layout.expanded) {
        layout.draftLabel = presentation.draftLabel();
        if (!text.isEmpty()) {
            layout.showsTranscript = true;
            // A long live transcript costs only its last part: counting stops past what is shown.
            const auto n = graphemeCount(text, shownGraphemes);
            if (n > shownGraphemes) {
                layout.truncationNote = layout.provisional
                                            ? QStringLiteral("Showing recent words")
                                            : QStringLiteral("Showing the last part · Copy includes all text");
                layout.transcriptText = lastGraphemes(text, shownGraphemes);
            } else {
                layout.transcriptText = text;
            }
            layout.transcriptHeight = boxHeight(n);
            layout.transcriptSecondary = layout.provisional && !increasedContrast;
            layout.transcriptLabel =
                layout.provisional ? QStringLiteral("Live transcript") : QStringLiteral("Transcript");
        }
    }

    // Notes.
    if (kind != Kind::result) {
        if (presentation.previewUnavailable()) layout.notes << QStringLiteral("Live preview unavailable");
    } else {
        if (!result->detail.isEmpty()) layout.notes << result->detail;
        if (result->kind == ResultKind::failure && result->entryID)
            layout.notes << QStringLiteral("The recording is saved in Dictations, so you can try again.");
    }

    // Buttons.
    const ButtonItem cancel{Button::cancel, QStringLiteral("Cancel"), {}, ButtonStyle::action, true};
    switch (kind) {
    case Kind::hidden:
    case Kind::inserting: break;
    case Kind::listening:
        layout.showsButtonRow = true;
        layout.leading = {cancel};
        layout.trailing = {
            {Button::stop, QStringLiteral("Stop"), QStringLiteral("stop.fill"), ButtonStyle::primaryAction}};
        break;
    case Kind::transcribing:
        layout.showsButtonRow = true;
        layout.leading = {cancel};
        break;
    case Kind::result:
        layout.showsButtonRow = true;
        if (result->passing()) {
            layout.showsDisappearing = true;
            if (!result->transcript.isEmpty() && actions.copy)
                layout.trailing = {{Button::copy, QStringLiteral("Copy"), {}, ButtonStyle::link}};
            break;
        }
        if (result->entryID && actions.showInDictations)
            layout.leading = {{Button::showInDictations, QStringLiteral("Show in Dictations"), {}, ButtonStyle::link}};
        else if (!result->entryID && result->kind == ResultKind::failure && actions.openSettings)
            layout.leading = {{Button::openSettings, QStringLiteral("Open Settings"), {}, ButtonStyle::link}};
        layout.trailing = {{Button::done, QStringLiteral("Done"), {}, ButtonStyle::action}};
        if (!result->transcript.isEmpty()) {
            if (actions.copy)
                layout.trailing.push_back(
                    {Button::copy, QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), ButtonStyle::primaryAction});
        } else if (result->kind == ResultKind::failure && result->entryID && actions.retry) {
            layout.trailing.push_back({Button::retry, QStringLiteral("Retry"), QStringLiteral("arrow.clockwise"),
                                       ButtonStyle::primaryAction, actions.retry->enabled});
        }
        break;
    }
    return layout;
}

}  // namespace quillora
