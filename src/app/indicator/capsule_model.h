/*
 * Holds the inputs of the capsule and the one layout derived from them, and offers that layout to
 * QML as read-only properties, increasedContrast alone being writable. All properties but the
 * constant `features` share the signal `changed`, so one rebuild refreshes every binding together.
 * Data flows one way: setters fill the inputs, rebuild() derives the layout and the getters read
 * it. User input returns through press() and retryIn(), which call the actions and leave it to
 * those to feed new state in.
 */
#pragma once

#include "app/indicator/capsule_actions.h"
#include "app/indicator/capsule_layout.h"
#include "app/indicator/capsule_transition.h"
#include "kit/dictation/dictation_presentation.h"
#include "pearl/pearl_view.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The capsule's C++ side: it turns the presentation, the recorded time and the actions into what
// CapsuleView.qml lays out, and runs the buttons. The presenter and the controller feed it.
class CapsuleModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the recording indicator")
    Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
    Q_PROPERTY(int activity READ activity NOTIFY changed)
    Q_PROPERTY(QString sessionID READ sessionID NOTIFY changed)
    Q_PROPERTY(double settleScale READ settleScale NOTIFY changed)
    Q_PROPERTY(double settleSaturation READ settleSaturation NOTIFY changed)
    Q_PROPERTY(double settleOpacity READ settleOpacity NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString headlineTone READ headlineTone NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(double panelWidth READ panelWidth NOTIFY changed)
    Q_PROPERTY(bool showsLanguageChip READ showsLanguageChip NOTIFY changed)
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY changed)
    Q_PROPERTY(QStringList retryMenu READ retryMenu NOTIFY changed)
    Q_PROPERTY(bool showsContextChip READ showsContextChip NOTIFY changed)
    Q_PROPERTY(QString contextName READ contextName NOTIFY changed)
    Q_PROPERTY(QString contextSymbol READ contextSymbol NOTIFY changed)
    Q_PROPERTY(double contextOpacity READ contextOpacity NOTIFY changed)
    Q_PROPERTY(QString contextLabel READ contextLabel NOTIFY changed)
    Q_PROPERTY(QString draftLabel READ draftLabel NOTIFY changed)
    Q_PROPERTY(bool showsTranscript READ showsTranscript NOTIFY changed)
    Q_PROPERTY(bool provisional READ provisional NOTIFY changed)
    Q_PROPERTY(QString truncationNote READ truncationNote NOTIFY changed)
    Q_PROPERTY(QString transcriptText READ transcriptText NOTIFY changed)
    Q_PROPERTY(double transcriptHeight READ transcriptHeight NOTIFY changed)
    Q_PROPERTY(bool transcriptSecondary READ transcriptSecondary NOTIFY changed)
    Q_PROPERTY(QString transcriptLabel READ transcriptLabel NOTIFY changed)
    Q_PROPERTY(QStringList notes READ notes NOTIFY changed)
    Q_PROPERTY(bool showsButtonRow READ showsButtonRow NOTIFY changed)
    Q_PROPERTY(bool showsDisappearing READ showsDisappearing NOTIFY changed)
    Q_PROPERTY(QVariantList leadingButtons READ leadingButtons NOTIFY changed)
    Q_PROPERTY(QVariantList trailingButtons READ trailingButtons NOTIFY changed)
    Q_PROPERTY(bool increasedContrast READ increasedContrast WRITE setIncreasedContrast NOTIFY changed)
    Q_PROPERTY(QObject* features READ features CONSTANT)

