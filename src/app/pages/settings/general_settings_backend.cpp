/*
 * Supplies the General page with its appearance choices and row texts, reading the application's
 * state anew each time. Replacing that state sends two signals, since the pointer and the values
 * derived from it notify separately.
 */
#include "app/pages/settings/general_settings_backend.h"

#include <QVariantMap>

namespace quillora {

void GeneralSettingsBackend::setController(PageController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    Q_EMIT controllerChanged();
}

void GeneralSettingsBackend::setAppState(AppState* state) {
    if (!m_wiring.rewire(m_appState, state)) return;
    m_wiring.watch(&m_appState, state, &GeneralSettingsBackend::changed, &AppState::changed);
    Q_EMIT appStateChanged();
    Q_EMIT changed();
}

QVariantList GeneralSettingsBackend::appearances() {
    const auto option = [](const char* value, const char* label) {
        return QVariantMap{{QStringLiteral("value"), QString::fromUtf8(value)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    return {option("light", "Light"), option("dark", "Dark"), option("system", "Match System")};
}

// Finds the current value's place in the list: "light" gives 0 and "dark" gives 1. Without a state
// the value is "system".
int GeneralSettingsBackend::appearanceIndex() const {
    const QString current = m_appState ? m_appState->appearance() : QStringLiteral("system");
    const QVariantList list = appearances();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].toMap().value(QStringLiteral("value")).toString() == current) return int(i);
    // An unknown value shows as Match System; this number must follow that entry if the list is
    // reordered.
    return 2;
}

QString GeneralSettingsBackend::loginDetail() const {
    // An error replaces the usual text until the state's loginError is empty again.
    if (m_appState && !m_appState->loginError().isEmpty()) return m_appState->loginError();
    return QStringLiteral("Quillora starts in the tray, without a window.");
}

QString GeneralSettingsBackend::updatesDetail() {
    return QStringLiteral(
        "About once a day, Quillora asks its download server whether a newer version exists. The request includes "
        "only Quillora’s version.");
}

}  // namespace quillora
