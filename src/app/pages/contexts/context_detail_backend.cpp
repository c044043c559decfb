#include "app/pages/contexts/context_detail_backend.h"

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/pages/contexts/contexts_view_backend.h"
#include "app/pages/contexts/learned_term_rows.h"
#include "app/pages/page_texts.h"
#include "context/contexts/applicability.h"
#include "context/contexts/context_rules.h"
#include "context/contexts/writing_library.h"
#include "context/contexts_model.h"
#include "foundation/uuid_text.h"
#include "kit/cleanup/everywhere.h"
#include "kit/cleanup/layout_kind.h"

#include <QVariantMap>

namespace quillora {

namespace {

QVariantMap option(const QString& text, bool divider = false) {
    return {{QStringLiteral("text"), text}, {QStringLiteral("divider"), divider}};
}

QStringList texts(const QList<Term>& terms) {
    QStringList list;
    for (const Term& term : terms) list << term.text;
    return list;
}

bool blankOrBreak(QChar c) { return c.isSpace() || c.category() == QChar::Separator_Space; }

}  // namespace

ContextDetailBackend::ContextDetailBackend(ContextsViewBackend* page, const QUuid& id, bool focusName, QObject* parent)
    : QObject(parent), m_id(id), m_focusName(focusName) {
    setContexts(page ? page->contexts() : nullptr);
    setPage(page);
    setEverywhereSettings(page ? page->everywhereSettings() : nullptr);
    m_tick.setInterval(tickMilliseconds);
    connect(&m_tick, &QTimer::timeout, this, &ContextDetailBackend::refresh);
    m_tick.start();
}

void ContextDetailBackend::appear() {
    Context stored = context();
    if (!stored.isNew) return;
    stored.isNew = false;
    write(stored);
}

void ContextDetailBackend::setPage(ContextsViewBackend* page) {
    if (!m_wiring.rewire(m_page, page)) return;
    // The page rebuilds its rows whenever the languages, grants or permissions change.
    m_wiring.watch(&m_page, page, &ContextDetailBackend::changed, &ContextsViewBackend::rowsChanged);
    Q_EMIT changed();
}

void ContextDetailBackend::setContexts(ContextsModel* contexts) {
    if (!m_wiring.rewire(m_contexts, contexts)) return;
    m_wiring.watch(&m_contexts, contexts, &ContextDetailBackend::storeChanged, &ContextsModel::storeChanged);
    m_wiring.watch(&m_contexts, contexts, &ContextDetailBackend::changed, &ContextsModel::choicesChanged,
                   &ContextsModel::detectionsChanged);
    storeChanged();
}

void ContextDetailBackend::setEverywhereSettings(EverywhereSettings* everywhere) {
    if (!m_wiring.rewire(m_everywhere, everywhere)) return;
    m_wiring.watch(&m_everywhere, everywhere, &ContextDetailBackend::changed, &EverywhereSettings::cleanupChanged);
    Q_EMIT changed();
}

Capabilities ContextDetailBackend::capabilities() const { return m_page ? m_page->capabilities() : Capabilities(); }

QDateTime ContextDetailBackend::now() const { return m_page ? m_page->now() : QDateTime::currentDateTimeUtc(); }

QList<Language> ContextDetailBackend::languages() const { return m_page ? m_page->languages() : QList<Language>(); }

QString ContextDetailBackend::appName(const QString& bundleID) const {
    return m_page ? m_page->appName(bundleID) : bundleID;
}

CleanupStrategy ContextDetailBackend::allAppsCleanup() const {
    return m_everywhere ? m_everywhere->cleanup() : Everywhere().cleanup;
}

const ProjectDetection* ContextDetailBackend::detection() const {
    if (!m_contexts) return nullptr;
    const auto& detections = m_contexts->detections();
    const auto found = detections.constFind(m_id);
    return found == detections.constEnd() ? nullptr : &*found;
}

QString ContextDetailBackend::contextIDText() const { return uuidText(m_id); }

Context ContextDetailBackend::context() const {
    if (m_contexts)
        if (auto stored = m_contexts->store()[m_id]) return *stored;
    Context placeholder;
    placeholder.id = m_id;
    placeholder.group = Context::Group::project;
    return placeholder;
}

void ContextDetailBackend::write(const Context& context) {
    if (m_contexts) m_contexts->update(context);
}

void ContextDetailBackend::storeChanged() {
    // Only shown: parsing the text filled from the stored terms would split or trim one holding a
    // comma, a line break or edge blanks, and lose its learned data.
    const auto vocabulary = context().effects.vocabulary;
    if (vocabulary != m_shownVocabulary) {
        m_shownVocabulary = vocabulary;
        const QList<Term> terms = vocabulary.value_or(QList<Term>());
        // A text that already reads as the stored terms stays as typed, trailing comma and all.
        if (TermList::terms(m_terms) != texts(terms)) {
            m_terms = TermList::text(terms);
            Q_EMIT termsChanged();
            Q_EMIT termsRebuilt();
        }
    }
    Q_EMIT changed();
}

// Status line.

QString ContextDetailBackend::statusKind() const {
    if (m_contexts && m_contexts->isChosen(m_id)) return QStringLiteral("chosen");
    if (capabilities().projectDetection().isAvailable() && context().group == Context::Group::project)
        return QStringLiteral("detection");
    return {};
}

QString ContextDetailBackend::statusText() const {
    const QString kind = statusKind();
    if (kind == QLatin1String("chosen"))
        return QStringLiteral("Chosen in the tray menu, so it applies to every dictation");
    if (kind == QLatin1String("detection")) return detectionText(now());
    return {};
}

bool ContextDetailBackend::statusRecent() const {
    const ProjectDetection* found = detection();
    return found && found->isRecent(now(), double(ContextsViewBackend::recentSeconds));
}

QString ContextDetailBackend::detectionText(const QDateTime& now) const {
    const ProjectDetection* found = detection();
    if (!found) return QStringLiteral("Not detected yet. It applies once a dictation matches it.");
    return QStringLiteral("Last detected ") + PageTexts::relativeNumeric(found->at, now) + QStringLiteral(" in ") +
           found->app;
}

// Terms.

QString ContextDetailBackend::termsCount() const {
    return PageTexts::termCount(TermList::terms(m_terms).size()) +
           QStringLiteral(" · one per line or separated by commas");
}

void ContextDetailBackend::editTerms(const QString& text) {
    if (text != m_terms) {
        m_terms = text;
        Q_EMIT termsChanged();
    }
    Context edited = context();
    const auto terms = TermList::terms(text, edited.effects.vocabulary.value_or(QList<Term>()));
    edited.effects.vocabulary = terms.isEmpty() ? std::nullopt : std::optional(terms);
    write(edited);
}

QVariantList ContextDetailBackend::learnedRows() const {
    return LearnedTermRows::rows(context().effects.vocabulary.value_or(QList<Term>()));
}

void ContextDetailBackend::removeLearned(int index) {
    Context edited = context();
    const QList<Term> terms = edited.effects.vocabulary.value_or(QList<Term>());
    if (index < 0 || index >= terms.size()) return;
    const auto left = LearnedTermRows::without(terms, terms.at(index));
    edited.effects.vocabulary = left.isEmpty() ? std::nullopt : std::optional(left);
    write(edited);
}

void ContextDetailBackend::leave() {
    if (m_left) return;
    m_left = true;
    m_tick.stop();
    Context edited = context();
    if (!edited.effects.vocabulary) return;
    const auto seen = LearnedTermRows::seen(*edited.effects.vocabulary);
    if (seen == *edited.effects.vocabulary) return;
    edited.effects.vocabulary = seen;
    write(edited);
}

// Name and description.

void ContextDetailBackend::editName(const QString& name) {
    Context edited = context();
    edited.name = name;
    write(edited);
}

void ContextDetailBackend::editDescription(const QString& description) {
    Context edited = context();
    edited.description = description;
    write(edited);
}

// Language.

bool ContextDetailBackend::showsLanguage() const { return languages().size() >= 2; }

std::vector<std::optional<LanguageChoice>> ContextDetailBackend::languageValues() const {
    std::vector<std::optional<LanguageChoice>> values{std::nullopt};
    switch (context().group) {
    case Context::Group::chat: values.emplace_back(LanguageChoice::automatic()); break;
    case Context::Group::writing: values.emplace_back(LanguageChoice::fromConversation()); break;
    case Context::Group::project: break;
    }
    values.emplace_back(std::nullopt);  // the divider
    for (const Language& language : languages()) values.emplace_back(LanguageChoice::fixed(language));
    return values;
}

QVariantList ContextDetailBackend::languageOptions() const {
    const auto group = context().group;
    QVariantList options;
    if (group == Context::Group::chat)
        options << option(QStringLiteral("From the conversation")) << option(QStringLiteral("Automatic"));
    else if (group == Context::Group::writing)
        options << option(QStringLiteral("Automatic")) << option(QStringLiteral("From the conversation"));
    else
        options << option(QStringLiteral("Automatic"));
    options << option(QString(), true);
    for (const Language& language : languages()) options << option(language.name(QLocale()));
    return options;
}

int ContextDetailBackend::languageIndex() const {
    const Context current = context();
    if (!current.effects.language) return 0;
    const LanguageChoice& choice = *current.effects.language;
    switch (choice.kind()) {
    case LanguageChoice::Kind::automatic: return current.group == Context::Group::chat ? 1 : 0;
    case LanguageChoice::Kind::fromConversation: return current.group == Context::Group::writing ? 1 : 0;
    case LanguageChoice::Kind::fixed: {
        const auto values = languageValues();
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] && *values[i] == choice) return int(i);
        return 0;
    }
    }
    return 0;
}

