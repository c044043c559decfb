#include "kit/models/model_weights.h"

#include "kit/models/model_test_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(ModelWeights, ReadsEveryWeightFileIncludingSubfolders) {
    test::TempFolder folder;
    test::writeFile(folder.filePath("a.safetensors"), test::patterned(ModelWeights::readAheadBlock + 5));
    test::writeFile(folder.filePath("sub/.b.safetensors"), "x");
    test::writeFile(folder.filePath("empty.safetensors"), "");
    EXPECT_TRUE(ModelWeights::readAhead(folder.path()));
}

TEST(ModelWeights, FoldersWithoutWeightsOrThatDoNotExistReadNothing) {
    test::TempFolder folder;
    test::writeFile(folder.filePath("config.json"), "{}");
    // An unreadable upper-case name would fail if it were opened.
    ASSERT_TRUE(QFile::link(folder.filePath("nowhere"), folder.filePath("broken.SAFETENSORS")));
    EXPECT_TRUE(ModelWeights::readAhead(folder.path()));
    EXPECT_TRUE(ModelWeights::readAhead(folder.filePath("absent")));
}

TEST(ModelWeights, AFileThatCannotBeOpenedEndsTheReadAhead) {
    test::TempFolder folder;
    ASSERT_TRUE(QFile::link(folder.filePath("nowhere"), folder.filePath("model.safetensors")));
    const auto result = ModelWeights::readAhead(folder.path());
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<FileError>(result.error()));
}

TEST(ModelWeights, CancellingStopsAfterTheCurrentBlock) {
    test::TempFolder folder;
    test::writeFile(folder.filePath("a.safetensors"), test::patterned(ModelWeights::readAheadBlock * 2));
    std::stop_source stop;
    stop.request_stop();
    const auto result = ModelWeights::readAhead(folder.path(), stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(isCancellation(result.error()));
}

}  // namespace
}  // namespace quillora
