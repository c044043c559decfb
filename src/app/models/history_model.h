#pragma once

#include "app/models/playback_error.h"
#include "kit/history/history_filter.h"
#include "kit/history/history_status.h"
#include "kit/history/history_store.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quillora {

class AudioPlayer;
class PlaybackDelegate;

// The rows of one calendar day, in list order.
struct HistoryDay {
    QDateTime date;  // the start of the day
    std::vector<HistoryEntryPtr> entries;

    friend bool operator==(const HistoryDay&, const HistoryDay&) = default;

    // Keys each row by the start of its day in local time (the zone in force now), newest day first.
    [[nodiscard]] static std::vector<HistoryDay> grouping(const std::vector<HistoryEntryPtr>& entries);
    [[nodiscard]] static std::vector<HistoryDay> grouping(const std::vector<HistoryEntryPtr>& entries,
                                                          const QTimeZone& zone);
};

// The view model behind the Dictations and Recordings pages: one page of rows newest first for the
// current filter and search, grouped by day, with the chip counts, the recordings' size, the
// selection, the last error, and one recording playing at a time. Main thread only.
//
// The main model opens the store; a second model shares it for another scope. The owner outlives
// its sharers and closes them when it closes.
class HistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application controller makes the history models.")
    Q_PROPERTY(qint64 storageBytes READ storageBytes WRITE setStorageBytes NOTIFY storageBytesChanged)
    Q_PROPERTY(QUuid playingID READ playingID NOTIFY playingIDChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(QString search READ search WRITE searchFor NOTIFY searchChanged)
    Q_PROPERTY(quillora::HistoryFilter filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int attentionCount READ attentionCount NOTIFY attentionCountChanged)
    Q_PROPERTY(int inProgressCount READ inProgressCount NOTIFY inProgressCountChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged)
    Q_PROPERTY(int storedCount READ storedCount NOTIFY storedCountChanged)
    Q_PROPERTY(QUuid selectedID READ selectedID WRITE setSelectedID NOTIFY selectedIDChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)

public:
    static constexpr int pageSize = 100;

    // Opens the store under `root` (the application's data folder when none) with the dictations as
    // its scope, then lists and measures.
    explicit HistoryModel(const std::optional<QString>& root = std::nullopt, QObject* parent = nullptr);
    // A model over `owner`'s store with its own scope; registers with the owner.
    HistoryModel(HistoryModel& owner, HistoryFilter base, QObject* parent = nullptr);
    ~HistoryModel() override;
    HistoryModel(const HistoryModel&) = delete;
    HistoryModel& operator=(const HistoryModel&) = delete;

    // The owned store, or a sharer's owner's store; none once closed or when opening failed.
    [[nodiscard]] HistoryStore* store() const;
    [[nodiscard]] const HistoryFilter& base() const { return m_base; }

    [[nodiscard]] const std::vector<HistoryEntryPtr>& entries() const { return m_entries; }
    [[nodiscard]] const std::vector<HistoryDay>& days() const { return m_days; }
    [[nodiscard]] qint64 storageBytes() const { return m_storageBytes; }
    void setStorageBytes(qint64 bytes);
    [[nodiscard]] QUuid playingID() const { return m_playingID; }
    [[nodiscard]] int limit() const { return m_limit; }
    void setLimit(int limit);
    [[nodiscard]] QString search() const { return m_search; }
    [[nodiscard]] const HistoryFilter& filter() const { return m_filter; }
    // Each change that leaves the filter unequal goes back to the first page and refreshes.
    void setFilter(const HistoryFilter& filter);
    void setFilterNeedsAttention(bool needsAttention);
    void setFilterProject(const HistoryFilter::Project& project);
    void setFilterKind(std::optional<HistoryKind> kind);
    void setFilterStates(const std::optional<std::set<DictationStatus>>& states);
    [[nodiscard]] int attentionCount() const { return m_attentionCount; }
    [[nodiscard]] int inProgressCount() const { return m_inProgressCount; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] int storedCount() const { return m_storedCount; }
    [[nodiscard]] QUuid selectedID() const { return m_selectedID; }  // null when none
    // A selection set here is the user's and stays through refreshes while it is listed; one the
    // model made itself follows the newest entry.
    void setSelectedID(const QUuid& id);
    [[nodiscard]] QString error() const { return m_error; }  // null when none
    void setError(const QString& error);

    // Called with each message of a failed refresh or recount, after `error` is set.
    std::function<void(const QString&)> onError;

    // Re-reads the page, the counts and the selection; a failure ends in `error`.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void recountStorage();
    // Sets the trimmed search; an equal one changes nothing, not even `limit`.
    Q_INVOKABLE void searchFor(const QString& text);
    // Shows the row: clears search and filter, pages until it is listed and selects it.
    void select(const std::optional<QUuid>& id);
    // Deletes the row and its recording, lowers `storageBytes` and refreshes.
    [[nodiscard]] std::expected<void, HistoryError> remove(const HistoryEntryPtr& entry);
    // Where the dictation was made, from the row's stored situation; cached per row and bytes.
    [[nodiscard]] std::optional<QString> place(const HistoryEntry& entry);
    [[nodiscard]] qint64 audioBytes(const QUuid& id) const;
    // Releases everything for quitting, sharers first.
    void close();

    // Plays the row's recording, or stops it when that row already plays.
    [[nodiscard]] std::expected<void, PlaybackError> play(const HistoryEntry& entry);
    Q_INVOKABLE void stopPlayback();
    [[nodiscard]] std::optional<QUrl> recordingURL(const QUuid& id) const;
    [[nodiscard]] HistoryActions actions(const HistoryEntry& entry, bool busy, bool retryAllowed) const;

Q_SIGNALS:
    void entriesChanged();
    void daysChanged();
    void storageBytesChanged();
    void playingIDChanged();
    void limitChanged();
    void searchChanged();
    void filterChanged();
    void attentionCountChanged();
    void inProgressCountChanged();
    void hasMoreChanged();
    void storedCountChanged();
    void selectedIDChanged();
    void errorChanged();

private:
    void assignSelection(const QUuid& id);
    struct Place {
        QByteArray situation;
        std::optional<QString> place;
    };

    explicit HistoryModel(HistoryFilter base, QObject* parent);
    void start();
    // False when there is no store or a store call failed.
    bool reload();
    void failed(const HistoryError& error);
    void setEntries(std::vector<HistoryEntryPtr> entries);
    void setPlayingID(const QUuid& id);
    void setHasMore(bool hasMore);
    void setAttentionCount(int count);
    void setInProgressCount(int count);
    void setStoredCount(int count);
    void playbackFinished(const std::optional<QUrl>& url);

    // Where the store comes from: owned (empty when opening failed or after closing), or an owner's.
    std::unique_ptr<HistoryStore> m_ownedStore;
    QPointer<HistoryModel> m_owner;
    const HistoryFilter m_base;
    std::vector<QPointer<HistoryModel>> m_sharers;

    std::vector<HistoryEntryPtr> m_entries;
    std::vector<HistoryDay> m_days;
    qint64 m_storageBytes = 0;
    QUuid m_playingID;
    int m_limit = pageSize;
    QString m_search = QStringLiteral("");
    HistoryFilter m_filter;
    int m_attentionCount = 0;
    int m_inProgressCount = 0;
    bool m_hasMore = false;
    int m_storedCount = 0;
    QUuid m_selectedID;
    bool m_selectionChosen = false;
    QString m_error;
    int m_failures = 0;  // failed store reads, so paging can tell that a refresh failed
    QHash<QUuid, Place> m_places;

    // The delegate outlives every player it is given to.
    PlaybackDelegate* m_playbackDelegate = nullptr;
    std::unique_ptr<AudioPlayer> m_player;
};

}  // namespace quillora

Q_DECLARE_METATYPE(quillora::HistoryFilter)
