#include "kit/models/http_file_download.h"

#include "kit/models/model_test_files.h"
#include "kit/models/model_test_server.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

TEST(ProgressThrottle, LetsOneReportThroughPerTenthOfASecond) {
    ProgressThrottle throttle;
    const auto start = ProgressThrottle::Clock::time_point(10s);
    EXPECT_TRUE(throttle.admit(start));
    EXPECT_FALSE(throttle.admit(start + 50ms));
    EXPECT_TRUE(throttle.admit(start + 120ms));
    EXPECT_FALSE(throttle.admit(start + 219ms));
    EXPECT_TRUE(throttle.admit(start + 220ms));
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server().isRunning()) << server().error().toStdString();
        test::writeFile(server().root() + "/files/small.bin", small);
        test::writeFile(server().root() + "/files/large.bin", large);
    }
    static test::HttpsServerFixture& server() { return test::modelServer(); }

    FileDownload::Configuration trusting() const {
        FileDownload::Configuration configuration;
        configuration.ssl = server().trustingConfiguration();
        configuration.temporaryFolder = temporary.path();
        return configuration;
    }

    // Runs a transfer on its own thread, as the installer does.
    ModelResult<FileDownload::Downloaded> download(const QString& address, FileDownload::Configuration configuration,
                                                   std::function<void(std::int64_t)> update = {},
                                                   std::stop_token stop = {}) {
        FileDownload transfer([configuration] { return configuration; }, std::move(update));
        auto result = std::async(std::launch::async, [&] { return transfer.run({QUrl(address)}, stop); });
        return result.get();
    }

    test::TempFolder temporary;
    const QByteArray small = test::patterned(1000);
    const QByteArray large = test::patterned(1 << 20, 'q');
};

TEST_F(FileDownloadTest, DeliversTheBodyInATemporaryFileTheCallerOwns) {
    std::atomic<std::int64_t> reported = 0;
    const auto result =
        download(server().baseAddress("files/large.bin"), trusting(), [&](std::int64_t bytes) { reported = bytes; });
    ASSERT_TRUE(result) << debugDescription(result.error()).toStdString();
    EXPECT_EQ(result->response.status, 200);
    EXPECT_EQ(QFileInfo(result->file).absolutePath(), temporary.path());
    EXPECT_EQ(test::readFile(result->file), large);
    EXPECT_GT(reported.load(), 0);
}

TEST_F(FileDownloadTest, ReturnsErrorStatusesNormally) {
    for (const char* path : {"files/absent.bin", "status/500/x"}) {
        const auto result = download(server().baseAddress(path), trusting());
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->response.status, QString(path).startsWith("status") ? 500 : 404);
    }
}

TEST_F(FileDownloadTest, TransportFailuresKeepTheirKindAndLeaveNoFile) {
    FileDownload::Configuration stalling = trusting();
    stalling.idleTimeout = 300ms;
    FileDownload::Configuration untrusting = trusting();
    untrusting.ssl = QSslConfiguration::defaultConfiguration();
    const struct {
        QString address;
        FileDownload::Configuration configuration;
        TransferError::Code code;
    } cases[] = {
        {test::HttpsServerFixture::refusedAddress() + "x", trusting(), TransferError::Code::cannotConnectToHost},
        {server().baseAddress("stall/files/small.bin"), stalling, TransferError::Code::timedOut},
        {server().baseAddress("files/small.bin"), untrusting, TransferError::Code::secureConnectionFailed},
    };
    for (const auto& c : cases) {
        const auto result = download(c.address, c.configuration);
        ASSERT_FALSE(result) << c.address.toStdString();
        EXPECT_EQ(std::get<TransferError>(result.error()).code, c.code) << c.address.toStdString();
        EXPECT_TRUE(test::entries(temporary.path()).isEmpty());
    }
}

