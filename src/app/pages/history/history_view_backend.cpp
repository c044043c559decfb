/*
 * Presents one kind of history to a view as texts, flags and variant lists, and turns the view's
 * calls into changes on the model, the navigation and the controller. Those values are worked out
 * when read, so bindings refresh only when a signal here announces a change in one of the inputs.
 * A typed query waits in a coroutine before it reaches the model, and the model's own search text
 * flows back into the field. Deletion takes two steps: a request holds the entry, and the
 * confirmation passes it to the controller.
 */
#include "app/pages/history/history_view_backend.h"

#include "app/models/history_model.h"
#include "app/models/main_navigation.h"
#include "desktop/insertion/text_insertion.h"
#include "foundation/uuid_text.h"
#include "kit/history/history_store.h"

#include <QCoreApplication>
#include <QJSEngine>

#include <algorithm>

namespace quillora {

namespace {

// These keys go to the view through chips() and come back through chooseChip(), so they stay
// untranslated.
const QString allChip = QStringLiteral("all");
const QString inProgressChip = QStringLiteral("inProgress");
const QString attentionChip = QStringLiteral("attention");

// Malformed text gives a null id rather than an error.
QUuid idFrom(const QString& text) { return QUuid::fromString(text); }

}  // namespace

// The list model is a child of this object, which frees it, so the raw member needs no delete.
HistoryViewBackend::HistoryViewBackend(QObject* parent) : QObject(parent), m_list(new HistoryListModel(this)) {}

// A waiting search may outlive the page. It is told to stop here, and it holds only a guarded
// pointer to the page.
HistoryViewBackend::~HistoryViewBackend() {
    if (m_searchStop) m_searchStop->request_stop();
}

// Built once and returned by reference. The chip writes this set into the filter, and chips() and
// the empty texts recognise it by comparing for equality, so all of them must use this one set.
const std::set<DictationStatus>& HistoryViewBackend::inProgress() {
    static const std::set<DictationStatus> states{DictationStatus::queued, DictationStatus::transcribing};
    return states;
}

// The controller's states feed the import and delete states.
void HistoryViewBackend::setController(HistoryController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    m_wiring.watch(&m_controller, controller, &HistoryViewBackend::changed, &HistoryController::busyChanged,
                   &HistoryController::importChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

// The new kind is stored before watchPath(), which picks the signal by it. The three signals then
// cover the kind's words, the values worked out from the inputs, and `pushed`.
void HistoryViewBackend::setKind(HistoryKind kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    watchPath();
    Q_EMIT kindChanged();
    Q_EMIT changed();
    Q_EMIT pathChanged();
}

QString HistoryViewBackend::kindText() const { return historyKindRawValue(m_kind); }

// Text that names no kind leaves the current one in place.
void HistoryViewBackend::setKindText(const QString& kind) {
    if (const auto parsed = historyKindFrom(kind)) setKind(*parsed);
}

// The list, the counts, the filter, the selection and the error all come from the model.
void HistoryViewBackend::setModel(HistoryModel* model) {
    if (!m_wiring.rewire(m_model, model)) return;
    // The list takes the model before any signal goes out, so a binding that reads selectedRow()
    // in response sees the new model's rows.
    m_list->setModel(model);
    m_wiring.watch(&m_model, model, &HistoryViewBackend::changed, &HistoryModel::entriesChanged,
                   &HistoryModel::storedCountChanged, &HistoryModel::filterChanged, &HistoryModel::hasMoreChanged,
                   &HistoryModel::attentionCountChanged, &HistoryModel::inProgressCountChanged,
                   &HistoryModel::selectedIDChanged, &HistoryModel::errorChanged);
    // A search change is watched apart from the others because the field's text must be brought in
    // line before `changed` makes bindings read again.
    const auto search = [this] {
        searchChanged();
        Q_EMIT changed();
    };
    m_wiring.watch(&m_model, model, search, &HistoryModel::searchChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void HistoryViewBackend::setNavigation(MainNavigation* navigation) {
    if (!m_wiring.rewire(m_navigation, navigation)) return;
    watchPath();
    Q_EMIT inputsChanged();
    // Of the exposed properties only `pushed` depends on the path, so `changed` is not needed
    // here.
    Q_EMIT pathChanged();
}

void HistoryViewBackend::setLanguages(LanguageSettings* languages) {
    if (!m_wiring.rewire(m_languages, languages)) return;
    m_wiring.watch(&m_languages, languages, &HistoryViewBackend::changed, &LanguageSettings::languagesChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void HistoryViewBackend::setShortcuts(ShortcutSettings* shortcuts) {
    if (!m_wiring.rewire(m_shortcuts, shortcuts)) return;
    m_wiring.watch(&m_shortcuts, shortcuts, &HistoryViewBackend::changed, &ShortcutSettings::instructionChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void HistoryViewBackend::setContexts(ContextsModel* contexts) {
    if (!m_wiring.rewire(m_contexts, contexts)) return;
    m_wiring.watch(&m_contexts, contexts, &HistoryViewBackend::changed, &ContextsModel::storeChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

// Only the kind's path is the page's.
void HistoryViewBackend::watchPath() {
    // setKind() comes here again with the same navigation object, so what was watched for the
    // previous kind is dropped first.
    m_wiring.drop(&m_navigation);
    m_wiring.watch(&m_navigation, m_navigation.data(), &HistoryViewBackend::pathChanged,
                   isRecording() ? &MainNavigation::recordingPathChanged : &MainNavigation::dictationPathChanged);
}

// Words --------------------------------------------------------------------------------------------

QString HistoryViewBackend::title() const { return isRecording() ? tr("Recordings") : tr("Dictations"); }

QString HistoryViewBackend::detailLabel() const {
    return isRecording() ? tr("Selected recording") : tr("Selected dictation");
}

QString HistoryViewBackend::deleteTitle() const {
    return isRecording() ? tr("Delete this recording?") : tr("Delete this dictation?");
}

QString HistoryViewBackend::deleteMessage() const {
    return tr("Its transcript and audio will be permanently deleted.");
}

// Without a model the welcome shows too. The stored count decides, whereas hasEntries() looks at
// the entries currently listed.
bool HistoryViewBackend::showsWelcome() const { return !m_model || m_model->storedCount() < 1; }

QString HistoryViewBackend::welcomeTitle() const {
    return isRecording() ? tr("No recordings yet") : tr("No dictations yet");
}

QString HistoryViewBackend::welcomeDetail() const {
    if (isRecording())
        return tr("Drop an audio or video file on this window, or open one. Quillora transcribes it on this computer.");
    const QString instruction = m_shortcuts ? m_shortcuts->instruction() : QString();
    return instruction + tr(". Your dictations will appear here, kept on this computer.");
}

bool HistoryViewBackend::hasEntries() const { return m_model && !m_model->entries().empty(); }

QString HistoryViewBackend::emptyTitle() const {
    if (!m_model) return {};
    // Search text outranks the chip's wording. With the attention chip on and "foo" searched, both
    // chip tests fail and filtered() gives "Nothing matches".
    const bool searching = !m_model->search().isEmpty();
    if (m_model->filter().needsAttention && !searching) return tr("Nothing needs attention");
    if (m_model->filter().states == inProgress() && !searching) return tr("Nothing in progress");
    if (filtered()) return tr("Nothing matches");
    return isRecording() ? tr("No recordings") : tr("No dictations");
}

QString HistoryViewBackend::emptyDetail() const {
    if (!m_model) return {};
    // The same tests in the same order as emptyTitle(), so that title and detail describe the same
    // case.
    const bool searching = !m_model->search().isEmpty();
    if (m_model->filter().needsAttention && !searching)
        return isRecording() ? tr("Recordings that failed, or were interrupted, show up here.")
                             : tr("Dictations that couldn’t be pasted, or failed, show up here.");
    // No dictation wording is needed, because chooseChip() accepts the in-progress key for
    // recordings only.
    if (m_model->filter().states == inProgress() && !searching) return tr("Recordings being transcribed show up here.");
    return isRecording() ? tr("Try a different word or filter.") : tr("Try a different word, project, or filter.");
}

// The comparison is with the model's base filter, so whatever the base itself restricts does not
// count as filtering.
bool HistoryViewBackend::filtered() const {
    return m_model && (m_model->filter() != m_model->base() || !m_model->search().isEmpty());
}

// Project and search are left out, so the "All" chip can be on while filtered() is true.
bool HistoryViewBackend::showsAll() const {
    return m_model && !m_model->filter().needsAttention && !m_model->filter().states;
}

QVariantList HistoryViewBackend::chips() const {
    if (!m_model) return {};
    const HistoryFilter& filter = m_model->filter();
    const auto chip = [](const QString& key, const QString& title, bool on) {
        return QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("title"), title}, {QStringLiteral("on"), on}};
    };
    QVariantList chips{chip(allChip, tr("All"), showsAll())};
    // Dictations get two chips and recordings three, with this one in the middle.
    if (isRecording())
        chips << chip(inProgressChip, tr("In progress · ") + QString::number(m_model->inProgressCount()),
                      filter.states == inProgress());
    chips << chip(attentionChip, tr("Needs attention · ") + QString::number(m_model->attentionCount()),
                  filter.needsAttention);
    return chips;
}

void HistoryViewBackend::chooseChip(const QString& key) {
    if (!m_model) return;
    // Editing a copy keeps the filter's other fields, such as the project. Each branch sets both
    // chip fields, so needing attention and a set of states are not combined here.
    HistoryFilter filter = m_model->filter();
    if (key == allChip) {
        filter.needsAttention = false;
        filter.states.reset();
    } else if (key == inProgressChip && isRecording()) {
        filter.needsAttention = false;
        filter.states = inProgress();
    } else if (key == attentionChip) {
        filter.needsAttention = true;
        filter.states.reset();
    } else {
        // An unknown key, or the in-progress key on the dictations page, changes nothing.
        return;
    }
    m_model->setFilter(filter);
}

bool HistoryViewBackend::showsProjectPicker() const { return !isRecording() && !showsWelcome(); }

QStringList HistoryViewBackend::projectNames() const {
    QStringList names;
    if (!m_contexts) return names;
    // Names keep the store's group order and duplicates stay in. The picker's positions are
    // counted on this list.
    for (const Context& context : m_contexts->store().group(Context::Group::project)) names << context.name;
    return names;
}

QVariantList HistoryViewBackend::projectItems() const {
    const auto item = [](const QString& title, bool divider) {
        return QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("divider"), divider}};
    };
    // Three fixed items come first: 0 for all, 1 for none, 2 for the divider. projectIndex() and
    // chooseProject() rely on names starting at 3, so another fixed item means changing both.
    QVariantList items{item(tr("All projects"), false), item(tr("No project"), false), item(QString(), true)};
    for (const QString& name : projectNames()) items << item(name, false);
    return items;
}

int HistoryViewBackend::projectIndex() const {
    if (!m_model) return 0;
    const HistoryFilter::Project& project = m_model->filter().project;
    switch (project.kind()) {
    case HistoryFilter::Project::Case::any: return 0;
    case HistoryFilter::Project::Case::unassigned: return 1;
    case HistoryFilter::Project::Case::named: {
        // Projects sharing a name are one choice: the first stands for them.
        const qsizetype at = projectNames().indexOf(project.name());
        // The third name, at position 2, is item 5.
        return at < 0 ? -1 : int(at) + 3;
    }
    }
    return 0;
}

QString HistoryViewBackend::projectTitle() const {
    if (!m_model) return {};
    const HistoryFilter::Project& project = m_model->filter().project;
    switch (project.kind()) {
    case HistoryFilter::Project::Case::any: return tr("All projects");
    case HistoryFilter::Project::Case::unassigned: return tr("No project");
    // The filter's own name is shown even when no project carries it any longer, the case where
    // projectIndex() gives -1.
    case HistoryFilter::Project::Case::named: return project.name();
    }
    return {};
}

// The divider and indexes outside the list are ignored. With two names, 3 and 4 choose a project,
// while 2, 5 and -1 do nothing.
void HistoryViewBackend::chooseProject(int index) {
    if (!m_model) return;
    const QStringList names = projectNames();
    if (index == 0)
        m_model->setFilterProject(HistoryFilter::Project::any());
    else if (index == 1)
        m_model->setFilterProject(HistoryFilter::Project::unassigned());
    else if (index >= 3 && index - 3 < names.size())
        m_model->setFilterProject(HistoryFilter::Project::named(names[index - 3]));
}

bool HistoryViewBackend::hasMore() const { return m_model && m_model->hasMore(); }

QString HistoryViewBackend::importText() const {
    if (!isRecording() || !m_controller || m_controller->importing() < 1) return {};
    return tr("Importing ") + QString::number(m_controller->importing()) + tr(" files…");
}

QString HistoryViewBackend::errorText() const { return m_model ? m_model->error() : QString(); }

QString HistoryViewBackend::importErrorText() const {
    if (!isRecording() || !m_controller) return {};
    return m_controller->importError().value_or(QString());
}

// With a single language there is nothing to tell rows apart by.
bool HistoryViewBackend::showsLanguage() const { return m_languages && m_languages->languages().size() >= 2; }

bool HistoryViewBackend::deleteEnabled() const { return m_controller && !m_controller->busy(); }

// Selection and navigation --------------------------------------------------------------------------

QString HistoryViewBackend::selectedIDText() const {
    // A null id becomes empty text, which selectID() turns back into a null id.
    return m_model && !m_model->selectedID().isNull() ? uuidText(m_model->selectedID()) : QString();
}

// An id can be selected while its entry is not among the listed ones, and the result is then null.
// The pointer is borrowed from the entry's shared owners.
HistoryEntry* HistoryViewBackend::selected() const {
    if (!m_model || m_model->selectedID().isNull()) return nullptr;
    for (const auto& entry : m_model->entries())
        if (entry->id() == m_model->selectedID()) return entry.get();
    return nullptr;
}

QString HistoryViewBackend::selectedPlace() const {
    HistoryEntry* entry = selected();
    return entry && m_model ? m_model->place(*entry).value_or(QString()) : QString();
}

int HistoryViewBackend::selectedRow() const { return m_model ? m_list->rowOf(m_model->selectedID()) : -1; }

QList<QUuid> HistoryViewBackend::path() const {
    if (!m_navigation) return {};
    return isRecording() ? m_navigation->recordingPath() : m_navigation->dictationPath();
}

// No copy of the path is kept here. pathChanged follows from the navigation's own signal,
// connected in watchPath().
void HistoryViewBackend::setPath(const QList<QUuid>& path) {
    if (!m_navigation) return;
    if (isRecording())
        m_navigation->setRecordingPath(path);
    else
        m_navigation->setDictationPath(path);
}

// The id is not checked against the list, so selected() can still be null afterwards.
void HistoryViewBackend::selectID(const QString& id) {
    if (!m_model) return;
    m_model->setSelectedID(id.isEmpty() ? QUuid() : idFrom(id));
}

void HistoryViewBackend::moveSelection(int delta) {
    const auto& rows = m_list->rows();
    // The empty check also protects the clamp below, whose upper bound would be -1, under its
    // lower bound of 0.
    if (!m_model || rows.empty()) return;
    const int current = selectedRow();
    // With no current row, a positive delta starts at the top and any other at the bottom.
    // Otherwise the move stops at the ends without wrapping: in five rows, row 3 plus 4 gives 7,
    // clamped to 4.
    const int next =
        current < 0 ? (delta > 0 ? 0 : int(rows.size()) - 1) : std::clamp(current + delta, 0, int(rows.size()) - 1);
    m_model->setSelectedID(rows[std::size_t(next)]->id());
}

void HistoryViewBackend::open(const QString& id) {
    if (!m_model || id.isEmpty()) return;
    const QUuid uuid = idFrom(id);
    // The entry is selected before the path is pushed, so a detail shown by the push already finds
    // its selection. In the wide layout the path stays as it is.
    m_model->setSelectedID(uuid);
    setSearchFocused(false);
    if (!wide()) setPath({uuid});
}

void HistoryViewBackend::back() { setPath({}); }

void HistoryViewBackend::loadMore() {
    if (!m_model) return;
    // The limit is a running total: it grows by one page from its present value, and the refresh
    // comes after it.
    m_model->setLimit(m_model->limit() + HistoryModel::pageSize);
    m_model->refresh();
}

void HistoryViewBackend::setWidth(double width) {
    // The width starts at 0, so the layout is narrow until the view reports its size. Exactly 760
    // already counts as wide.
    if (width == m_width) return;
    m_width = width;
    Q_EMIT widthChanged();
}

// Search -------------------------------------------------------------------------------------------

void HistoryViewBackend::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    Q_EMIT queryChanged();
    // Off screen the text is only stored. With a model set, shown() then replaces it with the
    // model's search.
    if (m_shown) restartSearch();
}

void HistoryViewBackend::setSearchFocused(bool focused) {
    if (focused == m_searchFocused) return;
    m_searchFocused = focused;
    Q_EMIT searchFocusedChanged();
}

void HistoryViewBackend::shown() {
    // Set before setQuery(), which may then start a wait of its own. The restart below replaces
    // that wait, and covers the case where the text was already equal and setQuery() returned
    // early.
    m_shown = true;
    if (m_model) setQuery(m_model->search());
    restartSearch();
}

void HistoryViewBackend::hidden() {
    m_shown = false;
    // Text typed less than the wait ago never reaches the model.
    if (m_searchStop) m_searchStop->request_stop();
    m_searchStop.reset();
}

void HistoryViewBackend::restartSearch() {
    // Replacing a stop source does not stop its tokens, so the old wait is stopped explicitly
    // before a new source takes its place.
    if (m_searchStop) m_searchStop->request_stop();
    m_searchStop.emplace();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, and the stop token is what ends it.
    waitThenSearch(QPointer(this), m_clock, m_query, m_searchStop->get_token());
}

// Static and with its arguments by value, because the page may be destroyed during the wait and
// nothing may then be read through it.
QCoro::Task<void> HistoryViewBackend::waitThenSearch(QPointer<HistoryViewBackend> page, UptimeClock clock,
                                                     QString query, std::stop_token stop) {
    const auto wait = std::chrono::duration<double>(searchWait);
    const bool waited = co_await clock.sleepAsync(wait, stop);
    // A stop can also arrive between the end of the wait and this point. Leaving here keeps a
    // replaced search from resetting the stop source of its successor.
    if (!waited || stop.stop_requested() || !page) co_return;
    // Not having been stopped, this wait still owns the source. Clearing it ends searchPending()
    // before the model is searched.
    page->m_searchStop.reset();
    if (page->m_model) page->m_model->searchFor(query);
}

// The model's search changed, from here or elsewhere: the field follows unless it already holds
// that text with spaces around it.
void HistoryViewBackend::searchChanged() {
    if (!m_model) return;
    // With "foo " in the field and "foo" in the model nothing changes, so a space typed between
    // two words survives the search.
    if (m_model->search() != m_query.trimmed()) {
        // Written directly rather than through setQuery(), which would start another wait for text
        // the model already has.
        m_query = m_model->search();
        Q_EMIT queryChanged();
    }
}

// Context menu and deletion --------------------------------------------------------------------------

HistoryEntryPtr HistoryViewBackend::entryOf(const QString& id) const {
    // Returning the shared pointer lets a caller keep the entry alive while it works, even if the
    // list drops it meanwhile.
    if (!m_model || id.isEmpty()) return nullptr;
    const QUuid uuid = idFrom(id);
    for (const auto& entry : m_model->entries())
        if (entry->id() == uuid) return entry;
    return nullptr;
}

HistoryEntry* HistoryViewBackend::entryPointer(const QString& id) const {
    // The temporary shared pointer ends with this statement, so the raw pointer depends on another
    // owner, such as the model's list.
    HistoryEntry* entry = entryOf(id).get();
    // Its shared pointers own it: a parentless object a method hands to QML is otherwise the
    // engine's, deleted later once the last script value holding it is collected.
    if (entry) QJSEngine::setObjectOwnership(entry, QJSEngine::CppOwnership);
    return entry;
}

QVariantMap HistoryViewBackend::menuItems(const QString& id) const {
    const HistoryEntryPtr entry = entryOf(id);
    // The other keys are absent in this case, so a view should look at `valid` first.
    if (!entry) return {{QStringLiteral("valid"), false}};
    HistoryStore* store = m_model ? m_model->store() : nullptr;
    return {{QStringLiteral("valid"), true},
            {QStringLiteral("copy"), !entry->transcript().isEmpty()},
            {QStringLiteral("show"), store && store->hasAudio(entry->id())},
            {QStringLiteral("delete"), deleteEnabled()}};
}

// The entry is looked up again by id, since it may have left the list after the menu opened. Then
// nothing is copied.
void HistoryViewBackend::copy(const QString& id) {
    if (const HistoryEntryPtr entry = entryOf(id); entry && !entry->transcript().isEmpty())
        TextInsertion::copyText(entry->transcript());
}

void HistoryViewBackend::showRecording(const QString& id) {
    if (const HistoryEntryPtr entry = entryOf(id); entry && m_controller) m_controller->showRecording(entry);
}

void HistoryViewBackend::requestDelete(const QString& id) {
    if (const HistoryEntryPtr entry = entryOf(id)) setDeleting(entry);
}

void HistoryViewBackend::requestDeleteEntry(HistoryEntry* entry) {
    // The entry must already be owned by a shared pointer, or shared_from_this() throws.
    if (entry) setDeleting(entry->shared_from_this());
}

// The member shares ownership, so the entry outlives its removal from the list for as long as the
// confirmation is open.
void HistoryViewBackend::setDeleting(HistoryEntryPtr entry) {
    if (entry == m_deleting) return;
    m_deleting = std::move(entry);
    Q_EMIT deletingChanged();
}

void HistoryViewBackend::confirmDelete() {
    // While deleting is disabled the entry stays held, so the confirmation remains and can be
    // tried again.
    if (!m_deleting || !deleteEnabled()) return;
    // This copy keeps the entry alive once the member is cleared. Clearing first closes the
    // confirmation before the controller starts to delete.
    const HistoryEntryPtr entry = m_deleting;
    setDeleting(nullptr);
    if (m_controller) m_controller->deleteEntry(entry);
}

void HistoryViewBackend::cancelDelete() { setDeleting(nullptr); }

// The error belongs to the model, and errorText() reads it from there, so it is cleared there.
void HistoryViewBackend::clearError() {
    if (m_model) m_model->setError(QString());
}

void HistoryViewBackend::clearImportError() {
    if (m_controller) m_controller->setImportError(std::nullopt);
}

void HistoryViewBackend::chooseFiles() {
    if (m_controller) m_controller->chooseFilesToImport();
}

}  // namespace quillora
