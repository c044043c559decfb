#include "app/pages/contexts/contexts_view_backend.h"

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/contexts/context_detail_backend.h"
#include "app/pages/contexts/learned_term_rows.h"
#include "app/pages/page_texts.h"
#include "context/contexts/applicability.h"
#include "context/contexts/writing_library.h"
#include "context/contexts_model.h"
#include "desktop/x11/application_identity.h"

#include <QVariantMap>

namespace quillora {

namespace {

// Unicode space separators and tabs, not line breaks.
QString trimmedBlanks(const QString& text) {
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

}  // namespace

ContextsViewBackend::ContextsViewBackend(const Models& models, QObject* parent)
    : QObject(parent),
      installedName([](const QString& id) { return ApplicationIdentity::installedName(id); }),
      coveredNames([](const QString& id) { return ApplicationIdentity::coveredNames(id); }),
      m_chats(new ChatListModel(this)) {
    setEverywhereSettings(models.everywhere);
    setLanguageSettings(models.languages);
    setPrivacy(models.privacy);
    setPermissions(models.permissions);
    setDefaults(models.defaults);
    // Last, so that only one build of the rows reads the store.
    setContexts(models.contexts);
}

ContextsViewBackend::~ContextsViewBackend() { leave(); }

void ContextsViewBackend::setContexts(ContextsModel* contexts) {
    if (!m_wiring.rewire(m_contexts, contexts)) return;
    const auto storeChanged = [this] {
        rebuild();
        rebuildDetail();
    };
    m_wiring.watch(&m_contexts, contexts, storeChanged, &ContextsModel::storeChanged);
    m_wiring.watch(&m_contexts, contexts, &ContextsViewBackend::rebuild, &ContextsModel::detectionsChanged);
    m_wiring.watch(&m_contexts, contexts, &ContextsViewBackend::saveErrorChanged, &ContextsModel::saveErrorChanged);
    if (m_detail) m_detail->setContexts(contexts);
    Q_EMIT saveErrorChanged();
    storeChanged();
}

void ContextsViewBackend::setDefaults(Defaults* defaults) { m_wiring.rewire(m_defaults, defaults); }

void ContextsViewBackend::setEverywhereSettings(EverywhereSettings* everywhere) {
    if (!m_wiring.rewire(m_everywhere, everywhere)) return;
    m_wiring.watch(&m_everywhere, everywhere, &ContextsViewBackend::vocabularyChanged,
                   &EverywhereSettings::vocabularyChanged, &EverywhereSettings::termsChanged);
    if (m_detail) m_detail->setEverywhereSettings(everywhere);
    Q_EMIT inputsChanged();
    Q_EMIT vocabularyChanged();
}

// The languages name the chats; the grants and permissions decide the detected badges. The editor
// reads all three and follows the rows.
void ContextsViewBackend::setLanguageSettings(LanguageSettings* languages) {
    if (!m_wiring.rewire(m_languages, languages)) return;
    m_wiring.watch(&m_languages, languages, &ContextsViewBackend::rebuild, &LanguageSettings::languagesChanged);
    Q_EMIT inputsChanged();
    rebuild();
}

void ContextsViewBackend::setPrivacy(PrivacyModel* privacy) {
    if (!m_wiring.rewire(m_privacy, privacy)) return;
    m_wiring.watch(&m_privacy, privacy, &ContextsViewBackend::rebuild, &PrivacyModel::grantsChanged);
    Q_EMIT inputsChanged();
    rebuild();
}

void ContextsViewBackend::setPermissions(PermissionState* permissions) {
    if (!m_wiring.rewire(m_permissions, permissions)) return;
    m_wiring.watch(&m_permissions, permissions, &ContextsViewBackend::rebuild, &PermissionState::changed);
    Q_EMIT inputsChanged();
    rebuild();
}

void ContextsViewBackend::setSelected(const QString& selected) {
    if (selected == m_selected) return;
    if (m_selected.isEmpty()) markEverywhereSeen();
    m_selected = selected;
    Q_EMIT selectedChanged();
    rebuildDetail();
}

std::optional<QUuid> ContextsViewBackend::selectedID() const {
    if (m_selected.isEmpty()) return std::nullopt;
    const QUuid id(m_selected);
    if (id.isNull()) return std::nullopt;
    return id;
}

QString ContextsViewBackend::readError() const {
    const auto& error = store().readError;
    return error ? error->errorDescription() : QString();
}

QString ContextsViewBackend::saveError() const { return m_contexts ? m_contexts->saveErrorText() : QString(); }

void ContextsViewBackend::clearSaveError() {
    if (m_contexts) m_contexts->clearSaveError();
}

void ContextsViewBackend::setChatSearch(const QString& search) {
    if (search == m_chatSearch) return;
    m_chatSearch = search;
    Q_EMIT chatSearchChanged();
    rebuild();
}

QString ContextsViewBackend::vocabulary() const { return m_everywhere ? m_everywhere->vocabulary() : QString(); }

QString ContextsViewBackend::vocabularyCount() const {
    return allAppsTermCount() + QStringLiteral(" · one per line or separated by commas");
}

QString ContextsViewBackend::allAppsTermCount() const {
    return PageTexts::termCount(TermList::terms(vocabulary()).size());
}

QVariantList ContextsViewBackend::learnedRows() const {
    return m_everywhere ? LearnedTermRows::rows(m_everywhere->terms()) : QVariantList();
}

void ContextsViewBackend::editVocabulary(const QString& text) {
    if (m_everywhere) m_everywhere->setVocabulary(text);
}

void ContextsViewBackend::removeLearned(int index) {
    if (!m_everywhere) return;
    const auto& terms = m_everywhere->terms();
    if (index < 0 || index >= terms.size()) return;
    m_everywhere->replace(LearnedTermRows::without(terms, terms.at(index)));
}

void ContextsViewBackend::addProject() {
    const auto project = m_contexts ? m_contexts->addProject() : std::nullopt;
    if (!project) return;
    m_added = project->id;
    Q_EMIT focusRequested();
    setSelected(uuidText(project->id));
}

void ContextsViewBackend::leave() {
    if (m_left) return;
    m_left = true;
    if (m_detail) m_detail->leave();
    if (m_selected.isEmpty()) markEverywhereSeen();
}

void ContextsViewBackend::enter() {
    if (!m_left) return;
    m_left = false;
    m_added.reset();
    ContextDetailBackend* old = m_detail;
    m_detail = nullptr;
    rebuildDetail();
    if (old) {
        if (!m_detail) Q_EMIT detailChanged();
        old->deleteLater();
    }
}

void ContextsViewBackend::markEverywhereSeen() {
    if (!m_everywhere) return;
    const auto& terms = m_everywhere->terms();
    const auto seen = LearnedTermRows::seen(terms);
    if (seen != terms) m_everywhere->replace(seen);
}

void ContextsViewBackend::refresh() {
    rebuild();
    if (m_detail) m_detail->refresh();
}

QList<Language> ContextsViewBackend::languages() const {
    return m_languages ? m_languages->languages() : QList<Language>();
}

Capabilities ContextsViewBackend::capabilities() const {
    Capabilities capabilities;
    if (m_permissions) capabilities.permissions = m_permissions->permissions();
    if (m_privacy) capabilities.grants = m_privacy->grants();
    return capabilities;
}

const ContextStore& ContextsViewBackend::store() const {
    static const ContextStore none;
    return m_contexts ? m_contexts->store() : none;
}

bool ContextsViewBackend::recentlyDetected(const QUuid& id, const QDateTime& now) const {
    if (!m_contexts || !capabilities().projectDetection().isAvailable()) return false;
    const auto& detections = m_contexts->detections();
    const auto found = detections.constFind(id);
    return found != detections.constEnd() && found->isRecent(now, double(recentSeconds));
}

QString ContextsViewBackend::appName(const QString& bundleID) {
    if (const auto cached = m_appNames.constFind(bundleID); cached != m_appNames.constEnd()) return *cached;
    QString name = bundleID;
    if (installedName)
        if (const auto installed = installedName(bundleID)) name = QString(*installed).remove(QStringLiteral(".app"));
    // Not installed: the Linux application known to stand for it, not the bare identifier.
    if (name == bundleID && coveredNames)
        if (const auto covered = coveredNames(bundleID); !covered.isEmpty()) name = covered.first();
    m_appNames.insert(bundleID, name);
    return name;
}

QStringList ContextsViewBackend::ruleAppNames(const QString& bundleID) {
    if (coveredNames)
        if (auto names = coveredNames(bundleID); !names.isEmpty()) return names;
    if (const QString name = appName(bundleID); name != bundleID) return {name};
    // The built-in styles also name applications only the other platform has.
    for (const Context& builtIn : WritingLibrary::defaults())
        for (const Rule& rule : builtIn.rules)
            if (rule.kind == Rule::Kind::app && rule.bundleID() == bundleID) return {};
    return {bundleID};
}

QString ContextsViewBackend::chatDetail(const Context& chat) {
    QStringList parts;
    if (const auto rule = chat.applicability().chat) parts << appName(rule->app);
    if (languages().size() >= 2 && chat.learnedLanguage) parts << chat.learnedLanguage->name(QLocale());
    return parts.join(QStringLiteral(" · "));
}

QVariantMap ContextsViewBackend::rowOf(const Context& context, const QDateTime& now) const {
    return {{QStringLiteral("id"), uuidText(context.id)},
            {QStringLiteral("name"), context.name},
            {QStringLiteral("symbol"), context.symbol()},
            {QStringLiteral("isNew"), context.isNew},
            {QStringLiteral("detected"), recentlyDetected(context.id, now)}};
}

void ContextsViewBackend::rebuild() {
    const QDateTime now = this->now();
    const ContextStore& store = this->store();
    QVariantList writing;
    QVariantList projects;
    QVariantList items{
        QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("name"), QStringLiteral("All Apps")}}};
    const auto item = [](const Context& context) {
        return QVariantMap{{QStringLiteral("id"), uuidText(context.id)}, {QStringLiteral("name"), context.name}};
    };
    QList<Context> chats;
    for (const Context& context : store.contexts) {
        switch (context.group) {
        case Context::Group::writing: writing << rowOf(context, now); break;
        case Context::Group::project: projects << rowOf(context, now); break;
        case Context::Group::chat: chats << context; break;
        }
    }
    for (const Context& context : store.group(Context::Group::writing)) items << item(context);
    for (const Context& context : store.group(Context::Group::project)) items << item(context);

