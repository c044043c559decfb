#include "app/pages/settings/storage_settings_backend.h"

#include "app/pages/settings/model_files_texts.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <memory>

namespace quillora {

namespace {

// "1 dictation", "0 dictations": the noun agrees with the count by the locale's plural rules.
QString counted(int count, const QString& one, const QString& other) {
    const QLocale locale;
    const QByteArray name = locale.language() == QLocale::C ? QByteArray("en_US") : locale.name().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(name.constData()), status));
    bool singular = count == 1;
    if (U_SUCCESS(status) && rules) singular = rules->select(int32_t(count)) == icu::UnicodeString(u"one");
    return QString::number(count) + QLatin1Char(' ') + (singular ? one : other);
}

}  // namespace

QString StorageSettingsBackend::summary(int dictations, int recordings, qint64 bytes) {
    const QString separator = QStringLiteral(" · ");
    QString text = counted(dictations, QStringLiteral("dictation"), QStringLiteral("dictations")) + separator;
    if (recordings >= 1)
        text += counted(recordings, QStringLiteral("recording"), QStringLiteral("recordings")) + separator;
    return text + fileSize(bytes) + QStringLiteral(" of audio");
}

void StorageSettingsBackend::setController(PageController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

void StorageSettingsBackend::setAppState(AppState* state) {
    if (!m_wiring.rewire(m_appState, state)) return;
    m_wiring.watch(&m_appState, state, &StorageSettingsBackend::changed, &AppState::changed);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void StorageSettingsBackend::watchCounts(const QPointer<HistoryModel>& field, HistoryModel* history) {
    for (auto notify : {&StorageSettingsBackend::changed, &StorageSettingsBackend::countsChanged})
        m_wiring.watch(&field, history, notify, &HistoryModel::storedCountChanged, &HistoryModel::storageBytesChanged);
}

void StorageSettingsBackend::setHistory(HistoryModel* history) {
    if (!m_wiring.rewire(m_history, history)) return;
    watchCounts(m_history, history);
    m_wiring.watch(&m_history, history, &StorageSettingsBackend::errorChanged, &HistoryModel::errorChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
    Q_EMIT countsChanged();
    Q_EMIT errorChanged();
}

void StorageSettingsBackend::setRecordings(HistoryModel* recordings) {
    if (!m_wiring.rewire(m_recordings, recordings)) return;
    watchCounts(m_recordings, recordings);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
    Q_EMIT countsChanged();
}

void StorageSettingsBackend::setConfirmingClear(bool confirming) {
    if (confirming == m_confirmingClear) return;
    m_confirmingClear = confirming;
    Q_EMIT confirmingClearChanged();
}

bool StorageSettingsBackend::anythingStored() const {
    return (m_history && m_history->storedCount() > 0) || (m_recordings && m_recordings->storedCount() > 0);
}

bool StorageSettingsBackend::busy() const {
    return m_appState && (m_appState->dictationBusy() || m_appState->otherWork());
}

QString StorageSettingsBackend::summary() const {
    return summary(m_history ? m_history->storedCount() : 0, m_recordings ? m_recordings->storedCount() : 0,
                   m_history ? m_history->storageBytes() : 0);
}

bool StorageSettingsBackend::exportEnabled() const {
    return m_controller && m_appState && m_history && m_history->store() && !busy() && !m_appState->exporting() &&
           anythingStored();
}

bool StorageSettingsBackend::clearEnabled() const {
    return m_controller && m_history && m_history->store() && !busy() && anythingStored();
}

QString StorageSettingsBackend::clearDetail() const {
    if (busy() && anythingStored()) return QStringLiteral("Available when Quillora finishes what it’s doing.");
    return QStringLiteral("Deletes every dictation and recording, with their audio. This can’t be undone.");
}

QString StorageSettingsBackend::error() const { return m_history ? m_history->error() : QString(); }

void StorageSettingsBackend::showDictations() {
    if (m_controller) m_controller->openDictations();
}

void StorageSettingsBackend::exportAll() {
    if (m_controller && exportEnabled()) m_controller->exportHistory();
}

void StorageSettingsBackend::deleteAll() {
    setConfirmingClear(false);
    if (m_controller) m_controller->clearHistory();
}

void StorageSettingsBackend::dismissError() {
    if (m_history) m_history->setError(QString());
}

}  // namespace quillora
