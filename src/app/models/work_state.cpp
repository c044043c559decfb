#include "app/models/work_state.h"

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "app/models/main_navigation.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "speech/model_setup_model.h"

namespace quillora {

WorkState::WorkState(Sources sources, QObject* parent) : QObject(parent), m_sources(sources), m_followed(true) {
    Q_ASSERT(m_sources.dictation && m_sources.capture && m_sources.microphoneCheck && m_sources.speech &&
             m_sources.shortcuts && m_sources.navigation && m_sources.history);
    m_values = read();
    follow();
}

WorkState::WorkState(QObject* parent) : QObject(parent) {}

// Every source of every state, once. A state whose source is missing here goes stale.
void WorkState::follow() {
    const auto changed = [this] { update(); };
    DictationModel* dictation = m_sources.dictation;
    for (auto signal : {&DictationModel::sessionChanged, &DictationModel::operationChanged,
                        &DictationModel::recordingChanged, &DictationModel::previewTaskChanged})
        connect(dictation, signal, this, changed);
    connect(m_sources.capture, &CaptureModel::activityChanged, this, changed);
    for (auto signal : {&MicrophoneCheck::closingChanged, &MicrophoneCheck::calibrationChanged})
        connect(m_sources.microphoneCheck, signal, this, changed);
    for (auto signal : {&ModelSetupModel::busyChanged, &ModelSetupModel::readyChanged})
        connect(m_sources.speech, signal, this, changed);
    for (auto signal :
         {&ShortcutSettings::capturingChanged, &ShortcutSettings::proposalChanged, &ShortcutSettings::applyingChanged})
        connect(m_sources.shortcuts, signal, this, changed);
    for (auto signal : {&MainNavigation::sectionChanged, &MainNavigation::windowOpenChanged})
        connect(m_sources.navigation, signal, this, changed);
    connect(this, &WorkState::activeChanged, this, changed);
}

WorkState::Values WorkState::read() const {
    const ShortcutSettings& shortcuts = *m_sources.shortcuts;
    const ModelSetupModel& speech = *m_sources.speech;
    const MainNavigation& navigation = *m_sources.navigation;
    const auto kind = m_sources.capture->activity().kind();
    Values values;
    values.dictationBusy = m_sources.dictation->busy();
    values.microphoneCheckRuns = m_sources.microphoneCheck->closing() ||
                                 kind == CaptureActivity::Kind::microphoneTest ||
                                 kind == CaptureActivity::Kind::calibration;
    const bool shortcutChange = shortcuts.hasProposal() || shortcuts.applying();
    values.otherWork = values.microphoneCheckRuns || speech.busy() || shortcuts.capturing() || shortcutChange;
    values.setupShown = navigation.windowOpen() && navigation.section() == MainSection::setup;
    values.setupInFront = values.setupShown && m_active;
    values.retryAllowed = speech.ready() && !values.setupShown;
    values.canChangeShortcut =
        shortcuts.capturing() || (!values.dictationBusy && !values.microphoneCheckRuns && !shortcutChange);
    values.canPrepareModel =
        !values.dictationBusy && !values.microphoneCheckRuns && !speech.busy() && m_sources.history->store() != nullptr;
    return values;
}

WorkState::Values WorkState::current() const { return m_followed && !m_retired ? read() : m_values; }

bool WorkState::busy() const {
    if (m_retired) return true;
    const Values values = current();
    return values.dictationBusy || values.otherWork;
}

void WorkState::update() {
    if (m_followed && !m_retired) setValues(read());
}

void WorkState::setValues(const Values& values) {
    if (m_retired || values == m_values) return;
    const Values before = m_values;
    m_values = values;
    if (before.dictationBusy != values.dictationBusy) Q_EMIT dictationBusyChanged();
    if (before.microphoneCheckRuns != values.microphoneCheckRuns) Q_EMIT microphoneCheckRunsChanged();
    if (before.otherWork != values.otherWork) Q_EMIT otherWorkChanged();
    if ((before.dictationBusy || before.otherWork) != (values.dictationBusy || values.otherWork)) Q_EMIT busyChanged();
    if (before.setupShown != values.setupShown) Q_EMIT setupShownChanged();
    if (before.setupInFront != values.setupInFront) Q_EMIT setupInFrontChanged();
    if (before.retryAllowed != values.retryAllowed) Q_EMIT retryAllowedChanged();
    if (before.canChangeShortcut != values.canChangeShortcut) Q_EMIT canChangeShortcutChanged();
    if (before.canPrepareModel != values.canPrepareModel) Q_EMIT canPrepareModelChanged();
    Q_EMIT changed();
}

void WorkState::setActive(bool active) {
    if (m_active == active) return;
    m_active = active;
    Q_EMIT activeChanged();
}

void WorkState::retire() { m_retired = true; }

}  // namespace quillora
