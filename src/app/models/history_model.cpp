#include "app/models/history_model.h"

#include "app/models/playback_delegate.h"
#include "context/contexts/situation.h"
#include "desktop/sound/audio_player.h"
#include "kit/history/history_selection.h"
#include "kit/models/model_spec.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace quillora {

namespace {

QList<QUuid> idsOf(const std::vector<HistoryEntryPtr>& entries) {
    QList<QUuid> ids;
    ids.reserve(qsizetype(entries.size()));
    for (const auto& entry : entries) ids.append(entry->id());
    return ids;
}

std::vector<HistoryDay> group(const std::vector<HistoryEntryPtr>& entries,
                              const std::function<QDateTime(const QDateTime&)>& startOfDay) {
    std::vector<HistoryDay> days;
    QHash<qint64, std::size_t> index;
    for (const auto& entry : entries) {
        const QDateTime key = startOfDay(entry->timestamp());
        const qint64 at = key.toMSecsSinceEpoch();
        auto found = index.constFind(at);
        if (found == index.constEnd()) {
            found = index.insert(at, days.size());
            days.push_back({key, {}});
        }
        days[*found].entries.push_back(entry);
    }
    std::stable_sort(days.begin(), days.end(),
                     [](const HistoryDay& a, const HistoryDay& b) { return a.date > b.date; });
    return days;
}

}  // namespace

std::vector<HistoryDay> HistoryDay::grouping(const std::vector<HistoryEntryPtr>& entries) {
    // Local time as the process sees it now, so a change of zone shows at the next assignment.
    return group(entries,
                 [](const QDateTime& timestamp) { return timestamp.toLocalTime().date().startOfDay(Qt::LocalTime); });
}

std::vector<HistoryDay> HistoryDay::grouping(const std::vector<HistoryEntryPtr>& entries, const QTimeZone& zone) {
    return group(entries,
                 [&zone](const QDateTime& timestamp) { return timestamp.toTimeZone(zone).date().startOfDay(zone); });
}

HistoryModel::HistoryModel(HistoryFilter base, QObject* parent)
    : QObject(parent), m_base(std::move(base)), m_filter(m_base), m_playbackDelegate(new PlaybackDelegate(this)) {}

HistoryModel::HistoryModel(const std::optional<QString>& root, QObject* parent)
    : HistoryModel(HistoryFilter::all(), parent) {
    auto opening = HistoryOpening::open(root.value_or(AppPaths::support()), QDateTime::currentDateTime());
    m_ownedStore = std::move(opening.store);
    if (!opening.errorMessage.isEmpty()) setError(opening.errorMessage);
    start();
    refresh();
    recountStorage();
}

HistoryModel::HistoryModel(HistoryModel& owner, HistoryFilter base, QObject* parent)
    : HistoryModel(std::move(base), parent) {
    m_owner = &owner;
    start();
    refresh();
    recountStorage();
    owner.m_sharers.emplace_back(this);
}

HistoryModel::~HistoryModel() {
    m_playbackDelegate->didFinish = nullptr;
    m_player.reset();
}

HistoryStore* HistoryModel::store() const {
    if (m_owner) return m_owner->store();
    return m_ownedStore.get();
}

void HistoryModel::start() {
    QPointer<HistoryModel> self(this);
    m_playbackDelegate->didFinish = [self](const std::optional<QUrl>& url) {
        if (self) self->playbackFinished(url);
    };
}

// Setters ------------------------------------------------------------------------------------------

void HistoryModel::setStorageBytes(qint64 bytes) {
    if (m_storageBytes == bytes) return;
    m_storageBytes = bytes;
    Q_EMIT storageBytesChanged();
}

void HistoryModel::setPlayingID(const QUuid& id) {
    if (m_playingID == id) return;
    m_playingID = id;
    Q_EMIT playingIDChanged();
}

void HistoryModel::setLimit(int limit) {
    if (m_limit == limit) return;
    m_limit = limit;
    Q_EMIT limitChanged();
}

void HistoryModel::setFilter(const HistoryFilter& filter) {
    if (m_filter == filter) return;
    m_filter = filter;
    Q_EMIT filterChanged();
    setLimit(pageSize);
    refresh();
}

void HistoryModel::setFilterNeedsAttention(bool needsAttention) {
    HistoryFilter changed = m_filter;
    changed.needsAttention = needsAttention;
    setFilter(changed);
}

void HistoryModel::setFilterProject(const HistoryFilter::Project& project) {
    HistoryFilter changed = m_filter;
    changed.project = project;
    setFilter(changed);
}

