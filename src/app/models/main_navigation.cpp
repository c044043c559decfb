/*
 * Maps sections to titles, symbols and names, maps names back to sections, and keeps the main
 * window's navigation state. Each setter drops an equal value, stores the new one and only then
 * emits its signal, so a slot that reads the property gets the new value. Changes of section or
 * window that touch Setup end in setupChanged(), which works out from both fields whether Setup is
 * on screen.
 */
#include "app/models/main_navigation.h"

#include <QCoreApplication>

namespace quillora {

namespace MainSections {

// The text is looked up at each call, so it follows the translator installed at that moment. The
// empty return covers a value outside the enumeration.
QString title(MainSection section) {
    switch (section) {
    case MainSection::dictations: return QCoreApplication::translate("MainSection", "Dictations");
    case MainSection::recordings: return QCoreApplication::translate("MainSection", "Recordings");
    case MainSection::contexts: return QCoreApplication::translate("MainSection", "Contexts");
    case MainSection::learning: return QCoreApplication::translate("MainSection", "Learning");
    case MainSection::setup: return QCoreApplication::translate("MainSection", "Setup");
    case MainSection::settings: return QCoreApplication::translate("MainSection", "Settings");
    }
    return {};
}

QString symbol(MainSection section) {
    switch (section) {
    case MainSection::dictations: return QStringLiteral("mic");
    case MainSection::recordings: return QStringLiteral("waveform");
    case MainSection::contexts: return QStringLiteral("rectangle.stack");
    case MainSection::learning: return QStringLiteral("text.book.closed");
    case MainSection::setup: return {};
    case MainSection::settings: return QStringLiteral("gearshape");
    }
    return {};
}

QString name(MainSection section) {
    switch (section) {
    case MainSection::dictations: return QStringLiteral("dictations");
    case MainSection::recordings: return QStringLiteral("recordings");
    case MainSection::contexts: return QStringLiteral("contexts");
    case MainSection::learning: return QStringLiteral("learning");
    case MainSection::setup: return QStringLiteral("setup");
    case MainSection::settings: return QStringLiteral("settings");
    }
    return {};
}

// Compares `raw` with name() of each section, so the two directions cannot drift apart. Case
// counts: "setup" is found, "Setup" and an empty string give nullopt.
std::optional<MainSection> named(const QString& raw) {
    for (const auto section : all)
        if (name(section) == raw) return section;
    return std::nullopt;
}

}  // namespace MainSections

MainNavigation::MainNavigation(QObject* parent) : QObject(parent) {}

void MainNavigation::setSection(MainSection section) {
    if (m_section == section) return;
    // True when exactly one end of the move is Setup: setup to settings gives true, recordings to
    // contexts false. It has to be worked out before m_section is overwritten.
    const bool crossesSetup = (m_section == MainSection::setup) != (section == MainSection::setup);
    m_section = section;
    Q_EMIT sectionChanged();
    if (crossesSetup) setupChanged();
}

void MainNavigation::setWindowOpen(bool open) {
    if (m_windowOpen == open) return;
    m_windowOpen = open;
    Q_EMIT windowOpenChanged();
    // On another section Setup is hidden whether the window is open or not, so there is nothing to
    // report.
    if (m_section == MainSection::setup) setupChanged();
}

void MainNavigation::setContext(const std::optional<QUuid>& context) {
    if (m_context == context) return;
    m_context = context;
    Q_EMIT contextChanged();
}

void MainNavigation::setDictationPath(const QList<QUuid>& path) {
    if (m_dictationPath == path) return;
    m_dictationPath = path;
    Q_EMIT dictationPathChanged();
}

void MainNavigation::setRecordingPath(const QList<QUuid>& path) {
    if (m_recordingPath == path) return;
    m_recordingPath = path;
    Q_EMIT recordingPathChanged();
}

void MainNavigation::setupChanged() {
    // Calling an empty function would throw, hence the test. Moving to Setup with the window
    // closed reports false although it was false before, so the receiver must accept repeats.
    if (setupVisibilityChanged) setupVisibilityChanged(m_windowOpen && m_section == MainSection::setup);
}

}  // namespace quillora
