#include "vision/tesseract_pool.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talmyr {
namespace {

const std::string kTessdata = "/usr/share/tesseract-ocr/5/tessdata";

cv::Mat digits(const std::string& text) {
    cv::Mat grey(60, 200, CV_8UC1, cv::Scalar(255));
    cv::putText(grey, text, {10, 45}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0), 2);
    return grey;
}

// Engines are started only for reads that run at the same time; one read
// after another shares one engine, and other language data gets its own.
TEST(TesseractPool, StartsAnEngineOnlyForReadsAtTheSameTime) {
    TesseractPool pool;
    const TesseractSession* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        TesseractPool::Lease engine = pool.borrow(kTessdata);
        if (!first) first = &*engine;
        EXPECT_EQ(&*engine, first) << "read " << i << " one after another";
        EXPECT_NE(engine->text(digits("1234"), {}, 7).find("1234"), std::string::npos);
    }
    EXPECT_EQ(pool.alive(), 1u);
    {
        TesseractPool::Lease a = pool.borrow(kTessdata);
        TesseractPool::Lease b = pool.borrow(kTessdata);
        EXPECT_NE(&*a, &*b);
        EXPECT_EQ(pool.alive(), 2u);
        EXPECT_EQ(pool.idle(), 0u);
    }
    EXPECT_EQ(pool.idle(), 2u);

    // Unknown language data: the start fails and nothing is counted.
    EXPECT_THROW(pool.borrow("/nonexistent/tessdata"), std::runtime_error);
    EXPECT_EQ(pool.alive(), 2u);
}

// Many readers on threads of their own, all at once: each read has an
// engine to itself (the texts come out right) and the pool holds no more
// engines than readers.
TEST(TesseractPool, ReadersOnManyThreadsEachHaveAnEngineToThemselves) {
    TesseractPool pool;
    constexpr int kReaders = 6;
    std::barrier start(kReaders);
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            const std::string text = std::to_string(1000 + 111 * r);
            const cv::Mat grey = digits(text);
            start.arrive_and_wait();
            for (int i = 0; i < 4; ++i) {
                TesseractPool::Lease engine = pool.borrow(kTessdata);
                if (engine->text(grey, {}, 7).find(text) == std::string::npos) ++wrong;
            }
        });
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(pool.alive(), 1u);
    EXPECT_LE(pool.alive(), size_t(kReaders));
    EXPECT_EQ(pool.idle(), pool.alive());
}

// The last bot's stop ends the idle engines; one lent out then comes back
// afterwards and is kept for the next read.
TEST(TesseractPool, ReleaseEndsTheIdleEnginesAndKeepsOneLentOut) {
    TesseractPool pool;
    { TesseractPool::Lease warm = pool.borrow(kTessdata); }
    {
        TesseractPool::Lease lent = pool.borrow(kTessdata);
        { TesseractPool::Lease other = pool.borrow(kTessdata); }
        EXPECT_EQ(pool.alive(), 2u);
        pool.release_idle();
        EXPECT_EQ(pool.alive(), 1u);
        EXPECT_EQ(pool.idle(), 0u);
    }
    EXPECT_EQ(pool.idle(), 1u);
    pool.release_idle();
    EXPECT_EQ(pool.alive(), 0u);
}

}  // namespace
}  // namespace talmyr
