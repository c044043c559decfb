#include "app/pages/history/history_detail_backend.h"

#include "app/models/history_model.h"
#include "app/pages/history/history_dates.h"
#include "app/pages/history/history_row_text.h"
#include "design/history_entry_text.h"
#include "desktop/insertion/text_insertion.h"
#include "foundation/defaults.h"
#include "kit/cleanup/cleanup_error.h"
#include "kit/history/history_store.h"

#include <QCoreApplication>

#include <algorithm>

namespace quillora {

namespace {

// A stored cleanup or layout failure as the user reads it: the known error's sentence, an older
// plain sentence as it was stored, nothing for a record this version cannot read.
std::optional<QString> failureText(const std::optional<QString>& stored) {
    if (!stored || stored->isEmpty()) return std::nullopt;
    if (const auto error = CleanupError::fromStored(*stored)) return error->errorDescription();
    if (stored->trimmed().startsWith(QLatin1Char('{'))) return std::nullopt;
    return stored;
}

}  // namespace

HistoryDetailBackend::HistoryDetailBackend(QObject* parent) : QObject(parent) {
    // Connected first, so the bindings these signals wake read a fresh body.
    for (auto notify : {&HistoryDetailBackend::changed, &HistoryDetailBackend::versionChanged})
        connect(this, notify, this, [this] { m_body.reset(); });
}

// The controller's busy test feeds deleting, its busy and retry tests the actions.
void HistoryDetailBackend::setController(HistoryController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    m_wiring.watch(&m_controller, controller, &HistoryDetailBackend::changed, &HistoryController::busyChanged);
    m_wiring.watch(&m_controller, controller, &HistoryDetailBackend::actionsChanged, &HistoryController::busyChanged,
                   &HistoryController::retryAllowedChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
    Q_EMIT actionsChanged();
}

void HistoryDetailBackend::setKind(HistoryKind kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

QString HistoryDetailBackend::kindText() const { return historyKindRawValue(m_kind); }

void HistoryDetailBackend::setKindText(const QString& kind) {
    if (const auto parsed = historyKindFrom(kind)) setKind(*parsed);
}

// Everything the page shows follows the entry.
void HistoryDetailBackend::setEntry(HistoryEntry* entry) {
    if (!m_wiring.rewire(m_entry, entry)) return;
    for (auto notify :
         {&HistoryDetailBackend::changed, &HistoryDetailBackend::actionsChanged, &HistoryDetailBackend::versionChanged})
        m_wiring.watch(&m_entry, entry, notify, &HistoryEntry::changed);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
    Q_EMIT actionsChanged();
    Q_EMIT versionChanged();
}

void HistoryDetailBackend::setPlace(const QString& place) {
    if (place == m_place) return;
    m_place = place;
    Q_EMIT inputsChanged();
}

// A deletion or a new recording file changes what the store has on disk.
void HistoryDetailBackend::setModel(HistoryModel* model) {
    if (!m_wiring.rewire(m_model, model)) return;
    m_wiring.watch(&m_model, model, &HistoryDetailBackend::actionsChanged, &HistoryModel::playingIDChanged,
                   &HistoryModel::entriesChanged);
    Q_EMIT inputsChanged();
    Q_EMIT actionsChanged();
}

void HistoryDetailBackend::setDefaults(Defaults* defaults) {
    if (!m_wiring.rewire(m_defaults, defaults)) return;
    const auto stored = [this](const QString& key) {
        if (key == showsChangesKey) Q_EMIT versionChanged();
    };
    m_wiring.watch(&m_defaults, defaults, stored, &Defaults::changed);
    Q_EMIT inputsChanged();
    Q_EMIT versionChanged();
}

void HistoryDetailBackend::setLanguages(LanguageSettings* languages) {
    if (!m_wiring.rewire(m_languages, languages)) return;
    m_wiring.watch(&m_languages, languages, &HistoryDetailBackend::changed, &LanguageSettings::languagesChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

HistoryEntryPtr HistoryDetailBackend::shared() const { return m_entry ? m_entry->shared_from_this() : nullptr; }

QString HistoryDetailBackend::emptyTitle() const {
    return isRecording() ? tr("Select a recording") : tr("Select a dictation");
}

QString HistoryDetailBackend::emptyDetail() const { return tr("Read, copy, or listen to your words."); }

QString HistoryDetailBackend::backLabel() const {
    return isRecording() ? tr("Back to Recordings") : tr("Back to Dictations");
}

QString HistoryDetailBackend::name() const { return m_entry ? HistoryEntryText::name(*m_entry) : QString(); }

QString HistoryDetailBackend::fileLine() const {
    if (!m_entry) return {};
    const auto imported = m_entry->importedName();
    if (!imported || imported->isEmpty()) return {};
    const auto title = m_entry->title();
    return title && *title == *imported ? QString() : *imported;
}

QString HistoryDetailBackend::timeText() const {
    return m_entry ? HistoryDates::detailTime(m_entry->timestamp()) : QString();
}

QString HistoryDetailBackend::durationText() const {
    return m_entry ? HistoryEntryText::minutes(m_entry->duration()) : QString();
}

QString HistoryDetailBackend::status() const {
    return m_entry ? DictationStatuses::rawValue(m_entry->state()) : QString();
}

QString HistoryDetailBackend::badgeText() const {
    return m_entry ? HistoryEntryText::headline(*m_entry).value_or(QString()) : QString();
}

QString HistoryDetailBackend::project() const { return m_entry ? m_entry->project().value_or(QString()) : QString(); }

QString HistoryDetailBackend::languageText() const {
    if (!m_entry || !m_languages || m_languages->languages().size() < 2) return {};
    return HistoryRowText::languageName(*m_entry);
}

QString HistoryDetailBackend::contextSummary() const {
    return m_entry && !isRecording() ? m_entry->contextSummary().value_or(QString()) : QString();
}

bool HistoryDetailBackend::showsVersions() const { return m_entry && !isRecording() && m_entry->cleanedBy(); }

bool HistoryDetailBackend::showsChanges() const {
    return m_defaults && m_defaults->read(Settings::History::showsCleanupChanges);
}

QString HistoryDetailBackend::version() const {
    if (!m_entry) return {};
    if (m_entry->showsOriginal()) return QStringLiteral("original");
    return showsChanges() ? QStringLiteral("changes") : QStringLiteral("cleaned");
}

QString HistoryDetailBackend::caption() const {
    if (!m_entry) return {};
    if (m_entry->showsOriginal()) return tr("As recognized. Copy copies this version.");
    const QString steps = m_entry->cleanedBy().value_or(tr("cleanup"));
    if (showsChanges()) return tr("Changes made during cleanup (") + steps + tr("). Copy copies the cleaned version.");
    return tr("Cleaned up (") + steps + tr("). Copy copies this version.");
}

QStringList HistoryDetailBackend::failures() const {
    QStringList lines;
    if (!m_entry || isRecording()) return lines;
    if (const auto cleanup = failureText(m_entry->cleanupFailure())) lines << *cleanup;
    if (const auto layout = failureText(m_entry->layoutFailure())) lines << *layout;
    return lines;
}

bool HistoryDetailBackend::showsProgress() const {
    if (!m_entry || !isRecording()) return false;
    const DictationStatus state = m_entry->state();
    return state == DictationStatus::queued || state == DictationStatus::transcribing;
}

double HistoryDetailBackend::progressValue(const HistoryEntry& entry) {
    return std::min(entry.transcribedSeconds(), entry.duration());
}

double HistoryDetailBackend::progressTotal(const HistoryEntry& entry) {
    return entry.duration() <= 1 ? 1 : entry.duration();
}

double HistoryDetailBackend::progressValue() const { return m_entry ? progressValue(*m_entry) : 0; }

double HistoryDetailBackend::progressTotal() const { return m_entry ? progressTotal(*m_entry) : 1; }

QString HistoryDetailBackend::progressText() const {
    return m_entry ? HistoryEntryText::progressText(*m_entry).value_or(QString()) : QString();
}

QString HistoryDetailBackend::reason() const {
    return m_entry ? HistoryEntryText::reason(*m_entry).value_or(QString()) : QString();
}

QString HistoryDetailBackend::body() const {
    if (!m_entry) return {};
    // Asked by several bindings at once: a long recording's lines are read once per change.
    if (!m_body) {
        if (m_entry->recordKind() == HistoryKind::recording && !m_entry->segments().empty())
            m_body = QStringLiteral("segments");
        else if (showsChanges() && !m_entry->showsOriginal() && HistoryEntryText::hasCleanupChanges(*m_entry))
            m_body = QStringLiteral("changes");
        else
            m_body = QStringLiteral("text");
    }
    return *m_body;
}

QString HistoryDetailBackend::text() const { return m_entry ? HistoryEntryText::text(*m_entry) : QString(); }

bool HistoryDetailBackend::showsPlaceholder() const { return m_entry && m_entry->transcript().isEmpty(); }

HistoryActions HistoryDetailBackend::actions() const {
    if (!m_entry || !m_controller) return {};
    return m_controller->historyActions(m_model, *m_entry);
}

QString HistoryDetailBackend::listenLabel() const { return isPlaying() ? tr("Stop") : tr("Listen"); }

QString HistoryDetailBackend::listenSymbol() const {
    return isPlaying() ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
}

QString HistoryDetailBackend::retryCaption() const {
    if (!m_entry) return {};
    const auto ids = m_entry->contextIDs();
    return ids && !ids->empty() ? tr("Uses this dictation’s contexts") : tr("Uses default settings");
}

bool HistoryDetailBackend::showRecordingEnabled() const {
    HistoryStore* store = m_model ? m_model->store() : nullptr;
    return m_entry && store && store->hasAudio(m_entry->id());
}

bool HistoryDetailBackend::deleteEnabled() const { return m_entry && m_controller && !m_controller->busy(); }

QStringList HistoryDetailBackend::languageNames() const {
    QStringList names;
    if (!m_languages) return names;
    const QList<Language>& languages = m_languages->languages();
    if (languages.size() < 2) return names;
    for (const Language& language : languages) names << language.name(QLocale());
    return names;
}

std::optional<Language> HistoryDetailBackend::languageAt(int index) const {
    if (index < 0 || !m_languages) return std::nullopt;
    const QList<Language>& languages = m_languages->languages();
    if (languages.size() < 2 || index >= languages.size()) return std::nullopt;
    return languages[index];
}

void HistoryDetailBackend::listen() {
    if (m_entry && m_controller && canListen()) m_controller->play(shared());
}

void HistoryDetailBackend::copy() {
    if (m_entry && canCopy()) TextInsertion::copyText(m_entry->transcript());
}

void HistoryDetailBackend::showRecording() {
    if (m_entry && m_controller && showRecordingEnabled()) m_controller->showRecording(shared());
}

void HistoryDetailBackend::chooseVersion(const QString& chosen) {
    if (!m_entry || !m_controller || chosen == version()) return;
    if (chosen == QLatin1String("cleaned") || chosen == QLatin1String("changes")) {
        if (m_defaults) m_defaults->write(Settings::History::showsCleanupChanges, chosen == QLatin1String("changes"));
    } else if (chosen != QLatin1String("original")) {
        return;
    }
    m_controller->showOriginal(chosen == QLatin1String("original"), shared());
}

void HistoryDetailBackend::retry(int language) {
    if (!m_entry || !m_controller || !canRetry()) return;
    if (language >= 0 && !languageAt(language)) return;
    m_controller->retry(shared(), languageAt(language), std::nullopt);
}

void HistoryDetailBackend::transcribeAgain(int language) {
    if (!m_entry || !m_controller || !canRetry()) return;
    if (language >= 0 && !languageAt(language)) return;
    m_controller->transcribeAgain(shared(), languageAt(language));
}

void HistoryDetailBackend::cancelTranscription() {
    if (m_entry && m_controller && showsProgress()) m_controller->cancelTranscription(m_entry->id());
}

}  // namespace quillora
