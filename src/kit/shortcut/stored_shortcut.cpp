#include "kit/shortcut/stored_shortcut.h"

#include "foundation/defaults.h"
#include "foundation/json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace quillora::StoredShortcut {

QByteArray encode(const ShortcutBinding& binding) {
    auto record = JsonValue::object();
    if (binding.keyCode) record.insert(QStringLiteral("keyCode"), unsigned(*binding.keyCode));
    record.insert(QStringLiteral("modifiers"), static_cast<unsigned long long>(binding.modifiers.rawValue));
    return writeJson(record);
}

namespace {

// A JSON number that is a whole number within [0, limit].
std::optional<std::uint64_t> wholeNumber(const QJsonValue& value, double limit) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > limit || std::floor(number) != number) return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

}  // namespace

std::optional<ShortcutBinding> decode(const QByteArray& data) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const auto object = document.object();
    const auto modifiers = wholeNumber(object.value(QStringLiteral("modifiers")), 18446744073709551615.0);
    if (!modifiers) return std::nullopt;
    std::optional<std::uint16_t> keyCode;
    const auto code = object.value(QStringLiteral("keyCode"));
    if (!code.isUndefined() && !code.isNull()) {
        const auto number = wholeNumber(code, 65535);
        if (!number) return std::nullopt;
        keyCode = std::uint16_t(*number);
    }
    return ShortcutBinding::unmasked(keyCode, ShortcutModifiers(*modifiers));
}

Loaded load(Defaults& defaults, const Legacy& legacy) {
    if (const auto data = defaults.stored(Settings::Shortcut::shortcut)) {
        const auto stored = decode(*data);
        if (!stored) {
            return {ShortcutBinding::initial,
                    QStringLiteral("The stored shortcut couldn’t be read; using the default until one is chosen")};
        }
        if (const auto reason = stored->unusable()) {
            return {ShortcutBinding::initial,
                    QStringLiteral("The stored shortcut can’t be used (%1); using the default until one is chosen")
                        .arg(*reason)};
        }
        const ShortcutBinding binding(stored->keyCode, stored->modifiers);
        if (binding.isValid()) return {binding, std::nullopt};
        return {binding, QStringLiteral("Kept the stored shortcut, which a new one couldn’t be set to")};
    }
    if (defaults.read(Settings::Shortcut::legacyMoved)) return {ShortcutBinding::initial, std::nullopt};
    // Set first, so the move is tried at most once whatever its outcome.
    defaults.write(Settings::Shortcut::legacyMoved, true);
    const auto old = legacy ? legacy() : std::nullopt;
    if (!old) return {ShortcutBinding::initial, std::nullopt};
    if (const auto reason = old->unusable()) {
        return {ShortcutBinding::initial,
                QStringLiteral("The shortcut the earlier version stored can’t be used (%1); using the default")
                    .arg(*reason)};
    }
    const ShortcutBinding binding(old->keyCode, old->modifiers);
    defaults.write(Settings::Shortcut::shortcut, encode(binding));
    return {binding, QStringLiteral("Moved the shortcut the earlier version stored")};
}

}  // namespace quillora::StoredShortcut
