#include "app/flow/context_resolution.h"

#include "app/flow/dictation_presenter.h"
#include "app/flow/recording_state.h"
#include "context/contexts/context_rules.h"
#include "context/contexts/focused_field.h"
#include "context/contexts/writing_library.h"
#include "context/contexts/writing_prompt.h"
#include "foundation/diagnostics.h"
#include "kit/history/feedback.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QPromise>

namespace quillora {

WritingPicks::WritingPicks(Now now)
    : m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); })) {}

std::optional<Pick> WritingPicks::pick(const QString& key) {
    const QDateTime now = m_now();
    for (auto it = m_picks.begin(); it != m_picks.end();) {
        if (double(it->at.msecsTo(now)) / 1000.0 >= lifetime) {
            it = m_picks.erase(it);
        } else {
            ++it;
        }
    }
    const auto found = m_picks.constFind(key);
    if (found == m_picks.constEnd()) return std::nullopt;
    return found->pick;
}

void WritingPicks::store(const QString& key, const Pick& pick) { m_picks.insert(key, Stored{pick, m_now()}); }

QString WritingPicks::key(const Situation& situation, const QString& instructions) {
    // Any hash stable for the process will do; this one is stable across runs too.
    const auto digest = QCryptographicHash::hash(instructions.toUtf8(), QCryptographicHash::Sha1);
    quint64 hash = 0;
    for (int i = 0; i < 8; ++i) hash = (hash << 8) | quint8(digest[i]);
    return QStringList{situation.bundleID, situation.title,
                       situation.address ? situation.address->toString(QUrl::FullyEncoded) : QString(),
                       QString::number(hash)}
        .join(QLatin1Char('\n'));
}

QString contextSymbol(const Context& context) { return context.symbol(); }

namespace {

WritingSource writingSource(const Pick::Source& source) {
    switch (source.kind()) {
    case Pick::Source::Kind::rule: return WritingSource::rule;
    case Pick::Source::Kind::model: return WritingSource::model;
    case Pick::Source::Kind::chosen: return WritingSource::chosen;
    case Pick::Source::Kind::suggested:
    case Pick::Source::Kind::fallback: return WritingSource::fallback;
    }
    return WritingSource::fallback;
}

std::optional<QString> nameOf(const ContextStore& store, const std::optional<Pick>& pick) {
    if (!pick) return std::nullopt;
    const auto context = store[pick->contextID];
    return context ? std::optional(context->name) : std::nullopt;
}

}  // namespace

ContextResolution::ContextResolution(QUuid id, std::shared_ptr<RecordingState> recording, DictationResolver resolver,
                                     DictationServices services, DictationPresenter* presenter,
                                     std::shared_ptr<WritingPicks> picks, UptimeClock clock)
    : m_id(id),
      m_recording(std::move(recording)),
      m_resolver(std::move(resolver)),
      m_services(std::move(services)),
      m_presenter(presenter),
      m_picks(std::move(picks)),
      m_clock(std::move(clock)) {}

bool ContextResolution::current() const {
    return !m_recording->ended && m_recording->entry && m_recording->entry->id() == m_id;
}

std::shared_ptr<ContextRecipe> ContextResolution::recipe(SettingsFunction settings) const {
    auto windows = m_services.windows;
    auto field = std::make_shared<FocusedField>([windows]() -> QCoro::Task<std::optional<FieldText>> {
        if (!windows) co_return std::nullopt;
        co_return co_await windows->fieldText();
    });
    auto apps = m_services.apps;
    // The front application's name, as the recogniser's app hint.
    class FrontApp final : public ContextSource {
    public:
        explicit FrontApp(std::shared_ptr<AppNaming> apps) : m_apps(std::move(apps)) {}
        QCoro::Task<QList<Hint>> hints(std::stop_token) override {
            QList<Hint> found;
            if (m_apps) {
                if (const auto name = m_apps->frontmost()) found.append(Hint{*name, Hint::Kind::app});
            }
            co_return found;
        }

    private:
        std::shared_ptr<AppNaming> m_apps;
    };
    return std::make_shared<ContextRecipe>(
        ContextRecipe::dictation(std::move(settings), std::make_shared<FrontApp>(apps), std::move(field)));
}