void HistoryModel::setFilterKind(std::optional<HistoryKind> kind) {
    HistoryFilter changed = m_filter;
    changed.kind = kind;
    setFilter(changed);
}

void HistoryModel::setFilterStates(const std::optional<std::set<DictationStatus>>& states) {
    HistoryFilter changed = m_filter;
    changed.states = states;
    setFilter(changed);
}

void HistoryModel::setHasMore(bool hasMore) {
    if (m_hasMore == hasMore) return;
    m_hasMore = hasMore;
    Q_EMIT hasMoreChanged();
}

void HistoryModel::setAttentionCount(int count) {
    if (m_attentionCount == count) return;
    m_attentionCount = count;
    Q_EMIT attentionCountChanged();
}

void HistoryModel::setInProgressCount(int count) {
    if (m_inProgressCount == count) return;
    m_inProgressCount = count;
    Q_EMIT inProgressCountChanged();
}

void HistoryModel::setStoredCount(int count) {
    if (m_storedCount == count) return;
    m_storedCount = count;
    Q_EMIT storedCountChanged();
}

void HistoryModel::setSelectedID(const QUuid& id) {
    m_selectionChosen = !id.isNull();
    assignSelection(id);
}

void HistoryModel::assignSelection(const QUuid& id) {
    if (m_selectedID == id) return;
    m_selectedID = id;
    Q_EMIT selectedIDChanged();
}

void HistoryModel::setError(const QString& error) {
    // None and an empty message are different values.
    if (m_error == error && m_error.isNull() == error.isNull()) return;
    m_error = error;
    Q_EMIT errorChanged();
}

void HistoryModel::setEntries(std::vector<HistoryEntryPtr> entries) {
    const bool changed = entries != m_entries;
    m_entries = std::move(entries);
    if (changed) Q_EMIT entriesChanged();
    auto days = HistoryDay::grouping(m_entries);
    if (days != m_days) {
        m_days = std::move(days);
        Q_EMIT daysChanged();
    }
}

// Listing ------------------------------------------------------------------------------------------

void HistoryModel::refresh() { reload(); }

bool HistoryModel::reload() {
    HistoryStore* store = this->store();
    if (!store) return false;
    const QList<QUuid> previous = idsOf(m_entries);

    auto fetched = store->entries(m_limit + 1, m_search, m_filter, 0);
    if (!fetched) return failed(fetched.error()), false;
    setHasMore(qsizetype(fetched->size()) > m_limit);

    const auto attention = store->count({true, HistoryFilter::Project::any(), m_base.kind, std::nullopt});
    if (!attention) return failed(attention.error()), false;
    setAttentionCount(*attention);

    const auto stored = store->count(m_base);
    if (!stored) return failed(stored.error()), false;
    setStoredCount(*stored);

    if (m_base.kind == HistoryKind::recording) {
        const auto inProgress =
            store->count({false, HistoryFilter::Project::any(), HistoryKind::recording,
                          std::set<DictationStatus>{DictationStatus::queued, DictationStatus::transcribing}});
        if (!inProgress) return failed(inProgress.error()), false;
        setInProgressCount(*inProgress);
    }

    if (qsizetype(fetched->size()) > std::max(m_limit, 0)) fetched->resize(std::size_t(std::max(m_limit, 0)));
    setEntries(std::move(*fetched));

    // Without a choice of the user's the first row, the newest, is selected again: otherwise the
    // first dictation ever made would stay selected as the newer ones come in above it.
    const std::optional<QUuid> selected =
        m_selectedID.isNull() || !m_selectionChosen ? std::nullopt : std::optional(m_selectedID);
    assignSelection(HistorySelection::afterRefresh(selected, previous, idsOf(m_entries)).value_or(QUuid()));
    if (m_selectedID.isNull()) m_selectionChosen = false;
    return true;
}

void HistoryModel::failed(const HistoryError& error) {
    ++m_failures;
    const QString message = QStringLiteral("Couldn’t read Dictations: ") + error.errorDescription();
    setError(message);
    if (onError) onError(message);
}

void HistoryModel::recountStorage() {
    HistoryStore* store = this->store();
    if (!store) return;
    const auto bytes = store->storageBytes();
    if (!bytes) return failed(bytes.error());
    setStorageBytes(*bytes);
}

void HistoryModel::searchFor(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_search) return;
    m_search = trimmed.isNull() ? QStringLiteral("") : trimmed;
    Q_EMIT searchChanged();
    setLimit(pageSize);
    refresh();
}

