#pragma once

#include "kit/cleanup/composer.h"
#include "kit/cleanup/hint.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

namespace quillora {

// One producer of recogniser hints. Never fails; `stop` is set when the gathering is cancelled, and
// a source may end early on it (it still answers, with what it has).
class ContextSource {
public:
    virtual ~ContextSource() = default;
    [[nodiscard]] virtual QCoro::Task<QList<Hint>> hints(std::stop_token stop) = 0;
};

// One transformation of the joined hints. Synchronous; never fails.
class ContextStep {
public:
    virtual ~ContextStep() = default;
    [[nodiscard]] virtual QList<Hint> apply(const QList<Hint>& hints) const = 0;
};

// The dictation's settings, possibly still being resolved; every caller waits for the same answer.
using SettingsFunction = std::function<QCoro::Task<DictationSettings>()>;

// One term hint per text, in order, texts unchanged.
class Glossary final : public ContextSource {
public:
    explicit Glossary(QStringList terms) : terms(std::move(terms)) {}
    QCoro::Task<QList<Hint>> hints(std::stop_token stop) override;
    [[nodiscard]] static QList<Hint> hintsOf(const QStringList& terms);

    QStringList terms;
};

// The term hints of the dictation's composed vocabulary.
class SettingsVocabulary final : public ContextSource {
public:
    explicit SettingsVocabulary(SettingsFunction settings) : settings(std::move(settings)) {}
    QCoro::Task<QList<Hint>> hints(std::stop_token stop) override;

    SettingsFunction settings;
};

// Another source's hints, asked for only when the settings allow reading nearby text.
class IfAllowed final : public ContextSource {
public:
    IfAllowed(std::shared_ptr<ContextSource> source, SettingsFunction settings)
        : source(std::move(source)), settings(std::move(settings)) {}
    QCoro::Task<QList<Hint>> hints(std::stop_token stop) override;

    std::shared_ptr<ContextSource> source;
    SettingsFunction settings;
};

// Drops every hint whose lower-cased text an earlier hint of any kind already has.
class Deduplicate final : public ContextStep {
public:
    [[nodiscard]] QList<Hint> apply(const QList<Hint>& hints) const override;
};

// Keeps hints from the front while their total length in user-perceived characters fits.
class Budget final : public ContextStep {
public:
    explicit Budget(qsizetype characters) : characters(characters) {}
    [[nodiscard]] QList<Hint> apply(const QList<Hint>& hints) const override;

    qsizetype characters;
};

}  // namespace quillora
