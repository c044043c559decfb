// The rule-based text steps on a minute of speech: filler removal on English and vocabulary
// correction of Armenian against a large vocabulary.
#include "kit/cleanup/language_rules.h"
#include "kit/cleanup/transcript_cleanup.h"
#include "kit/cleanup/vocabulary_correction.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace quillora;

// About 150 words, a minute of dictation, with 20 fillers among them.
QString englishMinute() {
    const QStringList sentence{"so",  "the", "release", "is",   "planned", "for",    "next", "week",
                               "and", "we",  "still",   "need", "to",      "finish", "the",  "notes"};
    const QStringList fillers{"um,", "uh", "erm", "hmm,", "umm"};
    QStringList words;
    int filler = 0;
    for (int i = 0; words.size() < 150; ++i) {
        if (i % 7 == 3 && filler < 20) words << fillers[filler++ % fillers.size()];
        words << sentence[i % sentence.size()];
        if (i % sentence.size() == sentence.size() - 1) words.back() += u'.';
    }
    return words.join(u' ');
}

// A long recording's transcript: `count` words in sentences, one in eight a filler.
QString englishRecording(int count) {
    const QStringList sentence{"so", "the",   "release", "is", "planned", "for", "next",  "week",   "and",
                               "we", "still", "need",    "to", "finish",  "the", "notes", "before", "Friday"};
    const QStringList fillers{"um,", "uh", "erm", "hmm,", "umm", "Uh,"};
    QStringList words;
    words.reserve(count);
    for (int i = 0; words.size() < count; ++i) {
        if (i % 8 == 5) words << fillers[i % fillers.size()];
        words << sentence[i % sentence.size()];
        if (i % sentence.size() == sentence.size() - 1) words.back() += u'.';
        if (i % 180 == 179) words.back() += u'\n';
    }
    return words.join(u' ');
}

// About 120 Armenian words, with recognised Latin terms among them.
QString armenianMinute() {
    const QStringList words{"Ես",      "այսօր", "Սլաքում", "գրեցի",          "որ",   "մեր", "դատա",     "լեյքը",
                            "պատրաստ", "է",     "և",       "Կուբեռնետեսում", "ամեն", "ինչ", "աշխատում", "է"};
    QStringList text;
    for (int i = 0; text.size() < 120; ++i) text << words[i % words.size()];
    return text.join(u' ') + QStringLiteral("։");
}

// 200 terms: a few that occur, the rest Latin and Armenian words of similar shape.
QStringList vocabulary() {
    QStringList terms{"Slack", "Data Lake", "Kubernetes", "Երևան"};
    const QStringList stems{"Tarvel", "Brisk",  "Monday", "Plenty", "Grafana",
                            "Jira",   "Notion", "Figma",  "Linear", "Sentry"};
    for (int i = 0; terms.size() < 200; ++i)
        terms << stems[i % stems.size()] + QString::number(i / stems.size()) + QStringLiteral("x");
    return terms;
}

void report(benchmark::State& state, const char* counter, std::chrono::nanoseconds total) {
    const double iterations = double(state.iterations());
    state.counters[counter] = iterations > 0 ? double(total.count()) / 1e6 / iterations : 0;
}

void timeFillers(benchmark::State& state, const QString& text) {
    const LanguageRules rules(Language::english);
    std::chrono::nanoseconds total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QString cleaned = TranscriptCleanup::removingFillers(text, rules);
        total += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(cleaned);
    }
    report(state, "fillers_ms", total);
}

void fillers(benchmark::State& state) { timeFillers(state, englishMinute()); }
BENCHMARK(fillers)->Unit(benchmark::kMillisecond);

// A two-hour recording, about 16,000 words, and a megabyte of text: the time grows with the text.
void fillersLong(benchmark::State& state) {
    const QString text = englishRecording(int(state.range(0)));
    timeFillers(state, text);
    state.counters["characters"] = double(text.size());
}
BENCHMARK(fillersLong)->Arg(16'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

void correction(benchmark::State& state) {
    const QString text = armenianMinute();
    const QStringList terms = vocabulary();
    std::chrono::nanoseconds total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Built per recognition, as the pipeline does.
        QString corrected = VocabularyCorrection(terms).corrected(text);
        total += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(corrected);
    }
    report(state, "correction_ms", total);
}
BENCHMARK(correction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
