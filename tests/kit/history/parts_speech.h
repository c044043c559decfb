#pragma once

#include "kit/recognition/speech_transcribing.h"
#include "support/gate.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quillora::test {

// Recognises any file as the parts the test lists, each 60 s of speech, one at a time; a closed gate
// holds the run before the part it guards.
class PartsSpeech final : public SpeechTranscribing {
public:
    struct Part {
        double start = 0;
        double end = 0;
        QString text;
    };
    std::vector<Part> parts;
    std::optional<SpeechFailure> loadFailure;
    // Before delivering part i, wait at gates[i] when there is one.
    std::map<std::size_t, std::shared_ptr<Gate>> gates;
    QList<std::int64_t> startSamples;

    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language>) override {
        if (loadFailure) co_return std::unexpected(*loadFailure);
        co_return std::expected<void, SpeechFailure>();
    }
    QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString, QString, QList<Language>, OnUpdate,
                                                                      std::stop_token) override {
        co_return std::unexpected(SpeechFailure(EngineError::busy));
    }
    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString, PartsRequest request, OnPart onPart,
                                                                    std::stop_token stop) override {
        startSamples.append(request.start);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto& part = parts[i];
            if (std::llround(part.end * 16000) <= request.start) continue;
            if (const auto gate = gates.find(i); gate != gates.end()) co_await gate->second->pass();
            if (stop.stop_requested()) co_return std::unexpected(SpeechFailure(ModelError(Cancellation{})));
            SpeechPart delivered;
            delivered.lower = std::llround(part.start * 16000);
            delivered.upper = std::llround(part.end * 16000);
            delivered.text = part.text;
            delivered.language = Language::english;
            co_await onPart(delivered);
        }
        co_return std::expected<void, SpeechFailure>();
    }
};

}  // namespace quillora::test
