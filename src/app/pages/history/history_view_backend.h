#pragma once

#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/main_navigation.h"
#include "app/pages/history/history_controller.h"
#include "app/pages/history/history_list_model.h"
#include "app/pages/page_wiring.h"
#include "context/contexts_model.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "foundation/uptime_clock.h"
#include "kit/history/history_filter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <set>
#include <stop_token>

namespace quillora {

// The Dictations or Recordings page, without its drawing: the kind's words, the welcome and empty
// texts, the search field's text and its 0.2 s wait, the chips and the project picker, the two
// layouts and the narrow path, opening, the context menu and the delete confirmation. The view
// hands in the controller for its actions and the states it works out, the kind, the kind's
// history model, the navigation paths, the speech languages, the shortcut and the contexts; it
// binds to the rest and calls it.
class HistoryViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::HistoryController* controller READ controller WRITE setController NOTIFY inputsChanged)
    Q_PROPERTY(QString kind READ kindText WRITE setKindText NOTIFY kindChanged)
    // The Dictations or the Recordings model, as the kind says.
    Q_PROPERTY(quillora::HistoryModel* model READ model WRITE setModel NOTIFY inputsChanged)
    Q_PROPERTY(quillora::MainNavigation* navigation READ navigation WRITE setNavigation NOTIFY inputsChanged)
    // Whether rows name their language.
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages WRITE setLanguages NOTIFY inputsChanged)
    // The welcome's way to dictate.
    Q_PROPERTY(quillora::ShortcutSettings* shortcuts READ shortcuts WRITE setShortcuts NOTIFY inputsChanged)
    // The project picker's names.
    Q_PROPERTY(quillora::ContextsModel* contexts READ contexts WRITE setContexts NOTIFY inputsChanged)
    Q_PROPERTY(quillora::HistoryListModel* list READ list CONSTANT)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY kindChanged)
    Q_PROPERTY(QString title READ title NOTIFY kindChanged)
    Q_PROPERTY(QString detailLabel READ detailLabel NOTIFY kindChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY kindChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)

    Q_PROPERTY(bool showsWelcome READ showsWelcome NOTIFY changed)
    Q_PROPERTY(QString welcomeTitle READ welcomeTitle NOTIFY changed)
    Q_PROPERTY(QString welcomeDetail READ welcomeDetail NOTIFY changed)
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY changed)
    Q_PROPERTY(bool filtered READ filtered NOTIFY changed)
    Q_PROPERTY(bool showsAll READ showsAll NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(bool showsProjectPicker READ showsProjectPicker NOTIFY changed)
    Q_PROPERTY(QVariantList projectItems READ projectItems NOTIFY changed)
    Q_PROPERTY(int projectIndex READ projectIndex NOTIFY changed)
    Q_PROPERTY(QString projectTitle READ projectTitle NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QString importText READ importText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString importErrorText READ importErrorText NOTIFY changed)
    Q_PROPERTY(bool showsLanguage READ showsLanguage NOTIFY changed)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
    Q_PROPERTY(QString selectedID READ selectedIDText WRITE selectID NOTIFY changed)
    Q_PROPERTY(quillora::HistoryEntry* selected READ selected NOTIFY changed)
    Q_PROPERTY(QString selectedPlace READ selectedPlace NOTIFY changed)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY changed)
    Q_PROPERTY(bool pushed READ pushed NOTIFY pathChanged)

    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY widthChanged)
    Q_PROPERTY(quillora::HistoryEntry* deleting READ deleting NOTIFY deletingChanged)

