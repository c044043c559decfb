#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillora {

// Why a rule chose a context.
class Evidence {
public:
    enum class Kind { app, website, folder, shownByApp, repository, webAddress, title, chat };

    // The bundle identifier an app rule matched.
    [[nodiscard]] static Evidence app(QString bundleID) { return Evidence(Kind::app, std::move(bundleID)); }
    // The website rule's value.
    [[nodiscard]] static Evidence website(QString value) { return Evidence(Kind::website, std::move(value)); }
    // The matching folder as a standardised absolute path.
    [[nodiscard]] static Evidence folder(QString path) { return Evidence(Kind::folder, std::move(path)); }
    // The project name as the application shows it.
    [[nodiscard]] static Evidence shownByApp(QString name) { return Evidence(Kind::shownByApp, std::move(name)); }
    // The repository rule's path as stored.
    [[nodiscard]] static Evidence repository(QString path) { return Evidence(Kind::repository, std::move(path)); }
    [[nodiscard]] static Evidence webAddress() { return Evidence(Kind::webAddress); }
    [[nodiscard]] static Evidence title() { return Evidence(Kind::title); }
    [[nodiscard]] static Evidence chat() { return Evidence(Kind::chat); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payload; empty for the cases without one.
    [[nodiscard]] const QString& value() const { return m_value; }

    friend bool operator==(const Evidence&, const Evidence&) = default;

private:
    explicit Evidence(Kind kind, QString value = {}) : m_kind(kind), m_value(std::move(value)) {}

    Kind m_kind;
    QString m_value;
};

inline size_t qHash(const Evidence& evidence, size_t seed = 0) {
    return qHashMulti(seed, int(evidence.kind()), evidence.value());
}

// One chosen context with how it came about.
struct Pick {
    class Source {
    public:
        enum class Kind { chosen, rule, suggested, model, fallback };

        [[nodiscard]] static Source chosen() { return Source(Kind::chosen); }
        [[nodiscard]] static Source rule(Evidence evidence) { return Source(Kind::rule, std::move(evidence)); }
        [[nodiscard]] static Source suggested(Evidence evidence) {
            return Source(Kind::suggested, std::move(evidence));
        }
        // The reason the classifier gave; "" when it gave none.
        [[nodiscard]] static Source model(QString reason) {
            Source source(Kind::model);
            source.m_reason = std::move(reason);
            return source;
        }
        [[nodiscard]] static Source fallback() { return Source(Kind::fallback); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        // For rule and suggested picks.
        [[nodiscard]] const std::optional<Evidence>& evidence() const { return m_evidence; }
        // For model picks.
        [[nodiscard]] const QString& reason() const { return m_reason; }

        friend bool operator==(const Source&, const Source&) = default;

    private:
        explicit Source(Kind kind, std::optional<Evidence> evidence = std::nullopt)
            : m_kind(kind), m_evidence(std::move(evidence)) {}

        Kind m_kind;
        std::optional<Evidence> m_evidence;
        QString m_reason;
    };

    QUuid contextID;
    Source source = Source::fallback();
    // 1.0 except for the classifier's picks, which carry its probability.
    double confidence = 1.0;

    Pick(QUuid contextID, Source source, double confidence = 1.0)
        : contextID(contextID), source(std::move(source)), confidence(confidence) {}

    friend bool operator==(const Pick&, const Pick&) = default;
};

inline size_t qHash(const Pick::Source& source, size_t seed = 0) {
    return qHashMulti(seed, int(source.kind()), source.evidence() ? qHash(*source.evidence()) : 0, source.reason());
}

inline size_t qHash(const Pick& pick, size_t seed = 0) {
    return qHashMulti(seed, pick.contextID, pick.source, pick.confidence);
}

// The contexts of one dictation: always a writing style, at most one project and one chat.
struct Selection {
    Pick writing;
    std::optional<Pick> project;
    std::optional<Pick> chat;

    Selection(Pick writing, std::optional<Pick> project = std::nullopt, std::optional<Pick> chat = std::nullopt)
        : writing(std::move(writing)), project(std::move(project)), chat(std::move(chat)) {}

    // Writing, project, chat, without the absent ones.
    [[nodiscard]] QList<Pick> picks() const {
        QList<Pick> all{writing};
        if (project) all.append(*project);
        if (chat) all.append(*chat);
        return all;
    }
    // Nothing decided the writing style yet, so the classifier may still pick it.
    [[nodiscard]] bool writingIsOpen() const {
        const auto kind = writing.source.kind();
        return kind == Pick::Source::Kind::suggested || kind == Pick::Source::Kind::fallback;
    }

    friend bool operator==(const Selection&, const Selection&) = default;
};

}  // namespace quillora
