#include "kit/models/model_error.h"

#include "kit/models/model_test_files.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(ModelDownloadError, TransferFailuresMapOntoTheUsersErrors) {
    using Code = TransferError::Code;
    const struct {
        Code code;
        std::optional<ModelDownloadError> mapped;
    } cases[] = {
        {Code::notConnectedToInternet, ModelDownloadError::offline()},
        {Code::networkConnectionLost, ModelDownloadError::offline()},
        {Code::dataNotAllowed, ModelDownloadError::offline()},
        {Code::timedOut, ModelDownloadError::hostUnavailable()},
        {Code::cannotFindHost, ModelDownloadError::hostUnavailable()},
        {Code::cannotConnectToHost, ModelDownloadError::hostUnavailable()},
        {Code::secureConnectionFailed, ModelDownloadError::hostUnavailable()},
        {Code::badServerResponse, ModelDownloadError::hostUnavailable()},
        {Code::cancelled, std::nullopt},
        {Code::badURL, std::nullopt},
        {Code::other, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(modelDownloadError({c.code, {}}), c.mapped) << int(c.code);
    EXPECT_TRUE(isCancellation(TransferError{Code::cancelled, {}}));
}

TEST(ModelDownloadError, EveryCaseHasItsSentence) {
    const QString support = "help@example.test";
    const struct {
        ModelDownloadError error;
        const char* sentence;
    } cases[] = {
        {ModelDownloadError::hostUnavailable(),
         "Quillora’s download server didn’t respond. Try again later; if it keeps happening, write to "
         "help@example.test."},
        {ModelDownloadError::hostUnavailable(503),
         "Quillora’s download server answered with an error (HTTP 503). Try again later; if it keeps happening, "
         "write to help@example.test."},
        {ModelDownloadError::verificationFailed("model.safetensors"),
         "model.safetensors arrived damaged and was discarded. Try again."},
        {ModelDownloadError::offline(),
         "Your computer appears to be offline. Connect to the internet, then try again."},
        {ModelDownloadError::busy(), "Quillora is already checking these files."},
        {ModelDownloadError::changed(),
         "The model’s files changed or went missing since they were verified. Download it again."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorDescription(c.error, support), c.sentence);
}

TEST(ModelDownloadError, SpaceCountsAreShownAsFileSizes) {
    const QString sentence = errorDescription(ModelDownloadError::notEnoughSpace(2'500'000'000, 1'200'000'000), {});
    EXPECT_TRUE(sentence.startsWith("The download needs 2")) << sentence.toStdString();
    EXPECT_TRUE(sentence.contains("GB free, and this computer has 1")) << sentence.toStdString();
    EXPECT_TRUE(sentence.endsWith("GB. Free some space, then try again.")) << sentence.toStdString();
    EXPECT_TRUE(errorDescription(ModelDownloadError::notEnoughSpace(1, 0), {}).contains("needs 1 byte free"));
}

}  // namespace
}  // namespace quillora