public:
    static constexpr double wideWidth = 760;
    static constexpr double searchWait = 0.2;

    explicit HistoryViewBackend(QObject* parent = nullptr);
    ~HistoryViewBackend() override;

    // The statuses of the in-progress chip.
    [[nodiscard]] static const std::set<DictationStatus>& inProgress();

    [[nodiscard]] HistoryController* controller() const { return m_controller; }
    void setController(HistoryController* controller);
    [[nodiscard]] HistoryKind kind() const { return m_kind; }
    void setKind(HistoryKind kind);
    [[nodiscard]] QString kindText() const;
    void setKindText(const QString& kind);
    // The clock the search waits on.
    void setClock(UptimeClock clock) { m_clock = std::move(clock); }

    [[nodiscard]] HistoryModel* model() const { return m_model; }
    void setModel(HistoryModel* model);
    [[nodiscard]] MainNavigation* navigation() const { return m_navigation; }
    void setNavigation(MainNavigation* navigation);
    [[nodiscard]] LanguageSettings* languages() const { return m_languages; }
    void setLanguages(LanguageSettings* languages);
    [[nodiscard]] ShortcutSettings* shortcuts() const { return m_shortcuts; }
    void setShortcuts(ShortcutSettings* shortcuts);
    [[nodiscard]] ContextsModel* contexts() const { return m_contexts; }
    void setContexts(ContextsModel* contexts);
    [[nodiscard]] HistoryListModel* list() const { return m_list; }
    [[nodiscard]] bool isRecording() const { return m_kind == HistoryKind::recording; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString detailLabel() const;
    [[nodiscard]] QString deleteTitle() const;
    [[nodiscard]] QString deleteMessage() const;

    [[nodiscard]] bool showsWelcome() const;
    [[nodiscard]] QString welcomeTitle() const;
    [[nodiscard]] QString welcomeDetail() const;
    [[nodiscard]] bool hasEntries() const;
    [[nodiscard]] QString emptyTitle() const;
    [[nodiscard]] QString emptyDetail() const;
    [[nodiscard]] bool filtered() const;
    [[nodiscard]] bool showsAll() const;
    // {key: "all" | "inProgress" | "attention", title, on}, in their order.
    [[nodiscard]] QVariantList chips() const;
    [[nodiscard]] bool showsProjectPicker() const;
    // {title, divider}: "All projects", "No project", a divider, then the project names.
    [[nodiscard]] QVariantList projectItems() const;
    [[nodiscard]] QStringList projectNames() const;
    // The item standing for the filter's project; -1 for a name no project carries now.
    [[nodiscard]] int projectIndex() const;
    [[nodiscard]] QString projectTitle() const;
    [[nodiscard]] bool hasMore() const;
    [[nodiscard]] QString importText() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QString importErrorText() const;
    [[nodiscard]] bool showsLanguage() const;
    [[nodiscard]] bool deleteEnabled() const;
    [[nodiscard]] QString selectedIDText() const;
    [[nodiscard]] HistoryEntry* selected() const;
    [[nodiscard]] QString selectedPlace() const;
    [[nodiscard]] int selectedRow() const;
    [[nodiscard]] QList<QUuid> path() const;
    void setPath(const QList<QUuid>& path);
    [[nodiscard]] bool pushed() const { return !path().isEmpty(); }

    [[nodiscard]] QString query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] bool searchFocused() const { return m_searchFocused; }
    void setSearchFocused(bool focused);
    [[nodiscard]] double width() const { return m_width; }
    void setWidth(double width);
    [[nodiscard]] bool wide() const { return m_width >= wideWidth; }
    [[nodiscard]] HistoryEntry* deleting() const { return m_deleting.get(); }

    // The page came on screen: the field takes the model's search and the search task starts.
    Q_INVOKABLE void shown();
    // The page left the screen: the search task ends.
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void selectID(const QString& id);
    // Moves the selection by `delta` rows, within the list.
    Q_INVOKABLE void moveSelection(int delta);
    // Opens the entry: selects it, unfocuses the search and, alone, shows it as the only pushed id.
    Q_INVOKABLE void open(const QString& id);
    // The pushed detail's way back: empties the path.
    Q_INVOKABLE void back();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void chooseChip(const QString& key);
    Q_INVOKABLE void chooseProject(int index);

    // The context menu of a row: {valid, copy, show, delete}, each true when enabled.
    Q_INVOKABLE QVariantMap menuItems(const QString& id) const;
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void showRecording(const QString& id);
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void requestDeleteEntry(quillora::HistoryEntry* entry);
    // "Delete" of the confirmation; nothing while deleting is disabled.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void clearError();
    Q_INVOKABLE void clearImportError();
    Q_INVOKABLE void chooseFiles();

    [[nodiscard]] HistoryEntryPtr entryOf(const QString& id) const;
    // The listed entry with that id, for views that take one; null when it is not listed.
    Q_INVOKABLE quillora::HistoryEntry* entryPointer(const QString& id) const;
    [[nodiscard]] bool searchPending() const { return m_searchStop.has_value(); }

Q_SIGNALS:
    void inputsChanged();
    // The kind and its words.
    void kindChanged();
    void changed();
    // The kind's pushed path.
    void pathChanged();
    void queryChanged();
    void searchFocusedChanged();
    void widthChanged();
    void deletingChanged();

private:
    void watchPath();
    void restartSearch();
    void searchChanged();
    void setDeleting(HistoryEntryPtr entry);
    static QCoro::Task<void> waitThenSearch(QPointer<HistoryViewBackend> page, UptimeClock clock, QString query,
                                            std::stop_token stop);

    PageWiring m_wiring{this};
    QPointer<HistoryController> m_controller;
    HistoryKind m_kind = HistoryKind::dictation;
    QPointer<HistoryModel> m_model;
    QPointer<MainNavigation> m_navigation;
    QPointer<LanguageSettings> m_languages;
    QPointer<ShortcutSettings> m_shortcuts;
    QPointer<ContextsModel> m_contexts;
    HistoryListModel* m_list;
    UptimeClock m_clock;
    std::optional<std::stop_source> m_searchStop;
    bool m_shown = false;

    QString m_query;
    bool m_searchFocused = false;
    double m_width = 0;
    HistoryEntryPtr m_deleting;
};

}  // namespace quillora
