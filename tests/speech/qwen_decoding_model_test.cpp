#include "speech/logits_math.h"
#include "speech/qwen_decoding.h"
#include "speech/qwen_speech_model.h"
#include "speech_test_audio.h"
#include "support/fake_clock.h"
#include "tiny_asr_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quillora;

namespace {

// The real model behind a seam that notes what its caches hold and, for every position, the
// likeliest next token and its probability in the latest logits computed there.
class Noting final : public DecodingModel {
public:
    struct Pick {
        std::int64_t token = -1;
        float probability = 0;
    };

    explicit Noting(SpeechModel& inner) : m_inner(inner) {}

    bool hasTokenizer() const override { return m_inner.hasTokenizer(); }
    std::vector<std::int64_t> encode(const QString& text) const override { return m_inner.encode(text); }
    QString decode(std::span<const std::int64_t> tokens) const override { return m_inner.decode(tokens); }
    int sampleRate() const override { return m_inner.sampleRate(); }
    std::vector<std::span<const float>> chunks(std::span<const float> audio, const ChunkRule& rule) const override {
        return m_inner.chunks(audio, rule);
    }
    std::vector<std::int32_t> prompt(std::int64_t audioTokens, const QString& context,
                                     const QString& languageName) const override {
        return m_inner.prompt(audioTokens, context, languageName);
    }
    std::unique_ptr<DecodingSequence> sequence(std::span<const float> chunk, std::stop_token stop) override {
        return std::make_unique<Sequence>(*this, m_inner.sequence(chunk, std::move(stop)));
    }

    std::vector<std::int32_t> history;
    std::vector<Pick> picks;   // by position
    std::size_t prompted = 0;  // the length of the prompt run with the audio
    int passes = 0;

private:
    class Sequence final : public DecodingSequence {
    public:
        Sequence(Noting& owner, std::unique_ptr<DecodingSequence> inner) : m_owner(owner), m_inner(std::move(inner)) {
            m_owner.history.clear();
            m_owner.picks.clear();
        }
        std::int64_t audioTokens() const override { return m_inner->audioTokens(); }
        std::vector<float> forward(std::span<const std::int32_t> ids, bool withAudio) override {
            std::vector<float> row = m_inner->forward(ids, withAudio);
            ++m_owner.passes;
            m_owner.history.insert(m_owner.history.end(), ids.begin(), ids.end());
            if (withAudio) m_owner.prompted = m_owner.history.size();
            note(row);
            return row;
        }
        std::vector<std::vector<float>> forwardRows(std::span<const std::int32_t> ids) override {
            std::vector<std::vector<float>> rows = m_inner->forwardRows(ids);
            ++m_owner.passes;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                m_owner.history.push_back(ids[i]);
                note(rows[i]);
            }
            return rows;
        }
        bool trimmable() const override { return m_inner->trimmable(); }
        void trim(std::int64_t tokens) override {
            m_inner->trim(tokens);
            m_owner.history.resize(m_owner.history.size() - std::size_t(tokens));
        }

    private:
        void note(const std::vector<float>& row) {
            const std::vector<float> probabilities = LogitsMath::softmax(row);
            const auto top = std::max_element(probabilities.begin(), probabilities.end());
            m_owner.picks.resize(m_owner.history.size());
            m_owner.picks.back() = {top - probabilities.begin(), *top};
        }

        Noting& m_owner;
        std::unique_ptr<DecodingSequence> m_inner;
    };

    SpeechModel& m_inner;
};

}  // namespace

TEST(QwenDecodingOnATinyModel, ADraftCheckedInOnePassGivesTheTranscriptOfOneStepAtATime) {
    const auto folder = ml::test::sharedTinyAsrModel("speech-engine");
    if (folder.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    auto loaded = QwenSpeechModel::load(QString::fromStdString(folder.string()));
    ASSERT_TRUE(loaded.has_value());
    Noting model(**loaded);
    quillora::test::FakeClock clock;
    const std::vector<float> audio = quillora::test::tone(1);

    const auto decode = [&](std::vector<std::int64_t> draft) {
        QwenDecoding decoding{model, {Language::english}, QString(), 40, true, clock.clock(), std::move(draft)};
        auto decoded = decoding.run(audio, std::nullopt, {});
        EXPECT_TRUE(decoded.has_value());
        return decoded.value_or(QwenDecoding::Decoded{});
    };
    model.passes = 0;
    const auto expected = decode({});
    const int plainPasses = model.passes;
    const std::vector<std::int32_t> plainHistory = model.history;
    const std::vector<Noting::Pick> plainPicks = model.picks;
    // The fed tokens follow the prompt, whose last position gave the first of them.
    const std::size_t prompted = model.prompted;
    ASSERT_GE(plainHistory.size(), prompted + 8) << "the tiny model wrote too little to check a draft against";
    const std::vector<std::int64_t> right(plainHistory.begin() + std::ptrdiff_t(prompted), plainHistory.end());

    const auto changed = [&](std::size_t at) {
        std::vector<std::int64_t> draft = right;
        draft[at] = draft[at] == 11 ? 12 : 11;
        return draft;
    };
    std::vector<std::int64_t> longer = right;
    for (std::int64_t extra : {220, 13, 198, 11, 220, 13, 198, 11}) longer.push_back(extra);
    struct Case {
        const char* name;
        std::vector<std::int64_t> draft;
    };
    const std::vector<Case> cases{
        {"right", right},
        {"wrong at the first token", changed(0)},
        {"wrong in the middle", changed(right.size() / 2)},
        {"longer than the transcript", longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.passes = 0;
        const auto decoded = decode(c.draft);
        EXPECT_EQ(decoded.text, expected.text);
        EXPECT_EQ(decoded.stats.tokens, expected.stats.tokens);
        EXPECT_EQ(model.history, plainHistory);
        ASSERT_GE(model.picks.size(), plainHistory.size());
        for (std::size_t i = prompted - 1; i < plainHistory.size(); ++i) {
            EXPECT_EQ(model.picks[i].token, plainPicks[i].token) << i;
            EXPECT_NEAR(model.picks[i].probability, plainPicks[i].probability, 1e-5f) << i;
        }
        EXPECT_LE(model.passes, plainPasses);
        if (c.name == std::string("right")) {
            EXPECT_LT(model.passes, plainPasses / 2);
        }
    }
}
