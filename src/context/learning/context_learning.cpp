#include "context/learning/context_learning.h"

#include "context/contexts/selection.h"
#include "context/contexts/situation.h"
#include "context/contexts/writing_library.h"
#include "kit/common/unicode_text.h"

#include <array>

namespace quillora::ContextLearning {

namespace {

// Space separators and the tab; line breaks stay.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.sliced(start, end - start).toString();
}

QString lowered(const QString& text) { return UnicodeText::toLower(text, QString()); }

bool sameIgnoringCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

Context learnedContext(Context::Group group, QString name, QList<Rule> rules) {
    Context context;
    context.id = QUuid::createUuid();
    context.group = group;
    context.name = std::move(name);
    context.rules = std::move(rules);
    context.isNew = true;
    return context;
}

const std::array<const char*, 5> notOwners = {"orgs", "settings", "features", "explore", "search"};
const std::array<const char*, 3> titleSeparators = {" - ", " | ", " \u2014 "};
const std::array<const char*, 3> chatMarkers = {"(Channel)", "(DM)", "(Private)"};
const std::array<const char*, 6> messengerNames = {"Messages", "WhatsApp", "Telegram", "Slack", "Discord", "Signal"};

}  // namespace

const QStringList& repositoryHosts() { return WritingLibrary::codeReviewHosts(); }

std::optional<QString> chatName(const QString& title, const QString& appName) {
    QString name = title;
    for (const char* separator : titleSeparators) {
        const qsizetype at = name.indexOf(QString::fromUtf8(separator));
        if (at >= 0) name.truncate(at);
    }
    for (const char* marker : chatMarkers) name.remove(QString::fromLatin1(marker));
    name = trimmedBlanks(name);
    const auto characters = UnicodeText::graphemes(name);
    if (std::none_of(characters.begin(), characters.end(),
                     [](const QString& character) { return UnicodeText::isLetter(QStringView(character)); }))
        return std::nullopt;
    if (sameIgnoringCase(name, appName)) return std::nullopt;
    for (const char* messenger : messengerNames)
        if (sameIgnoringCase(name, QString::fromLatin1(messenger))) return std::nullopt;
    return name;
}

std::optional<Sighting> sightedProject(const Situation& situation) {
    if (situation.shownProject) {
        const QString name = trimmedBlanks(*situation.shownProject);
        if (!name.isEmpty())
            return Sighting{QStringLiteral("shown:") + lowered(name),
                            learnedContext(Context::Group::project, name, {Rule::name()})};
    }
    if (!situation.address || situation.address->isLocalFile()) return std::nullopt;
    const QUrl& address = *situation.address;
    const QString host = lowered(address.host(QUrl::FullyEncoded));
    if (!repositoryHosts().contains(host)) return std::nullopt;
    const QStringList components = address.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (components.size() < 2) return std::nullopt;
    for (const char* excluded : notOwners)
        if (components[0] == QLatin1String(excluded)) return std::nullopt;
    const QString path = components[0] + u'/' + components[1];
    return Sighting{
        QStringLiteral("repo:") + host + u'/' + lowered(path),
        learnedContext(Context::Group::project, components[1], {Rule::repository(host, path), Rule::name()})};
}

QList<Context> learn(ContextStore& store, const Situation& situation, const Selection& selection,
                     const QString& appName, double retention, const QDateTime& now) {
    for (auto it = store.sightings.begin(); it != store.sightings.end();) {
        const double age = double(it.value().msecsTo(now)) / 1000.0;
        it = age >= retention ? store.sightings.erase(it) : std::next(it);
    }

    QList<Context> added;
    if (!selection.chat) {
        const auto writing = store[selection.writing.contextID];
        if (writing && writing->defaultID == QStringLiteral("chat")) {
            if (const auto name = chatName(situation.title, appName))
                added.append(
                    learnedContext(Context::Group::chat, *name, {Rule::chat(situation.bundleID, situation.title)}));
        }
    }
    if (!selection.project) {
        if (auto sighting = sightedProject(situation)) {
            if (!store.sightings.contains(sighting->key)) {
                store.sightings.insert(sighting->key, now);
            } else {
                store.sightings.remove(sighting->key);
                const auto projects = store.group(Context::Group::project);
                const bool named = std::any_of(projects.begin(), projects.end(), [&](const Context& project) {
                    return sameIgnoringCase(project.name, sighting->context.name);
                });
                if (!named) added.append(std::move(sighting->context));
            }
        }
    }
    store.contexts.append(added);
    return added;
}

bool learnLanguage(const Language& language, const QUuid& chat, ContextStore& store) {
    for (auto& context : store.contexts) {
        if (context.id != chat || context.group != Context::Group::chat) continue;
        if (context.learnedLanguage && context.learnedLanguage->code == language.code) return false;
        context.learnedLanguage = language;
        return true;
    }
    return false;
}

}  // namespace quillora::ContextLearning
