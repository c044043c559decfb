#include "app/pages/contexts/contexts_view_backend.h"

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/contexts/context_detail_backend.h"
#include "app/pages/contexts/learned_term_rows.h"
#include "app/pages/page_texts.h"
#include "context/contexts/applicability.h"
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

ContextsViewBackend::ContextsViewBackend(ContextsModel& contexts, EverywhereSettings& everywhere,
                                         LanguageSettings& languages, PrivacyModel& privacy,
                                         PermissionState& permissions, Defaults& defaults, QObject* parent)
    : QObject(parent),
      installedName([](const QString& id) { return ApplicationIdentity::installedName(id); }),
      m_contexts(contexts),
      m_everywhere(everywhere),
      m_languages(languages),
      m_privacy(privacy),
      m_permissions(permissions),
      m_defaults(defaults),
      m_chats(new ChatListModel(this)) {
    const auto storeChanged = [this] {
        rebuild();
        rebuildDetail();
    };
    connect(&m_contexts, &ContextsModel::storeChanged, this, storeChanged);
    connect(&m_contexts, &ContextsModel::detectionsChanged, this, &ContextsViewBackend::rebuild);
    connect(&m_contexts, &ContextsModel::saveErrorChanged, this, &ContextsViewBackend::saveErrorChanged);
    connect(&m_privacy, &PrivacyModel::grantsChanged, this, &ContextsViewBackend::rebuild);
    connect(&m_permissions, &PermissionState::changed, this, &ContextsViewBackend::rebuild);
    connect(&m_languages, &LanguageSettings::languagesChanged, this, &ContextsViewBackend::rebuild);
    connect(&m_everywhere, &EverywhereSettings::vocabularyChanged, this, &ContextsViewBackend::vocabularyChanged);
    connect(&m_everywhere, &EverywhereSettings::termsChanged, this, &ContextsViewBackend::vocabularyChanged);
    rebuild();
    rebuildDetail();
}

ContextsViewBackend::~ContextsViewBackend() { leave(); }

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
    const auto& error = m_contexts.store().readError;
    return error ? error->description() : QString();
}

QString ContextsViewBackend::saveError() const { return m_contexts.saveErrorText(); }

void ContextsViewBackend::clearSaveError() { m_contexts.clearSaveError(); }

void ContextsViewBackend::setChatSearch(const QString& search) {
    if (search == m_chatSearch) return;
    m_chatSearch = search;
    Q_EMIT chatSearchChanged();
    rebuild();
}

QString ContextsViewBackend::vocabulary() const { return m_everywhere.vocabulary(); }

QString ContextsViewBackend::vocabularyCount() const {
    return allAppsTermCount() + QStringLiteral(" · one per line or separated by commas");
}

QString ContextsViewBackend::allAppsTermCount() const {
    return PageTexts::termCount(TermList::terms(m_everywhere.vocabulary()).size());
}

QVariantList ContextsViewBackend::learnedRows() const { return LearnedTermRows::rows(m_everywhere.terms()); }

void ContextsViewBackend::editVocabulary(const QString& text) { m_everywhere.setVocabulary(text); }

void ContextsViewBackend::removeLearned(int index) {
    const auto& terms = m_everywhere.terms();
    if (index < 0 || index >= terms.size()) return;
    m_everywhere.replace(LearnedTermRows::without(terms, terms.at(index)));
}

void ContextsViewBackend::addProject() {
    const auto project = m_contexts.addProject();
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
    const auto& terms = m_everywhere.terms();
    const auto seen = LearnedTermRows::seen(terms);
    if (seen != terms) m_everywhere.replace(seen);
}

void ContextsViewBackend::refresh() {
    rebuild();
    if (m_detail) m_detail->refresh();
}

Capabilities ContextsViewBackend::capabilities() const {
    Capabilities capabilities;
    capabilities.permissions = m_permissions.permissions();
    capabilities.grants = m_privacy.grants();
    return capabilities;
}

bool ContextsViewBackend::recentlyDetected(const QUuid& id, const QDateTime& now) const {
    if (!capabilities().projectDetection().isAvailable()) return false;
    const auto found = m_contexts.detections().constFind(id);
    return found != m_contexts.detections().constEnd() && found->isRecent(now, double(recentSeconds));
}

QString ContextsViewBackend::appName(const QString& bundleID) {
    if (const auto cached = m_appNames.constFind(bundleID); cached != m_appNames.constEnd()) return *cached;
    QString name = bundleID;
    if (installedName)
        if (const auto installed = installedName(bundleID)) name = QString(*installed).remove(QStringLiteral(".app"));
    m_appNames.insert(bundleID, name);
    return name;
}

QString ContextsViewBackend::chatDetail(const Context& chat) {
    QStringList parts;
    if (const auto rule = chat.applicability().chat) parts << appName(rule->app);
    if (m_languages.languages().size() >= 2 && chat.learnedLanguage) parts << chat.learnedLanguage->name(QLocale());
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
    const ContextStore& store = m_contexts.store();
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
    if (wanted && !m_contexts.store()[*wanted]) wanted.reset();
    if (m_detail && wanted && m_detail->id() == *wanted) return;
    if (!m_detail && !wanted) return;
    ContextDetailBackend* old = m_detail;
    m_detail = wanted ? new ContextDetailBackend(*this, *wanted, m_added == wanted, this) : nullptr;
    Q_EMIT detailChanged();
    if (old) {
        old->leave();
        old->deleteLater();
    }
    if (m_detail) m_detail->appear();
}

QCoro::Task<ContextCheck> ContextsViewBackend::check() {
    m_contexts.flushPendingSave();
    const auto previous = previousApp ? previousApp() : std::nullopt;
    co_return co_await ContextCheck::run(previous, m_defaults, capabilities(), checkReaders);
}

void ContextsViewBackend::removeContext(const QUuid& id) {
    m_contexts.remove(id);
    setSelected(QString());
}

void ContextsViewBackend::resetContext(const QUuid& id) { m_contexts.reset(id); }

void ContextsViewBackend::requestFolder(ContextDetailBackend* editor) {
    if (!chooseFolder) {
        Q_EMIT editor->folderDialogRequested();
        return;
    }
    if (const auto path = chooseFolder()) editor->addFolder(*path);
}

}  // namespace quillora
