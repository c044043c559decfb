#include "speech/logits_math.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillora;

TEST(LogitsMath, ArgmaxFindsTheFirstLargestAtAnyLengthAndPlace) {
    for (std::size_t length : {1u, 15u, 16u, 17u, 33u, 1000u}) {
        for (std::size_t at : {std::size_t(0), length / 2, length - 1}) {
            SCOPED_TRACE(testing::Message() << length << " " << at);
            std::vector<float> row(length);
            for (std::size_t i = 0; i < length; ++i) row[i] = -float(i % 7);
            row[at] = 5;
            EXPECT_EQ(LogitsMath::argmax(row), at);
            row.back() = 5;  // a tie goes to the lower index
            EXPECT_EQ(LogitsMath::argmax(row), at);
        }
    }
    EXPECT_EQ(LogitsMath::argmax({}), 0u);
}

TEST(LogitsMath, SoftmaxAndLogSumExpStayFiniteForLargeLogits) {
    const std::vector<float> row{1000, 1000, -1000};
    EXPECT_NEAR(LogitsMath::logSumExp(row), 1000 + std::log(2.0), 1e-9);
    const auto p = LogitsMath::softmax(row);
    EXPECT_FLOAT_EQ(p[0], 0.5f);
    EXPECT_FLOAT_EQ(p[1], 0.5f);
    EXPECT_FLOAT_EQ(p[2], 0.0f);
}