void ContextDetailBackend::chooseLanguage(int index) {
    const auto values = languageValues();
    const auto options = languageOptions();
    if (index < 0 || std::size_t(index) >= values.size() || options.at(index).toMap().value("divider").toBool()) return;
    Context edited = context();
    edited.effects.language = values[std::size_t(index)];
    write(edited);
}

QString ContextDetailBackend::languageDetail() const {
    const Context current = context();
    QString detail;
    switch (current.group) {
    case Context::Group::writing:
        detail = QStringLiteral(
            "Automatic recognizes which of yours you speak. From the conversation starts with the "
            "language of the messages on screen, the one last recognized in the chat, or the text "
            "near the cursor.");
        break;
    case Context::Group::project:
        detail = QStringLiteral("Dictation in ") + current.name +
                 QStringLiteral(" uses this language instead of recognizing which of yours you speak.");
        break;
    case Context::Group::chat:
        detail = QStringLiteral(
            "From the conversation starts with the language of the messages on screen, where "
            "Quillora may read them, or the one last recognized in this chat.");
        break;
    }
    return detail + QStringLiteral(" A language pinned in the tray menu still comes first.");
}

QString ContextDetailBackend::lastRecognized() const {
    const Context current = context();
    if (current.group != Context::Group::chat || !current.learnedLanguage ||
        !languages().contains(*current.learnedLanguage))
        return {};
    return QStringLiteral("Last recognized here: ") + current.learnedLanguage->name(QLocale());
}

