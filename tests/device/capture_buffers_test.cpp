#include "device/capture_buffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using talmyr::CaptureBuffers;

// More buffers given back than are kept: the largest stay and are handed
// out first, with the capacity they had; the rest are freed.
TEST(CaptureBuffers, KeepsAFewOfTheLargestAndHandsThemOutLargestFirst) {
    CaptureBuffers shelf;
    EXPECT_FALSE(CaptureBuffers::holds_memory(shelf.take()));
    std::vector<size_t> sizes = {1000, 9000, 3000, 8000, 2000, 7000};
    for (size_t n : sizes) {
        std::string b;
        b.reserve(n);
        shelf.give(std::move(b));
    }
    shelf.give(std::string());  // nothing to keep
    EXPECT_EQ(shelf.kept(), CaptureBuffers::kKept);
    std::vector<size_t> got;
    for (size_t i = 0; i < CaptureBuffers::kKept; ++i) got.push_back(shelf.take().capacity());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_GE(got[0], 9000u);
    EXPECT_GE(got[1], 8000u);
    EXPECT_LT(got[1], 9000u);
    EXPECT_GE(got[3], 3000u);
    EXPECT_LT(got[3], 7000u);
    EXPECT_EQ(shelf.kept(), 0u);
    std::string b;
    b.reserve(5000);
    shelf.give(std::move(b));
    shelf.clear();
    EXPECT_EQ(shelf.kept(), 0u);
}
