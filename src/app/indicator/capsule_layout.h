#pragma once

#include "app/indicator/capsule_actions.h"
#include "kit/dictation/dictation_presentation.h"
#include "pearl/pearl_render_state.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillora {

// Every decision the capsule shows for one presentation: the orb's state and settle, the headline,
// chips, transcript box, notes and buttons. The view only lays these out.
struct CapsuleLayout {
    static constexpr int shownGraphemes = 4000;

    enum class Tone { primary, success, attention, failure };
    enum class Button { cancel, stop, copy, done, retry, showInDictations, openSettings };
    enum class ButtonStyle { action, primaryAction, link };

    struct ButtonItem {
        Button button;
        QString title;
        QString symbol;
        ButtonStyle style = ButtonStyle::action;
        bool enabled = true;
        bool operator==(const ButtonItem&) const = default;
    };
    struct RetryItem {
        QString title;
        Language language;
    };

    PearlRenderState activity = PearlRenderState::resting;
    std::optional<DictationOutcome> outcome;

    QString headline;
    Tone headlineTone = Tone::primary;
    // Only while listening: "0:07".
    std::optional<QString> elapsedText;
    bool expanded = false;
    double panelWidth = 360;

    bool showsLanguageChip = false;
    QString languageName;
    QString languageLabel;
    // Offered only on a result that may be retried in another language.
    std::vector<RetryItem> retryMenu;

    bool showsContextChip = false;
    QString contextName;
    QString contextSymbol;
    double contextOpacity = 1;
    QString contextLabel;

    std::optional<QString> draftLabel;
    bool showsTranscript = false;
    bool provisional = false;
    std::optional<QString> truncationNote;
    QString transcriptText;
    double transcriptHeight = 48;
    Tone transcriptTone = Tone::primary;
    bool transcriptSecondary = false;
    QString transcriptLabel;

    QStringList notes;

    bool showsButtonRow = false;
    // "Disappears in a moment" on a passing result.
    bool showsDisappearing = false;
    std::vector<ButtonItem> leading;
    std::vector<ButtonItem> trailing;

    [[nodiscard]] static CapsuleLayout make(const DictationPresentation& presentation, const CapsuleActions& actions,
                                            double elapsed, bool increasedContrast, const QLocale& locale = QLocale());

    // The box height for a text of `graphemes` characters: 48 to 156 in rows of 22.
    [[nodiscard]] static double boxHeight(qsizetype graphemes);
    // Minutes, a colon and two digits of seconds.
    [[nodiscard]] static QString durationText(double seconds);
    // Stops counting past `limit`: the box height and the truncation need no more.
    [[nodiscard]] static qsizetype graphemeCount(const QString& text, qsizetype limit = -1);
    // The last `count` user-perceived characters.
    [[nodiscard]] static QString lastGraphemes(const QString& text, qsizetype count);
};

}  // namespace quillora