void ContextDetailBackend::forgetLanguage() {
    Context edited = context();
    edited.learnedLanguage.reset();
    write(edited);
}

// Cleanup section.

QVariantList ContextDetailBackend::cleanupOptions() const {
    QVariantList options{option(QStringLiteral("Same as All Apps (") + label(allAppsCleanup()) + u')'),
                         option(QString(), true)};
    for (const CleanupStrategy strategy : CleanupStrategies::allCases()) options << option(label(strategy));
    return options;
}

int ContextDetailBackend::cleanupIndex() const {
    const auto cleanup = context().effects.cleanup;
    if (!cleanup) return 0;
    return 2 + int(CleanupStrategies::allCases().indexOf(*cleanup));
}

void ContextDetailBackend::chooseCleanup(int index) {
    const auto& all = CleanupStrategies::allCases();
    if (index == 1 || index < 0 || index >= 2 + all.size()) return;
    Context edited = context();
    edited.effects.cleanup = index == 0 ? std::nullopt : std::optional(all.at(index - 2));
    write(edited);
}

QString ContextDetailBackend::fallbackNote() const {
    if (capabilities().availability(Requirements::localModel).isAvailable()) return {};
    const CleanupStrategy effective = context().effects.cleanup.value_or(allAppsCleanup());
    if (effective != CleanupStrategy::localModel) return {};
    return QStringLiteral(
        "Needs the local language model, which isn’t allowed in Settings → Privacy & Resources, so "
        "Simple runs instead.");
}

