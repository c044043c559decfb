#pragma once

#include "foundation/json_writer.h"
#include "foundation/settings_catalogue.h"
#include "kit/cleanup/effects.h"
#include "kit/dictation/language.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

namespace quillora {

class Defaults;

// Where a context applies. Stored as {"<case>": {values}}; the unlabelled first value is "_0".
struct Rule {
    enum class Kind { app, website, folder, shownProject, repository, chat, name };

    Kind kind = Kind::name;
    // app: the bundle identifier; website: the host; folder: the path (may begin with "~");
    // shownProject: the name; repository: the host; chat: the bundle identifier.
    QString value;
    // repository: the path; chat: the window title. Empty for the other cases.
    QString detail;
    // app only: a deciding rule settles the writing style, a suggesting one only proposes it.
    bool decides = false;

    [[nodiscard]] static Rule app(QString bundleID, bool decides) {
        return {Kind::app, std::move(bundleID), {}, decides};
    }
    [[nodiscard]] static Rule website(QString host) { return {Kind::website, std::move(host), {}, false}; }
    [[nodiscard]] static Rule folder(QString path) { return {Kind::folder, std::move(path), {}, false}; }
    [[nodiscard]] static Rule shownProject(QString name) { return {Kind::shownProject, std::move(name), {}, false}; }
    [[nodiscard]] static Rule repository(QString host, QString path) {
        return {Kind::repository, std::move(host), std::move(path), false};
    }
    [[nodiscard]] static Rule chat(QString app, QString title) {
        return {Kind::chat, std::move(app), std::move(title), false};
    }
    [[nodiscard]] static Rule name() { return {Kind::name, {}, {}, false}; }

    // Readable names of the payload.
    [[nodiscard]] const QString& bundleID() const { return value; }  // app, chat
    [[nodiscard]] const QString& host() const { return value; }      // website, repository
    [[nodiscard]] const QString& path() const {
        return kind == Kind::repository ? detail : value;
    }                                                              // folder, repository
    [[nodiscard]] const QString& title() const { return detail; }  // chat

    // Exactly one case key must be present ("Expected one rule" otherwise); other keys are ignored.
    [[nodiscard]] static std::expected<Rule, QString> decode(const QJsonValue& json);
    [[nodiscard]] static std::optional<Rule> decoded(const QJsonValue& json);
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const Rule&, const Rule&) = default;
};

[[nodiscard]] QString rawValue(Rule::Kind kind);
size_t qHash(const Rule& rule, size_t seed = 0);

struct Applicability;
struct AppliedContext;
struct Project;

// A writing style, project or chat: where it applies and what it changes about a dictation.
struct Context {
    enum class Group { writing, project, chat };

    QUuid id{};
    Group group = Group::writing;
    QString name{};
    QString description{};
    QList<Rule> rules{};
    Effects effects{};
    // The built-in key when the context is, or derives from, a built-in writing style.
    std::optional<QString> defaultID{};
    // Made by the system on its own rather than by the user.
    bool isNew = false;
    std::optional<Language> learnedLanguage{};

    // "id", "group" and "name" are required; every other key has a default, null counting as
    // absent. An unreadable rule is dropped; a "rules" value that is not an array, or "effects"
    // that is not an object, makes the whole context unreadable.
    [[nodiscard]] static std::expected<Context, QString> decode(const QJsonValue& json);
    [[nodiscard]] static std::optional<Context> decoded(const QJsonValue& json);
    // "defaultID" and "learnedLanguage" only when set; everything else always.
    [[nodiscard]] JsonValue encoded() const;

    // Where the context applies, summed up for the pages; computed on every call.
    [[nodiscard]] Applicability applicability() const;
    // What the context brings to a dictation; `chosen` when the user picked it rather than the rules.
    [[nodiscard]] AppliedContext applied(bool chosen) const;
    // A project from before projects were contexts: its folders and name become rules.
    [[nodiscard]] static Context fromProject(const Project& project);
    // The icon name wherever the context is shown: one per built-in writing style, else one per
    // group; the name and settings never change it.
    [[nodiscard]] QString symbol() const;

    friend bool operator==(const Context&, const Context&) = default;
};

[[nodiscard]] QString rawValue(Context::Group group);
[[nodiscard]] std::optional<Context::Group> contextGroupFromRaw(const QString& raw);
// writing, project, chat: the order wherever all groups are offered.
[[nodiscard]] const QList<Context::Group>& allContextGroups();
size_t qHash(const Context& context, size_t seed = 0);

// The user's explicit choice for one group: a context, the rules ("automatic"), or none at all.
class ContextChoice {
public:
    enum class Kind { context, automatic, nothing };

    ContextChoice() = default;
    [[nodiscard]] static ContextChoice context(const QUuid& id) { return ContextChoice(Kind::context, id); }
    [[nodiscard]] static ContextChoice automatic() { return ContextChoice(Kind::automatic); }
    [[nodiscard]] static ContextChoice nothing() { return ContextChoice(Kind::nothing); }

    // "everywhere" is nothing, a UUID in either letter case a context; anything else is automatic.
    [[nodiscard]] static ContextChoice fromStored(const std::optional<QString>& stored);
    // A context as its upper-case id, automatic as "", nothing as "everywhere".
    [[nodiscard]] QString stored() const;

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The chosen context; none unless the kind is `context`.
    [[nodiscard]] std::optional<QUuid> contextID() const {
        return m_kind == Kind::context ? std::optional(m_id) : std::nullopt;
    }
    [[nodiscard]] bool isContext(const QUuid& id) const { return m_kind == Kind::context && m_id == id; }

    friend bool operator==(const ContextChoice&, const ContextChoice&) = default;

private:
    explicit ContextChoice(Kind kind, QUuid id = {}) : m_kind(kind), m_id(id) {}

    Kind m_kind = Kind::automatic;
    QUuid m_id;
};

size_t qHash(const ContextChoice& choice, size_t seed = 0);

// The writing and project choices of the menu bar. Chats have no stored choice.
struct ContextChoices {
    ContextChoice writing;
    ContextChoice project;

    static const QString& writingKey;
    static const QString& projectKey;

    // Each choice from the text under its key; a missing key or a value that is no text is automatic.
    [[nodiscard]] static ContextChoices load(const Defaults& defaults);

    friend bool operator==(const ContextChoices&, const ContextChoices&) = default;
};

inline const QString& ContextChoices::writingKey = Settings::Contexts::writingChoice.key;
inline const QString& ContextChoices::projectKey = Settings::Contexts::projectChoice.key;

// Where the term learner put a learned term.
class TermPlacement {
public:
    enum class Kind { context, everywhere, known };

    [[nodiscard]] static TermPlacement context(const QUuid& id) { return TermPlacement(Kind::context, id); }
    [[nodiscard]] static TermPlacement everywhere() { return TermPlacement(Kind::everywhere); }
    [[nodiscard]] static TermPlacement known() { return TermPlacement(Kind::known); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] std::optional<QUuid> contextID() const {
        return m_kind == Kind::context ? std::optional(m_id) : std::nullopt;
    }

    friend bool operator==(const TermPlacement&, const TermPlacement&) = default;

private:
    explicit TermPlacement(Kind kind, QUuid id = {}) : m_kind(kind), m_id(id) {}

    Kind m_kind;
    QUuid m_id;
};

size_t qHash(const TermPlacement& placement, size_t seed = 0);

}  // namespace quillora
