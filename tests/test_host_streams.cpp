// Sound through pipes: every container the host reads arrives on standard
// input (made by ffmpeg and sox, read by the host as the file it came from
// would be), WAV and AU streams with the sizes of a writer that cannot seek
// back, the host's own piped output read by the host, sox and ffmpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound_files.h"
#include "temp_dir.h"

namespace {

const std::string kHost = TARGETON_HOST_PATH;

class HostStreams : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_EQ(RunCommand(kHost + " generate-demo " + dir->File("in.wav") + " --seconds 2").status, 0);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string F(const std::string& name) { return "'" + dir->File(name) + "'"; }
    static inline TempDir* dir = nullptr;
};

// Each container made by a tool that is not the host, through a pipe and
// from the file itself: the same output, to the byte.
TEST_F(HostStreams, EveryContainerThroughStandardInputAsFromItsFile) {
    const struct {
        const char* extension;
        const char* make;  // %in, %out
    } kMade[] = {
        {"flac", "ffmpeg -v error -y -i %in %out"},
        // Into a pipe the encoder cannot seek back: the header states no length.
        {"flac", "ffmpeg -v error -i %in -f flac - | cat >%out"},
        {"ogg", "ffmpeg -v error -y -i %in -c:a libvorbis %out"},
        {"opus", "ffmpeg -v error -y -i %in %out"},
        {"mp3", "ffmpeg -v error -y -i %in %out"},
        {"w64", "ffmpeg -v error -y -i %in %out"},
        {"caf", "ffmpeg -v error -y -i %in %out"},
        {"aiff", "sox %in %out"},
        {"au", "sox %in %out"},
        {"wav", "sox %in -b 24 %out"},
        {"rf64", "ffmpeg -v error -y -i %in -rf64 always -f wav %out"},
    };
    for (const auto& made : kMade) {
        SCOPED_TRACE(made.extension);
        const std::string source = F(std::string("made.") + made.extension);
        std::string make = made.make;
        make.replace(make.find("%in"), 3, F("in.wav"));
        make.replace(make.find("%out"), 4, source);
        ASSERT_EQ(RunCommand(make).status, 0) << make;
        const Result fromFile = RunCommand(kHost + " process " + source + " " + F("from-file.wav") + " -q");
        ASSERT_EQ(fromFile.status, 0) << fromFile.output;
        const Result piped = RunCommand("cat " + source + " | " + kHost + " process - " + F("piped.wav") + " -q");
        ASSERT_EQ(piped.status, 0) << piped.output;
        EXPECT_EQ(ReadBytes(dir->File("piped.wav")), ReadBytes(dir->File("from-file.wav")));
        // A named pipe is a stream too.
        const Result fifo =
            RunCommand("rm -f " + F("fifo") + " && mkfifo " + F("fifo") + " && (cat " + source + " > " + F("fifo") +
                       " &) && " + kHost + " process " + F("fifo") + " " + F("fifo.wav") + " -t wav -q");
        ASSERT_EQ(fifo.status, 0) << fifo.output;
        EXPECT_EQ(ReadBytes(dir->File("fifo.wav")), ReadBytes(dir->File("from-file.wav")));
    }
}

