#pragma once

#include "speech/speech_model.h"
#include "support/fake_clock.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace quillora::test {

class ScriptedSequence;

// A speech model whose next-token scores the test dictates from the text generated so far in a
// chunk. Token ids are indexes into a growing list of text pieces; "<end>" and "<eot>" name the
// two end tokens. Every id without a score gets `rest`; a text without a rule ends for sure.
class ScriptedModel : public SpeechModel {
public:
    using Scores = std::vector<std::pair<QString, float>>;
    using Fallback = std::function<Scores(const QString& generated)>;
    static constexpr float rest = -30.0f;
    static constexpr std::size_t vocabulary = 151646;

    ScriptedModel() {
        for (int digit = 0; digit < 10; ++digit) (void)id(QString::number(digit));
        (void)id(QStringLiteral(" "));
    }

    // The scores after `generated` (the chunk's transcript so far).
    void on(const QString& generated, Scores scores) { m_rules[generated] = std::move(scores); }
    // The scores where the candidate prompts first differ.
    void onChoice(Scores scores) { m_choice = std::move(scores); }
    void otherwise(Fallback fallback) { m_fallback = std::move(fallback); }

    std::int64_t id(const QString& piece) const {
        if (piece == QLatin1String("<end>")) return endTokens[0];
        if (piece == QLatin1String("<eot>")) return endTokens[1];
        const qsizetype found = m_pieces.indexOf(piece);
        if (found >= 0) return found;
        m_pieces.append(piece);
        return m_pieces.size() - 1;
    }

    std::vector<float> logits(const Scores& scores) {
        std::vector<float> row(vocabulary, rest);
        for (const auto& [piece, score] : scores) row[std::size_t(id(piece))] = score;
        return row;
    }

    std::vector<float> scoresAfter(const QString& generated) {
        if (auto rule = m_rules.find(generated); rule != m_rules.end()) return logits(rule->second);
        if (m_fallback) return logits(m_fallback(generated));
        return logits({{QStringLiteral("<end>"), 0.0f}});
    }

    bool hasTokenizer() const override { return loaded; }
    std::vector<std::int64_t> encode(const QString& text) const override {
        std::vector<std::int64_t> tokens;
        for (qsizetype at = 0; at < text.size();) {
            qsizetype best = -1, length = 0;
            for (qsizetype i = 0; i < m_pieces.size(); ++i)
                if (m_pieces[i].size() > length && QStringView(text).sliced(at).startsWith(m_pieces[i])) {
                    best = i;
                    length = m_pieces[i].size();
                }
            if (best < 0) return {};
            tokens.push_back(best);
            at += length;
        }
        return tokens;
    }
    QString decode(std::span<const std::int64_t> tokens) const override {
        QString text;
        for (std::int64_t token : tokens)
            if (token >= 0 && token < m_pieces.size()) text += m_pieces[token];
        return text;
    }
    int sampleRate() const override { return 16000; }
    std::vector<std::span<const float>> chunks(std::span<const float> audio, const ChunkRule&) const override {
        std::vector<std::span<const float>> result;
        for (std::size_t at = 0; at < audio.size(); at += chunkSamples)
            result.push_back(audio.subspan(at, std::min(chunkSamples, audio.size() - at)));
        return result;
    }
    std::unique_ptr<DecodingSequence> sequence(std::span<const float>, std::stop_token) override;
    static constexpr std::int64_t audioTokenCount = 3;
    // A system token, the audio, "<" + language + ">", then the start of the transcript.
    std::vector<std::int32_t> prompt(std::int64_t audioTokens, const QString& context,
                                     const QString& languageName) const override {
        contexts.append(context);
        std::vector<std::int32_t> ids{std::int32_t(id(QStringLiteral("<system>")))};
        for (std::int64_t i = 0; i < audioTokens; ++i) ids.push_back(std::int32_t(id(QStringLiteral("<audio>"))));
        ids.push_back(std::int32_t(id(QLatin1Char('<') + languageName + QLatin1Char('>'))));
        ids.push_back(std::int32_t(id(QStringLiteral("<transcript>"))));
        return ids;
    }
    void clearCache() override { ++clearedCaches; }
    // A tree with nothing to patch; adapters are tested on the real model.
    ml::Module& modules() override { return m_modules; }

    bool loaded = true;
    bool trimmable = true;
    std::size_t chunkSamples = 16000 * 1200;
    // Seconds each forward pass takes on the fake clock.
    double stepSeconds = 0;
    FakeClock* clock = nullptr;
    int clearedCaches = 0;
    ScriptedSequence* lastSequence = nullptr;
    // What the caches of the latest sequence to go held when it went.
    std::vector<std::int32_t> lastHistory;
    int forwards = 0;
    // The ids of every forward pass that carried the audio features.
    std::vector<std::vector<std::int32_t>> prefills;
    // The context of every prompt built.
    mutable QStringList contexts;

private:
    mutable QStringList m_pieces;
    std::map<QString, Scores> m_rules;
    Scores m_choice;
    Fallback m_fallback;
    ml::Module m_modules;
    friend class ScriptedSequence;
};

// One chunk's caches: the ids fed so far, trimmed from the end on request.
class ScriptedSequence : public DecodingSequence {
public:
    explicit ScriptedSequence(ScriptedModel& model) : m_model(model) {}
    ~ScriptedSequence() override { m_model.lastHistory = history; }
    std::int64_t audioTokens() const override { return ScriptedModel::audioTokenCount; }
    std::vector<float> forward(std::span<const std::int32_t> ids, bool withAudio) override {
        ++m_model.forwards;
        if (m_model.clock) m_model.clock->advance(m_model.stepSeconds);
        if (withAudio) m_model.prefills.emplace_back(ids.begin(), ids.end());
        history.insert(history.end(), ids.begin(), ids.end());
        return scores();
    }
    // One pass, however many ids.
    std::vector<std::vector<float>> forwardRows(std::span<const std::int32_t> ids) override {
        ++m_model.forwards;
        if (m_model.clock) m_model.clock->advance(m_model.stepSeconds);
        std::vector<std::vector<float>> rows;
        for (const std::int32_t id : ids) {
            history.push_back(id);
            rows.push_back(scores());
        }
        return rows;
    }
    bool trimmable() const override { return m_model.trimmable; }
    void trim(std::int64_t tokens) override { history.resize(history.size() - std::size_t(tokens)); }

    std::vector<std::int32_t> history;

private:
    std::vector<float> scores() {
        const std::size_t promptLength = std::size_t(ScriptedModel::audioTokenCount) + 3;
        if (history.size() < promptLength) return m_model.logits(m_model.m_choice);
        const std::vector<std::int64_t> generated(history.begin() + std::ptrdiff_t(promptLength), history.end());
        return m_model.scoresAfter(m_model.decode(generated));
    }

    ScriptedModel& m_model;
};

inline std::unique_ptr<DecodingSequence> ScriptedModel::sequence(std::span<const float>, std::stop_token) {
    auto made = std::make_unique<ScriptedSequence>(*this);
    lastSequence = made.get();
    return made;
}

}  // namespace quillora::test
