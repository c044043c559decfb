#pragma once

#include "context/contexts/context_source.h"
#include "context/contexts/field_text.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillora {

// The hints of the text around the caret in the focused field.
class FocusedField final : public ContextSource {
public:
    // Safe to call from any task; the reader does its Accessibility work elsewhere.
    using ReadFunction = std::function<QCoro::Task<std::optional<FieldText>>()>;

    explicit FocusedField(ReadFunction read) : read(std::move(read)) {}
    QCoro::Task<QList<Hint>> hints(std::stop_token stop) override;

    ReadFunction read;
};

}  // namespace quillora