// RIFF and data sizes as programs that cannot seek back write them into a
// pipe: on standard input they mean "to the end"; in a regular file they are
// sizes, and one that claims more than the file holds is refused. A stated
// RIFF size beside a data size "to the end" says where the stream ends: one
// cut short of it is refused, as the file is.
TEST_F(HostStreams, OpenEndedWaveSizesMeanToTheEndOfAStream) {
    ASSERT_EQ(RunCommand(kHost + " process " + F("in.wav") + " " + F("reference.wav") + " -q").status, 0);
    const std::string wave = ReadBytes(dir->File("in.wav"));
    ASSERT_EQ(wave.substr(36, 4), "data");
    const auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const struct {
        const char* name;
        uint32_t riff, data;
        int statusAsFile;
        int statusPiped = 0;
    } kSizes[] = {
        {"zero", 0, 0, 0},                        // a data chunk of no sound: an empty output
        {"all ones", 0xFFFFFFFF, 0xFFFFFFFF, 0},  // libsndfile takes it as the rest of a file
        {"0x7FFFF000", 0x7FFFF000, 0x7FFFF000, 1},
        {"only the data size", static_cast<uint32_t>(wave.size() - 8), 0xFFFFFFFF, 0},
        {"the data size, a stream short of its RIFF size", static_cast<uint32_t>(wave.size() + 92), 0xFFFFFFFF, 1, 1},
    };
    for (const auto& sizes : kSizes) {
        SCOPED_TRACE(sizes.name);
        std::string open = wave;
        open.replace(4, 4, le32(sizes.riff));
        open.replace(40, 4, le32(sizes.data));
        WriteBytes(dir->File("open.wav"), open);
        std::remove(F("out.wav").c_str());
        const Result piped = RunCommand("cat " + F("open.wav") + " | " + kHost + " process - " + F("out.wav") + " -q");
        ASSERT_EQ(piped.status, sizes.statusPiped) << piped.output;
        if (sizes.statusPiped != 0) {
            EXPECT_NE(piped.output.find("targeton: -: the file ends after"), std::string::npos) << piped.output;
            EXPECT_FALSE(std::filesystem::exists(F("out.wav")));
        } else {
            EXPECT_EQ(ReadBytes(dir->File("out.wav")), ReadBytes(dir->File("reference.wav")));
        }
        EXPECT_EQ(RunCommand(kHost + " process " + F("open.wav") + " " + F("file.wav") + " -q").status,
                  sizes.statusAsFile);
    }
    // Bytes after the RIFF form of such a stream are not sound, read as it
    // comes or kept whole (to be read twice, for --gain fixed).
    std::string longer = wave + std::string(38, '\x55');
    longer.replace(40, 4, le32(0xFFFFFFFF));
    WriteBytes(dir->File("longer.wav"), longer);
    const sf_count_t frames = ReadSound(dir->File("reference.wav")).Frames();
    for (const char* gain : {"running", "fixed"}) {
        SCOPED_TRACE(gain);
        const Result piped =
            RunCommand("cat " + F("longer.wav") + " | " + kHost + " process - " + F("out.wav") + " -q --gain " + gain);
        ASSERT_EQ(piped.status, 0) << piped.output;
        EXPECT_EQ(ReadSound(dir->File("out.wav")).Frames(), frames);
    }
}

// Bytes after the RIFF form that its header states are none of its chunks,
// a sound chunk among them too: from the file and from a pipe, the sound is
// the form's (libsndfile, shown the file's chunks as filler, walked on into a
// data chunk after the form and read it as the sound).
TEST_F(HostStreams, ASoundChunkAfterTheFormIsNotItsSound) {
    ASSERT_EQ(RunCommand(kHost + " process " + F("in.wav") + " " + F("form-alone.wav") + " -q").status, 0);
    const std::string wave = ReadBytes(dir->File("in.wav"));
    const size_t data = wave.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    std::string other = wave.substr(data);  // the data chunk again, its samples changed
    for (size_t i = 8; i < other.size(); i += 2) other[i] = static_cast<char>(other[i] ^ 0x55);
    WriteBytes(dir->File("after.wav"), wave + std::string(8, '\0') + other);
    const Result fromFile = RunCommand(kHost + " process " + F("after.wav") + " " + F("from-file.wav") + " -q");
    ASSERT_EQ(fromFile.status, 0) << fromFile.output;
    EXPECT_EQ(ReadBytes(dir->File("from-file.wav")), ReadBytes(dir->File("form-alone.wav")));
    const Result piped = RunCommand("cat " + F("after.wav") + " | " + kHost + " process - " + F("piped.wav") + " -q");
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(ReadBytes(dir->File("piped.wav")), ReadBytes(dir->File("form-alone.wav")));
}

