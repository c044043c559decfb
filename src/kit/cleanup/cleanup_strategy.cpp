#include "kit/cleanup/cleanup_strategy.h"

#include "foundation/defaults.h"
#include "kit/cleanup/language_rules.h"
#include "kit/dictation/grants.h"
#include "kit/models/model_spec.h"

#include <QLocale>

#include <array>
#include <utility>

namespace quillora {

namespace {

constexpr std::array<std::pair<CleanupStrategy, const char*>, 3> rawStrategies{{
    {CleanupStrategy::off, "off"},
    {CleanupStrategy::simple, "simple"},
    {CleanupStrategy::localModel, "localModel"},
}};

// "A", "A and B", "A, B and C".
QString listed(const QStringList& names) {
    if (names.size() < 2) return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
}

QStringList names(const QList<Language>& languages) {
    QStringList result;
    for (const auto& language : languages) result << language.name(QLocale());
    return result;
}

}  // namespace

QString label(CleanupStrategy strategy) {
    switch (strategy) {
    case CleanupStrategy::off: return QStringLiteral("Off");
    case CleanupStrategy::simple: return QStringLiteral("Simple");
    case CleanupStrategy::localModel: return QStringLiteral("Local model");
    }
    return {};
}

QString detail(CleanupStrategy strategy, const QList<Language>& languages) {
    switch (strategy) {
    case CleanupStrategy::off:
        return QStringLiteral(
            "Pastes the text as recognized. With text near the cursor on, spacing and capitals still fit the "
            "words beside it.");
    case CleanupStrategy::simple:
        return CleanupStrategies::fillerSummary(languages) + QStringLiteral(". Dictations keeps the original.");
    case CleanupStrategy::localModel: {
        QString text = QStringLiteral(
            "A language model on this computer also removes stutters and false starts and applies spoken "
            "corrections, following your instructions. Dictations keeps the original.");
        QList<Language> untested;
        for (const auto& language : languages)
            if (!ModelCleaner::testedLanguages().contains(language)) untested << language;
        if (!untested.isEmpty())
            text += QStringLiteral(" It is currently available in English only, so dictations in ") +
                    listed(names(untested)) + QStringLiteral(" are pasted as recognized.");
        return text;
    }
    }
    return {};
}

std::shared_ptr<TranscriptCleaner> cleaner(CleanupStrategy strategy, std::shared_ptr<TextCompleting> model,
                                           const QString& instructions, const QList<CleanupSection>& sections) {
    switch (strategy) {
    case CleanupStrategy::off: return nullptr;
    case CleanupStrategy::simple: return std::make_shared<SimpleCleaner>();
    case CleanupStrategy::localModel:
        return std::make_shared<ModelCleaner>(std::move(model), instructions, sections,
                                              ModelCleaner::testedLanguages());
    }
    return nullptr;
}

QString rawValue(CleanupStrategy strategy) {
    for (const auto& [value, raw] : rawStrategies) {
        if (value == strategy) return QString::fromLatin1(raw);
    }
    return {};
}

std::optional<CleanupStrategy> cleanupStrategyFromRaw(const QString& raw) {
    for (const auto& [value, text] : rawStrategies) {
        if (raw == QLatin1String(text)) return value;
    }
    return std::nullopt;
}

namespace CleanupStrategies {

const QList<CleanupStrategy>& allCases() {
    static const QList<CleanupStrategy> all{CleanupStrategy::off, CleanupStrategy::simple, CleanupStrategy::localModel};
    return all;
}

QString fillerSummary(const QList<Language>& languages) {
    if (languages.size() == 1 && languages.front() == Language::english)
        return QStringLiteral("Removes filler words like “um” and “uh”");
    QList<Language> removed;
    QList<Language> kept;
    for (const auto& language : languages) (LanguageRules(language).removesFillers() ? removed : kept) << language;
    if (!removed.isEmpty() && !kept.isEmpty())
        return QStringLiteral("Removes filler words in ") + listed(names(removed)) +
               QStringLiteral(", and leaves them in ") + listed(names(kept)) + QStringLiteral(" as spoken");
    if (!kept.isEmpty())
        return QStringLiteral("Leaves filler words in ") + listed(names(kept)) + QStringLiteral(" as spoken");
    return QStringLiteral("Removes filler words in ") + listed(names(removed));
}

CleanupStrategy stored(const Defaults& defaults) {
    const auto fallback = cleanupStrategyFromRaw(Settings::Cleanup::strategy.fallback);
    return cleanupStrategyFromRaw(defaults.read(Settings::Cleanup::strategy)).value_or(*fallback);
}

void migrate(Defaults& defaults) {
    namespace Stored = Settings::Cleanup;
    if (!defaults.contains(Stored::legacyTranscriptStyle)) return;
    if (!defaults.contains(Stored::strategy)) {
        const bool verbatim = defaults.stored(Stored::legacyTranscriptStyle) == QStringLiteral("verbatim");
        defaults.write(Stored::strategy, rawValue(verbatim ? CleanupStrategy::off : CleanupStrategy::simple));
    }
    defaults.remove(Stored::legacyTranscriptStyle);
}

}  // namespace CleanupStrategies

ModelLoading::ModelLoading(const Grants& grants)
    : m_value(grants.value(Grant::keepLanguageModelLoaded) ? keepLoaded : whenDictating) {}

std::optional<ModelLoading> ModelLoading::fromRaw(const QString& raw) {
    if (raw == u"keepLoaded") return ModelLoading(keepLoaded);
    if (raw == u"whenDictating") return ModelLoading(whenDictating);
    return std::nullopt;
}

const QList<ModelLoading>& ModelLoading::allCases() {
    static const QList<ModelLoading> all{keepLoaded, whenDictating};
    return all;
}

QString ModelLoading::rawValue() const {
    return m_value == keepLoaded ? QStringLiteral("keepLoaded") : QStringLiteral("whenDictating");
}

QString ModelLoading::label() const {
    return m_value == keepLoaded ? QStringLiteral("Keep loaded") : QStringLiteral("Load when dictating");
}

QString ModelLoading::detail() const {
    if (m_value == keepLoaded)
        return QStringLiteral("Cleanup starts at once. Quillora holds about ") + ModelSpec::language().size() +
               QStringLiteral(" more memory for as long as Local model is on.");
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(idleUnload).count();
    const QString duration =
        QString::number(minutes) + (minutes == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    return QStringLiteral("Frees that memory after ") + duration +
           QStringLiteral(
               " without a dictation. The next dictation loads the model while you speak, which can add a "
               "moment before pasting.");
}

}  // namespace quillora
