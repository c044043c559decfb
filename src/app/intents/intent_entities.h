#pragma once

#include "context/contexts/context.h"
#include "kit/dictation/language.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillora {

class HistoryEntry;

// One dictation as the intents and launchers see it.
struct DictationEntity {
    QUuid id;
    QString text;
    QDateTime date;
    std::optional<QString> app;
    // The entry language's name in the locale it was made for.
    std::optional<QString> language;
    std::optional<QString> project;

    DictationEntity() = default;
    explicit DictationEntity(const HistoryEntry& entry, const QLocale& locale = QLocale());

    // The first non-empty line, cut to 80 user-perceived characters; "No text" without one.
    [[nodiscard]] QString title() const;
    // The date in the abbreviated date style and the short time style.
    [[nodiscard]] QString subtitle(const QLocale& locale = QLocale()) const;

    friend bool operator==(const DictationEntity&, const DictationEntity&) = default;
};

// A writing style, project or chat as the intents offer it.
struct ContextEntity {
    QUuid id;
    QString name;
    // "Writing Style", "Project" or "Chat".
    QString group;

    ContextEntity() = default;
    explicit ContextEntity(const Context& context);

    [[nodiscard]] const QString& title() const { return name; }
    [[nodiscard]] const QString& subtitle() const { return group; }

    friend bool operator==(const ContextEntity&, const ContextEntity&) = default;
};

// A speech language as the intents offer it, identified by its code.
struct LanguageEntity {
    QString id;
    Language language;

    LanguageEntity() = default;
    explicit LanguageEntity(const Language& language) : id(language.code), language(language) {}

    [[nodiscard]] QString title(const QLocale& locale = QLocale()) const { return language.name(locale); }

    friend bool operator==(const LanguageEntity&, const LanguageEntity&) = default;
};

// Which text of a dictation to give back. Stored values "cleaned" and "original", in this order.
enum class TranscriptVersion { cleaned, original };

[[nodiscard]] QString rawValue(TranscriptVersion version);
[[nodiscard]] std::optional<TranscriptVersion> transcriptVersionFromRaw(const QString& raw);

[[nodiscard]] QString contextGroupText(Context::Group group);

}  // namespace quillora
