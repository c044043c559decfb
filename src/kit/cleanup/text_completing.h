#pragma once

#include "kit/cleanup/cleanup_error.h"
#include "kit/cleanup/exchange.h"
#include "kit/models/model_error.h"
#include "kit/models/model_pins.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <expected>
#include <memory>
#include <stop_token>
#include <variant>

namespace quillora {

// One generated token and the probability the model gave it when it was chosen (0 to 1).
struct CompletedToken {
    QString text;
    double probability = 0;

    friend bool operator==(const CompletedToken&, const CompletedToken&) = default;
};

// Any other failure of a completion, with the sentence the user reads.
struct CompletionFault {
    QString description;
    friend bool operator==(const CompletionFault&, const CompletionFault&) = default;
};

// Why a completion failed. The cleanup failures keep their type (the pipeline stores them),
// cancellation stays apart from the rest.
using CompletionFailure = std::variant<CleanupError, Cancellation, CompletionFault>;

[[nodiscard]] QString errorDescription(const CompletionFailure& failure);
[[nodiscard]] bool isCancellation(const CompletionFailure& failure);
// The failure as a cleanup step records it: a cleanup failure unchanged, anything else as `other`
// with its sentence.
[[nodiscard]] CleanupError cleanupError(const CompletionFailure& failure);

template <typename T>
using Completion = std::expected<T, CompletionFailure>;

// How cleanup, layout and the writing-style classifier reach the local language model. Started and
// awaited on the main thread. A triggered stop token ends the call with `Cancellation`.
class TextCompleting {
public:
    virtual ~TextCompleting() = default;

    // Runs the instructions and examples through the model ahead of time, so that a later
    // completion with the same ones only pays for its input.
    virtual QCoro::Task<Completion<void>> prepare(QString instructions, QList<Exchange> examples,
                                                  std::stop_token stop = {}) = 0;
    // Also runs the prompt with a draft of the input (the transcript so far) ahead of time: a later
    // completion whose input begins alike pays only for the part after the first difference. Without
    // that, the same as `prepare`.
    virtual QCoro::Task<Completion<void>> prepareInput(QString instructions, QList<Exchange> examples, QString input,
                                                       std::stop_token stop = {});
    // The model's greedy reply, possibly empty.
    virtual QCoro::Task<Completion<QString>> complete(QString instructions, QList<Exchange> examples, QString input,
                                                      int maxTokens, std::stop_token stop = {}) = 0;
    // The reply token by token with the probability of each. Without per-token probabilities this
    // is the whole reply as one token of probability 1.
    virtual QCoro::Task<Completion<QList<CompletedToken>>> completeTokens(QString instructions,
                                                                          QList<Exchange> examples, QString input,
                                                                          int maxTokens, std::stop_token stop = {});
    // Keeps the model loaded until the pin is released.
    [[nodiscard]] virtual std::shared_ptr<ModelPin> pin() = 0;
};

}  // namespace quillora
