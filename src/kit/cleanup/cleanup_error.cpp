#include "kit/cleanup/cleanup_error.h"

#include "kit/common/stored_json.h"
#include "kit/common/unicode_text.h"

#include <QJsonValue>

#include <array>
#include <utility>

namespace quillora {

namespace {

constexpr std::array<std::pair<LayoutChange::Kind, const char*>, 8> changeNames{{
    {LayoutChange::Kind::wordChanged, "wordChanged"},
    {LayoutChange::Kind::punctuationChanged, "punctuationChanged"},
    {LayoutChange::Kind::wordsLeftOut, "wordsLeftOut"},
    {LayoutChange::Kind::wordsAdded, "wordsAdded"},
    {LayoutChange::Kind::empty, "empty"},
    {LayoutChange::Kind::noteWithoutList, "noteWithoutList"},
    {LayoutChange::Kind::noteBreakAwayFromList, "noteBreakAwayFromList"},
    {LayoutChange::Kind::emailBreakInsideParagraph, "emailBreakInsideParagraph"},
}};

constexpr std::array<std::pair<CleanupError::Case, const char*>, 8> codes{{
    {CleanupError::Case::modelUnavailable, "modelUnavailable"},
    {CleanupError::Case::untestedLanguage, "untestedLanguage"},
    {CleanupError::Case::layoutUntestedLanguage, "layoutUntestedLanguage"},
    {CleanupError::Case::layoutChanged, "layoutChanged"},
    {CleanupError::Case::other, "other"},
    {CleanupError::Case::unreadableReply, "unreadableReply"},
    {CleanupError::Case::tookTooLong, "tookTooLong"},
    {CleanupError::Case::removedEverything, "removedEverything"},
}};

constexpr std::array<std::pair<CleanupError::ModelUnavailable, const char*>, 4> reasons{{
    {CleanupError::ModelUnavailable::cleanupNotLoaded, "cleanupNotLoaded"},
    {CleanupError::ModelUnavailable::notLoaded, "notLoaded"},
    {CleanupError::ModelUnavailable::notDownloaded, "notDownloaded"},
    {CleanupError::ModelUnavailable::filesChanged, "filesChanged"},
}};

// The cases without payload, by name: reading and the log text share this table.
const QList<std::pair<QString, CleanupError>>& plain() {
    static const QList<std::pair<QString, CleanupError>> table{
        {QStringLiteral("unreadableReply"), CleanupError::unreadableReply()},
        {QStringLiteral("tookTooLong"), CleanupError::tookTooLong()},
        {QStringLiteral("removedEverything"), CleanupError::removedEverything()},
    };
    return table;
}

QString code(CleanupError::Case kind) {
    for (const auto& [value, name] : codes)
        if (value == kind) return QString::fromLatin1(name);
    return {};
}

QString quoted(const QString& word) { return u'\u201C' + word + u'\u201D'; }

QString clause(CleanupError::ModelUnavailable reason) {
    switch (reason) {
    case CleanupError::ModelUnavailable::cleanupNotLoaded: return QStringLiteral("the cleanup model isn’t loaded.");
    case CleanupError::ModelUnavailable::notLoaded: return QStringLiteral("the language model isn’t loaded.");
    case CleanupError::ModelUnavailable::notDownloaded: return QStringLiteral("the cleanup model isn’t downloaded.");
    case CleanupError::ModelUnavailable::filesChanged:
        return QStringLiteral("the cleanup model’s files changed since they were verified.");
    }
    return {};
}

std::optional<QString> stringField(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

}  // namespace

QString rawValue(CleanupError::ModelUnavailable reason) {
    for (const auto& [value, name] : reasons)
        if (value == reason) return QString::fromLatin1(name);
    return {};
}

std::optional<CleanupError::ModelUnavailable> modelUnavailableFromRaw(const QString& raw) {
    for (const auto& [value, name] : reasons)
        if (raw == QLatin1String(name)) return value;
    return std::nullopt;
}

const QList<CleanupError::ModelUnavailable>& allModelUnavailableReasons() {
    static const QList<CleanupError::ModelUnavailable> all{
        CleanupError::ModelUnavailable::cleanupNotLoaded, CleanupError::ModelUnavailable::notLoaded,
        CleanupError::ModelUnavailable::notDownloaded, CleanupError::ModelUnavailable::filesChanged};
    return all;
}

std::optional<LayoutChange> LayoutChange::fromStored(const QString& name, const std::optional<QString>& word,
                                                     const std::optional<QString>& replacement) {
    for (const auto& [kind, text] : changeNames) {
        if (name != QLatin1String(text)) continue;
        switch (kind) {
        case Kind::wordChanged:
            if (!word || !replacement) return std::nullopt;
            return wordChanged(*word, *replacement);
        case Kind::punctuationChanged:
        case Kind::wordsLeftOut:
        case Kind::wordsAdded:
            if (!word) return std::nullopt;
            return LayoutChange{kind, *word, {}};
        default: return of(kind);
        }
    }
    return std::nullopt;
}

QString LayoutChange::name() const {
    for (const auto& [value, text] : changeNames)
        if (value == kind) return QString::fromLatin1(text);
    return {};
}

QString LayoutChange::phrase() const {
    switch (kind) {
    case Kind::wordChanged:
        return QStringLiteral("the word ") + quoted(word) + QStringLiteral(" became ") + quoted(replacement);
    case Kind::punctuationChanged:
        return QStringLiteral("the punctuation after ") + quoted(word) + QStringLiteral(" changed");
    case Kind::wordsLeftOut: return QStringLiteral("words were left out from ") + quoted(word);
    case Kind::wordsAdded: return QStringLiteral("words were added from ") + quoted(word);
    case Kind::empty: return QStringLiteral("empty");
    case Kind::noteWithoutList: return QStringLiteral("a note needs two or more list items");
    case Kind::noteBreakAwayFromList: return QStringLiteral("a line break in a note isn’t next to a list item");
    case Kind::emailBreakInsideParagraph: return QStringLiteral("a line break in an email isn’t between paragraphs");
    }
    return {};
}

QStringList LayoutChange::words() const {
    switch (kind) {
    case Kind::wordChanged: return {word, replacement};
    case Kind::punctuationChanged:
    case Kind::wordsLeftOut:
    case Kind::wordsAdded: return {word};
    default: return {};
    }
}

QString CleanupError::errorDescription() const {
    switch (kind) {
    case Case::modelUnavailable:
        return QStringLiteral("Cleanup couldn’t run: ") + clause(reason) +
               QStringLiteral(" This is the text as recognized.");
    case Case::untestedLanguage:
        return QStringLiteral("Local model cleanup is currently available in English only, so it didn’t run on this ") +
               language.modelName() + QStringLiteral(" dictation. This is the text as recognized.");
    case Case::layoutUntestedLanguage:
        return QStringLiteral("Layout is currently available in English only, so this ") + language.modelName() +
               QStringLiteral(" dictation wasn’t laid out.");
    case Case::layoutChanged: return QStringLiteral("Layout was skipped, so your words stayed as they were.");
    case Case::other: return text;
    case Case::unreadableReply: return QStringLiteral("Cleanup couldn’t finish. This is the text as recognized.");
    case Case::tookTooLong: return QStringLiteral("Cleanup took too long. This is the text as recognized.");
    case Case::removedEverything: return QStringLiteral("Cleanup removed every word. This is the text as recognized.");
    }
    return {};
}

QString CleanupError::logged() const {
    switch (kind) {
    case Case::modelUnavailable: return QStringLiteral("modelUnavailable ") + rawValue(reason);
    case Case::untestedLanguage: return QStringLiteral("untestedLanguage ") + language.code;
    case Case::layoutUntestedLanguage: return QStringLiteral("layoutUntestedLanguage ") + language.code;
    case Case::layoutChanged: return QStringLiteral("layoutChanged ") + change.name();
    case Case::other: return QStringLiteral("other: ") + text;
    default:
        for (const auto& [name, error] : plain())
            if (error == *this) return name;
        return code(kind);
    }
}

std::optional<QString> CleanupError::legacySentence() const {
    switch (kind) {
    case Case::untestedLanguage:
        return QStringLiteral("Local model cleanup has been tested only in English, so it didn’t run on this ") +
               language.modelName() + QStringLiteral(" dictation. This is the text as recognized.");
    case Case::layoutUntestedLanguage:
        return QStringLiteral("Layout has been tested only in English, so this ") + language.modelName() +
               QStringLiteral(" dictation wasn’t laid out.");
    case Case::layoutChanged:
        return QStringLiteral("Layout was left out because it changed the text: ") + change.phrase() +
               QStringLiteral(".");
    case Case::unreadableReply:
        return QStringLiteral("Cleanup didn’t return a usable reply. This is the text as recognized.");
    default: return std::nullopt;
    }
}

JsonValue CleanupError::json() const {
    JsonValue object = JsonValue::object();
    object.insert(QStringLiteral("code"), code(kind));
    switch (kind) {
    case Case::modelUnavailable: object.insert(QStringLiteral("reason"), rawValue(reason)); break;
    case Case::untestedLanguage:
    case Case::layoutUntestedLanguage: object.insert(QStringLiteral("language"), language.stored()); break;
    case Case::layoutChanged: {
        object.insert(QStringLiteral("change"), change.name());
        const QStringList words = change.words();
        if (!words.isEmpty()) object.insert(QStringLiteral("word"), words[0]);
        if (words.size() > 1) object.insert(QStringLiteral("replacement"), words[1]);
        break;
    }
    case Case::other: object.insert(QStringLiteral("text"), text); break;
    default: break;
    }
    return object;
}

std::optional<CleanupError> CleanupError::decoded(const QJsonObject& object) {
    const auto stored = stringField(object, "code");
    if (!stored) return std::nullopt;
    const QString& name = *stored;
    if (name == u"modelUnavailable") {
        const auto reason = stringField(object, "reason");
        if (!reason) return std::nullopt;
        const auto value = modelUnavailableFromRaw(*reason);
        if (!value) return std::nullopt;
        return modelUnavailable(*value);
    }
    if (name == u"untestedLanguage" || name == u"layoutUntestedLanguage") {
        const auto language = Language::decoded(object.value(QStringLiteral("language")));
        if (!language) return std::nullopt;
        return name == u"untestedLanguage" ? untestedLanguage(*language) : layoutUntestedLanguage(*language);
    }
    if (name == u"layoutChanged") {
        const auto change = stringField(object, "change");
        if (!change) return std::nullopt;
        const auto layout =
            LayoutChange::fromStored(*change, stringField(object, "word"), stringField(object, "replacement"));
        if (!layout) return std::nullopt;
        return layoutChanged(*layout);
    }
    if (name == u"other") {
        const auto text = stringField(object, "text");
        if (!text) return std::nullopt;
        return other(*text);
    }
    for (const auto& [plainName, error] : plain())
        if (plainName == name) return error;
    return std::nullopt;
}

QList<CleanupError> CleanupError::sentenceCandidates(const QString& stored) {
    QList<CleanupError> candidates;
    for (const auto& entry : plain()) candidates << entry.second;
    for (const auto reason : allModelUnavailableReasons()) candidates << modelUnavailable(reason);
    for (const auto kind : {LayoutChange::Kind::empty, LayoutChange::Kind::noteWithoutList,
                            LayoutChange::Kind::noteBreakAwayFromList, LayoutChange::Kind::emailBreakInsideParagraph})
        candidates << layoutChanged(LayoutChange::of(kind));

    static const UnicodeText::Regex languagePattern(QStringLiteral("this (.+) dictation"));
    if (const auto match = languagePattern.firstMatch(stored)) {
        const Language language = Language::fromStored(match->captured(stored, 1));
        candidates << untestedLanguage(language) << layoutUntestedLanguage(language);
    }

    static const UnicodeText::Regex quotedPattern(QStringLiteral("\u201C(.*?)\u201D"));
    QStringList quotes;
    for (const auto& match : quotedPattern.allMatches(stored)) quotes << match.captured(stored, 1);
    if (quotes.size() == 1) {
        candidates << layoutChanged(LayoutChange::punctuationChanged(quotes[0]))
                   << layoutChanged(LayoutChange::wordsLeftOut(quotes[0]))
                   << layoutChanged(LayoutChange::wordsAdded(quotes[0]));
    } else if (quotes.size() == 2) {
        candidates << layoutChanged(LayoutChange::wordChanged(quotes[0], quotes[1]));
    }
    return candidates;
}

std::optional<CleanupError> CleanupError::fromStored(const QString& stored) {
    if (stored.startsWith(u'{')) {
        const auto object = StoredJSON::object(stored);
        if (!object) return std::nullopt;
        return decoded(*object);
    }
    for (const auto& candidate : sentenceCandidates(stored)) {
        if (candidate.errorDescription() == stored) return candidate;
        if (const auto legacy = candidate.legacySentence(); legacy && *legacy == stored) return candidate;
    }
    return std::nullopt;
}

size_t qHash(const LayoutChange& change, size_t seed) {
    return qHashMulti(seed, int(change.kind), change.word, change.replacement);
}

size_t qHash(const CleanupError& error, size_t seed) {
    return qHashMulti(seed, int(error.kind), int(error.reason), error.language, qHash(error.change), error.text);
}

}  // namespace quillora