void ContextDetailBackend::editInstructions(const QString& text) {
    Context edited = context();
    qsizetype start = 0;
    while (start < text.size() && blankOrBreak(text.at(start))) ++start;
    edited.effects.instructions = start == text.size() ? std::nullopt : std::optional(text);
    write(edited);
}

bool ContextDetailBackend::showsReplaces() const {
    const auto& instructions = context().effects.instructions;
    return instructions && !instructions->isEmpty();
}

void ContextDetailBackend::setReplaces(bool on) {
    Context edited = context();
    edited.effects.replacesInstructions = on ? std::optional(true) : std::nullopt;
    write(edited);
}

bool ContextDetailBackend::showsExamplesNote() const {
    const Context current = context();
    if (!current.defaultID || !current.effects.instructions) return false;
    const auto shipped = WritingLibrary::original(*current.defaultID);
    return shipped && shipped->effects.instructions && *shipped->effects.instructions != *current.effects.instructions;
}

QVariantList ContextDetailBackend::formOptions() const {
    QVariantList options{option(QStringLiteral("Standard"))};
    for (const TextForm form : allTextForms()) options << option(label(form));
    return options;
}

int ContextDetailBackend::formIndex() const {
    const auto form = context().effects.form;
    return form ? 1 + int(allTextForms().indexOf(*form)) : 0;
}

void ContextDetailBackend::chooseForm(int index) {
    const auto& all = allTextForms();
    if (index < 0 || index > all.size()) return;
    Context edited = context();
    edited.effects.form = index == 0 ? std::nullopt : std::optional(all.at(index - 1));
    write(edited);
}

bool ContextDetailBackend::showsLayout() const { return WritingLibrary::layoutKind(context()).has_value(); }

QString ContextDetailBackend::layoutTitle() const {
    const auto kind = WritingLibrary::layoutKind(context());
    return kind ? title(*kind) : QString();
}

QString ContextDetailBackend::layoutDescription() const {
    const auto kind = WritingLibrary::layoutKind(context());
    if (!kind) return {};
    const bool allowed = capabilities().availability(Requirements::localModel).isAvailable();
    return detail(*kind) + (allowed ? QString() : QStringLiteral(" Needs the local language model."));
}

void ContextDetailBackend::setLayout(bool on) {
    Context edited = context();
    edited.effects.layout = on;
    write(edited);
}

// Folders.

QString ContextDetailBackend::foldersHelp() const {
    return QStringLiteral("Optional. A document or terminal inside one of these folders belongs to ") + name() + u'.';
}

QVariantList ContextDetailBackend::folders() const {
    QVariantList rows;
    for (const QString& path : ContextRules::folders(context()))
        rows << QVariantMap{{QStringLiteral("path"), path},
                            {QStringLiteral("shown"), PageTexts::tildePath(path)},
                            {QStringLiteral("removeLabel"), QStringLiteral("Remove folder ") + path}};
    return rows;
}

void ContextDetailBackend::chooseFolder() {
    if (m_page) m_page->requestFolder(this);
}

