/*
 * Moves libsndfile reads and writes onto background threads that exchange sample blocks with the
 * caller through blocking queues. In each direction a fixed pool circulates: empty blocks wait in
 * free, full ones in filled, and a side that finds none waits, which bounds memory. The queues
 * carry bare pointers into the pool, so it must not be resized.
 */
#include "block_pipeline.h"

#include <algorithm>

namespace host {

void BlockQueue::Push(FrameBlock* block) {
    {
        std::lock_guard lock(mutex);
        blocks.push_back(block);
    }
    ready.notify_one();
}

FrameBlock* BlockQueue::Pop() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return closed || !blocks.empty(); });
    // Closing discards nothing: blocks queued earlier still come out, and null means closed and
    // empty.
    if (blocks.empty()) return nullptr;
    FrameBlock* block = blocks.front();
    blocks.pop_front();
    return block;
}

void BlockQueue::Close() {
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    ready.notify_all();
}

ReadAhead::ReadAhead(SNDFILE* file, int channels, sf_count_t blockFrames, int poolBlocks)
    : file(file), channels(channels), blockFrames(blockFrames), pool(static_cast<size_t>(poolBlocks)) {
    for (FrameBlock& b : pool) {
        b.samples.resize(static_cast<size_t>(blockFrames * channels));
        free.Push(&b);
    }
    // Started last, since Run takes blocks at once. With poolBlocks 0, the thread and Read would
    // both wait forever.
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
        b->frames = sf_readf_double(file, b->samples.data(), blockFrames);
        const bool last = b->frames <= 0;
        // The empty block is passed on too, as the end mark that keeps Read from waiting forever.
        filled.Push(b);
        if (last) return;
    }
}

sf_count_t ReadAhead::Read(double* out, sf_count_t count) {
    sf_count_t done = 0;
    while (done < count && !ended) {
        if (!current) {
            current = filled.Pop();
            offset = 0;
            if (!current) return done;
            if (current->frames <= 0) {
                ended = true;
                const sf_count_t result = current->frames < 0 && done == 0 ? -1 : done;
                return result;
            }
        }
        // With 4-frame blocks and count 6, the first pass copies 4 and recycles the block; the
        // second copies 2 and leaves offset at 2 for the next call.
        const sf_count_t n = std::min(count - done, current->frames - offset);
        std::copy_n(current->samples.data() + offset * channels, n * channels, out + done * channels);
        done += n;
        offset += n;
        if (offset == current->frames) {
            free.Push(current);
            current = nullptr;
        }
    }
    return done;
}

WriteBehind::WriteBehind(SNDFILE* file, int channels, sf_count_t blockFrames, int poolBlocks,
                         std::function<void(int64_t)> afterWrite)
    : file(file),
      afterWrite(std::move(afterWrite)),
      pool(static_cast<size_t>(poolBlocks)),
      blockFrames(blockFrames),
      channels(channels) {
    for (FrameBlock& b : pool) {
        b.samples.resize(static_cast<size_t>(blockFrames * channels));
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
            if (sf_writef_double(file, b->samples.data(), b->frames) != b->frames) {
                failure = sf_strerror(file);
            } else {
                written += b->frames;
                if (afterWrite) afterWrite(written);
            }
        }
        free.Push(b);  // after a failure, blocks only go round until the end
    }
}

double* WriteBehind::Next(sf_count_t frames) {
    // The request must not exceed blockFrames. With blockFrames 4096 and 4000 frames held, asking
    // for 200 queues the block and starts another, so the room returned is contiguous.
    if (current && current->frames + frames > blockFrames) {
        filled.Push(current);
        current = nullptr;
    }
    if (!current) {
        current = free.Pop();
        current->frames = 0;
    }
    return current->samples.data() + current->frames * channels;
}

void WriteBehind::Submit(sf_count_t frames) { current->frames += frames; }

bool WriteBehind::Finish(std::string& error) {
    if (!finished) {
        finished = true;
        if (current && current->frames > 0) filled.Push(current);
        current = nullptr;
        // Closing lets the writer drain what is queued and leave its loop; after the join, failure
        // can be read without a lock.
        filled.Close();
        thread.join();
        free.Close();
    }
    error = failure;
    return failure.empty();
}

}  // namespace host
