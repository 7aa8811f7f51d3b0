// What the reference host refuses and what it does instead of losing a file,
// as a table: per case the set-up, the command, the exit status, the subject
// of the message, and the type, mode and bytes of every file in the case's
// directory before and after. A refusal changes nothing; the other cases say
// what changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "case_names.h"
#include "report_schema.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the host through the shell in temporary directories and compares exit status, message and
// directory contents with what is expected. In the main table a row's set-up makes files through
// `Case`, `Snapshot` records them, the command runs, and a second snapshot goes to the row's check
// or must equal the first. The set-up has to finish before the first snapshot, or its own files
// would look like changes. The later tests reuse these helpers with loops of their own for stored
// values, empty input, unreadable input, write-protected files and writers killed midway.
struct FileState {
    char type = '?';  // f regular, l link, p FIFO, c character device, d directory
    mode_t mode = 0;
    std::string contents;  // bytes of a regular file, target of a link
    // Map comparison rests on this. Times, owners and inode numbers are not recorded, so a file
    // rewritten with the same bytes and mode counts as unchanged.
    bool operator==(const FileState&) const = default;
};

// Every file below `root`, by its path relative to `root`. The empty lock
// files that profile and registry writes keep beside their data are part of
// the data, not files of their own.
std::map<std::string, FileState> Snapshot(const fs::path& root) {
    std::map<std::string, FileState> files;
    // The iterator does not follow links to directories by default, so a link is recorded as
    // itself and its target is not walked through it.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        // `lstat` describes a link rather than the file behind it; with `stat`, the link branch
        // below could not be reached. An entry that is gone by now is left out.
        if (lstat(it->path().c_str(), &st) != 0) continue;
        // Just empty lock files are skipped; one that holds bytes would still show up as a
        // difference.
        if (S_ISREG(st.st_mode) && st.st_size == 0 && it->path().extension() == ".lock") continue;
        FileState s;
        // The mask drops the file type bits and keeps the permissions with set-user-ID,
        // set-group-ID and sticky.
        s.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            s.type = 'f';
            // Bytes of every file a case makes, but only the size of a huge sparse one.
            s.contents =
                st.st_size <= (1 << 24) ? ReadBytes(it->path().string()) : "size " + std::to_string(st.st_size);
        } else if (S_ISLNK(st.st_mode)) {
            s.type = 'l';
            s.contents = fs::read_symlink(it->path()).string();
            // Permission bits of a link carry no meaning and differ between systems, so they are
            // kept out of the comparison.
            s.mode = 0;
        } else if (S_ISFIFO(st.st_mode)) {
            s.type = 'p';
        } else if (S_ISCHR(st.st_mode)) {
            s.type = 'c';
        } else if (S_ISDIR(st.st_mode)) {
            s.type = 'd';
        }
        // Keys are relative, such as `out/b.wav`, so lookups do not depend on the temporary
        // directory's name.
        files[it->path().lexically_relative(root).string()] = s;
    }
    return files;
}

// Used for failure messages alone. The mode is printed in decimal, so 0644 appears as 420 and 0600
// as 384, and for a link the size is the length of its target's path.
std::string Describe(const std::map<std::string, FileState>& files) {
    std::string out;
    for (const auto& [name, s] : files)
        out += "  " + name + " " + s.type + " " + std::to_string(s.mode) + " " + std::to_string(s.contents.size()) +
               " bytes\n";
    return out;
}

// Hands set-ups and checks short names inside one test's directory. It holds just a reference, so
// the `TempDir` has to outlive it.
class Case {
public:
    explicit Case(const TempDir& dir) : dir(dir) {}
    std::string File(const std::string& name) const { return dir.File(name); }
    // Makes 20000 stereo frames, in 16 bits 20000 * 2 * 2 = 80000 bytes of sound. Rows that keep
    // the first 30000 bytes of such a file therefore cut within the sound and leave the header
    // whole.
    void Tone(const std::string& name, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) const {
        WriteTone(File(name), 2, {0.25, 0.5}, 20000, format);
    }
    void Text(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        WriteBytes(File(name), bytes);
        // The explicit `chmod` makes the mode independent of the umask this test run was started
        // with.
        chmod(File(name).c_str(), mode);
    }
    const TempDir& dir;
};

using Check = std::function<void(const Case&, const std::map<std::string, FileState>& before,
                                 const std::map<std::string, FileState>& after)>;

// A row's status steers the checks as well: any value but 0 also demands a single line of output
// that starts with the program's name.
struct Row {
    const char* name;
    std::function<bool(const Case&)> setUp;  // false: not possible here (the row is skipped)
    std::string command;                     // run in the case's directory; `targeton` is the host
    int status;                              // exit status
    // An empty subject is found in any output, so rows that leave it empty are judged by status
    // and files alone.
    std::string subject;                     // the message names this
    // Without a check, the two snapshots must be equal whatever the exit status. With one, that
    // comparison is left to the check.
    Check check = nullptr;                   // what changes; a refusal changes nothing
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Holds what a rewrite could easily normalise away: a document type, a processing instruction, a
// comment, single quotes, an empty element with two tags and uneven indentation. `Bank/Loud`
// stores 100 and 90 and has no `LochCh`.
constexpr const char* kXml =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE Presets>\n<?app keep=\"yes\"?>\n<Presets>\n  <!-- kept -->\n"
    "  <Other a='x'><e></e></Other>\n  <Bank><Loud><TargL Value=\"100\"/>\n      <TargR Value=\"90\"/></Loud></Bank>\n"
    "</Presets>\n";

// UTF-8 text (a leading U+FEFF included) as UTF-16 little-endian bytes.
std::string Utf16(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t code = c;
        size_t length = 1;
        // The lead byte gives the length and the first bits. For C3 A9, C3 leaves 3, the next byte
        // adds 29 (hex), and (3 << 6) | 0x29 is E9. Sequences of four bytes are not handled, so
        // the text must stay below U+10000 and be well formed.
        if (c >= 0xE0) {
            code = c & 0x0F;
            length = 3;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            length = 2;
        }
        for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        // The low byte goes first: a leading U+FEFF becomes FF FE, the little-endian byte order
        // mark.
        out += static_cast<char>(code & 0xFF);
        out += static_cast<char>(code >> 8);
    }
    return out;
}

// A name that is absent gives the static default, whose type `?` fails a type check without ending
// the test. Otherwise the result refers into `files`, so it must not be kept longer than that map.
const FileState& At(const std::map<std::string, FileState>& files, const std::string& name) {
    static const FileState missing;
    auto it = files.find(name);
    return it == files.end() ? missing : it->second;
}

