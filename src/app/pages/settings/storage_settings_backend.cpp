#include "app/pages/settings/storage_settings_backend.h"

#include "app/pages/settings/model_files_texts.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QLocale>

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
    if (controller == m_controller) return;
    for (const auto& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_controller = controller;
    if (controller) {
        const auto notify = [this] { Q_EMIT changed(); };
        m_connections.push_back(connect(controller, &PageController::changed, this, notify));
        for (auto* history : {controller->history(), controller->recordings()}) {
            if (!history) continue;
            for (auto signal : {&HistoryModel::storedCountChanged, &HistoryModel::storageBytesChanged,
                                &HistoryModel::errorChanged})
                m_connections.push_back(connect(history, signal, this, notify));
        }
    }
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

void StorageSettingsBackend::setConfirmingClear(bool confirming) {
    if (confirming == m_confirmingClear) return;
    m_confirmingClear = confirming;
    Q_EMIT confirmingClearChanged();
}

bool StorageSettingsBackend::anythingStored() const {
    if (!m_controller) return false;
    const auto* history = m_controller->history();
    const auto* recordings = m_controller->recordings();
    return (history && history->storedCount() > 0) || (recordings && recordings->storedCount() > 0);
}

bool StorageSettingsBackend::busy() const {
    return m_controller && (m_controller->dictationBusy() || m_controller->otherWork());
}

QString StorageSettingsBackend::summary() const {
    const auto* history = m_controller ? m_controller->history() : nullptr;
    const auto* recordings = m_controller ? m_controller->recordings() : nullptr;
    return summary(history ? history->storedCount() : 0, recordings ? recordings->storedCount() : 0,
                   history ? history->storageBytes() : 0);
}

bool StorageSettingsBackend::exportEnabled() const {
    const auto* history = m_controller ? m_controller->history() : nullptr;
    return history && history->store() && !busy() && !m_controller->exporting() && anythingStored();
}

bool StorageSettingsBackend::clearEnabled() const {
    const auto* history = m_controller ? m_controller->history() : nullptr;
    return history && history->store() && !busy() && anythingStored();
}

QString StorageSettingsBackend::clearDetail() const {
    if (busy() && anythingStored()) return QStringLiteral("Available when Quillora finishes what it’s doing.");
    return QStringLiteral("Deletes every dictation and recording, with their audio. This can’t be undone.");
}

QString StorageSettingsBackend::error() const {
    const auto* history = m_controller ? m_controller->history() : nullptr;
    return history ? history->error() : QString();
}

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
    if (auto* history = m_controller ? m_controller->history() : nullptr) history->setError(QString());
}

}  // namespace quillora
