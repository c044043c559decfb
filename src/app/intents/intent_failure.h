#pragma once

#include <QString>

namespace quillora {

// Why a dictation asked for from outside (a link, the bus, a launcher action) did not start, or
// why there was nothing to give back.
class IntentFailure {
public:
    enum class Kind { notReady, busy, noSuchContext, noDictation };

    // `reason` is the readiness headline ("Allow the microphone").
    [[nodiscard]] static IntentFailure notReady(QString reason) {
        return IntentFailure(Kind::notReady, std::move(reason));
    }
    [[nodiscard]] static IntentFailure busy() { return IntentFailure(Kind::busy); }
    [[nodiscard]] static IntentFailure noSuchContext() { return IntentFailure(Kind::noSuchContext); }
    [[nodiscard]] static IntentFailure noDictation() { return IntentFailure(Kind::noDictation); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Empty except for `notReady`.
    [[nodiscard]] const QString& reason() const { return m_reason; }
    // The user's sentence.
    [[nodiscard]] QString errorDescription() const;

    friend bool operator==(const IntentFailure&, const IntentFailure&) = default;

private:
    explicit IntentFailure(Kind kind, QString reason = {}) : m_kind(kind), m_reason(std::move(reason)) {}

    Kind m_kind;
    QString m_reason;
};

}  // namespace quillora
