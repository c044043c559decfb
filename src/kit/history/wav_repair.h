#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quillora {

// Mends the size fields of a WAV recording whose header was never finished, so that it ends at its
// last whole frame.
namespace WAVRepair {

struct Field {
    std::int64_t offset;
    std::uint32_t value;
    friend bool operator==(const Field&, const Field&) = default;
};

// Whether a field was written. Never fails: a file it cannot read or understand is left alone.
bool repair(const QString& path);
// The RIFF and data sizes a file of `length` bytes should carry; nothing when it is no WAV it can mend.
[[nodiscard]] std::optional<std::vector<Field>> sizes(const QByteArray& header, std::uint64_t length);
// The length in seconds of the whole frames a file of `length` bytes holds, as a repaired header
// would give it; nothing when it is no such WAV or names no byte rate.
[[nodiscard]] std::optional<double> seconds(const QByteArray& header, std::uint64_t length);
[[nodiscard]] std::optional<double> seconds(const QString& path);

}  // namespace WAVRepair

}  // namespace quillora
