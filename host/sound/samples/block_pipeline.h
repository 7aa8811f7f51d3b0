// Reading ahead and writing behind on threads of their own, so that decoding,
// the effect and encoding overlap: interleaved blocks of frames (doubles, or
// a file's own 16-bit samples) from a fixed pool move through bounded queues,
// no allocation per block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/samples/frame_io.h"

namespace host {

// How a pipeline's pool is cut: the frames a stage hands on at once, and the
// blocks in flight between two stages.
struct PipelineShape {
    sf_count_t frames;
    int blocks;
};

struct FrameBlock {
    std::vector<double> storage;  // interleaved frames, room for a whole block (doubles keep it aligned)
    sf_count_t frames = 0;        // frames held; 0 marks the end, -1 a failed read
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(storage.data()); }
};

// A queue of blocks between two threads; pop waits, and gives null once the
// queue is closed and empty. A pop that finds the queue empty waits for
// `batch` blocks (or the close): a stage waiting for free blocks is then
// woken once for several, not once a block, which with blocks of one effect
// block cost FLAC runs up to a tenth more processor time in the threads'
// sleeping and waking.
class alignas(64) BlockQueue {
public:
    explicit BlockQueue(size_t batch = 1) : batch(batch) {}
    void Push(FrameBlock* block);
    FrameBlock* Pop();
    void Close();

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<FrameBlock*> blocks;
    const size_t batch;
    bool closed = false;
};

// Reads ahead through `read` in blocks of `blockFrames` frames of `frameBytes`.
class alignas(64) ReadAhead {
public:
    ReadAhead(FrameReader read, size_t frameBytes, sf_count_t blockFrames, int poolBlocks);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Up to `count` frames into `out`, as `read` would give them: the number
    // read, 0 at the end, -1 when reading failed (from the call after the
    // last frames before the failure on, as often as asked).
    sf_count_t Read(void* out, sf_count_t count);

private:
    void Run();
    FrameReader read;
    size_t frameBytes;
    sf_count_t blockFrames;
    std::vector<FrameBlock> pool;
    BlockQueue free, filled;
    FrameBlock* current = nullptr;
    sf_count_t offset = 0;
    bool ended = false;
    bool failedRead = false;  // the end was a failure
    std::thread thread;
};

// Writes blocks through `write` behind the caller; `afterWrite` runs on the
// writing thread with the frames written so far. `describeFailure` says why
// a write failed, on that thread.
class alignas(64) WriteBehind {
public:
    WriteBehind(FrameWriter write, std::function<std::string()> describeFailure, size_t frameBytes,
                sf_count_t blockFrames, int poolBlocks, std::function<void(int64_t written)> afterWrite);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    // Room for `frames` more frames (waits for a free block when the current
    // one is full); then Submit how many were put there. Several submissions
    // share a block, so that the threads meet once per block, not per call.
    void* Next(sf_count_t frames);
    void Submit(sf_count_t frames);
    // Waits until everything submitted is written. False when a write failed,
    // with `error` saying why.
    bool Finish(std::string& error);
    // Whether a write has failed already: the caller stops feeding blocks and
    // calls Finish for the reason.
    bool Failed() const { return failed.load(std::memory_order_acquire); }

private:
    void Run();
    FrameWriter write;
    std::function<std::string()> describeFailure;
    std::function<void(int64_t)> afterWrite;
    std::vector<FrameBlock> pool;
    BlockQueue free, filled;
    FrameBlock* current = nullptr;
    size_t frameBytes;
    sf_count_t blockFrames;
    std::string failure;  // written by the thread, read after it ends
    std::atomic<bool> failed{false};
    std::thread thread;
    bool finished = false;
};

}  // namespace host
