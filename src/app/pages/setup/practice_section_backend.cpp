#include "app/pages/setup/practice_section_backend.h"

#include "app/pages/setup/setup_view_backend.h"

namespace quillora {

PracticeSectionBackend::PracticeSectionBackend(QObject* parent) : QObject(parent) {}

void PracticeSectionBackend::setController(PageController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    if (controller) m_capsule.setActions(controller->practiceActions);
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

void PracticeSectionBackend::setAppState(AppState* state) {
    if (!m_wiring.rewire(m_appState, state)) return;
    m_wiring.watch(&m_appState, state, &PracticeSectionBackend::changed, &AppState::changed,
                   &AppState::readinessChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void PracticeSectionBackend::setShortcuts(ShortcutSettings* shortcuts) {
    if (!m_wiring.rewire(m_shortcuts, shortcuts)) return;
    m_wiring.watch(&m_shortcuts, shortcuts, &PracticeSectionBackend::changed, &ShortcutSettings::instructionChanged);
    m_wiring.watch(&m_shortcuts, shortcuts, &PracticeSectionBackend::shortcutChanged, &ShortcutSettings::bindingChanged,
                   &ShortcutSettings::modeChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
    Q_EMIT shortcutChanged();
}

void PracticeSectionBackend::setPractice(PracticeModel* practice) {
    if (!m_wiring.rewire(m_practice, practice)) return;
    m_wiring.watch(&m_practice, practice, &PracticeSectionBackend::changed, &PracticeModel::textChanged,
                   &PracticeModel::messageChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void PracticeSectionBackend::setPresenter(DictationPresenter* presenter) {
    if (!m_wiring.rewire(m_presenter, presenter)) return;
    const auto follow = [this] {
        followPresentation();
        Q_EMIT changed();
    };
    m_wiring.watch(&m_presenter, presenter, follow, &DictationPresenter::presentationChanged);
    followPresentation();
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void PracticeSectionBackend::setCapture(CaptureModel* capture) {
    if (!m_wiring.rewire(m_capture, capture)) return;
    if (capture) {
        m_wiring.watch(
            &m_capture, capture, [this, capture] { m_capsule.setElapsed(capture->elapsed()); },
            &CaptureModel::elapsedChanged);
        m_capsule.setFeatures([capture = QPointer<CaptureModel>(capture)] {
            return capture ? capture->speechFeatures() : SpeechFeatures::quiet;
        });
    }
    Q_EMIT inputsChanged();
}

void PracticeSectionBackend::followPresentation() {
    if (m_presenter) m_capsule.setPresentation(m_presenter->presentation());
}

bool PracticeSectionBackend::hidden() const {
    return !m_presenter || m_presenter->presentation().phase().kind() == DictationPresentation::Phase::Kind::hidden;
}

QString PracticeSectionBackend::instruction() const {
    if (!ready() || !m_shortcuts) return QString::fromUtf8(unavailableText);
    return m_shortcuts->instruction() +
           QStringLiteral(", then say something. Your words appear here; nothing is pasted or saved.");
}

bool PracticeSectionBackend::showsRhythm() const { return ready() && hidden() && text().isEmpty(); }

QString PracticeSectionBackend::area() const {
    if (!ready()) return {};
    if (!hidden()) return QStringLiteral("capsule");
    if (!text().isEmpty()) return QStringLiteral("transcript");
    if (!message().isEmpty()) return QStringLiteral("message");
    return {};
}

QString PracticeSectionBackend::text() const { return m_practice ? m_practice->text() : QString(); }

QString PracticeSectionBackend::message() const { return m_practice ? m_practice->message() : QString(); }

bool PracticeSectionBackend::tryAgainEnabled() const {
    return m_appState && !m_appState->dictationBusy() && !m_appState->otherWork();
}

QStringList PracticeSectionBackend::keys() const {
    return m_shortcuts ? m_shortcuts->keys(m_shortcuts->binding()) : QStringList();
}

QString PracticeSectionBackend::mode() const {
    return m_shortcuts ? rawValue(m_shortcuts->mode()) : QStringLiteral("hold");
}

void PracticeSectionBackend::tryAgain() {
    if (m_controller) startPractice(*m_controller);
}

}  // namespace quillora
