// Arbitrary bytes as an input the host opens itself: a file by its name, and
// the same bytes on standard input (a pipe, read as it comes or kept whole in
// a temporary), each through ProcessFile into a real output file. Checks: no
// crash; the pipe reads as the file does once the "to the end" sizes of its
// header are made the file's (as a stream's are): both refused, or both read
// to as many frames with the same input peaks; an output is there only for a
// run that succeeded; nothing is left in the directory but the outputs. (One
// known difference is let through: see riffLonger.)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/errors.h"
#include "scratch_dir.h"
#include "sound/file_processing.h"
#include "sound/streams/input_stream.h"

namespace {

host::PluginLibrary& Library() {
    static host::PluginLibrary library(TARGETON_LIBRARY_PATH);
    return library;
}

const char* const kOutputs[] = {"wav", "flac", "aiff", "w64", "rf64", "au", "caf"};

// The report, or none with the refusal in `refusal`.
std::optional<host::FileReport> Process(const std::string& input, const std::string& output,
                                        const host::ProcessOptions& options, std::string& refusal) {
    host::Instance instance = host::Instance::Defaults(Library());
    try {
        return host::ProcessFile(instance, input, output, options);
    } catch (const host::HostError& e) {
        refusal = e.what();
        return std::nullopt;
    }
}

// `bytes` on standard input for the length of `work`: written from a thread,
// which a reader that stops early ends (its writes then fail, SIGPIPE aside).
template <typename Work>
auto OnStandardInput(const uint8_t* data, size_t size, Work work) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    const int saved = ::dup(0);
    if (saved < 0 || ::dup2(ends[0], 0) < 0) std::abort();
    ::close(ends[0]);
    std::thread writer([fd = ends[1], data, size] {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    auto result = work();
    ::dup2(saved, 0);  // the pipe's read end closed: the writer stops
    ::close(saved);
    writer.join();
    return result;
}

// What the directory holds besides `names`.
bool HoldsOnly(const std::string& dir, std::initializer_list<std::string> names) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        bool expected = false;
        for (const std::string& n : names) expected = expected || n == name;
        if (!expected) {
            std::fprintf(stderr, "left in the directory: %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignored;
    const fuzz::ScratchDir& scratch = fuzz::Scratch();
    const std::string input = scratch.File("input");
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    const std::string extension = kOutputs[size % std::size(kOutputs)];
    const std::string fromFile = "a." + extension, fromPipe = "b." + extension;
    std::error_code none;
    for (const char* e : kOutputs) {
        std::filesystem::remove(scratch.File(std::string("a.") + e), none);
        std::filesystem::remove(scratch.File(std::string("b.") + e), none);
    }

    host::ProcessOptions options;
    options.pipeline = size % 2 == 0;
    options.fixedGain = size % 5 == 0;  // a stream then kept whole, to be read twice
    options.metadata = size % 3 != 0;
    std::string fileRefusal, pipeRefusal;
    std::optional<host::FileReport> file = Process(input, scratch.File(fromFile), options, fileRefusal);
    if (std::filesystem::exists(scratch.File(fromFile)) != file.has_value()) std::abort();
    // The file as a stream's header is read: its open-ended sizes made sizes.
    const int fd = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) std::abort();
    const bool mended = host::MendOpenEndedSizes(fd);
    ::close(fd);
    if (mended) {
        std::filesystem::remove(scratch.File(fromFile), none);
        fileRefusal.clear();
        file = Process(input, scratch.File(fromFile), options, fileRefusal);
    }
    const std::optional<host::FileReport> pipe =
        OnStandardInput(data, size, [&] { return Process("-", scratch.File(fromPipe), options, pipeRefusal); });

    // An output only where its run succeeded; no temporary left by either.
    if (std::filesystem::exists(scratch.File(fromFile)) != file.has_value()) std::abort();
    if (std::filesystem::exists(scratch.File(fromPipe)) != pipe.has_value()) std::abort();
    if (!HoldsOnly(scratch.Path(), {"input", fromFile, fromPipe})) std::abort();
    // Known and left so: what follows the sound of a WAV stream read as it
    // comes is seen only after the sound, where a file's reader sees it
    // first. A RIFF size claiming more than the bytes there (the data chunk
    // whole), or chunks after the sound that libsndfile takes for a damaged
    // header (a second data chunk), refuse the file; the stream is read, and
    // names the bytes after its sound as not carried.
    const bool riff = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
    const bool riffLonger = fileRefusal.find("cut short: its header gives") != std::string::npos &&
                            fileRefusal.find(" bytes, it holds ") != std::string::npos;
    bool namedAfter = false;
    if (pipe)
        for (const std::string& phrase : pipe->metadata.notCarried)
            namedAfter = namedAfter || phrase.find("after the sound of a stream read as it comes") != std::string::npos;
    if (!file && pipe && riff && (riffLonger || namedAfter)) return 0;
    if (file.has_value() != pipe.has_value()) {
        std::fprintf(stderr, "the file: %s\nthe pipe: %s\n", file ? "read" : fileRefusal.c_str(),
                     pipe ? "read" : pipeRefusal.c_str());
        std::abort();
    }
    if (!file) return 0;
    if (file->frames != pipe->frames || file->channels != pipe->channels) std::abort();
    for (int c = 0; c < file->channels; ++c)
        if (file->channel[c].inputPeak != pipe->channel[c].inputPeak &&
            !(file->channel[c].inputPeak != file->channel[c].inputPeak))  // NaN peaks compare unequal
            std::abort();
    return 0;
}