    const TextSearch search(trimmedBlanks(m_chatSearch));
    QList<ChatListModel::Row> rows;
    for (const Context& chat : chats) {
        const QString detail = chatDetail(chat);
        if (!search.isEmpty() && !search.foundIn(chat.name) && !search.foundIn(detail)) continue;
        rows << ChatListModel::Row{uuidText(chat.id), chat.name, detail, chat.isNew, recentlyDetected(chat.id, now),
                                   chat.symbol()};
        items << item(chat);
    }
    m_chats->setRows(std::move(rows));
    m_writingRows = writing;
    m_projectRows = projects;
    m_keyboardItems = items;
    m_chatCount = int(chats.size());
    Q_EMIT rowsChanged();
}

void ContextsViewBackend::rebuildDetail() {
    std::optional<QUuid> wanted = selectedID();
    if (wanted && !store()[*wanted]) wanted.reset();
    if (m_detail && wanted && m_detail->id() == *wanted) return;
    if (!m_detail && !wanted) return;
    ContextDetailBackend* old = m_detail;
    m_detail = wanted ? new ContextDetailBackend(this, *wanted, m_added == wanted, this) : nullptr;
    Q_EMIT detailChanged();
    if (old) {
        old->leave();
        old->deleteLater();
    }
    if (m_detail) m_detail->appear();
}

QCoro::Task<ContextCheck> ContextsViewBackend::check() {
    if (m_contexts) m_contexts->flushPendingSave();
    const auto previous = previousApp ? previousApp() : std::nullopt;
    // Unset only before the application wires the page: no stored contexts to pick from.
    if (!m_defaults) co_return ContextCheck::noPreviousApp();
    co_return co_await ContextCheck::run(previous, *m_defaults, capabilities(), checkReaders);
}

void ContextsViewBackend::removeContext(const QUuid& id) {
    if (m_contexts) m_contexts->remove(id);
    setSelected(QString());
}

void ContextsViewBackend::resetContext(const QUuid& id) {
    if (m_contexts) m_contexts->reset(id);
}

void ContextsViewBackend::requestFolder(ContextDetailBackend* editor) {
    if (!chooseFolder) return;
    // The editor may be gone by the time the panel answers.
    chooseFolder([target = QPointer<ContextDetailBackend>(editor)](const QString& path) {
        if (target) target->addFolder(path);
    });
}

}  // namespace quillora