public:
    // The model is usable at once: it starts with a hidden phase recorded as shown, no time and
    // normal contrast.
    explicit CapsuleModel(QObject* parent = nullptr);

    // A presentation equal to the current one is ignored and emits nothing.
    void setPresentation(const DictationPresentation& presentation);
    // May be called from inside a running action, since press() and retryIn() call copies.
    void setActions(CapsuleActions actions);
    // In seconds. Outside the listening phase the value is only stored and nothing is emitted.
    void setElapsed(double seconds);
    // Also the write side of the QML property; setting the same value again emits nothing, which
    // keeps a binding from looping.
    void setIncreasedContrast(bool on);
    // The orb's voice analysis, pulled on every frame.
    void setFeatures(std::function<SpeechFeatures()> features);

    // Refers to the member that rebuild() overwrites; take a copy to compare the state before and
    // after a change.
    [[nodiscard]] const CapsuleLayout& layout() const { return m_layout; }
    [[nodiscard]] const DictationPresentation& presentation() const { return m_presentation; }

    // Read from the presentation's phase, not from the layout.
    [[nodiscard]] bool hidden() const;
    // QML receives the enumerator's number, so reordering PearlRenderState changes what the view
    // gets.
    [[nodiscard]] int activity() const { return int(m_layout.activity); }
    [[nodiscard]] QString sessionID() const;
    // The three settle values are looked up from the layout's outcome on each read. The optional
    // is passed on as it is, even when it holds no outcome.
    [[nodiscard]] double settleScale() const { return DictationOutcomes::settle(m_layout.outcome).scale; }
    [[nodiscard]] double settleSaturation() const { return DictationOutcomes::settle(m_layout.outcome).saturation; }
    [[nodiscard]] double settleOpacity() const { return DictationOutcomes::settle(m_layout.outcome).opacity; }
    [[nodiscard]] QString headline() const { return m_layout.headline; }
    // One of "primary", "success", "attention" or "failure".
    [[nodiscard]] QString headlineTone() const;
    // A property cannot carry an optional, so a missing time becomes an empty string; draftLabel()
    // and truncationNote() do the same.
    [[nodiscard]] QString elapsedText() const { return m_layout.elapsedText.value_or(QString()); }
    [[nodiscard]] bool expanded() const { return m_layout.expanded; }
    [[nodiscard]] double panelWidth() const { return m_layout.panelWidth; }
    [[nodiscard]] bool showsLanguageChip() const { return m_layout.showsLanguageChip; }
    [[nodiscard]] QString languageName() const { return m_layout.languageName; }
    [[nodiscard]] QString languageLabel() const { return m_layout.languageLabel; }
    // Titles only; the matching languages stay in the layout and are found again by index in
    // retryIn().
    [[nodiscard]] QStringList retryMenu() const;
    [[nodiscard]] bool showsContextChip() const { return m_layout.showsContextChip; }
    [[nodiscard]] QString contextName() const { return m_layout.contextName; }
    [[nodiscard]] QString contextSymbol() const { return m_layout.contextSymbol; }
    [[nodiscard]] double contextOpacity() const { return m_layout.contextOpacity; }
    [[nodiscard]] QString contextLabel() const { return m_layout.contextLabel; }
    [[nodiscard]] QString draftLabel() const { return m_layout.draftLabel.value_or(QString()); }
    [[nodiscard]] bool showsTranscript() const { return m_layout.showsTranscript; }
    [[nodiscard]] bool provisional() const { return m_layout.provisional; }
    [[nodiscard]] QString truncationNote() const { return m_layout.truncationNote.value_or(QString()); }
    [[nodiscard]] QString transcriptText() const { return m_layout.transcriptText; }
    [[nodiscard]] double transcriptHeight() const { return m_layout.transcriptHeight; }
    [[nodiscard]] bool transcriptSecondary() const { return m_layout.transcriptSecondary; }
    [[nodiscard]] QString transcriptLabel() const { return m_layout.transcriptLabel; }
    [[nodiscard]] QStringList notes() const { return m_layout.notes; }
    [[nodiscard]] bool showsButtonRow() const { return m_layout.showsButtonRow; }
    [[nodiscard]] bool showsDisappearing() const { return m_layout.showsDisappearing; }
    // Built anew on each read, as is the trailing list.
    [[nodiscard]] QVariantList leadingButtons() const { return buttons(m_layout.leading); }
    [[nodiscard]] QVariantList trailingButtons() const { return buttons(m_layout.trailing); }
    [[nodiscard]] bool increasedContrast() const { return m_increasedContrast; }
    // Constant because the provider object stays the same for the model's life; setFeatures() only
    // exchanges the function inside it.
    [[nodiscard]] QObject* features() const { return m_features; }

    // Runs the button of this name ("stop", "cancel", "done", "copy", "retry", "showInDictations",
    // "openSettings"); a button not shown does nothing.
    Q_INVOKABLE void press(const QString& button);
    // Chooses the retry menu's item at `index`.
    Q_INVOKABLE void retryIn(int index);

    // The layout animation's length in milliseconds and its curve.
    Q_INVOKABLE [[nodiscard]] int transitionDuration(bool reduced) const {
        // Pass the same `reduced` to transitionEasing(): the spring's curve is scaled to the
        // spring's own length and would run at the wrong speed over the ease-out's.
        return CapsuleTransition::duration(reduced);
    }
    // Made afresh on each call; the spring variant overshoots 1 on its way, so the animated values
    // must tolerate going past their target.
    Q_INVOKABLE [[nodiscard]] QEasingCurve transitionEasing(bool reduced) const {
        return CapsuleTransition::easing(reduced);
    }

Q_SIGNALS:
    // Emitted just before `changed` when the phase or the expansion changes on a shown capsule:
    // the layout moves to its new state with the design transition rather than at once.
    void layoutTransition();
    // Emitted after every rebuild, even if the new layout equals the old one.
    void changed();

private:
    // Defined in the source file, which is why m_features has the base type.
    class Features;
    // Derives m_layout from the four inputs below and emits the signals. A new input that affects
    // the layout must end here, or the view keeps showing the old state.
    void rebuild();
    // Converts one row of buttons for QML, keeping its order.
    [[nodiscard]] static QVariantList buttons(const std::vector<CapsuleLayout::ButtonItem>& items);

    // The source of the phase and the session; the layout is derived from it and never written
    // back.
    DictationPresentation m_presentation;
    // Shapes the layout and is what the buttons run, so both come from the same set.
    CapsuleActions m_actions;
    double m_elapsed = 0;
    bool m_increasedContrast = false;
    // Written by rebuild() alone, so it agrees with the inputs that were current when it last ran.
    CapsuleLayout m_layout;
    // The phase the layout was last built for.
    DictationPresentation::Phase m_shownPhase = DictationPresentation::Phase::hidden();
    // Owned through the QObject parent, hence no delete; never null after construction.
    PearlFeaturesProvider* m_features;
};

}  // namespace quillora