void ContextDetailBackend::addFolder(const QString& path) {
    if (path.isEmpty()) return;
    Context edited = context();
    if (ContextRules::folders(edited).contains(path)) return;
    edited.rules.append(Rule::folder(path));
    write(edited);
}

void ContextDetailBackend::removeFolder(const QString& path) {
    Context edited = context();
    edited.rules.removeIf([&](const Rule& rule) { return rule.kind == Rule::Kind::folder && rule.value == path; });
    write(edited);
}

// When it applies.

QString ContextDetailBackend::listed(const QStringList& bundleIDs) const {
    QStringList names;
    for (const QString& id : bundleIDs) {
        const QStringList reached = m_page ? m_page->ruleAppNames(id) : QStringList{id};
        for (const QString& name : reached)
            if (!names.contains(name)) names << name;
    }
    return PageTexts::listed(names);
}

QString ContextDetailBackend::appliesText() const {
    if (!capabilities().projectDetection().isAvailable())
        return QStringLiteral(
            "When you choose it from the tray menu. Detection is off, so Quillora doesn’t read your "
            "windows to find it.");
    const Context current = context();
    const Applicability applies = current.applicability();
    switch (current.group) {
    case Context::Group::project:
        return QStringLiteral("When the window you dictate into names ") + current.name +
               QStringLiteral(" in its title or web address, shows a document inside one of its folders, or shows ") +
               current.name + QStringLiteral(" as the open project. Or always, when you choose it from the tray menu.");
    case Context::Group::chat:
        if (applies.chat)
            return QStringLiteral("When you dictate into “") + applies.chat->title + QStringLiteral("” in ") +
                   appName(applies.chat->app) + u'.';
        return QStringLiteral("When you dictate into this chat.");
    case Context::Group::writing: {
        QStringList sentences;
        if (const QString deciding = listed(applies.deciding); !deciding.isEmpty())
            sentences << QStringLiteral("When you dictate into ") + deciding + u'.';
        if (!applies.websites.isEmpty())
            sentences << QStringLiteral("When the page is on ") + PageTexts::listed(applies.websites) + u'.';
        if (const QString suggesting = listed(applies.suggesting); !suggesting.isEmpty())
            sentences << QStringLiteral("In ") + suggesting +
                             QStringLiteral(
                                 ", unless the language model, allowed to pick, decides you’re writing "
                                 "something else there.");
        sentences << (applies.isFallback ? QStringLiteral("Anywhere nothing else fits.")
                                         : QStringLiteral("Elsewhere, when the language model, allowed to pick, finds "
                                                          "the window matches its description."));
        return sentences.join(u' ');
    }
    }
    return {};
}

bool ContextDetailBackend::showsCheck() const { return capabilities().projectDetection().isAvailable(); }

QVariantList ContextDetailBackend::resultLines() const {
    QVariantList lines;
    if (!m_result) return lines;
    for (const auto& line : m_result->lines())
        lines << QVariantMap{{QStringLiteral("group"), line.group},
                             {QStringLiteral("name"), line.name},
                             {QStringLiteral("why"), line.why}};
    return lines;
}

void ContextDetailBackend::check() {
    if (m_page) checking(QPointer(this), m_page->check());
}

QCoro::Task<void> ContextDetailBackend::checking(QPointer<ContextDetailBackend> editor,
                                                 QCoro::Task<ContextCheck> check) {
    ContextCheck result = co_await std::move(check);
    if (!editor) co_return;
    editor->m_result = std::move(result);
    Q_EMIT editor->resultChanged();
}

// Footer.

bool ContextDetailBackend::canReset() const { return m_contexts && m_contexts->canReset(m_id); }

void ContextDetailBackend::reset() {
    if (m_page && canReset()) m_page->resetContext(m_id);
}

void ContextDetailBackend::remove() {
    if (m_page && canRemove()) m_page->removeContext(m_id);
}

}  // namespace quillora