void HistoryModel::select(const std::optional<QUuid>& id) {
    const int failuresBefore = m_failures;
    searchFor(QString());
    setFilter(m_base);
    if (!id) return;
    const auto listed = [&] {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->id() == *id; });
    };
    // A refresh that fails leaves `hasMore` as it was, so paging also ends at the first failure.
    bool pageable = m_failures == failuresBefore;
    while (pageable && !listed() && m_hasMore && store()) {
        setLimit(m_limit + pageSize);
        pageable = reload();
    }
    if (listed()) setSelectedID(*id);
}

std::expected<void, HistoryError> HistoryModel::remove(const HistoryEntryPtr& entry) {
    const qint64 bytes = audioBytes(entry->id());
    if (HistoryStore* store = this->store()) {
        if (auto removed = store->remove(entry); !removed) return removed;
    }
    setStorageBytes(std::max<qint64>(m_storageBytes - bytes, 0));
    refresh();
    return {};
}

qint64 HistoryModel::audioBytes(const QUuid& id) const {
    HistoryStore* store = this->store();
    if (!store) return 0;
    const QFileInfo file(store->audioURL(id));
    return file.exists() ? file.size() : 0;
}

std::optional<QString> HistoryModel::place(const HistoryEntry& entry) {
    const auto bytes = entry.situation();
    if (!bytes) return std::nullopt;
    const QUuid id = entry.id();
    if (const auto cached = m_places.constFind(id); cached != m_places.constEnd() && cached->situation == *bytes)
        return cached->place;

    std::optional<QString> place;
    if (const auto situation = Situation::fromJSON(*bytes)) {
        QStringList parts;
        if (!situation->title.isEmpty())
            parts << QStringLiteral("\u201C") + situation->title + QStringLiteral("\u201D");
        if (situation->address) parts << situation->address->toString(QUrl::FullyEncoded);
        const QString text = parts.join(QStringLiteral(" \u00B7 "));
        if (!text.isEmpty()) place = text;
    }
    m_places.insert(id, {*bytes, place});
    return place;
}

void HistoryModel::close() {
    const auto sharers = m_sharers;
    for (const auto& sharer : sharers)
        if (sharer) sharer->close();
    stopPlayback();
    setEntries({});
    m_places.clear();
    setSelectedID(QUuid());
    m_ownedStore.reset();
    m_owner = nullptr;
}

// Playback -----------------------------------------------------------------------------------------

std::expected<void, PlaybackError> HistoryModel::play(const HistoryEntry& entry) {
    const QUuid id = entry.id();
    if (!m_playingID.isNull() && m_playingID == id) {
        stopPlayback();
        return {};
    }
    HistoryStore* store = this->store();
    if (!store) return std::unexpected(PlaybackError::unavailable());
    stopPlayback();

    // Not tested for existence first: opening says why it can't be played.
    auto player = AudioPlayer::open(store->audioURL(id));
    if (!player) return std::unexpected(PlaybackError::unreadable(player.error()));
    m_player = std::move(*player);
    m_player->setDelegate(m_playbackDelegate);
    if (!m_player->play()) {
        m_player.reset();
        return std::unexpected(PlaybackError::corruptFile());
    }
    setPlayingID(id);
    return {};
}

void HistoryModel::stopPlayback() {
    if (m_player) {
        m_player->stop();
        m_player.reset();
    }
    setPlayingID(QUuid());
}

void HistoryModel::playbackFinished(const std::optional<QUrl>& url) {
    std::optional<QUrl> current;
    if (m_player && !m_player->url().isEmpty()) current = m_player->url();
    // A report of a player that has since been replaced changes nothing.
    if (current.has_value() != url.has_value() || (current && *current != *url)) return;
    stopPlayback();
}

std::optional<QUrl> HistoryModel::recordingURL(const QUuid& id) const {
    HistoryStore* store = this->store();
    if (!store || !store->hasAudio(id)) return std::nullopt;
    return QUrl::fromLocalFile(store->audioURL(id));
}

HistoryActions HistoryModel::actions(const HistoryEntry& entry, bool busy, bool retryAllowed) const {
    HistoryStore* store = this->store();
    const QUuid id = entry.id();
    const bool hasAudio = store && store->hasAudio(id);
    const bool playing = !m_playingID.isNull() && m_playingID == id;
    return HistoryActions::of(entry.transcript(), hasAudio, busy, playing, retryAllowed);
}

}  // namespace quillora