// A server that never finishes its headers, or drips its body a byte at a time, gives out as a
// time-out, while a slow but steady one is followed to the end.
TEST_F(FileDownloadTest, EndlessHeadersAndADripEndAsTimeOutsWhileASteadyTransferEnds) {
    FileDownload::Configuration quick = trusting();
    quick.headerTimeout = 1s;
    quick.floorWindow = 500ms;
    const struct {
        const char* address;
        const char* reason;
    } failing[] = {
        {"headers/files/small.bin", "response headers"},
        {"drip/files/small.bin", "too little for too long"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.address);
        const auto result = download(server().baseAddress(c.address), quick);
        ASSERT_FALSE(result);
        const auto& error = std::get<TransferError>(result.error());
        EXPECT_EQ(error.code, TransferError::Code::timedOut);
        EXPECT_TRUE(error.reason.contains(QLatin1String(c.reason))) << error.reason.toStdString();
        EXPECT_TRUE(test::entries(temporary.path()).isEmpty());
    }
    const auto steady = download(server().baseAddress("slow/files/large.bin"), quick);
    ASSERT_TRUE(steady);
    EXPECT_EQ(test::readFile(steady->file), large);
}

TEST_F(FileDownloadTest, CancellingWhileBytesFlowEndsWithCancellationAndNoFile) {
    std::stop_source stop;
    std::atomic<int> updates = 0;
    const auto result = download(
        server().baseAddress("slow/files/large.bin"), trusting(),
        [&](std::int64_t) {
            if (++updates == 2) stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<TransferError>(result.error()).code, TransferError::Code::cancelled);
    EXPECT_TRUE(isCancellation(result.error()));
    EXPECT_TRUE(test::entries(temporary.path()).isEmpty());
}

TEST_F(FileDownloadTest, SlowTransfersReportAtMostTenTimesASecond) {
    std::vector<ProgressThrottle::Clock::time_point> times;
    std::mutex mutex;
    const auto started = ProgressThrottle::Clock::now();
    const auto result = download(server().baseAddress("slow/files/large.bin"), trusting(), [&](std::int64_t) {
        std::lock_guard lock(mutex);
        times.push_back(ProgressThrottle::Clock::now());
    });
    ASSERT_TRUE(result);
    const auto elapsed = ProgressThrottle::Clock::now() - started;
    ASSERT_GE(times.size(), 2u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 99ms);
    EXPECT_LE(times.size(), size_t(elapsed / 100ms) + 1);
}

TEST_F(FileDownloadTest, MeteredNetworksAreUsedOnlyWhenAllowed) {
    FileDownload::Configuration metered = trusting();
    metered.isMetered = [] { return true; };
    FileDownload refusing([metered] { return metered; }, {});
    const auto refused = refusing.run({QUrl(server().baseAddress("files/small.bin")), 60s, false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<TransferError>(refused.error()).code, TransferError::Code::dataNotAllowed);
    const auto allowed = download(server().baseAddress("files/small.bin"), metered);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(test::readFile(allowed->file), small);
}

TEST_F(FileDownloadTest, ABodyPastTheSizeLimitEndsTheTransferThere) {
    const struct {
        const char* path;
        bool exceeded;
    } cases[] = {{"endless/files/small.bin", true}, {"files/small.bin", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FileDownload transfer([this] { return trusting(); }, {});
        FileDownload::Request request{QUrl(server().baseAddress(c.path))};
        request.sizeLimit = small.size();
        auto running = std::async(std::launch::async, [&] { return transfer.run(request); });
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
        const auto result = running.get();
        ASSERT_TRUE(result) << debugDescription(result.error()).toStdString();
        EXPECT_EQ(result->response.status, 200);
        EXPECT_EQ(result->exceededLimit, c.exceeded);
        EXPECT_EQ(test::readFile(result->file), small);
    }
}

TEST_F(FileDownloadTest, AFileThatCannotBeWrittenEndsWithAFileError) {
    FileDownload::Configuration nowhere = trusting();
    nowhere.temporaryFolder = temporary.filePath("absent/deeper");
    const auto result = download(server().baseAddress("files/small.bin"), nowhere);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<FileError>(result.error()).code, FileError::Code::writeUnknown);
}

}  // namespace
}  // namespace quillora
