#pragma once

// Seeded mutations of a reader's fixture, as a fuzzer makes them, and the run that feeds them to
// the reader: every mutation must end in a result or an error within a second of the thread's own
// time (ten on the clock, as a loaded machine may hold the thread back), and the run may
// not grow the process's peak memory past a bound. QUILLORA_MUTATIONS sets how many (the asan
// preset asks for thousands), QUILLORA_MUTATION_SEED replays a printed seed. An input that fails
// is written to mutation-failures/ in the working folder (the test's build folder under CTest), so
// it can become a fixture.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace quillora::test {

class Mutator {
public:
    using Bytes = std::string;
    explicit Mutator(std::uint64_t seed) : m_random(seed) {}

    // One to four stacked byte-level changes.
    Bytes bytes(Bytes data) {
        const int rounds = 1 + int(below(4));
        for (int i = 0; i < rounds; ++i) data = once(std::move(data));
        return data;
    }

    // A change to one value, key or element of a JSON document most of the time, else its bytes.
    Bytes json(const Bytes& data) {
        nlohmann::json root = nlohmann::json::parse(data, nullptr, false);
        if (below(10) < 3 || root.is_discarded()) return bytes(data);
        const int rounds = 1 + int(below(3));
        for (int i = 0; i < rounds; ++i) root = changed(root, 0);
        return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : m_random() % n; }

private:
    Bytes once(Bytes data) {
        static const std::uint64_t interesting[] = {0,
                                                    1,
                                                    0x7F,
                                                    0x80,
                                                    0xFF,
                                                    0x7FFF,
                                                    0x8000,
                                                    0xFFFF,
                                                    0x7FFFFFFF,
                                                    0x80000000,
                                                    0xFFFFFFFF,
                                                    0xFFFFFFFFFFFFFFFF,
                                                    0x7FFFFFFFFFFFFFFF};
        if (data.empty()) return Bytes(1, char(below(256)));
        const auto at = std::size_t(below(data.size()));
        const auto span = std::size_t(1 + below(std::min<std::size_t>(64, data.size() - at)));
        switch (below(8)) {
        case 0: data[at] = char(data[at] ^ char(1 << below(8))); break;
        case 1: data[at] = char(below(256)); break;
        case 2: {  // an interesting integer of 1, 2, 4 or 8 bytes, little-endian
            const std::uint64_t value = interesting[below(std::size(interesting))];
            const std::size_t width = std::size_t(1) << below(4);
            for (std::size_t b = 0; b < width && at + b < data.size(); ++b) data[at + b] = char(value >> (8 * b));
            break;
        }
        case 3: data.erase(at, span); break;
        case 4: data.insert(at, data.substr(at, span)); break;
        case 5: data.resize(at); break;
        case 6: {  // a span copied over another place
            const auto to = std::size_t(below(data.size()));
            const Bytes piece = data.substr(at, span);
            for (std::size_t b = 0; b < piece.size() && to + b < data.size(); ++b) data[to + b] = piece[b];
            break;
        }
        default: data.insert(at, Bytes(std::size_t(1 + below(16)), char(below(256)))); break;
        }
        return data;
    }

    nlohmann::json strange() {
        switch (below(13)) {
        case 0: return nullptr;
        case 1: return -1;
        case 2: return 0;
        case 3: return 1e308;
        case 4: return -1e308;
        case 5: return std::int64_t(1) << 62;
        case 6: return std::uint64_t(0xFFFFFFFFFFFFFFFF);
        case 7: return 2147483648LL;
        case 8: return "";
        case 9: {
            std::string text;
            for (std::uint64_t i = 1 + below(3000); i > 0; --i) text += "\xc3\xa9";
            return text;
        }
        case 10: return nlohmann::json::array();
        case 11: return nlohmann::json::object();
        default: return true;
        }
    }

    nlohmann::json changed(nlohmann::json value, int depth) {
        if (value.is_object()) {
            if (value.empty() || depth > 8) return below(2) ? strange() : value;
            auto it = value.begin();
            std::advance(it, std::ptrdiff_t(below(value.size())));
            const std::string key = it.key();
            switch (below(6)) {
            case 0: value.erase(key); break;
            case 1:
                value[key + "x"] = value[key];
                value.erase(key);
                break;
            case 2: value[key] = strange(); break;
            default: value[key] = changed(value[key], depth + 1); break;
            }
            return value;
        }
        if (value.is_array()) {
            if (value.empty() || depth > 8) return below(2) ? strange() : value;
            const auto at = std::size_t(below(value.size()));
            switch (below(6)) {
            case 0: value.erase(at); break;
            case 1: value.push_back(value[at]); break;
            case 2: value[at] = strange(); break;
            default: value[at] = changed(value[at], depth + 1); break;
            }
            return value;
        }
        if (value.is_number_integer() && below(2))
            return value.get<std::int64_t>() * (below(2) ? -1 : 1000003) + std::int64_t(below(3));
        if (value.is_number_float() && below(2)) return -value.get<double>();
        if (value.is_string() && below(2)) {
            std::string text;
            for (std::uint64_t i = below(4); i > 0; --i) text += value.get<std::string>();
            return text + std::string(1, '\0');
        }
        return strange();
    }

    std::mt19937_64 m_random;
};

inline int mutationCount(int byDefault) {
    const char* asked = std::getenv("QUILLORA_MUTATIONS");
    const int count = asked ? std::atoi(asked) : 0;
    return count > 0 ? count : byDefault;
}

inline std::uint64_t mutationSeed() {
    const char* asked = std::getenv("QUILLORA_MUTATION_SEED");
    return asked && *asked ? std::strtoull(asked, nullptr, 10) : 20261215;
}

// This thread's CPU time in seconds: unlike the clock, it does not count time spent waiting for a core.
inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline long peakResidentKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

using Mutate = std::function<std::string(Mutator&, const std::string&)>;

// Feeds `count` mutations made by `mutate` to `read`. `read` returns normally for a result or an
// error; a crash fails the test run, and a slow call or memory past `memoryBoundMB` fails the test.
inline void forEachMutation(const std::string& fixture, const Mutate& mutate,
                            const std::function<void(const std::string&)>& read, int count, long memoryBoundMB = 256) {
    const std::uint64_t seed = mutationSeed();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + '.' + test->name();
    std::printf("%s: %d mutations, seed %llu\n", name.c_str(), count, static_cast<unsigned long long>(seed));
    Mutator mutator(seed);
    const long before = peakResidentKB();
    const bool failedBefore = ::testing::Test::HasFailure();
    for (int i = 0; i < count; ++i) {
        const std::string input = mutate(mutator, fixture);
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = threadSeconds();
        read(input);
        const double cpu = threadSeconds() - startCpu;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool slow = cpu > 1.0 || seconds > 10.0;
        const bool tooBig = peakResidentKB() - before > memoryBoundMB * 1024;
        if (slow || tooBig || (!failedBefore && ::testing::Test::HasFailure())) {
            const auto folder = std::filesystem::current_path() / "mutation-failures";
            std::filesystem::create_directories(folder);
            const auto kept = folder / (name + '-' + std::to_string(i) + ".bin");
            std::ofstream(kept, std::ios::binary) << input;
            ADD_FAILURE() << "mutation " << i << " of seed " << seed
                          << (slow ? " took " + std::to_string(cpu) + " s of CPU, " + std::to_string(seconds) +
                                         " s in all"
                                   : "")
                          << (tooBig ? " grew the peak memory past the bound" : "") << "; kept as " << kept.string();
            return;
        }
    }
}

// The file's bytes, or empty.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace quillora::test