// The host's own output into a pipe, read back by the host, sox and ffmpeg:
// AU as libsndfile streams it, WAV with open-ended sizes.
TEST_F(HostStreams, PipedOutputIsReadByTheHostSoxAndFfmpeg) {
    const std::string frames = "88200";
    for (const std::string type : {"au", "wav"}) {
        SCOPED_TRACE(type);
        for (const std::string format : {"pcm16", "float"}) {
            const std::string out = kHost + " process " + F("in.wav") + " - -q -t " + type + " --format " + format;
            const Result chained = RunCommand(out + " | " + kHost + " process - " + F("chained.wav") + " -q");
            ASSERT_EQ(chained.status, 0) << chained.output;
            EXPECT_EQ(ReadSound(dir->File("chained.wav")).Frames(), 88200u);
            const Result sox = RunCommand(out + " | sox -t " + type + " - -n stat 2>&1 | grep 'Samples read'");
            EXPECT_NE(sox.output.find(std::to_string(2 * 88200)), std::string::npos) << sox.output;
            const Result ffmpeg = RunCommand(out + " | ffmpeg -v error -i - -f s16le - | wc -c");
            EXPECT_EQ(std::stoll(ffmpeg.output), 4 * 88200) << ffmpeg.output;
        }
    }
    // The header of a WAV into a pipe says "to the end", and holds no PEAK
    // chunk (its peaks would be sent before they are known).
    const Result header =
        RunCommand(kHost + " process " + F("in.wav") + " - -q -t wav --format float | head -c 96 | od -An -c");
    EXPECT_NE(header.output.find("377 377 377 377"), std::string::npos) << header.output;
    EXPECT_EQ(header.output.find("P   E   A   K"), std::string::npos) << header.output;
}

// Standard output redirected to a file (open for writing alone) gets the
// input's chunks as any output file does, from a file and from a stream: the
// check that the output reads back must not take the write-only descriptor
// for an unreadable output.
TEST_F(HostStreams, StandardOutputIntoAFileCarriesTheChunks) {
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + F("in.wav") + " -metadata title=Title " + F("tagged.wav")).status,
              0);
    // The input as a file, as standard input that is the file, as a pipe.
    const std::string host = kHost + " process -q ";
    for (const std::string& run : {host + F("tagged.wav") + " - -t wav", host + "- - -t wav < " + F("tagged.wav"),
                                   "cat " + F("tagged.wav") + " | " + host + "- - -t wav"}) {
        SCOPED_TRACE(run);
        const Result r = RunCommand(run + " > " + F("out.wav"));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadSound(dir->File("out.wav")).Frames(), 88200u);
        const Result title = RunCommand("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " + F("out.wav"));
        EXPECT_EQ(title.output, "Title\n");
    }
}

// Keeping a stream needs room in TMPDIR: without it, a message that says
// where, and no output.
TEST_F(HostStreams, AStreamThatCannotBeKeptIsAFailureNamingWhere) {
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + F("in.wav") + " " + F("in.flac")).status, 0);
    WriteBytes(dir->File("kept.wav"), "old");
    const Result r = RunCommand("cat " + F("in.flac") + " | (trap '' XFSZ; ulimit -f 16; TMPDIR=" + F("") + " " +
                                kHost + " process - " + F("kept.wav") + " -q)");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("standard input could not be kept in a temporary file in"), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(dir->File("kept.wav")), "old");
}

}  // namespace

