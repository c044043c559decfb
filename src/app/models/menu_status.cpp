/*
 * Derives the tray menu and icon from the dictation state, keeping nothing between calls.
 * MenuStatus::make() condenses state, readiness and the last result into a line and flags, and
 * MenuBarMenu::entries() turns those flags into an ordered list. title() then supplies the text of
 * the entries with fixed wording. MenuBarIcon::of() works from the state alone.
 */
#include "app/models/menu_status.h"

#include "kit/dictation/readiness_texts.h"

#include <QCoreApplication>
#include <QLocale>

namespace quillora {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("MenuBarMenu", text); }

// The states in which a dictation is under way. In preparing, ready and error, make() shows the
// readiness instead of `message`.
bool busy(DictationState state) {
    return state == DictationState::starting || state == DictationState::recording ||
           state == DictationState::transcribing || state == DictationState::inserting;
}

}  // namespace

MenuStatus MenuStatus::make(DictationState state, const QString& message, const Readiness& readiness,
                            const std::optional<Language>& pinnedLanguage, const QString& shortcut,
                            DictationTriggerMode mode, const QString& latestText,
                            const std::optional<DictationResult>& result, bool canRetry) {
    MenuStatus status;
    status.state = state;
    // A running dictation goes before readiness: Setup is not offered during one, even if
    // something has stopped being ready.
    if (busy(state)) {
        status.line = message;
        status.canStop = isCapturing(state);
        // Inserting is the one busy state that cannot be cancelled; transcribing, for example, can
        // still be.
        status.canCancel = state != DictationState::inserting;
    } else if (readiness.isReady()) {
        const QString detail = ReadinessTexts::detail(readiness, shortcut, mode);
        // Both values go in through one arg() call, which fills the places in a single pass, so a
        // "%2" inside the language name would not be taken for a place.
        status.line = pinnedLanguage ? QCoreApplication::translate("MenuStatus", "Ready · %1 · %2")
                                           .arg(pinnedLanguage->name(QLocale()), detail)
                                     : QCoreApplication::translate("MenuStatus", "Ready · %1").arg(detail);
    } else {
        status.line = ReadinessTexts::title(readiness);
        status.offersSetup = true;
    }
    status.canCopyLast = !latestText.isEmpty();
    // `canRetry` counts only together with a result; without one it is dropped. The flags are set
    // by position: copy, show, retry.
    if (result)
        status.result =
            ResultStatus{result->title, !result->transcript.isEmpty(), result->entryID.has_value(), canRetry};
    return status;
}

std::vector<MenuBarMenu::Entry> MenuBarMenu::entries(const MenuStatus& status, const Offered& offered,
                                                     int offeredModelUpdates, bool updateChecker) {
    std::vector<Entry> entries{Entry::statusLine};
    if (status.offersSetup) entries.push_back(Entry::finishSetup);
    // The entries are equal, so the caller has to tell the updates apart by their position. Zero
    // or a negative count adds none.
    for (int i = 0; i < offeredModelUpdates; ++i) entries.push_back(Entry::modelUpdate);
    if (status.canStop) entries.push_back(Entry::stopRecording);
    if (status.canCancel) entries.push_back(Entry::cancelDictation);
    if (status.canCopyLast) entries.push_back(Entry::copyLastTranscript);
    // The title and the dismiss entry come with every result. An action between them needs both
    // sides: the result must allow it and the capsule must offer it now.
    if (const auto& result = status.result) {
        entries.push_back(Entry::resultTitle);
        if (result->canCopy && offered.copy) entries.push_back(Entry::copyResult);
        if (result->canShow && offered.showInDictations) entries.push_back(Entry::showResult);
        if (result->canRetry && offered.retry) entries.push_back(Entry::retryTranscription);
        entries.push_back(Entry::dismissResult);
    }
    // This block is the same for every status. A default status without updates or update checker
    // gives eight entries: the status line, these six and quit.
    entries.insert(entries.end(), {Entry::separator, Entry::contextPickers, Entry::languageMenu, Entry::openQuillora,
                                   Entry::settings, Entry::separator});
    if (updateChecker) entries.push_back(Entry::checkForUpdates);
    entries.push_back(Entry::quit);
    return entries;
}

QString MenuBarMenu::title(Entry entry) {
    switch (entry) {
    case Entry::finishSetup: return tr("Finish Setup…");
    case Entry::stopRecording: return tr("Stop Recording");
    case Entry::cancelDictation: return tr("Cancel Dictation");
    case Entry::copyLastTranscript: return tr("Copy Last Transcript");
    case Entry::copyResult: return tr("Copy Result");
    case Entry::showResult: return tr("Show Result in Dictations…");
    case Entry::retryTranscription: return tr("Retry Transcription");
    case Entry::dismissResult: return tr("Dismiss Result");
    case Entry::openQuillora: return tr("Open Quillora");
    case Entry::settings: return tr("Settings…");
    case Entry::checkForUpdates: return tr("Check for Updates…");
    case Entry::quit: return tr("Quit Quillora");
    // Listed instead of left to a default label, so a compiler that warns about unhandled values
    // can point out a new entry.
    case Entry::statusLine:
    case Entry::modelUpdate:
    case Entry::resultTitle:
    case Entry::separator:
    case Entry::contextPickers:
    case Entry::languageMenu: return {};
    }
    return {};
}

// Starting already looks like recording, and inserting still looks like transcribing. An error has
// no look of its own and shows the idle glyph.
MenuBarIcon MenuBarIcon::of(DictationState state) {
    switch (state) {
    case DictationState::starting:
    case DictationState::recording:
        return {PearlMark::Phase::recording, QCoreApplication::translate("MenuBarIcon", "Quillora, recording")};
    case DictationState::transcribing:
    case DictationState::inserting:
        return {PearlMark::Phase::transcribing, QCoreApplication::translate("MenuBarIcon", "Quillora, transcribing")};
    case DictationState::preparing:
    case DictationState::ready:
    case DictationState::error: break;
    }
    return {PearlMark::Phase::idle, QStringLiteral("Quillora")};
}

}  // namespace quillora
