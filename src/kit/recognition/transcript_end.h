#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quillora {

// Arbitrates the end tokens of one decoding pass: a sure end ends it, an unsure one is passed over
// a few times, and what was written after the first passed end stays provisional.
class TranscriptEnd {
public:
    static constexpr float sure = 0.95f;
    static constexpr std::int64_t maxPassed = 3;

    // The decision at an end token: write this token instead, or end keeping this many tokens.
    struct Step {
        enum class Kind { write, end };
        Kind kind;
        std::int64_t value;

        static Step write(std::int64_t token) { return {Kind::write, token}; }
        static Step end(std::int64_t keeping) { return {Kind::end, keeping}; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    using Decode = std::function<QString(std::span<const std::int64_t>)>;

    // `probabilities` are over the whole vocabulary, indexed by token id.
    [[nodiscard]] Step atEnd(std::span<const float> probabilities, std::span<const std::int64_t> endTokens,
                             std::int64_t written);
    // How many of `count` tokens live updates may show.
    [[nodiscard]] std::int64_t shown(std::int64_t count) const { return m_firstPassed.value_or(count); }
    // The tokens to keep; `keeping` is absent when the pass stopped for another reason than an end.
    [[nodiscard]] std::vector<std::int64_t> kept(std::span<const std::int64_t> tokens,
                                                 std::optional<std::int64_t> keeping, const Decode& decode) const;
    // `text` reduced to its letters and numbers is non-empty and ends `earlier` reduced alike.
    [[nodiscard]] static bool repeats(const QString& text, const QString& earlier);

    [[nodiscard]] std::int64_t passed() const { return m_passed; }
    [[nodiscard]] std::optional<std::int64_t> firstPassed() const { return m_firstPassed; }

private:
    std::int64_t m_passed = 0;
    std::optional<std::int64_t> m_firstPassed;
};

}  // namespace quillora