namespace {

// libsndfile closes the descriptor of an open that fails: the host hands it a
// copy, so that no descriptor is closed twice (in a batch the second close
// would take another job's file).
TEST(HostDescriptors, EachIsClosedOnceWhenAnInputIsNotSound) {
    if (RunCommand("command -v strace").status != 0) GTEST_SKIP() << "strace is not here";
    TempDir dir;
    WriteBytes(dir.File("not-sound.wav"), "this is text, not sound\n");
    const Result r = RunCommand("strace -f -e trace=close " + kHost + " process '" + dir.File("not-sound.wav") + "' '" +
                                dir.File("out.wav") + "' -q");
    EXPECT_NE(r.output.find("not-sound.wav"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("EBADF"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// Every encoder into a small file system that fills while it writes: a
// failure naming the system's reason, the old output as it was, nothing left
// beside it. (As root, where a tmpfs can be mounted; the file-size limit
// tests elsewhere reach every user.)
TEST(HostFullDisk, EveryEncoderFailsWithTheReasonAndKeepsTheOldOutput) {
    TempDir dir;
    const std::string disk = dir.File("disk");
    std::filesystem::create_directory(disk);
    if (RunCommand("mount -t tmpfs -o size=160k tmpfs '" + disk + "'").status != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    struct Unmount {
        std::string path;
        ~Unmount() { RunCommand("umount -l '" + path + "'"); }
    } unmount{disk};
    ASSERT_EQ(RunCommand(kHost + " generate-demo '" + dir.File("in.wav") + "' --seconds 60").status, 0);
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i '" + dir.File("in.wav") + "' -ar 48000 -metadata title=T '" +
                         dir.File("in48.flac") + "'")
                  .status,
              0);
    for (const std::string type : {"wav", "flac", "ogg", "opus", "mp3", "aiff", "au", "caf", "w64", "rf64"}) {
        SCOPED_TRACE(type);
        const std::string out = disk + "/out." + type;
        WriteBytes(out, "old");
        const Result r = RunCommand(kHost + " process '" + dir.File("in48.flac") + "' '" + out + "' -q");
        EXPECT_EQ(r.status, 1) << r.output.substr(0, 400);
        EXPECT_NE(r.output.find("the disk is full: free some space and run again"), std::string::npos)
            << r.output.substr(0, 400);
        EXPECT_TRUE(ReadBytes(out) == "old") << "the old output replaced";
        std::filesystem::remove(out);
        EXPECT_TRUE(std::filesystem::is_empty(disk)) << "a temporary left";
        std::filesystem::remove_all(disk + "/lost+found");
    }
}

}  // namespace

namespace {

// libsndfile's parser of a LIST chunk whose subchunk sizes run backwards never
// returns: the host shows libsndfile its inputs without their metadata chunks
// (it reads those itself) and does not carry such a list into an output,
// wherever it lies in the input.
TEST(HostDamagedChunks, AListThatRunsBackwardsIsNamedNotHung) {
    TempDir dir;
    ASSERT_EQ(RunCommand(kHost + " generate-demo '" + dir.File("in.wav") + "' --seconds 1").status, 0);
    const std::string wave = ReadBytes(dir.File("in.wav"));
    ASSERT_EQ(wave.substr(36, 4), "data");
    // A list of 26 bytes: its type "INF\xff", then a subchunk "\xf8\xff\xff\xff"
    // of size 0xFFFFFFFF, then filler (as the chunk fuzzer found it).
    const std::string list = std::string("LIST\x1a\0\0\0INF\xff\xf8", 13) + std::string(21, '\xff');
    const auto riff = [](std::string file) {
        const uint32_t size = static_cast<uint32_t>(file.size() - 8);
        for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<char>(size >> (8 * i));
        return file;
    };
    WriteBytes(dir.File("before.wav"), riff(wave.substr(0, 36) + list + wave.substr(36)));
    WriteBytes(dir.File("after.wav"), riff(wave + list));
    for (const char* name : {"before.wav", "after.wav"}) {
        SCOPED_TRACE(name);
        const Result r = RunCommand("timeout 60 " + kHost + " process '" + dir.File(name) + "' '" +
                                    dir.File("out.wav") + "' --json - -q");
        ASSERT_EQ(r.status, 0) << r.output.substr(0, 400);
        EXPECT_NE(r.output.find("a subchunk's size reads as negative"), std::string::npos) << r.output.substr(0, 2000);
        EXPECT_EQ(RunCommand("timeout 60 " + kHost + " analyze '" + dir.File(name) + "' -q").status, 0);
        EXPECT_EQ(ReadSound(dir.File("out.wav")).Frames(), 44100u);
    }
}

}  // namespace
