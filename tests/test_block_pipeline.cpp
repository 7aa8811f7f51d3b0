// The pipeline's read-ahead and write-behind stages with every pool size the
// host uses (a stage out of free blocks waits for half the pool): frames
// arrive whole and in order, the end and a failure come through, and a stage
// stopped early does not hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "sound/samples/block_pipeline.h"

namespace {

// Frames of one int32 each, numbered from 0, `total` of them; -1 after
// `failAt` frames when that is set.
host::FrameReader Counting(int64_t total, int64_t failAt = -1) {
    // The lambda is mutable and keeps its place in `next`, so each call goes on where the last one
    // ended. Once `next` reaches `total`, `end` equals `next` and the call returns 0, which stands
    // for the end.
    return [total, failAt, next = int64_t{0}](void* out, sf_count_t count) mutable -> sf_count_t {
        // Tested before any frame is made, so the failure comes only after the frames before it:
        // with `failAt` 5000 and 4096 frames asked for at a time, the calls return 4096, 904 and
        // then -1.
        if (failAt >= 0 && next >= failAt) return -1;
        int64_t end = std::min<int64_t>(total, next + count);
        if (failAt >= 0) end = std::min(end, failAt);
        auto* frames = static_cast<int32_t*>(out);
        const sf_count_t n = end - next;
        for (sf_count_t i = 0; i < n; ++i) frames[i] = static_cast<int32_t>(next + i);
        next = end;
        return n;
    };
}

struct Shape {
    int blocks;
    sf_count_t blockFrames;
    sf_count_t chunk;  // frames the caller moves at once
};
// The reads are smaller than a block, equal to it and larger: 17 does not divide 64, so some reads
// cross a block's edge, and 200 frames need more than three blocks of 64.
const Shape kShapes[] = {{1, 64, 64}, {2, 64, 17}, {3, 64, 64}, {3, 100, 33}, {4, 64, 200}, {4, 4096, 4096}};

TEST(BlockPipeline, ReadAheadGivesEveryFrameInOrderThenTheEnd) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.blocks << " blocks of " << s.blockFrames << ", read " << s.chunk);
        // 10007 is a multiple of none of the block or read sizes, so the last block is a short
        // one: 156 blocks of 64 leave 23 frames.
        constexpr int64_t kTotal = 10007;
        host::ReadAhead ahead(Counting(kTotal), sizeof(int32_t), s.blockFrames, s.blocks);
        std::vector<int32_t> got, buffer(static_cast<size_t>(s.chunk));
        // A read may return less than `chunk`, so only the first `n` frames of the buffer are
        // kept.
        for (sf_count_t n; (n = ahead.Read(buffer.data(), s.chunk)) > 0;)
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        std::vector<int32_t> expected(kTotal);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(got, expected);
        // Reading on after the end must give 0 again, neither a wait nor old frames.
        EXPECT_EQ(ahead.Read(buffer.data(), s.chunk), 0);
    }
}

TEST(BlockPipeline, ReadAheadPassesAFailureOnAfterTheFramesBeforeIt) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.blocks << " blocks of " << s.blockFrames << ", read " << s.chunk);
        // 5000 falls inside a block of 64 or 4096 frames but exactly on the edge of one of 100, so
        // both cases are met.
        constexpr int64_t kFailAt = 5000;
        host::ReadAhead ahead(Counting(10007, kFailAt), sizeof(int32_t), s.blockFrames, s.blocks);
        std::vector<int32_t> buffer(static_cast<size_t>(s.chunk));
        int64_t read = 0;
        sf_count_t n;
        while ((n = ahead.Read(buffer.data(), s.chunk)) > 0) read += n;
        EXPECT_EQ(read, kFailAt);
        // `n` outlives the loop because both 0 and -1 end it, and only -1 is the failure.
        EXPECT_EQ(n, -1);
    }
}

TEST(BlockPipeline, AReadAheadLeftBeforeTheEndStops) {
    for (const Shape& s : kShapes) {
        // About a million frames against a pool of at most 4 * 4096 = 16384, so the source is far
        // from its end when `ahead` is destroyed.
        host::ReadAhead ahead(Counting(1 << 20), sizeof(int32_t), s.blockFrames, s.blocks);
        std::vector<int32_t> buffer(static_cast<size_t>(s.chunk));
        EXPECT_EQ(ahead.Read(buffer.data(), s.chunk), s.chunk);
    }  // each destructor returns
}

TEST(BlockPipeline, WriteBehindWritesEveryFrameInOrderOrSaysWhyNot) {
    for (const bool failing : {false, true}) {
        for (const Shape& s : kShapes) {
            SCOPED_TRACE(testing::Message() << s.blocks << " blocks of " << s.blockFrames << ", put "
                                            << std::min(s.chunk, s.blockFrames) << (failing ? ", failing" : ""));
            constexpr int64_t kTotal = 10007, kFailAt = 3000;
            std::vector<int32_t> written;
            int64_t reported = 0;
            host::WriteBehind behind(
                [&](const void* frames, sf_count_t count) {
                    // A refused call adds none of its frames, so `written` stays an unbroken run
                    // from 0: in calls of 64 it stops at 2944, as 3008 would pass 3000.
                    if (failing && static_cast<int64_t>(written.size()) + count > kFailAt) return false;
                    const auto* f = static_cast<const int32_t*>(frames);
                    written.insert(written.end(), f, f + count);
                    return true;
                },
                [] { return std::string("disk full"); }, sizeof(int32_t), s.blockFrames, s.blocks,
                [&](int64_t n) { reported = n; });
            // A put never asks `Next` for more than one block, so the chunk of 200 becomes 64
            // here.
            const sf_count_t chunk = std::min(s.chunk, s.blockFrames);
            // The writing lags behind the puts, so a failure may show only some puts later;
            // `Finish` reports it in either case.
            for (int64_t at = 0; at < kTotal && !behind.Failed(); at += chunk) {
                const sf_count_t n = std::min<int64_t>(chunk, kTotal - at);
                auto* target = static_cast<int32_t*>(behind.Next(n));
                for (sf_count_t i = 0; i < n; ++i) target[i] = static_cast<int32_t>(at + i);
                behind.Submit(n);
            }
            std::string error;
            const bool finished = behind.Finish(error);
            EXPECT_EQ(finished, !failing);
            EXPECT_EQ(error, failing ? "disk full" : "");
            // How much is written before the failure depends on the shape, so the expected length
            // is taken from the result, and the last check bounds it.
            std::vector<int32_t> expected(failing ? written.size() : kTotal);
            std::iota(expected.begin(), expected.end(), 0);
            EXPECT_EQ(written, expected);
            // The callback's value is assigned, not added up, so it has to be the running total of
            // frames written.
            EXPECT_EQ(reported, static_cast<int64_t>(written.size()));
            EXPECT_LE(static_cast<int64_t>(written.size()), failing ? kFailAt : kTotal);
        }
    }
}

}  // namespace
