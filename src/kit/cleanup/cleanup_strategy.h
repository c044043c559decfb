#pragma once

#include "foundation/settings_catalogue.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/text_completing.h"
#include "kit/cleanup/transcript_cleaner.h"
#include "kit/dictation/language.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quillora {

class Defaults;
class Grants;

// The cleanup strategy that applies in every application.
enum class CleanupStrategy { off, simple, localModel };

[[nodiscard]] QString rawValue(CleanupStrategy strategy);
[[nodiscard]] std::optional<CleanupStrategy> cleanupStrategyFromRaw(const QString& raw);
[[nodiscard]] QString label(CleanupStrategy strategy);
// The settings page's sentence for the strategy with the chosen speech languages.
[[nodiscard]] QString detail(CleanupStrategy strategy, const QList<Language>& languages);
// The strategy's cleaner: none for `off`; the model cleaner tries English only.
[[nodiscard]] std::shared_ptr<TranscriptCleaner> cleaner(CleanupStrategy strategy,
                                                         std::shared_ptr<TextCompleting> model,
                                                         const QString& instructions,
                                                         const QList<CleanupSection>& sections);

namespace CleanupStrategies {

inline const QString& key = Settings::Cleanup::strategy.key;
inline const QString& legacyKey = Settings::Cleanup::legacyTranscriptStyle.key;

[[nodiscard]] const QList<CleanupStrategy>& allCases();
// The stored strategy; a missing or unknown value reads as `simple`. Never changes the store.
[[nodiscard]] CleanupStrategy stored(const Defaults& defaults);
// One-time start-up move from the legacy transcript style; runs before the grants are settled.
void migrate(Defaults& defaults);
// Which of the languages get their fillers removed, for the settings page.
[[nodiscard]] QString fillerSummary(const QList<Language>& languages);

}  // namespace CleanupStrategies

// Whether the language model stays loaded or goes after a while without dictation. Follows the
// grant to keep it loaded; it has no storage of its own.
class ModelLoading {
public:
    enum Case { keepLoaded, whenDictating };

    // The idle time after which the model unloads unless the user keeps it loaded.
    static constexpr std::chrono::seconds idleUnload{600};

    constexpr ModelLoading(Case value) : m_value(value) {}  // NOLINT: a case reads as the value
    explicit ModelLoading(const Grants& grants);

    [[nodiscard]] static std::optional<ModelLoading> fromRaw(const QString& raw);
    [[nodiscard]] static const QList<ModelLoading>& allCases();

    [[nodiscard]] Case value() const { return m_value; }
    [[nodiscard]] QString rawValue() const;
    [[nodiscard]] QString label() const;
    [[nodiscard]] QString detail() const;

    friend bool operator==(ModelLoading, ModelLoading) = default;

private:
    Case m_value;
};

}  // namespace quillora
