#pragma once

#include "desktop/insertion/accessibility_focus_access.h"
#include "desktop/insertion/insertion_target.h"
#include "foundation/concurrency.h"
#include "kit/cleanup/language_rules.h"

#include <QCoroTask>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace quillora {

class EditObservation;

// How the paste engine, the confirmation and the edit watcher read other applications' fields.
class InsertionFieldReading {
public:
    using Capture = std::expected<InsertionTarget, InsertionTarget::Unavailable>;

    virtual ~InsertionFieldReading() = default;
    virtual QCoro::Task<Capture> capture() = 0;
    virtual QCoro::Task<FieldCheck> check(InsertionTarget target) = 0;
    virtual QCoro::Task<QString> fitted(QString text, InsertionTarget target, LanguageRules rules) = 0;
    virtual QCoro::Task<std::optional<FieldState>> state(InsertionTarget target) = 0;
    virtual QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget target) = 0;
    virtual QCoro::Task<std::optional<QString>> text(InsertionTarget target, std::int64_t location, std::int64_t length,
                                                     std::int64_t slack) = 0;
    virtual QCoro::Task<bool> isFocused(InsertionTarget target) = 0;
    virtual QCoro::Task<bool> observe(InsertionTarget target, std::shared_ptr<EditObservation> observation) = 0;
};

// The one reader of other applications' text fields: an actor, so its reads run one at a time on
// its own thread and a slow application never blocks the main thread.
class InsertionFields : public InsertionFieldReading {
public:
    static constexpr float captureTimeout = 0.3f;
    static constexpr float quickTimeout = 0.1f;
    static constexpr std::int64_t fittingBefore = 16;
    static constexpr std::int64_t anchorLength = 40;
    static constexpr std::int64_t wholeValueLimit = 20000;

    explicit InsertionFields(std::shared_ptr<AccessibilityFocusAccess> access = nullptr);

    // A field whose text is never read around the paste: one of a password manager or a terminal,
    // known by its application or, for a terminal the identity table doesn't know, by its role.
    [[nodiscard]] static bool isPrivate(const InsertionTarget& target);

    QCoro::Task<Capture> capture() override;
    QCoro::Task<FieldCheck> check(InsertionTarget target) override;
    QCoro::Task<QString> fitted(QString text, InsertionTarget target, LanguageRules rules) override;
    QCoro::Task<std::optional<FieldState>> state(InsertionTarget target) override;
    QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget target) override;
    QCoro::Task<std::optional<QString>> text(InsertionTarget target, std::int64_t location, std::int64_t length,
                                             std::int64_t slack) override;
    QCoro::Task<bool> isFocused(InsertionTarget target) override;
    QCoro::Task<bool> observe(InsertionTarget target, std::shared_ptr<EditObservation> observation) override;

    // The same operations run on the calling thread, for the actor's jobs and benchmarks.
    [[nodiscard]] Capture captureNow();
    [[nodiscard]] FieldCheck checkNow(const InsertionTarget& target);
    [[nodiscard]] QString fittedNow(const QString& text, const InsertionTarget& target, const LanguageRules& rules);
    [[nodiscard]] std::optional<FieldState> stateNow(const InsertionTarget& target);
    [[nodiscard]] std::optional<EditWatcherAnchors> anchorsNow(const InsertionTarget& target);
    [[nodiscard]] std::optional<QString> textNow(const InsertionTarget& target, std::int64_t location,
                                                 std::int64_t length, std::int64_t slack);
    [[nodiscard]] bool isFocusedNow(const InsertionTarget& target);

    [[nodiscard]] AccessibilityFocusAccess& access() { return *m_access; }

private:
    [[nodiscard]] std::optional<std::int64_t> length(const AXElement& element);
    [[nodiscard]] std::optional<TextRange> selection(const AXElement& element);

    std::shared_ptr<AccessibilityFocusAccess> m_access;
    std::shared_ptr<SerialExecutor> m_executor;
};

}  // namespace quillora
