#include "context/contexts/context.h"

#include "foundation/defaults.h"
#include "foundation/uuid_text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <utility>

namespace quillora {

namespace {

constexpr std::array ruleKinds{Rule::Kind::app,          Rule::Kind::website,    Rule::Kind::folder,
                               Rule::Kind::shownProject, Rule::Kind::repository, Rule::Kind::chat,
                               Rule::Kind::name};

std::expected<QString, QString> requiredString(const QJsonObject& object, QStringView key) {
    const auto value = object.value(key);
    if (value.isUndefined()) return std::unexpected(QStringLiteral("No value for key \"%1\"").arg(key));
    if (!value.isString()) return std::unexpected(QStringLiteral("Expected a string for key \"%1\"").arg(key));
    return value.toString();
}

// A strict id: the canonical hyphenated form in either letter case, nothing else.
std::optional<QUuid> uuidFrom(const QString& text) {
    if (text.size() != 36) return std::nullopt;
    const auto id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

}  // namespace

QString rawValue(Rule::Kind kind) {
    switch (kind) {
    case Rule::Kind::app: return QStringLiteral("app");
    case Rule::Kind::website: return QStringLiteral("website");
    case Rule::Kind::folder: return QStringLiteral("folder");
    case Rule::Kind::shownProject: return QStringLiteral("shownProject");
    case Rule::Kind::repository: return QStringLiteral("repository");
    case Rule::Kind::chat: return QStringLiteral("chat");
    case Rule::Kind::name: return QStringLiteral("name");
    }
    return {};
}

std::expected<Rule, QString> Rule::decode(const QJsonValue& json) {
    if (!json.isObject()) return std::unexpected(QStringLiteral("Expected a dictionary"));
    const auto object = json.toObject();
    std::optional<Kind> found;
    int count = 0;
    for (const auto kind : ruleKinds)
        if (object.contains(rawValue(kind))) {
            found = kind;
            ++count;
        }
    if (count != 1) return std::unexpected(QStringLiteral("Expected one rule"));
    const auto payload = object.value(rawValue(*found));
    if (!payload.isObject()) return std::unexpected(QStringLiteral("Expected a dictionary for the rule's values"));
    const auto values = payload.toObject();

    Rule rule;
    rule.kind = *found;
    switch (*found) {
    case Kind::app: {
        auto bundleID = requiredString(values, u"_0");
        if (!bundleID) return std::unexpected(bundleID.error());
        const auto decides = values.value(u"decides");
        if (!decides.isBool()) return std::unexpected(QStringLiteral("Expected a Boolean for key \"decides\""));
        return app(std::move(*bundleID), decides.toBool());
    }
    case Kind::website:
    case Kind::folder:
    case Kind::shownProject: {
        auto value = requiredString(values, u"_0");
        if (!value) return std::unexpected(value.error());
        rule.value = std::move(*value);
        return rule;
    }
    case Kind::repository: {
        auto host = requiredString(values, u"host");
        if (!host) return std::unexpected(host.error());
        auto path = requiredString(values, u"path");
        if (!path) return std::unexpected(path.error());
        return repository(std::move(*host), std::move(*path));
    }
    case Kind::chat: {
        auto bundleID = requiredString(values, u"app");
        if (!bundleID) return std::unexpected(bundleID.error());
        auto title = requiredString(values, u"title");
        if (!title) return std::unexpected(title.error());
        return chat(std::move(*bundleID), std::move(*title));
    }
    case Kind::name: return name();
    }
    return std::unexpected(QStringLiteral("Expected one rule"));
}

std::optional<Rule> Rule::decoded(const QJsonValue& json) {
    auto rule = decode(json);
    if (!rule) return std::nullopt;
    return std::move(*rule);
}

JsonValue Rule::encoded() const {
    auto values = JsonValue::object();
    switch (kind) {
    case Kind::app:
        values.insert(QStringLiteral("_0"), value);
        values.insert(QStringLiteral("decides"), decides);
        break;
    case Kind::website:
    case Kind::folder:
    case Kind::shownProject: values.insert(QStringLiteral("_0"), value); break;
    case Kind::repository:
        values.insert(QStringLiteral("host"), value);
        values.insert(QStringLiteral("path"), detail);
        break;
    case Kind::chat:
        values.insert(QStringLiteral("app"), value);
        values.insert(QStringLiteral("title"), detail);
        break;
    case Kind::name: break;
    }
    auto rule = JsonValue::object();
    rule.insert(rawValue(kind), std::move(values));
    return rule;
}

size_t qHash(const Rule& rule, size_t seed) {
    return qHashMulti(seed, int(rule.kind), rule.value, rule.detail, rule.decides);
}

QString rawValue(Context::Group group) {
    switch (group) {
    case Context::Group::writing: return QStringLiteral("writing");
    case Context::Group::project: return QStringLiteral("project");
    case Context::Group::chat: return QStringLiteral("chat");
    }
    return {};
}

std::optional<Context::Group> contextGroupFromRaw(const QString& raw) {
    for (const auto group : allContextGroups())
        if (rawValue(group) == raw) return group;
    return std::nullopt;
}

const QList<Context::Group>& allContextGroups() {
    static const QList<Context::Group> groups{Context::Group::writing, Context::Group::project, Context::Group::chat};
    return groups;
}

std::expected<Context, QString> Context::decode(const QJsonValue& json) {
    if (!json.isObject()) return std::unexpected(QStringLiteral("Expected a dictionary"));
    const auto object = json.toObject();
    // Keys with a default read a null as absent.
    const auto present = [&](QStringView key) {
        const auto value = object.value(key);
        return value.isUndefined() || value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
    };

    Context context;
    const auto idText = requiredString(object, u"id");
    if (!idText) return std::unexpected(idText.error());
    const auto id = uuidFrom(*idText);
    if (!id) return std::unexpected(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    context.id = *id;

    const auto groupText = requiredString(object, u"group");
    if (!groupText) return std::unexpected(groupText.error());
    const auto group = contextGroupFromRaw(*groupText);
    if (!group)
        return std::unexpected(QStringLiteral("Cannot initialize Group from invalid String value %1").arg(*groupText));
    context.group = *group;

    auto name = requiredString(object, u"name");
    if (!name) return std::unexpected(name.error());
    context.name = std::move(*name);

    if (const auto description = present(u"description"); !description.isUndefined()) {
        if (!description.isString())
            return std::unexpected(QStringLiteral("Expected a string for key \"description\""));
        context.description = description.toString();
    }
    if (const auto rules = present(u"rules"); !rules.isUndefined()) {
        if (!rules.isArray()) return std::unexpected(QStringLiteral("Expected an array for key \"rules\""));
        for (const auto& element : rules.toArray())
            if (auto rule = Rule::decoded(element)) context.rules.append(std::move(*rule));
    }
    if (const auto effects = present(u"effects"); !effects.isUndefined()) {
        auto decoded = Effects::decode(effects);
        if (!decoded) return std::unexpected(decoded.error());
        context.effects = std::move(*decoded);
    }
    if (const auto defaultID = present(u"defaultID"); !defaultID.isUndefined()) {
        if (!defaultID.isString()) return std::unexpected(QStringLiteral("Expected a string for key \"defaultID\""));
        context.defaultID = defaultID.toString();
    }
    if (const auto isNew = present(u"isNew"); !isNew.isUndefined()) {
        if (!isNew.isBool()) return std::unexpected(QStringLiteral("Expected a Boolean for key \"isNew\""));
        context.isNew = isNew.toBool();
    }
    if (const auto learned = present(u"learnedLanguage"); !learned.isUndefined()) {
        auto language = Language::decoded(learned);
        if (!language) return std::unexpected(QStringLiteral("Expected a string for key \"learnedLanguage\""));
        context.learnedLanguage = std::move(*language);
    }
    return context;
}

std::optional<Context> Context::decoded(const QJsonValue& json) {
    auto context = decode(json);
    if (!context) return std::nullopt;
    return std::move(*context);
}

JsonValue Context::encoded() const {
    auto object = JsonValue::object();
    object.insert(QStringLiteral("id"), uuidText(id));
    object.insert(QStringLiteral("group"), rawValue(group));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("description"), description);
    auto ruleArray = JsonValue::array();
    for (const auto& rule : rules) ruleArray.append(rule.encoded());
    object.insert(QStringLiteral("rules"), std::move(ruleArray));
    object.insert(QStringLiteral("effects"), effects.encoded());
    if (defaultID) object.insert(QStringLiteral("defaultID"), *defaultID);
    object.insert(QStringLiteral("isNew"), isNew);
    if (learnedLanguage) object.insert(QStringLiteral("learnedLanguage"), learnedLanguage->stored());
    return object;
}

size_t qHash(const Context& context, size_t seed) {
    QtPrivate::QHashCombine hash;
    seed = hash(seed, context.id);
    seed = hash(seed, int(context.group));
    seed = hash(seed, context.name);
    seed = hash(seed, context.description);
    seed = hash(seed, context.rules);
    seed = hash(seed, context.effects);
    seed = hash(seed, context.defaultID.has_value());
    if (context.defaultID) seed = hash(seed, *context.defaultID);
    seed = hash(seed, context.isNew);
    seed = hash(seed, context.learnedLanguage.has_value());
    if (context.learnedLanguage) seed = hash(seed, *context.learnedLanguage);
    return seed;
}

ContextChoice ContextChoice::fromStored(const std::optional<QString>& stored) {
    if (!stored) return automatic();
    if (*stored == QStringLiteral("everywhere")) return nothing();
    if (const auto id = uuidFrom(*stored)) return context(*id);
    return automatic();
}

QString ContextChoice::stored() const {
    switch (m_kind) {
    case Kind::context: return uuidText(m_id);
    case Kind::automatic: return QStringLiteral("");
    case Kind::nothing: return QStringLiteral("everywhere");
    }
    return {};
}

size_t qHash(const ContextChoice& choice, size_t seed) {
    return qHashMulti(seed, int(choice.kind()), choice.contextID().value_or(QUuid()));
}

ContextChoices ContextChoices::load(const Defaults& defaults) {
    return {ContextChoice::fromStored(defaults.stored(Settings::Contexts::writingChoice)),
            ContextChoice::fromStored(defaults.stored(Settings::Contexts::projectChoice))};
}

size_t qHash(const TermPlacement& placement, size_t seed) {
    return qHashMulti(seed, int(placement.kind()), placement.contextID().value_or(QUuid()));
}

QString Context::symbol() const {
    // Exact ids of the built-in library only; one a later library adds falls back to its group.
    static const std::array<std::pair<const char*, const char*>, 12> builtIns{{
        {"generic", "text.cursor"},
        {"email", "envelope"},
        {"chat", "bubble.left.and.bubble.right"},
        {"note", "note.text"},
        {"agent_prompt", "sparkles"},
        {"code_review", "text.bubble"},
        {"commit_message", "arrow.triangle.branch"},
        {"document", "doc.text"},
        {"search", "magnifyingglass"},
        {"task", "checklist"},
        {"social_post", "megaphone"},
        {"terminal", "apple.terminal"},
    }};
    if (defaultID) {
        for (const auto& [id, symbol] : builtIns)
            if (*defaultID == QLatin1String(id)) return QString::fromLatin1(symbol);
    }
    switch (group) {
    case Group::writing: return QStringLiteral("pencil.line");
    case Group::project: return QStringLiteral("rectangle.stack");
    case Group::chat: return QStringLiteral("bubble.left");
    }
    return QStringLiteral("pencil.line");
}

}  // namespace quillora
