/*
 * Awaits the injected reader and turns its field into hints, an empty list when it yields none.
 */
#include "context/contexts/focused_field.h"

namespace quillora {

QCoro::Task<QList<Hint>> FocusedField::hints(std::stop_token) {
    auto reading = read();
    const std::optional<FieldText> field = co_await reading;
    co_return field ? field->hints() : QList<Hint>{};
}

}  // namespace quillora