// Making a device node usually needs root. A false result travels through the set-up and skips the
// row.
bool Mknod(const Case& c, const std::string& name) {
    return mknod(c.File(name).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // /dev/null's numbers
}

// Fails without the needed rights or on a file system without this flag, which skips the row. The
// flag has to be cleared after the command, since an immutable file cannot be deleted either.
bool Immutable(const Case& c, const std::string& name) {
    return RunCommand("chattr +i " + c.File(name) + " 2>/dev/null").status == 0;
}

// A float WAV with NaN and infinities among ordinary samples.
void NonFiniteTone(const Case& c, const std::string& name) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(c.File(name).c_str(), SFM_WRITE, &info);
    std::vector<double> samples(1000, 0.25);
    // Exactly three samples are not finite, which is the count that the table's "3 in the input, 3
    // in the output" expects.
    samples[10] = NAN;
    samples[20] = INFINITY;
    samples[30] = -INFINITY;
    sf_writef_double(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// The set-up of most rows: 16-bit stereo tones and text files by name, made
// in this order, nothing that this run may lack the rights for.
std::function<bool(const Case&)> Given(std::vector<std::string> tones,
                                       std::vector<std::pair<std::string, std::string>> texts = {}) {
    // The closure owns both lists, because the arguments of `Given` are gone by the time the test
    // calls it. It reports success every time, so rows built with it are never skipped.
    return [tones = std::move(tones), texts = std::move(texts)](const Case& c) {
        for (const std::string& name : tones) c.Tone(name);
        for (const auto& [name, bytes] : texts) c.Text(name, bytes);
        return true;
    };
}

// Building the table creates no files: the set-ups are stored here and called later, each in a
// fresh directory. A row without a check must leave its directory as the set-up made it. In the
// row with `TargR=-1`, the expected 4294967295 is -1 read as an unsigned 32-bit number.
const Row kRows[] = {
    // Sound outputs.
    {"batch collision",
     [](const Case& c) {
         // Two inputs of the same name in different directories would both become `out/x.wav`, so
         // one result would replace the other.
         fs::create_directories(c.File("a"));
         fs::create_directories(c.File("b"));
         c.Tone("a/x.wav");
         c.Tone("b/x.wav");
         return true;
     },
     "targeton process a/x.wav b/x.wav -o out -q", 1, "a/x.wav and b/x.wav"},
    {"one input named twice", Given({"x.wav"}), "targeton process x.wav ./x.wav -o out -q", 1,
     "would be written there"},
    {"output is a FIFO",
     [](const Case& c) {
         c.Tone("in.wav");
         // The outcome of `mkfifo` is the set-up's result, so a file system without FIFOs skips
         // the row.
         return mkfifo(c.File("out.wav").c_str(), 0644) == 0;
     },
     "targeton process in.wav out.wav -q", 1, "a FIFO"},
    {"output is a device",
     [](const Case& c) {
         c.Tone("in.wav");
         return Mknod(c, "out.wav");
     },
     "targeton process in.wav out.wav -q", 1, "a character device"},
    {"output is a directory",
     [](const Case& c) {
         c.Tone("in.wav");
         fs::create_directory(c.File("out.wav"));
         return true;
     },
     "targeton process in.wav out.wav -q", 1, "a directory"},
    {"output through a link",
     [](const Case& c) {
         c.Tone("in.wav");
         // The mode 0600 differs from the 0644 that `Text` gives by default, so the check can tell
         // a kept mode from a newly chosen one.
         c.Text("target.wav", "old", 0600);
         fs::create_symlink("target.wav", c.File("link.wav"));
         return true;
     },
     "targeton process in.wav link.wav -q", 0, "",
     [](const Case&, const auto& before, const auto& after) {
         EXPECT_EQ(At(after, "link.wav"), At(before, "link.wav")) << "the link stays";
         EXPECT_EQ(At(after, "target.wav").type, 'f');
         EXPECT_EQ(At(after, "target.wav").mode, 0600u) << "the target keeps its mode";
         EXPECT_EQ(At(after, "target.wav").contents.substr(0, 4), "RIFF") << "the target is replaced";
         // An equal count shows that replacing the target left no temporary file beside it.
         EXPECT_EQ(after.size(), before.size());
     }},
    {"replaced output keeps its mode, new one takes the umask",
     [](const Case& c) {
         c.Tone("in.wav");
         c.Text("kept.wav", "old", 0600);
         return true;
     },
     "umask 027; targeton process in.wav kept.wav -q && targeton process in.wav new.wav -q", 0, "",
     [](const Case&, const auto&, const auto& after) {
         EXPECT_EQ(At(after, "kept.wav").mode, 0600u);
         // A new file asks for 0666, and the umask 027 takes away group write and all rights of
         // others: 0666 & ~027 = 0640.
         EXPECT_EQ(At(after, "new.wav").mode, 0640u);
         EXPECT_EQ(after.size(), 3u) << "no temporary left";
     }},
    {"truncated WAV",
     [](const Case& c) {
         c.Tone("full.wav");
         c.Text("cut.wav", ReadBytes(c.File("full.wav")).substr(0, 30000));
         // With the whole file removed, the cut copy is the single input in the directory and in
         // the snapshot.
         fs::remove(c.File("full.wav"));
         return true;
     },
     "targeton process cut.wav out.wav -q", 1, "cut short"},
    {"truncated AIFF",
     [](const Case& c) {
         c.Tone("full.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
         c.Text("cut.aiff", ReadBytes(c.File("full.aiff")).substr(0, 30000));
         fs::remove(c.File("full.aiff"));
         return true;
     },
     "targeton process cut.aiff out.aiff -q", 1, "cut short"},
    {"demo on a full disk", Given({}, {{"demo.wav", "old"}}),
     "trap '' XFSZ; ulimit -f 200; targeton generate-demo demo.wav", 1, "demo.wav"},
    {"16-bit output on a full disk",
     [](const Case& c) {
         // `ulimit -f 200` counts blocks of 512 or 1024 bytes, depending on the shell, so the
         // limit is at most 204800 bytes and this output passes it. With XFSZ ignored, the write
         // returns an error instead of the signal ending the process, which gives the host the
         // chance to report it.
         WriteTone(c.File("in.wav"), 2, {0.25, 0.5}, 200000);  // 800 kB of sound
         c.Text("out.wav", "old");
         return true;
     },
     "trap '' XFSZ; ulimit -f 200; targeton process in.wav out.wav -q", 1, "out.wav"},
    {"a write that fails stops the reading",
     [](const Case& c) {
         // An AU stream of unknown length: the input never ends unless the
         // host stops at the output's first failed write.
         const std::string header("\x2e\x73\x6e\x64\0\0\0\x18\xff\xff\xff\xff\0\0\0\x03\0\0\xac\x44\0\0\0\x02", 24);
         // The length 24 given to the string keeps the header's zero bytes, at which a plain C
         // string would end. If the host kept reading, `timeout` would end it after 60 seconds
         // with a status other than the expected 1.
         c.Text("header.au", header);
         // The old bytes must survive: the row has no check, so the failed output may not replace
         // or shorten them.
         c.Text("out.au", "old");
         return true;
     },
     "trap '' XFSZ PIPE; { cat header.au; cat /dev/zero; } | (ulimit -f 200; timeout 60 " TARGETON_HOST_PATH
     " process - out.au -q)",
     1, "out.au"},
    {"report names an input", Given({"in.wav"}), "targeton process in.wav out.wav -q --json in.wav", 1,
     "the report would overwrite an input (in.wav)"},
    // The log is appended to where it is and standard output is written where
    // the shell put it: a hard link or a redirection onto an input is found by
    // the file, not by its name.
    {"log a hard link of an input",
     [](const Case& c) {
         c.Tone("in.wav");
         fs::create_hard_link(c.File("in.wav"), c.File("log.jsonl"));
         return true;
     },
     "targeton process in.wav out.wav -q --json-lines log.jsonl", 1,
     "log.jsonl: the JSON Lines log would overwrite an input (in.wav: the same file under another name)"},
    {"log a hard link of the list",
     [](const Case& c) {
         c.Tone("in.wav");
         // The list names `in.wav`, and the log is a second name of the list itself, so appending
         // to the log would change the list.
         c.Text("list", "in.wav\n");
         fs::create_hard_link(c.File("list"), c.File("log.jsonl"));
         return true;
     },
     "targeton analyze --files-from list -q --json-lines log.jsonl", 1, "(list, the list of files: the same file"},
    {"log the file on standard input", Given({"in.wav"}), "targeton analyze - -q --json-lines in.wav <in.wav", 1,
     "(standard input: the same file"},
    {"sound appended onto its input", Given({"in.wav"}), "{ targeton process in.wav - -t wav -q >>in.wav; }", 1,
     "standard output is an input (in.wav)"},
    {"report appended onto the input", Given({"in.wav"}), "{ targeton analyze - --json - -q <in.wav >>in.wav; }", 1,
     "standard output is an input (standard input)"},
    {"log on standard output appended onto the list", Given({"in.wav"}, {{"list", "in.wav\n"}}),
     "{ targeton analyze --files-from list --json-lines - -q >>list; }", 1,
     "standard output is an input (list, the list"},
    {"picture names the sound output", Given({"in.wav"}), "targeton process in.wav out.wav -q --plot out.wav", 1,
     "both in.wav and the picture of in.wav"},
    {"pictures of a batch whose inputs share a name take their directories' names",
     [](const Case& c) {
         fs::create_directories(c.File("a"));
         c.Tone("a/x.wav");
         // The extensions differ, so the two sounds do not clash in `out`. The pictures drop the
         // extension, and both would be `g-x.png` if the directory's name were not added to the
         // first.
         c.Tone("x.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
         return true;
     },
     "targeton process a/x.wav x.aiff -o out -q --plot g.png", 0, "",
     [](const Case&, const auto&, const auto& after) {
         EXPECT_EQ(At(after, "g-a-x.png").type, 'f');
         EXPECT_EQ(At(after, "g-x.png").type, 'f');
         EXPECT_EQ(after.count("g-x.png") + after.count("g-a-x.png"), 2u);
     }},
    {"standard input into an output directory", Given({"in.wav"}), "targeton process - -o out -t wav -q < in.wav", 2,
     "standard input"},
    {"a newline in a key name stays on one line", Given({}),
     "targeton preset show --registry \"$(printf 'Soft\\nware')\"", 1, "Soft\\nware: no such registry key"},
    {"every encoder's failed write is a failure with its cause",
     [](const Case& c) {
         // 400000 stereo frames are 1.6 MB in 16 bits, while `ulimit -f 40` allows at most 40960
         // bytes, so that even compressed outputs are meant to hit the limit. The shell loop turns
         // the four messages into one status: 0 means that `grep` found each of them.
         WriteTone(c.File("in.wav"), 2, {0.25, 0.5}, 400000);
         for (const char* name : {"out.ogg", "out.mp3", "out.flac", "out.caf"}) c.Text(name, "old");
         return true;
     },
     "trap '' XFSZ; ulimit -f 40; s=0; for f in ogg mp3 flac caf; do targeton process in.wav out.$f -q 2>&1 | "
     "grep -q 'out.'$f': the file would be larger than allowed here' || s=1; done; exit $s",
     0, "", [](const Case&, const auto& before, const auto& after) { EXPECT_EQ(after, before); }},
    {"truncated AU, W64 and RF64",
     [](const Case& c) {
         WriteTone(c.File("in.wav"), 2, {0.25, 0.5}, 100000);
         for (const char* container : {"au", "w64", "rf64"}) {
             const std::string whole = c.File(std::string("whole.") + container);
             // The host makes the whole files itself. Its full path is needed here, because the
             // shell function `targeton` is defined just for the row's command.
             RunCommand(std::string(TARGETON_HOST_PATH) + " process " + c.File("in.wav") + " " + whole +
                        " -q --bypass");
             // The 100000 stereo frames take about 400 kB, so 30000 bytes end well inside the
             // sound.
             c.Text(std::string("cut.") + container, ReadBytes(whole).substr(0, 30000));
             fs::remove(whole);
         }
         fs::remove(c.File("in.wav"));
         return true;
     },
     "s=0; for f in au w64 rf64; do targeton process cut.$f out.wav -q 2>&1 | grep -q 'cut.'$f': the file is cut "
     "short' "
     "|| s=1; done; exit $s",
     0, ""},
    // libsndfile finds no sound data in a CAF cut anywhere after its header.
    {"truncated CAF",
     [](const Case& c) {
         WriteTone(c.File("in.wav"), 2, {0.25, 0.5}, 100000);
         RunCommand(std::string(TARGETON_HOST_PATH) + " process " + c.File("in.wav") + " " + c.File("whole.caf") +
                    " -q --bypass");
         c.Text("cut.caf", ReadBytes(c.File("whole.caf")).substr(0, 30000));
         fs::remove(c.File("whole.caf"));
         // Removing both sources leaves `cut.caf` alone, so a leftover or a written output shows
         // in the comparison.
         fs::remove(c.File("in.wav"));
         return true;
     },
     "targeton process cut.caf out.wav -q", 1, "cut.caf: the file is damaged: its header does not hold together"},
    {"AIFF whose sound data holds fewer frames than its header",
     [](const Case& c) {
         // COMM gives 265 frames; SSND's offset field points past its own data.
         const std::string comm("COMM\0\0\0\x12\0\x02\0\0\x01\x09\0\x10\x40\x0e\xac\x44\0\0\0\0\0\0", 26);
         const std::string ssnd = std::string("SSND\0\0\0\x0c\0\0\x0a\x01\0\0\0\0", 16) + std::string(4, '\0');
         const std::string body = "AIFF" + comm + ssnd;
         // The size in the FORM header counts what follows it: 4 + 26 + 20 = 50 bytes here, stored
         // with the highest byte first as 00 00 00 32.
         const uint32_t size = static_cast<uint32_t>(body.size());
         const char be[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                             static_cast<char>(size)};
         c.Text("cut.aiff", "FORM" + std::string(be, 4) + body);
         return true;
     },
     "targeton process cut.aiff out.wav -q", 1, "cut short"},
    {"a subnormal peak gives a finite output and a picture",
     [](const Case& c) {
         std::vector<double> samples(100, 0.0);
         // This is the smallest double above zero, and 1 divided by it overflows to infinity. A
         // gain worked out from such a peak must not reach the samples, hence the expected final
         // gain of 1.
         samples[0] = std::numeric_limits<double>::denorm_min();
         SF_INFO info{0, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0, 0};
         SNDFILE* f = sf_open(c.File("in.wav").c_str(), SFM_WRITE, &info);
         sf_writef_double(f, samples.data(), 100);
         sf_close(f);
         return true;
     },
     "timeout 60 " TARGETON_HOST_PATH " process in.wav out.wav --plot p.png", 0, "final gain 1 (+0.00 dB)",
     [](const Case& c, const auto&, const auto& after) {
         EXPECT_EQ(At(after, "p.png").type, 'f');
         const Sound out = ReadSound(c.File("out.wav"));
         // Infinity or NaN in the written file would show that the tiny peak had spoiled the gain
         // after all.
         for (double v : out.samples) EXPECT_TRUE(std::isfinite(v));
     }},
    {"WAV whose chunks overlap",
     [](const Case& c) {
         std::string audio(800, '\x10');
         const std::string info = std::string("INFOINAM\x06\0\0\0title\0", 18);
         // The list claims 38 bytes and holds 18. A reader that trusts the claim lands 20 bytes
         // further on: past the 8 bytes of the data chunk's header and 12 bytes of its sound.
         const std::string list = "LIST" + std::string("\x26\0\0\0", 4) + info;  // 20 bytes more than it holds
         const std::string fmt = std::string("fmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0", 24);
         const std::string data = "data" + std::string("\x20\x03\0\0", 4) + audio;
         const std::string body = "WAVE" + fmt + list + data;
         const uint32_t size = static_cast<uint32_t>(body.size());
         // RIFF wants the size with its low byte first. Copying the integer's memory gives that
         // order on a little-endian machine.
         c.Text("in.wav", "RIFF" + std::string(reinterpret_cast<const char*>(&size), 4) + body);
         return true;
     },
     // (libsndfile, shown the LIST as filler, steps over the start of the data.)
     "targeton process in.wav out.wav -q", 1, "the file is damaged"},
    {"output name too long", Given({"in.wav"}), "targeton process in.wav " + std::string(252, 'n') + ".wav -q", 1,
     "too long"},
    {"report into a directory that is not there", Given({"in.wav"}),
     "targeton process in.wav out.wav -q --json missing/report.json", 1, "does not exist"},
    {"picture that cannot be written",
     [](const Case& c) {
         c.Tone("in.wav");
         // The sound could be written, but the picture cannot. As the row has no check, `out.wav`
         // must not appear either, so the refusal has to come before the sound is put in place.
         return mkfifo(c.File("p.png").c_str(), 0644) == 0;
     },
     "targeton process in.wav out.wav -q --plot p.png", 1, "a FIFO"},
    {"non-finite samples",
     [](const Case& c) {
         NonFiniteTone(c, "nan.wav");
         return true;
     },
     "targeton process nan.wav out.wav --format pcm16", 0, "3 in the input, 3 in the output",
     [](const Case&, const auto&, const auto& after) { EXPECT_EQ(At(after, "out.wav").type, 'f'); }},
    {"non-finite samples in an integer format",
     [](const Case& c) {
         NonFiniteTone(c, "nan.wav");
         return true;
     },
     "targeton process nan.wav out.wav --format pcm16", 0, "NaN as negative full scale",
     [](const Case&, const auto&, const auto& after) { EXPECT_EQ(At(after, "out.wav").type, 'f'); }},

    // Preset files: names, targets, sources.
    {"XML change that would leave the file unreadable",
     Given({}, {{"p.xml", std::string("<\0\0\x9a\xff\0/\0>\0<!DOCTYP\xff\0E\0\x9a/>\0\x01</Targeton><Pres\"e=t> P\xe0 "
                                       "vx?emlrsir4",
                                       63)}}),
     "targeton preset convert -l 50 --to-xml p.xml --to-element Preset/Targeton", 1,
     "the change would leave the file unreadable as an XML preset; it is left as it was"},
    {"XML name with a space", Given({}, {{"p.xml", kXml}}),
     "targeton preset convert --to-xml p.xml --to-element 'a b/c'", 1, "not an XML element name"},
    {"XML name with &", Given({}, {{"p.xml", kXml}}), "targeton preset convert --to-xml p.xml --to-element 'a&b'", 1,
     "not an XML element name"},
    {"XML name with a quote", Given({}, {{"p.xml", kXml}}),
     "targeton preset convert --to-xml p.xml --to-element 'a\"b'", 1, "not an XML element name"},
    {"XML name with a leading digit", Given({}, {{"p.xml", kXml}}),
     "targeton preset convert --to-xml p.xml --to-element 1a", 1, "not an XML element name"},
    {"XML path with an empty step", Given({}, {{"p.xml", kXml}}),
     "targeton preset convert --to-xml p.xml --to-element a//b", 1, "an empty step"},
    {"XML path deeper than the reader takes", Given({}, {{"p.xml", kXml}}),
     [] {
         std::string path = "a";
         // Gives a path of 301 steps, the first `a` and 300 more. The lambda is called on the spot
         // while the table is built, so the row holds a finished command.
         for (int i = 0; i < 300; ++i) path += "/a";
         return "targeton preset convert --to-xml p.xml --to-element " + path;
     }(),
     1, "deeper than"},
    {"INI target is a FIFO", [](const Case& c) { return mkfifo(c.File("p.ini").c_str(), 0644) == 0; },
     "targeton preset convert --to-ini p.ini --to-section S", 1, "a FIFO"},
    {"INI target is a device", [](const Case& c) { return Mknod(c, "p.ini"); },
     "targeton preset convert --to-ini p.ini --to-section S", 1, "a character device"},
    {"XML source is a FIFO",
     [](const Case& c) {
         c.Tone("in.wav");
         // A plain open for reading would wait here for a writer that never comes, so the host has
         // to notice the file's type to answer at all.
         return mkfifo(c.File("p.xml").c_str(), 0644) == 0;
     },
     "targeton process in.wav out.wav --xml p.xml -q", 1, "a FIFO"},
    {"registry file is a FIFO",
     [](const Case& c) {
         fs::create_directory(c.File("registry"));
         // The registry key of the current user is kept in this file below
         // `TARGETON_REGISTRY_DIR`, which the test points at the directory `registry`.
         return mkfifo(c.File("registry/HKEY_CURRENT_USER.reg").c_str(), 0644) == 0;
     },
     "targeton preset show --registry Software", 1, "a FIFO"},
    {"INI source far too large",
     [](const Case& c) {
         c.Tone("in.wav");
         c.Text("big.ini", "[S]\r\n");
         // Extends the file to 3221225472 bytes without writing them, which leaves a sparse file
         // where the file system allows it. `Snapshot` records just its size. The `ull` matters,
         // as the shifted value does not fit in an `int`.
         fs::resize_file(c.File("big.ini"), 3ull << 30);
         return true;
     },
     "targeton process in.wav out.wav --ini big.ini --section S -q", 1, "more than a preset file can hold"},
    {"INI target immutable",
     [](const Case& c) {
         c.Text("p.ini", "[S]\r\nTargL=80\r\n");
         // Permission bits would not stop a run as root; the immutable flag does.
         return Immutable(c, "p.ini");
     },
     "targeton preset convert --to-ini p.ini --to-section S", 1, "cannot write the preset"},
    {"missing section", Given({"in.wav"}, {{"p.ini", "[Vocals]\r\nTargL=50\r\n[Drums]\r\n"}}),
     "targeton process in.wav out.wav --ini p.ini --section Vocal -q", 1, "the file has [Vocals], [Drums]"},
    {"missing registry key", Given({"in.wav"}), "targeton process in.wav out.wav --registry 'Software\\Nope' -q", 1,
     "no such registry key"},
    {"malformed registry file",
     [](const Case& c) {
         c.Tone("in.wav");
         fs::create_directory(c.File("registry"));
         c.Text("registry/HKEY_CURRENT_USER.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\"x\"=bogus\r\n");
         return true;
     },
     "targeton process in.wav out.wav --registry Software -q", 1, "HKEY_CURRENT_USER.reg: line 4"},
    {"stored target above the range", Given({"in.wav"}, {{"p.ini", "[S]\r\nTargL=500\r\n"}}),
     "targeton process in.wav out.wav --ini p.ini --section S -q", 1, "TargL=500 is outside 0..200"},
    {"stored target below zero", Given({"in.wav"}, {{"p.ini", "[S]\r\nTargR=-1\r\n"}}),
     "targeton process in.wav out.wav --ini p.ini --section S -q", 1, "TargR=4294967295 is outside 0..200"},
    {"stored lock flag other than 0 or 1", Given({}, {{"p.ini", "[S]\r\nLochCh=2\r\n"}}),
     "targeton preset convert --ini p.ini --section S --to-ini q.ini --to-section S", 1, "LochCh=2 is outside 0..1"},
    {"preset show marks values out of range", Given({}, {{"p.ini", "[S]\r\nTargL=500\r\n"}}),
     "targeton preset show --ini p.ini --section S", 0, "TargL=500  (outside 0..200)"},
    {"several preset targets", Given({}, {{"p.xml", kXml}}),
     "targeton preset convert --to-xml p.xml --to-registry Software", 2, "excludes"},
    {"XML rewrite keeps the rest of the file",
     [](const Case& c) {
         c.Text("p.xml", kXml, 0600);
         return true;
     },
     "targeton preset convert --left 30 --to-xml p.xml --to-element bank/loud", 0, "TargL=30",
     [](const Case&, const auto& before, const auto& after) {
         const std::string& old = At(before, "p.xml").contents;
         const std::string& now = At(after, "p.xml").contents;
         // `end` lies just past `</Loud>`, whose length is 7. The element between `start` and
         // `end` may change; the text on both sides may not.
         const size_t start = old.find("<Loud>"), end = old.find("</Loud>") + 7;
         EXPECT_EQ(now.substr(0, start), old.substr(0, start)) << now;
         // The new element can differ in length, so the tail is taken from the end of the new
         // text: as many bytes as followed the element in the old one.
         EXPECT_EQ(now.substr(now.size() - (old.size() - end)), old.substr(end)) << now;
         EXPECT_NE(now.find("<TargL Value=\"30\"/>"), std::string::npos) << now;
         EXPECT_EQ(At(after, "p.xml").mode, 0600u);
     }},
    {"XML in ISO-8859-1 stays ISO-8859-1",
     [](const Case& c) {
         // In this encoding each accented letter is the single byte E9. A rewrite that went
         // through UTF-8 and stayed there would leave C3 A9 and fail the byte comparison.
         c.Text("p.xml",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Presets>\n  <Caf\xe9 a=\"\xe9t\xe9\"/>\n"
                "  <Bank><Loud><TargL Value=\"100\"/></Loud></Bank>\n</Presets>\n");
         return true;
     },
     "targeton preset convert --left 30 --to-xml p.xml --to-element Bank/Loud", 0, "TargL=30",
     [](const Case&, const auto&, const auto& after) {
         // The preset stored no `TargR` and no `LochCh`, so the conversion fills in 80 and 0 and
         // writes all three values.
         EXPECT_EQ(At(after, "p.xml").contents,
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Presets>\n  <Caf\xe9 a=\"\xe9t\xe9\"/>\n"
                   "  <Bank><Loud><TargL Value=\"30\"/><TargR Value=\"80\"/><LochCh Value=\"0\"/></Loud></Bank>\n"
                   "</Presets>\n");
     }},
    {"XML in UTF-16 stays UTF-16 with its byte order mark",
     [](const Case& c) {
         c.Text("p.xml", Utf16("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<P>\n  <Caf\xc3\xa9/>\n"
                               "  <Loud><TargL Value=\"100\"/></Loud>\n</P>\n"));
         return true;
     },
     "targeton preset convert --left 30 --to-xml p.xml --to-element Loud && "
     "targeton preset show --xml p.xml --element Loud",
     0, "TargL=30\nTargR=80\nLochCh=0\nTargL=30",
     [](const Case&, const auto&, const auto& after) {
         // The whole file is compared, byte order mark included. The command also reads the result
         // back, which is why `TargL=30` occurs a second time in the expected output.
         EXPECT_EQ(At(after, "p.xml").contents,
                   Utf16("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<P>\n  <Caf\xc3\xa9/>\n"
                         "  <Loud><TargL Value=\"30\"/><TargR Value=\"80\"/><LochCh Value=\"0\"/></Loud>\n</P>\n"));
     }},
    {"XML in an encoding the host does not write",
     Given({}, {{"p.xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<P><Loud/></P>\n"}}),
     "targeton preset convert --to-xml p.xml --to-element Loud", 1, "the encoding shift_jis is not one"},
    {"XML paths match without regard to case", Given({}, {{"p.xml", kXml}}),
     "targeton preset show --xml p.xml --element BANK/loud", 0, "TargL=100\nTargR=90"},
    {"INI with CR-only line ends stays so",
     Given({}, {{"p.ini", "; old Mac\r[Other]\rTargL=5\r[Loud]\rTargL=100\rTargR=90\rLochCh=0\r"}}),
     "targeton preset show --ini p.ini --section Loud && "
     "targeton preset convert --left 30 --ini p.ini --section Loud --to-ini p.ini --to-section Loud",
     0, "TargL=100\nTargR=90\nLochCh=0\nstored in ",
     [](const Case&, const auto&, const auto& after) {
         // `TargR` stays 90 because the section is source and target at once and the command line
         // replaces just the left value. `TargL` in `[Other]` must not be touched.
         EXPECT_EQ(At(after, "p.ini").contents, "; old Mac\r[Other]\rTargL=5\r[Loud]\rTargL=30\rTargR=90\rLochCh=0\r");
     }},
};

class HostRefusals : public testing::TestWithParam<Row> {};

// Runs one row: set-up, snapshot, command, snapshot, then the comparisons. The order matters,
// since the comparisons take everything between the snapshots for the host's doing.
TEST_P(HostRefusals, Case) {
    const Row& row = GetParam();
    TempDir dir;
    const Case c(dir);
    if (!row.setUp(c)) GTEST_SKIP() << "this set-up needs rights this run does not have";
    const auto before = Snapshot(dir.Path());
    // The shell function lets rows write `targeton` inside pipes and loops. Rows that use
    // `timeout` give the host's path instead, because `timeout` starts programs and knows no shell
    // functions.
    const std::string command = "cd " + dir.Path().string() + " && export TARGETON_REGISTRY_DIR=" + c.File("registry") +
                                " && targeton() { " TARGETON_HOST_PATH " \"$@\"; } && " + row.command;
    const Result r = RunCommand(command);
    // Undoes what `Immutable` set, as the file could not be deleted otherwise. For the other rows
    // it does nothing that matters, and its messages are discarded.
    RunCommand("chattr -i " + c.File("p.ini") + " 2>/dev/null");
    const auto after = Snapshot(dir.Path());
    EXPECT_EQ(r.status, row.status) << r.output;
    EXPECT_NE(r.output.find(row.subject), std::string::npos) << "wanted \"" << row.subject << "\" in:\n" << r.output;
    if (row.status != 0) {
        EXPECT_EQ(r.output.rfind("targeton: ", 0), 0u) << "one line starting with the program's name:\n" << r.output;
        // One newline in the whole output means one line, so a second message or a library's own
        // complaint fails the row.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    if (row.check) {
        row.check(c, before, after);
    } else {
        EXPECT_EQ(after, before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
    }
}

// Stored entries that are not whole numbers: the plug-in reads them by its
// storages' rules (atoi, any 4 bytes), so the host refuses them before any
// sound is written, unless the command line replaces them, and `preset show`
// prints them as stored.
TEST(HostStoredValues, NotNumbersAreRefusedUnlessReplacedAndShownAsStored) {
    // The doubled backslashes pass two readers: C++ turns four into two, and the shell turns the
    // two into one. The string `O80` with its closing zero is the bytes 4F 38 30 00, read low byte
    // first as 0x0030384F = 3160143, the number expected below.
    const struct {
        const char* preset;  // options naming the preset
        const char* message;
        const char* shown;  // what preset show prints for the entry
    } rows[] = {
        {"--ini p.ini --section S", "TargL=ninety is not a whole number",
         "TargL=ninety  (is not a whole number; the plug-in reads 0)"},
        {"--ini p.ini --section E", "TargL= is empty, not a whole number", "TargL=  (is empty"},
        {"--xml p.xml", "TargL=80abc is not a whole number", "TargL=80abc  (is not a whole number"},
        {"--registry Software\\\\T", "TargL=\"O80\" is a string, not a 4-byte number",
         "TargL=\"O80\"  (is a string, not a 4-byte number; the plug-in reads 3160143)"},
        {"--registry Software\\\\Short", "TargL=hex(0):50,00 is 2 bytes", "TargL=hex(0):50,00  (is 2 bytes"},
    };
    TempDir dir;
    const Case c(dir);
    c.Tone("in.wav");
    // Section `S` holds a word and section `E` an entry with nothing after the equals sign,
    // because the two get different messages.
    c.Text("p.ini", "[S]\r\nTargL=ninety\r\nTargR=80\r\n[E]\r\nTargL=\r\n");
    c.Text("p.xml", "<P><TargL Value=\"80abc\"/></P>");
    fs::create_directories(c.File("registry"));
    c.Text("registry/HKEY_CURRENT_USER.reg",
           "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n\"TargL\"=\"O80\"\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Short]\r\n\"TargL\"=hex(0):50,00\r\n");
    const std::string prefix =
        "cd " + dir.Path().string() + " && TARGETON_REGISTRY_DIR=" + c.File("registry") + " " TARGETON_HOST_PATH " ";
    for (const auto& row : rows) {
        const Result refused = RunCommand(prefix + "process in.wav out.wav -q " + row.preset);
        EXPECT_EQ(refused.status, 1) << row.preset << "\n" << refused.output;
        EXPECT_NE(refused.output.find(row.message), std::string::npos) << refused.output;
        // The refusal must come before the output is created, not merely before it is complete.
        EXPECT_FALSE(fs::exists(c.File("out.wav"))) << row.preset;
        const Result shown = RunCommand(prefix + "preset show " + row.preset);
        EXPECT_EQ(shown.status, 0) << shown.output;
        EXPECT_NE(shown.output.find(row.shown), std::string::npos) << shown.output;
        // `-l 50` replaces `TargL`, the one bad entry in each of these presets, so nothing is left
        // to refuse.
        const Result replaced = RunCommand(prefix + "process in.wav out.wav -q -l 50 " + row.preset);
        EXPECT_EQ(replaced.status, 0) << row.preset << "\n" << replaced.output;
        // Without this, the next row would find the output and fail its check that a refusal
        // writes none.
        fs::remove(c.File("out.wav"));
    }
}

// An input without sound gives an empty output that opens and decodes, in
// every container that can be empty; MP3, which cannot, is refused and
// nothing is written.
TEST(HostEmptyInput, GivesAnEmptyFileOrARefusal) {
    TempDir dir;
    SF_INFO info{0, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    // Opening for writing and closing at once leaves a valid header with zero frames.
    sf_close(sf_open(dir.File("empty.wav").c_str(), SFM_WRITE, &info));
    // Opus does not run at 44100 Hz. The 48000 Hz input rules out the rate as the cause, so the
    // refusal is about the missing sound.
    SF_INFO info48{0, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    sf_close(sf_open(dir.File("empty48.wav").c_str(), SFM_WRITE, &info48));
    for (const char* container : {"wav", "flac", "aiff", "au", "caf", "w64", "rf64", "ogg", "mp3", "opus"}) {
        const std::string out = dir.File(std::string("out.") + container);
        const std::string in = dir.File(std::string(container) == "opus" ? "empty48.wav" : "empty.wav");
        const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " process " + in + " " + out + " -q");
        // Opus is refused in the same way as MP3; the remaining containers have to give a file.
        if (std::string(container) == "mp3" || std::string(container) == "opus") {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("cannot be empty"), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        // The checks below open the output, so a failure here ends the test instead of going on
        // without a file.
        ASSERT_EQ(r.status, 0) << container << "\n" << r.output;
        SF_INFO back{};
        SNDFILE* f = sf_open(out.c_str(), SFM_READ, &back);
        ASSERT_NE(f, nullptr) << container << ": " << sf_strerror(nullptr);
        double frame[2];
        // Asks for one frame, two values in stereo, and expects none: the file opens, and its
        // sound ends at once.
        EXPECT_EQ(sf_readf_double(f, frame, 1), 0) << container;
        EXPECT_EQ(back.channels, 2) << container;
        sf_close(f);
        // And the host takes its own empty output as an input.
        const Result again = RunCommand(std::string(TARGETON_HOST_PATH) + " analyze " + out + " -q");
        EXPECT_EQ(again.status, 0) << container << "\n" << again.output;
    }
    // At a rate FLAC takes no stream of, its encoder writes nothing at all:
    // refused, nothing put in place.
    SF_INFO high{0, 262212, 1, SF_FORMAT_AU | SF_FORMAT_PCM_16, 0, 0};
    sf_close(sf_open(dir.File("high.au").c_str(), SFM_WRITE, &high));
    const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " process " + dir.File("high.au") + " " +
                                dir.File("high.flac") + " -q");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the encoder wrote nothing"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.File("high.flac")));
}

INSTANTIATE_TEST_SUITE_P(Table, HostRefusals, testing::ValuesIn(kRows), CaseName{});

// A little-endian WAV of `fmt` (the format chunk's body) and 256 bytes of sound.
std::string WaveOf(const std::string& fmt) {
    // Gives the low `bytes` bytes of `v`, lowest first: `le(256, 4)` is 00 01 00 00.
    const auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    // The RIFF size counts everything from `WAVE` on: 292 bytes for a format chunk of 16. No
    // padding byte is added, so `fmt` must have an even length, as the 16 and 40 bytes used below
    // do.
    const std::string body =
        "WAVEfmt " + le(static_cast<uint32_t>(fmt.size()), 4) + fmt + "data" + le(256, 4) + std::string(256, '\0');
    return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// Builds the 16 basic bytes for one channel at 8000 Hz and appends `extra`. The byte rate follows
// from the block size: 8000 * 2 = 16000. Values are stored low byte first, so the tag 0xFFFE
// becomes FE FF.
std::string FormatChunk(uint16_t tag, uint16_t blockAlign, uint16_t bits, const std::string& extra = "") {
    std::string f;
    for (uint32_t v : {uint32_t{tag}, 1u}) f += std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    for (uint32_t v : {8000u, 8000u * blockAlign})
        for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
    for (uint32_t v : {uint32_t{blockAlign}, uint32_t{bits}})
        f += std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    return f + extra;
}

// As root: the prefix that runs a command as nobody, where nobody can run
// the host (a build below a directory only root may enter cannot be); else
// empty.
std::string AsNobody() {
    // Each prefix ends in a space, so it can be put straight before the host's path. The first one
    // under which `info` succeeds is taken; an empty result tells the callers that neither works.
    for (const char* prefix : {"setpriv --reuid=65534 --regid=65534 --clear-groups ", "runuser -u nobody -- "})
        if (RunCommand(std::string(prefix) + TARGETON_HOST_PATH + " info").status == 0)
            return prefix;  // loads the plug-in
    return "";
}

// Every input the host cannot read is named with the reason in its own words,
// as one line, and nothing is written; libsndfile's sentences never reach the
// user. The unreadable file is tried as a user who is not root (root reads
// it anyway).
TEST(HostUnreadableInputs, SayWhyInTheHostsWords) {
    const bool root = geteuid() == 0;
    // A single space stands for "no change of user needed". The shell ignores it, and it is not
    // empty, so the row below is not skipped for an ordinary user.
    const std::string asUser = root ? AsNobody() : " ";
    const std::string notSound =
        "not a sound file the host reads (WAV, FLAC, Ogg, Opus, MP3, AIFF, AU, CAF, W64, RF64)";
    const std::string damaged = "the file is damaged: its header does not hold together";
    const std::string encoding = "its encoding is not one the host reads";
    // An extensible format chunk whose sub-format GUID is no encoding libsndfile knows.
    const std::string unknownGuid = std::string("\x16\x00\x10\x00\x04\x00\x00\x00", 8) +
                                    std::string("\x99\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
    // AIFF-C whose COMM names a compression "XXXX".
    const std::string aifc = std::string(
                                 "FORM\0\0\0\x2e"
                                 "AIFCCOMM\0\0\0\x18\0\x01\0\0\0\x10\0\x10",
                                 28) +
                             std::string("\x40\x0c\xfa\0\0\0\0\0\0\0XXXX\0\0SSND\0\0\0\x08\0\0\0\0\0\0\0\0", 32);
    struct Row {
        const char* name;
        std::function<bool(const Case&)> setUp;  // false: not possible here
        std::string input;                       // "-" reads notes.txt as standard input
        std::string reason;
        std::string prefix = "";  // before the host's path
    };
    const Row rows[] = {
        // (A directory is an input whose tree is walked: HostTrees.)
        {"a missing file", Given({}), "missing.wav", "there is no such file"},
        {"a file this user may not read",
         [&](const Case& c) {
             c.Tone("locked.wav");
             chmod(c.File("locked.wav").c_str(), 0);
             // When this run is root, the directory goes to nobody as well, so that the file's
             // mode is what stops the reading and not the way to it. A false result skips the row.
             return !asUser.empty() && (!root || RunCommand("chown -R 65534:65534 " + c.File("")).status == 0);
         },
         "locked.wav", "permission denied: this user may not read the file", asUser},
        {"an empty file", [](const Case& c) { return c.Text("empty.wav", ""), true; }, "empty.wav",
         "the file is empty, not a sound file"},
        {"a text file", [](const Case& c) { return c.Text("notes.wav", "shopping: milk, eggs\n"), true; }, "notes.wav",
         notSound},
        {"text on standard input", [](const Case& c) { return c.Text("notes.txt", "shopping: milk, eggs\n"), true; },
         "-", "-: standard input: " + notSound},
        {"a header cut short",
         [](const Case& c) {
             c.Tone("full.wav");
             // Thirty bytes are fewer than the 44 that the shortest plain PCM header takes, so the
             // file ends before its sound could begin.
             c.Text("head.wav", ReadBytes(c.File("full.wav")).substr(0, 30));
             return true;
         },
         "head.wav", damaged},
        {"a format chunk that does not hold together",
         [](const Case& c) { return c.Text("fmt.wav", WaveOf(FormatChunk(0x1234, 2, 16))), true; }, "fmt.wav", damaged},
        {"an extensible WAV of an unknown encoding",
         [&](const Case& c) { return c.Text("guid.wav", WaveOf(FormatChunk(0xFFFE, 2, 16, unknownGuid))), true; },
         "guid.wav", encoding},
        {"an AIFF-C of an unknown compression", [&](const Case& c) { return c.Text("x.aifc", aifc), true; }, "x.aifc",
         encoding},
        {"sound cut short",
         [](const Case& c) {
             c.Tone("full.wav");
             c.Text("cut.wav", ReadBytes(c.File("full.wav")).substr(0, 30000));
             return true;
         },
         "cut.wav", "the file is cut short: its header gives"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const Case c(dir);
        if (!row.setUp(c)) {
            // `GTEST_SKIP` would leave the whole test, so a row that cannot be set up is reported
            // by hand and the loop goes on.
            std::printf("[ SKIPPED  ] %s: needs a user who is not root who can run the host here\n", row.name);
            continue;
        }
        const auto before = Snapshot(dir.Path());
        // Both commands have to give the same reason. Just `process` takes an output name, and the
        // snapshot after this loop covers both runs.
        for (const std::string command : {"analyze", "process"}) {
            const std::string output = command == "process" ? " out.wav" : "";
            const Result r =
                RunCommand("cd " + dir.Path().string() + " && " + row.prefix + TARGETON_HOST_PATH " " + command + " " +
                           row.input + output + " -q" + (row.input == "-" ? " < notes.txt" : ""));
            EXPECT_EQ(r.status, 1) << row.name << ": " << r.output;
            // For standard input the name is already part of `reason`. For a file the line has to
            // start like `targeton: missing.wav: there is no such file`.
            const std::string named = row.input == "-" ? "" : row.input + ": ";
            EXPECT_EQ(r.output.rfind("targeton: " + named + row.reason, 0), 0u) << row.name << ": " << r.output;
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << row.name << ": " << r.output;
            // Phrases of libsndfile and the system that must not show through. `alformed` lacks
            // its first letter to match either case.
            for (const char* theirs : {"System error", "Format not recognised", "alformed", "Error in", "No such file"})
                EXPECT_EQ(r.output.find(theirs), std::string::npos) << row.name << ": " << r.output;
        }
        EXPECT_EQ(Snapshot(dir.Path()), before) << row.name << ": nothing written";
    }
}

// A write-protected output is refused as cp refuses it, for every kind of
// file the host writes, before anything is written (the rename would need only
// the directory's permission); root may replace it, as with cp, and its mode
// stays. Run as a user who is not root: when the tests run as root, the host
// runs as nobody in a directory of nobody's.
TEST(HostWriteProtected, RefusedForAUserAndReplacedByRoot) {
    const bool root = geteuid() == 0;
    const std::string asUser = root ? AsNobody() : "";
    if (root && asUser.empty())
        GTEST_SKIP() << "running as root, and nobody cannot run the host here (no setpriv or runuser, or a build "
                        "below a directory only root may enter)";
    struct Row {
        const char* name;
        const char* protectedFile;  // 0444, its owner's
        std::string command;        // in the case's directory
    };
    // In the batch row `a.wav` could be written and `b.wav` could not. The equal snapshots then
    // demand that the output of `a.wav` is missing too, so the host has to check all outputs
    // before it writes the first.
    const Row rows[] = {
        {"sound", "out.wav", "process in.wav out.wav -q"},
        {"the second of a batch", "out/b.wav", "process a.wav b.wav -o out -q"},
        {"report", "r.json", "process in.wav o.wav -q --json r.json"},
        {"picture", "g.png", "process in.wav o.wav -q --plot g.png"},
        {"INI", "p.ini", "preset convert --to-ini p.ini --to-section S"},
        {"XML", "p.xml", "preset convert --to-xml p.xml --to-element Bank/S"},
        {"registry", "registry/HKEY_CURRENT_USER.reg", "preset convert --to-registry Software\\\\T"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const Case c(dir);
        for (const char* tone : {"in.wav", "a.wav", "b.wav"}) c.Tone(tone);
        fs::create_directory(c.File("out"));
        fs::create_directory(c.File("registry"));
        fs::create_directory(c.File("tmp"));
        c.Text("p.ini", "[S]\r\nTargL=1\r\n");
        c.Text("p.xml", kXml);
        c.Text("registry/HKEY_CURRENT_USER.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n");
        // The preset files already exist with content that can be parsed and must keep it. The
        // sound, report and picture outputs are created here with bytes that are easy to
        // recognise.
        if (!Exists(c.File(row.protectedFile))) c.Text(row.protectedFile, "old");
        chmod(c.File(row.protectedFile).c_str(), 0444);
        // Ownership changes once everything exists: files made afterwards would belong to root,
        // and nobody could not work in the directory.
        if (root) {
            ASSERT_EQ(RunCommand("chown -R 65534:65534 " + dir.Path().string()).status, 0);
        }
        const auto before = Snapshot(dir.Path());
        // `TMPDIR` points into the case's directory, so a scratch file left behind appears in the
        // snapshot, and nobody has a place it may write to.
        const std::string prefix = "cd " + dir.Path().string() + " && TARGETON_REGISTRY_DIR=" + c.File("registry") +
                                   " TMPDIR=" + c.File("tmp") + " ";
        const Result refused = RunCommand(prefix + asUser + TARGETON_HOST_PATH " " + row.command);
        EXPECT_EQ(refused.status, 1) << row.name << ": " << refused.output;
        const std::string named = row.protectedFile;
        // Keeps the part after the last slash: `out/b.wav` gives `b.wav`. Without a slash `rfind`
        // returns `npos`, and adding 1 wraps to 0, which keeps the whole name. The newline in the
        // expected text means that nothing follows the reason.
        EXPECT_NE(refused.output.find(named.substr(named.rfind('/') + 1) + ": the file is write-protected\n"),
                  std::string::npos)
            << row.name << ": " << refused.output;
        EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << refused.output;
        const auto after = Snapshot(dir.Path());
        EXPECT_EQ(after, before) << row.name << ": before:\n" << Describe(before) << "after:\n" << Describe(after);
        // The second half needs root, which the file's mode does not stop. An ordinary user is
        // done after the refusal.
        if (!root) continue;
        const Result replaced = RunCommand(prefix + TARGETON_HOST_PATH " " + row.command);
        EXPECT_EQ(replaced.status, 0) << row.name << ": root may, as with cp: " << replaced.output;
        // Taken as a copy, because the snapshot it comes from is a temporary that is gone at the
        // end of this statement.
        const FileState now = At(Snapshot(dir.Path()), row.protectedFile);
        EXPECT_NE(now.contents, At(before, row.protectedFile).contents) << row.name;
        // The replaced file is still read-only, so the host has to carry the old mode over to the
        // new file.
        EXPECT_EQ(now.mode, 0444u) << row.name;
        if (named == "r.json") ExpectValidReportFile(c.File("r.json"));
    }
}

}  // namespace

namespace {

// Kills preset writes at moments spread over their run: every file is then its
// old self or its whole new self, and a writer's temporary never outlives the
// next write into the same directory.
TEST(HostKilledPresetWrites, LeaveEveryFileWholeAndNoTemporary) {
    TempDir dir;
    const std::string registry = dir.File("registry");
    // Set in this process, so that the commands and the forked children below inherit it.
    setenv("TARGETON_REGISTRY_DIR", registry.c_str(), 1);
    // Scratch copies of INI writes go to TMPDIR: watched here too.
    const std::string scratch = dir.File("tmp");
    std::filesystem::create_directory(scratch);
    setenv("TMPDIR", scratch.c_str(), 1);
    const std::string targets[] = {"--to-ini " + dir.File("p.ini") + " --to-section S",
                                   "--to-xml " + dir.File("p.xml") + " --to-element Bank/Soft",
                                   "--to-registry Software\\\\Targeton\\\\Soft"};
    // Gives each file a complete first version with the value 10. The rounds write 20 to 79, so an
    // old value cannot pass for a new one.
    for (const std::string& target : targets)
        ASSERT_EQ(RunCommand(std::string(TARGETON_HOST_PATH) + " preset convert --left 10 " + target).status, 0);
    // In the order of `targets`; `written` below follows it too, as one index serves the three
    // arrays.
    const std::string files[] = {dir.File("p.ini"), dir.File("p.xml"), registry + "/HKEY_CURRENT_USER.reg"};
    // The fixed seed repeats the same sequence of delays in each run, although where a writer
    // stands at that moment still varies.
    std::mt19937 rng(17);
    for (int round = 0; round < 60; ++round) {
        // The storages take turns, which gives each of them 20 of the 60 rounds.
        const size_t which = static_cast<size_t>(round) % 3;
        const std::string before = ReadBytes(files[which]);
        const std::string left = std::to_string(20 + round);
        const pid_t child = fork();
        if (child == 0) {
            const std::string command = std::string(TARGETON_HOST_PATH) + " preset convert --left " + left + " " +
                                        targets[which] + " >/dev/null";
            // `exec` inside the shell command replaces the shell with the host, so `child` is the
            // host's own process. Without it the signal could end the shell and leave the writer
            // running.
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            // Reached just when `execl` fails. `_exit` leaves without running the exit handlers or
            // flushing the output buffers copied from the test process.
            _exit(127);
        }
        // Waits between 0 and 15 milliseconds, so that the signal can come before the write,
        // during it or after it.
        usleep(std::uniform_int_distribution<useconds_t>(0, 15000)(rng));
        kill(child, SIGKILL);
        // Waiting makes sure the writer is gone before the file is read. Until then even a child
        // that has ended keeps its process number, so the signal cannot hit a stranger.
        waitpid(child, nullptr, 0);
        const std::string after = ReadBytes(files[which]);
        char hex[8];
        // The registry file stores the number as four bytes in hex, lowest first: round 0 writes
        // 20, which is 14,00,00,00. Values up to 79 (4f) fit in the first byte.
        std::snprintf(hex, sizeof hex, "%02x", 20 + round);
        const std::string written[] = {"TargL=" + left + "\r\nTargR=80\r\nLochCh=0\r\n",
                                       "<TargL Value=\"" + left + "\"/>",
                                       "\"TargL\"=hex(0):" + std::string(hex) + ",00,00,00"};
        // Unchanged bytes mean that the writer was stopped before its file was in place. Otherwise
        // the new value must be there, for the INI file with the two lines that follow it.
        const bool whole = after == before || after.find(written[which]) != std::string::npos;
        EXPECT_TRUE(whole) << "round " << round << ":\n" << after;
        // Covers what the comparison with `before` cannot: two empty states in a row would be
        // equal.
        EXPECT_FALSE(after.empty()) << "round " << round;
    }
    // One more write into each directory clears what a killed writer left.
    for (const std::string& target : targets)
        ASSERT_EQ(RunCommand(std::string(TARGETON_HOST_PATH) + " preset convert " + target).status, 0);
    // A match at position 0 means that the name starts with `.targeton-`, the mark of a temporary
    // that should be gone by now.
    for (const auto& folder : {dir.Path(), std::filesystem::path(registry)})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().rfind(".targeton-", 0), std::string::npos) << entry.path();
    for (const auto& entry : std::filesystem::directory_iterator(scratch))  // ThreadSanitizer keeps files there too
        if (entry.path().filename().string().find("targeton") != std::string::npos)
            ADD_FAILURE() << "a killed writer's scratch file outlived the next write: " << entry.path();
    // Both variables belong to the whole process and name this test's directory, so they are
    // cleared before other tests run.
    unsetenv("TMPDIR");
    unsetenv("TARGETON_REGISTRY_DIR");
}

}  // namespace
