#include "app/pages/setup/practice_section_backend.h"

#include "app/pages/setup/setup_view_backend.h"

namespace quillora {

PracticeSectionBackend::PracticeSectionBackend(QObject* parent) : QObject(parent) {}

void PracticeSectionBackend::setController(PageController* controller) {
    if (controller == m_controller) return;
    for (const auto& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_controller = controller;
    if (controller) {
        const auto notify = [this] { Q_EMIT changed(); };
        m_connections.push_back(connect(controller, &PageController::changed, this, notify));
        m_connections.push_back(connect(controller, &PageController::readinessChanged, this, notify));
        if (auto* shortcuts = controller->shortcuts())
            for (auto signal : {&ShortcutSettings::bindingChanged, &ShortcutSettings::modeChanged,
                                &ShortcutSettings::instructionChanged})
                m_connections.push_back(connect(shortcuts, signal, this, notify));
        if (auto* practice = controller->practice()) {
            m_connections.push_back(connect(practice, &PracticeModel::textChanged, this, notify));
            m_connections.push_back(connect(practice, &PracticeModel::messageChanged, this, notify));
        }
        if (auto* presenter = controller->presenter())
            m_connections.push_back(connect(presenter, &DictationPresenter::presentationChanged, this, [this] {
                followPresentation();
                Q_EMIT changed();
            }));
        if (auto* capture = controller->capture()) {
            m_connections.push_back(connect(capture, &CaptureModel::elapsedChanged, this,
                                            [this, capture] { m_capsule.setElapsed(capture->elapsed()); }));
            m_capsule.setFeatures([capture = QPointer<CaptureModel>(capture)] {
                return capture ? capture->speechFeatures() : SpeechFeatures::quiet;
            });
        }
        m_capsule.setActions(controller->practiceActions);
        followPresentation();
    }
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

void PracticeSectionBackend::followPresentation() {
    if (auto* presenter = m_controller ? m_controller->presenter() : nullptr)
        m_capsule.setPresentation(presenter->presentation());
}

bool PracticeSectionBackend::hidden() const {
    const auto* presenter = m_controller ? m_controller->presenter() : nullptr;
    return !presenter || presenter->presentation().phase().kind() == DictationPresentation::Phase::Kind::hidden;
}

QString PracticeSectionBackend::instruction() const {
    if (!ready() || !m_controller->shortcuts()) return QString::fromUtf8(unavailableText);
    return m_controller->shortcuts()->instruction() +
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

QString PracticeSectionBackend::text() const {
    const auto* practice = m_controller ? m_controller->practice() : nullptr;
    return practice ? practice->text() : QString();
}

QString PracticeSectionBackend::message() const {
    const auto* practice = m_controller ? m_controller->practice() : nullptr;
    return practice ? practice->message() : QString();
}

bool PracticeSectionBackend::tryAgainEnabled() const {
    return m_controller && !m_controller->dictationBusy() && !m_controller->otherWork();
}

QStringList PracticeSectionBackend::keys() const {
    const auto* shortcuts = m_controller ? m_controller->shortcuts() : nullptr;
    return shortcuts ? shortcuts->keys(shortcuts->binding()) : QStringList();
}

QString PracticeSectionBackend::mode() const {
    const auto* shortcuts = m_controller ? m_controller->shortcuts() : nullptr;
    return shortcuts ? rawValue(shortcuts->mode()) : QStringLiteral("hold");
}

void PracticeSectionBackend::tryAgain() {
    if (m_controller) startPractice(*m_controller);
}

}  // namespace quillora
