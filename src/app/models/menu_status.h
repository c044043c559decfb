#pragma once

#include "design/pearl_mark.h"
#include "kit/dictation/dictation_result.h"
#include "kit/dictation/dictation_session.h"
#include "kit/dictation/dictation_trigger.h"
#include "kit/dictation/language.h"
#include "kit/dictation/readiness.h"

#include <QString>

#include <optional>
#include <vector>

namespace quillora {

// The upper part of the tray menu as one value: the status line and which dictation and result
// actions it offers. Pure; made afresh from the controller's models whenever one changes.
struct MenuStatus {
    struct ResultStatus {
        // The result's headline in its source wording.
        QString title;
        bool canCopy = false;
        bool canShow = false;
        bool canRetry = false;
        friend bool operator==(const ResultStatus&, const ResultStatus&) = default;
    };

    DictationState state = DictationState::preparing;
    // Already localized; shown as it is.
    QString line;
    bool offersSetup = false;
    bool canStop = false;
    bool canCancel = false;
    bool canCopyLast = false;
    std::optional<ResultStatus> result;

    // `shortcut` is the binding's display name; `pinnedLanguage` is set only with several languages.
    [[nodiscard]] static MenuStatus make(DictationState state, const QString& message, const Readiness& readiness,
                                         const std::optional<Language>& pinnedLanguage, const QString& shortcut,
                                         DictationTriggerMode mode, const QString& latestText,
                                         const std::optional<DictationResult>& result, bool canRetry);

    friend bool operator==(const MenuStatus&, const MenuStatus&) = default;
};

// The tray menu's entries in order, as far as they follow from the status. The pickers, the
// language menu and the model updates are other parts' menus placed here.
struct MenuBarMenu {
    enum class Entry {
        statusLine,
        finishSetup,
        modelUpdate,
        stopRecording,
        cancelDictation,
        copyLastTranscript,
        resultTitle,
        copyResult,
        showResult,
        retryTranscription,
        dismissResult,
        separator,
        contextPickers,
        languageMenu,
        openQuillora,
        settings,
        checkForUpdates,
        quit,
    };

    // What the shared capsule actions offer now.
    struct Offered {
        bool copy = false;
        bool showInDictations = false;
        bool retry = false;
    };

    [[nodiscard]] static std::vector<Entry> entries(const MenuStatus& status, const Offered& offered,
                                                    int offeredModelUpdates, bool updateChecker);
    // The item's title; empty for the entries that show a text of their own or other parts' menus.
    [[nodiscard]] static QString title(Entry entry);
};

// The tray icon of a dictation state: the orb glyph's phase and the spoken label.
struct MenuBarIcon {
    PearlMark::Phase phase;
    QString accessibilityLabel;

    [[nodiscard]] static MenuBarIcon of(DictationState state);
};

}  // namespace quillora
