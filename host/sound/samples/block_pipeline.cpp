/*
 * Moves sample blocks between the caller's thread and one worker thread, reading ahead or writing
 * behind. Each side owns a fixed pool whose blocks circulate between a `free` and a `filled`
 * queue; a block belongs to whoever popped it until it is pushed again. Closing a queue is how a
 * thread is told to finish.
 */
#include "sound/samples/block_pipeline.h"

#include <algorithm>

namespace host {

void BlockQueue::Push(FrameBlock* block) {
    bool enough;
    {
        std::lock_guard lock(mutex);
        blocks.push_back(block);
        enough = blocks.size() >= batch;
    }
    // Below the batch nobody is woken: with a batch of 4, the first three blocks pushed into an
    // empty queue stay silent and the fourth notifies. The lock is released first, so the woken
    // thread need not wait for it.
    if (enough) ready.notify_one();
}

FrameBlock* BlockQueue::Pop() {
    std::unique_lock lock(mutex);
    // The batch counts only for a queue found empty; otherwise a single block is taken at once.
    if (blocks.empty()) ready.wait(lock, [&] { return closed || blocks.size() >= batch; });
    if (blocks.empty()) return nullptr;
    FrameBlock* block = blocks.front();
    blocks.pop_front();
    return block;
}

// Blocks still queued are handed out after the close; only then does Pop give null.
void BlockQueue::Close() {
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    ready.notify_all();
}

namespace {

// A stage that ran out of free blocks goes on once half the pool is free.
size_t FreeBatch(int poolBlocks) { return static_cast<size_t>(std::max(1, (poolBlocks + 1) / 2)); }

void MakeRoom(FrameBlock& block, size_t frameBytes, sf_count_t frames) {
    // Bytes rounded up to whole doubles: 3 frames of 2 bytes are 6 bytes and take one double.
    block.storage.resize((static_cast<size_t>(frames) * frameBytes + sizeof(double) - 1) / sizeof(double));
}

}  // namespace

ReadAhead::ReadAhead(FrameReader read, size_t frameBytes, sf_count_t blockFrames, int poolBlocks)
    : read(std::move(read)),
      frameBytes(frameBytes),
      blockFrames(blockFrames),
      pool(static_cast<size_t>(poolBlocks)),
      free(FreeBatch(poolBlocks)) {
    for (FrameBlock& b : pool) {
        MakeRoom(b, frameBytes, blockFrames);
        free.Push(&b);
    }
    // Started last, when the pool and the queues it uses are ready.
    thread = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    free.Close();  // the reader stops at its next block
    thread.join();
}

void ReadAhead::Run() {
    for (;;) {
        FrameBlock* b = free.Pop();
        if (!b) return;
        b->frames = read(b->Bytes(), blockFrames);
        const bool last = b->frames <= 0;
        // The end or failure block is pushed too, since its frame count is what tells Read to
        // stop.
        filled.Push(b);
        if (last) return;
    }
}

sf_count_t ReadAhead::Read(void* out, sf_count_t count) {
    auto* const bytes = static_cast<unsigned char*>(out);
    // A failure met after some frames of this call is given on the next.
    if (ended) return failedRead ? -1 : 0;
    sf_count_t done = 0;
    while (done < count) {
        if (!current) {
            current = filled.Pop();
            offset = 0;
            if (!current) return done;
            if (current->frames <= 0) {
                ended = true;
                failedRead = current->frames < 0;
                return done > 0 ? done : failedRead ? -1 : 0;
            }
        }
        const sf_count_t n = std::min(count - done, current->frames - offset);
        std::copy_n(current->Bytes() + static_cast<size_t>(offset) * frameBytes, static_cast<size_t>(n) * frameBytes,
                    bytes + static_cast<size_t>(done) * frameBytes);
        done += n;
        offset += n;
        // A partly read block stays in `current` with its `offset` for the next call, and goes
        // back to the worker only when used up.
        if (offset == current->frames) {
            free.Push(current);
            current = nullptr;
        }
    }
    return done;
}

WriteBehind::WriteBehind(FrameWriter write, std::function<std::string()> describeFailure, size_t frameBytes,
                         sf_count_t blockFrames, int poolBlocks, std::function<void(int64_t)> afterWrite)
    : write(std::move(write)),
      describeFailure(std::move(describeFailure)),
      afterWrite(std::move(afterWrite)),
      pool(static_cast<size_t>(poolBlocks)),
      free(FreeBatch(poolBlocks)),
      frameBytes(frameBytes),
      blockFrames(blockFrames) {
    for (FrameBlock& b : pool) {
        MakeRoom(b, frameBytes, blockFrames);
        free.Push(&b);
    }
    thread = std::thread([this] { Run(); });
}

WriteBehind::~WriteBehind() {
    std::string ignored;
    Finish(ignored);
}

void WriteBehind::Run() {
    int64_t written = 0;
    while (FrameBlock* b = filled.Pop()) {
        if (failure.empty()) {
            if (!write(b->Bytes(), b->frames)) {
                failure = describeFailure();
                // The release store follows the text, and the caller reads only this flag while
                // the thread runs.
                failed.store(true, std::memory_order_release);
            } else {
                written += b->frames;
                if (afterWrite) afterWrite(written);
            }
        }
        free.Push(b);  // after a failure, blocks only go round until the end
    }
}

void* WriteBehind::Next(sf_count_t frames) {
    // Requests are never split, so `frames` must not exceed `blockFrames`. With blocks of 1024 and
    // 1000 held, a request for 100 sends the block off and starts a new one.
    if (current && current->frames + frames > blockFrames) {
        filled.Push(current);
        current = nullptr;
    }
    if (!current) {
        current = free.Pop();
        current->frames = 0;
    }
    return current->Bytes() + static_cast<size_t>(current->frames) * frameBytes;
}

void WriteBehind::Submit(sf_count_t frames) { current->frames += frames; }

bool WriteBehind::Finish(std::string& error) {
    // Runs once, though the destructor calls Finish again; later calls just repeat the result.
    if (!finished) {
        finished = true;
        if (current && current->frames > 0) filled.Push(current);
        current = nullptr;
        filled.Close();
        // The join comes after the close, which lets the worker write what is queued and end; only
        // then may `failure` be read here.
        thread.join();
        free.Close();
    }
    error = failure;
    return failure.empty();
}

}  // namespace host
