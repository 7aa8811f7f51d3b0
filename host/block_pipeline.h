// Reading ahead and writing behind on threads of their own, so that decoding,
// the effect and encoding overlap: interleaved blocks of frames from a fixed
// pool move through bounded queues, no allocation per block.
#pragma once

#include <sndfile.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

struct FrameBlock {
    std::vector<double> samples;  // interleaved, capacity for a whole block
    sf_count_t frames = 0;        // frames held; 0 marks the end, -1 a failed read
};

// A queue of blocks between two threads; pop waits, and gives null once the
// queue is closed and empty.
class BlockQueue {
public:
    void Push(FrameBlock* block);
    FrameBlock* Pop();
    void Close();

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<FrameBlock*> blocks;
    bool closed = false;
};

// Reads `file` ahead in blocks of `blockFrames` frames.
class ReadAhead {
public:
    ReadAhead(SNDFILE* file, int channels, sf_count_t blockFrames, int poolBlocks);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Up to `count` frames into `out` (interleaved), as sf_readf_double would
    // give them: the number read, 0 at the end, -1 when reading failed.
    sf_count_t Read(double* out, sf_count_t count);

private:
    void Run();
    SNDFILE* file;
    int channels;
    sf_count_t blockFrames;
    std::vector<FrameBlock> pool;
    BlockQueue free, filled;
    FrameBlock* current = nullptr;
    sf_count_t offset = 0;
    bool ended = false;
    std::thread thread;
};

// Writes blocks to `file` behind the caller; `afterWrite` runs on the writing
// thread with the frames written so far.
class WriteBehind {
public:
    WriteBehind(SNDFILE* file, int channels, sf_count_t blockFrames, int poolBlocks,
                std::function<void(int64_t written)> afterWrite);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    // Room for `frames` more frames (waits for a free block when the current
    // one is full); then Submit how many were put there. Several submissions
    // share a block, so that the threads meet once per block, not per call.
    double* Next(sf_count_t frames);
    void Submit(sf_count_t frames);
    // Waits until everything submitted is written. False when a write failed,
    // with `error` saying why.
    bool Finish(std::string& error);

private:
    void Run();
    SNDFILE* file;
    std::function<void(int64_t)> afterWrite;
    std::vector<FrameBlock> pool;
    BlockQueue free, filled;
    FrameBlock* current = nullptr;
    sf_count_t blockFrames, channels;
    std::string failure;  // written by the thread, read after it ends
    std::thread thread;
    bool finished = false;
};

}  // namespace host