std::shared_ptr<ContextGathering> ContextResolution::start() {
    apply(m_resolver.select(std::nullopt));
    if (!m_resolver.capabilities.projectDetection().isAvailable()) {
        const DictationSettings settings =
            m_recording->resolved ? m_recording->resolved->settings : m_resolver.resolve().settings;
        // g++ 12 moves a named capture out on `co_return`: every call returns a copy made first.
        SettingsFunction source = [settings]() -> QCoro::Task<DictationSettings> {
            DictationSettings copy = settings;
            co_return copy;
        };
        return recipe(std::move(source))->start(m_clock);
    }
    auto result = std::make_shared<std::optional<DictationResolution>>();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> ready = done->future();
    std::stop_source stopA;
    const auto tokenA = m_recording->track(stopA);
    readWindow(shared_from_this(), result, done, tokenA);

    std::stop_source stopB;
    const auto tokenB = m_recording->track(stopB);
    auto self = shared_from_this();
    auto applyWindow = [](std::shared_ptr<ContextResolution> self, QFuture<void> ready,
                          std::shared_ptr<std::optional<DictationResolution>> result,
                          std::stop_token stop) -> QCoro::Task<void> {
        co_await ready;
        if (stop.stop_requested() || !*result) co_return;
        self->resolved(**result);
    };
    applyWindow(self, ready, result, tokenB);

    const DictationSettings fallback =
        m_recording->resolved ? m_recording->resolved->settings : m_resolver.resolve().settings;
    SettingsFunction source = [ready, result, fallback]() -> QCoro::Task<DictationSettings> {
        co_await ready;
        if (*result) co_return (*result)->resolved.settings;
        DictationSettings copy = fallback;
        co_return copy;
    };
    return recipe(std::move(source))->start(m_clock);
}

QCoro::Task<void> ContextResolution::readWindow(std::shared_ptr<ContextResolution> self,
                                                std::shared_ptr<std::optional<DictationResolution>> result,
                                                std::shared_ptr<QPromise<void>> done, std::stop_token stop) {
    auto windows = self->m_services.windows;
    DictationResolver::ReadWindow reading = [windows]() -> QCoro::Task<std::optional<FocusedWindow>> {
        if (!windows) co_return std::nullopt;
        co_return co_await windows->focusedWindow();
    };
    auto resolution = co_await self->m_resolver.resolve(std::move(reading));
    if (!stop.stop_requested()) *result = std::move(resolution);
    done->finish();
}

void ContextResolution::apply(const Selection& selection) {
    if (!current()) return;
    auto& state = *m_recording;
    const Resolved next = m_resolver.compose(selection, state.found);
    const QList<Language> before = state.languages();
    const bool languagesChanged = next.settings.languages != before;
    if (languagesChanged) state.previewLanguage.reset();
    state.resolved = next;
    state.selection = selection;
    state.cleanup.prepare(next.settings, m_services.textModel);
    if (selection.chat) state.chatID = selection.chat->contextID;

    const auto& store = m_resolver.store;
    auto& entry = *state.entry;
    entry.setWriting(nameOf(store, selection.writing));
    entry.setWritingPick(writingSource(selection.writing.source));
    entry.setProject(nameOf(store, selection.project));
    entry.setProjectChosen(selection.project
                               ? std::optional(selection.project->source.kind() == Pick::Source::Kind::chosen)
                               : std::nullopt);
    entry.setChat(nameOf(store, selection.chat));
    std::vector<QUuid> ids;
    for (const auto& pick : selection.picks()) ids.push_back(pick.contextID);
    entry.setContextIDs(ids);
    entry.setSettingsSummary(next.summary());

    QList<Context> chips;
    for (const auto& pick : selection.picks()) {
        const auto context = store[pick.contextID];
        if (!context || context->defaultID == WritingLibrary::genericID) continue;
        chips.append(*context);
    }
    if (!chips.isEmpty() && m_presenter && m_presenter->presentation().id() == m_id) {
        QStringList names;
        for (const auto& context : chips) names.append(context.name);
        const bool tentative =
            selection.writing.source.kind() == Pick::Source::Kind::model && selection.writing.confidence < 0.9;
        m_presenter->setProject(names.join(QStringLiteral(" \u00B7 ")), contextSymbol(chips.front()), tentative, m_id);
    }
    if (languagesChanged && m_presenter) m_presenter->showLanguages(state, m_id);
}

void ContextResolution::resolved(const DictationResolution& resolution) {
    if (!current()) return;
    apply(resolution.selection);
    const auto situation = resolution.situation();
    if (!situation) return;
    const auto& selection = resolution.selection;
    if (m_resolver.capabilities.grants.value(Grant::rememberSituations) && resolution.window && selection.project &&
        selection.project->source.kind() != Pick::Source::Kind::chosen && m_services.contexts) {
        const QString app =
            m_services.apps ? m_services.apps->name(resolution.window->bundleID) : resolution.window->bundleID;
        m_services.contexts->detected(selection.project->contextID, app);
    }
    if (selection.writingIsOpen() && m_resolver.capabilities.availability(Requirements::modelResolver).isAvailable()) {
        pickWriting(*situation, selection);
    }
    findLanguage(*situation, selection);
    remember(*situation, selection);
    compareChoices(*situation, selection);
}

void ContextResolution::pickWriting(const Situation& situation, const Selection& selection) {
    auto prompt = std::make_shared<WritingPrompt>(m_resolver.store.group(Context::Group::writing));
    const QString key = WritingPicks::key(situation, prompt->instructions);
    if (const auto cached = m_picks->pick(key)) {
        if (current()) {
            Selection next = selection;
            next.writing = *cached;
            apply(next);
            findLanguage(situation, next);
        }
        return;
    }
    const QString appName = m_services.apps ? m_services.apps->name(situation.bundleID) : situation.bundleID;
    const QString input = WritingPrompt::input(situation, appName);
    std::stop_source stop;
    const auto token = m_recording->track(stop);
    askModel(shared_from_this(), situation, selection, key, prompt->instructions, input, prompt, token);
}

