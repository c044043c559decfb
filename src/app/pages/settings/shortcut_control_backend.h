#pragma once

#include "app/models/app_state.h"
#include "app/pages/page_wiring.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "kit/dictation/capabilities.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

class PageController;

// The detail line of the hosts' "Shortcut" row: the capture or proposal status while one runs,
// else what holds the shortcut back, else how the mode works.
[[nodiscard]] QString shortcutSummary(const ShortcutSettings& settings, const Capabilities& capabilities);

// The shortcut recorder and the sheet of its pending proposal, over the one `ShortcutSettings`.
// It keeps no state of its own beyond what the host hands it. Main thread.
class ShortcutControlBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::ShortcutSettings* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    // A host page's controller, for its Accessibility request; the host hands the shortcut settings
    // apart.
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY settingsChanged)
    // The capabilities and whether the shortcut may change.
    Q_PROPERTY(quillora::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool canChange READ canChange WRITE setCanChange NOTIFY changed)
    Q_PROPERTY(bool capturing READ capturing NOTIFY changed)
    Q_PROPERTY(bool applying READ applying NOTIFY changed)
    Q_PROPERTY(QStringList keys READ keys NOTIFY changed)
    Q_PROPERTY(bool showsTryAgain READ showsTryAgain NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // "" without a proposal, "blocked" or "confirm".
    Q_PROPERTY(QString sheet READ sheet NOTIFY changed)
    Q_PROPERTY(QString proposalID READ proposalID NOTIFY changed)
    Q_PROPERTY(QString proposalTitle READ proposalTitle NOTIFY changed)
    Q_PROPERTY(QString proposalExplanation READ proposalExplanation NOTIFY changed)
    Q_PROPERTY(QStringList proposalKeys READ proposalKeys NOTIFY changed)
    // "needsAccessibility" or "unsupported" for a blocked proposal.
    Q_PROPERTY(QString blocker READ blocker NOTIFY changed)
    // {id, name} per running application the proposal offers to quit.
    Q_PROPERTY(QVariantList applications READ applications NOTIFY changed)

public:
    explicit ShortcutControlBackend(QObject* parent = nullptr);

    [[nodiscard]] ShortcutSettings* settings() const { return m_settings; }
    void setSettings(ShortcutSettings* settings);
    [[nodiscard]] PageController* controller() const;
    void setController(PageController* controller);
    [[nodiscard]] AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    [[nodiscard]] const Capabilities& capabilities() const { return m_capabilities; }
    // The host's current capabilities; the shortcut's availability comes from them.
    void setCapabilities(const Capabilities& capabilities);
    [[nodiscard]] bool canChange() const { return m_canChange; }
    void setCanChange(bool canChange);

    [[nodiscard]] bool capturing() const { return m_settings && m_settings->capturing(); }
    [[nodiscard]] bool applying() const { return m_settings && m_settings->applying(); }
    [[nodiscard]] QStringList keys() const;
    [[nodiscard]] bool showsTryAgain() const;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QString status() const { return m_settings ? m_settings->status() : QString(); }
    [[nodiscard]] QString sheet() const;
    [[nodiscard]] QString proposalID() const;
    [[nodiscard]] QString proposalTitle() const;
    [[nodiscard]] QString proposalExplanation() const;
    [[nodiscard]] QStringList proposalKeys() const;
    [[nodiscard]] QString blocker() const;
    [[nodiscard]] QVariantList applications() const;

    Q_INVOKABLE void beginCapture();
    Q_INVOKABLE void cancelCapture();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void dismissProposal();
    Q_INVOKABLE void captureAnother();
    Q_INVOKABLE void allowAccessibility();
    // Applies the proposal, first quitting the listed application with that process id when one
    // is given (a negative id quits nothing).
    Q_INVOKABLE void apply(int applicationID = -1);

    // The host's action that asks for Accessibility.
    std::function<void()> requestAccessibility;

Q_SIGNALS:
    void settingsChanged();
    void appStateChanged();
    void changed();

private:
    PageWiring m_wiring{this};
    QPointer<ShortcutSettings> m_settings;
    QPointer<PageController> m_controller;
    QPointer<AppState> m_appState;
    Capabilities m_capabilities;
    bool m_canChange = true;
};

}  // namespace quillora