QCoro::Task<void> ContextResolution::askModel(std::shared_ptr<ContextResolution> self, Situation situation,
                                              Selection selection, QString key, QString instructions, QString input,
                                              std::shared_ptr<WritingPrompt> prompt, std::stop_token stop) {
    if (!self->m_services.textModel) co_return;
    auto completion =
        co_await self->m_services.textModel->completeTokens(instructions, QList<Exchange>(), input, 48, stop);
    if (!completion) {
        if (isCancellation(completion.error())) co_return;
        qCCritical(Diagnostics::dictation(), "The language model couldn\u2019t pick what you\u2019re writing: %s",
                   qUtf8Printable(errorDescription(completion.error())));
        co_return;
    }
    const auto pick = prompt->pick(*completion);
    if (!pick) {
        qCInfo(Diagnostics::dictation(), "The language model\u2019s pick named no Writing context");
        co_return;
    }
    // Kept even after the dictation ended: the next dictation in this window can use it.
    self->m_picks->store(key, *pick);
    if (!self->current()) co_return;
    Selection next = selection;
    next.writing = *pick;
    self->apply(next);
    self->findLanguage(situation, next);
}

void ContextResolution::findLanguage(const Situation& situation, const Selection& selection) {
    if (!current() || m_recording->findsLanguage) return;
    if (!m_resolver.findsLanguage(selection)) return;
    m_recording->findsLanguage = true;
    std::stop_source stop;
    const auto token = m_recording->track(stop);
    searchLanguage(shared_from_this(), situation, selection, token);
}

QCoro::Task<void> ContextResolution::searchLanguage(std::shared_ptr<ContextResolution> self, Situation situation,
                                                    Selection selection, std::stop_token stop) {
    auto windows = self->m_services.windows;
    const QString bundleID = situation.bundleID;
    DictationResolver::ReadConversation conversation =
        [windows, bundleID](ConversationReaders::Reader reader) -> QCoro::Task<std::optional<QStringList>> {
        if (!windows) co_return std::nullopt;
        co_return co_await windows->conversation(reader, bundleID);
    };
    DictationResolver::ReadField field = [windows]() -> QCoro::Task<std::optional<FieldText>> {
        if (!windows) co_return std::nullopt;
        co_return co_await windows->fieldText();
    };
    const auto found =
        co_await self->m_resolver.findLanguage(situation, selection, std::move(conversation), std::move(field));
    if (stop.stop_requested() || !found) co_return;
    self->languageFound(*found);
}

void ContextResolution::languageFound(const FoundLanguage& found) {
    if (!current() || !m_recording->selection) return;
    m_recording->found = found;
    m_recording->entry->setFoundLanguage(found.language.code);
    m_recording->entry->setFoundLanguageSource(FoundLanguage::rawValue(found.source));
    const Selection selection = *m_recording->selection;
    apply(selection);
}

void ContextResolution::remember(const Situation& situation, const Selection& selection) {
    if (!m_resolver.capabilities.grants.value(Grant::rememberSituations)) return;
    if (!current()) return;
    const QByteArray json = situation.toJSON();
    m_recording->entry->setSituation(json.isEmpty() ? std::nullopt : std::optional(json));
    if (!m_services.contexts) return;
    const QString app = m_services.apps ? m_services.apps->name(situation.bundleID) : situation.bundleID;
    const auto added = m_services.contexts->learn(situation, selection, app);
    for (const auto& context : added) {
        if (context.group == Context::Group::chat) {
            m_recording->chatID = context.id;
            break;
        }
    }
}

void ContextResolution::compareChoices(const Situation& situation, const Selection& selection) {
    if (!current()) return;
    const auto& store = m_resolver.store;
    const std::optional<Pick> ruleWriting = ContextRules::writing(situation, store.contexts, store.generic());
    const std::optional<Pick> ruleProject = ContextRules::project(situation, store.contexts);
    const std::pair<std::optional<Pick>, std::optional<Pick>> pairs[] = {{selection.writing, ruleWriting},
                                                                         {selection.project, ruleProject}};
    for (const auto& [chosen, rule] : pairs) {
        if (!chosen || chosen->source.kind() != Pick::Source::Kind::chosen) continue;
        if (!rule || rule->source.kind() != Pick::Source::Kind::rule) continue;
        if (chosen->contextID == rule->contextID) continue;
        const auto ruled = store[rule->contextID];
        const auto picked = store[chosen->contextID];
        if (!ruled || !picked) continue;
        Feedback record{Feedback::Signal::chosenByHand, ruled->name, picked->name,
                        Feedback::secondsSinceReference(QDateTime::currentDateTimeUtc())};
        if (m_recording->environment.capabilities.grants.value(Grant::rememberSituations))
            m_recording->entry->record(record);
    }
}

}  // namespace quillora
