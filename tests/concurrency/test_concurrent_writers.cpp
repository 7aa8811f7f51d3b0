// Many processes storing presets into one file at once, in every storage,
// through the reference host and through the library's own SavePreset: the
// file already holds thousands of other presets, and each round starts eight
// writers at the same instant. Two modes: each writer its own preset (every
// update must be there), and all writers one preset with values of their own
// (the preset must be one writer's whole, never TargL of one and TargR of
// another). In both, every other preset stays as it was, and a writer's exit
// status is the truth: 0 when its preset landed, else not landed. Beside the
// writers of one preset, readers (the host's `process` with that preset and
// its `preset show`) run from the same instant: every read must be one
// writer's whole preset or the preset as it was before the round.
//
// TARGETON_CONCURRENCY_ROUNDS sets the rounds per mode (default 12).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "case_names.h"
#include "temp_dir.h"

namespace {

constexpr int kWriters = 8;
constexpr int kReaders = 4;
constexpr int kReadsPerReader = 4;
// The INI and XML files have one slot for a writer preset per 300 of these, so 3000 gives ten
// slots for the nine names in use. With fewer than 2551, or with more than nine writers, some
// names would be missing from the starting file.
constexpr int kOtherPresets = 3000;

// atoi gives 0 for text that is no number, so an unset, unreadable, zero or negative setting falls
// back to 12.
int Rounds() {
    const char* rounds = std::getenv("TARGETON_CONCURRENCY_ROUNDS");
    return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 12;
}

struct Preset {
    unsigned left = 0, right = 0, lock = 0;
    bool operator==(const Preset&) const = default;
    std::string Text() const { return std::to_string(left) + "/" + std::to_string(right) + "/" + std::to_string(lock); }
};

// What writer `w` stores in round `r`: a left target no other writer of the
// round has (23 is a unit modulo 199), and a lock now and then, which makes
// the right target the left one, as the settings panel keeps a locked pair.
Preset PresetOf(int writer, int round) {
    // Targets lie in 1..199. In round 0, writer 1 gets 23 % 199 + 1 = 24 and 131 % 199 + 1 = 132
    // without lock, so 24/132/0; writer 0 is locked and gets 1/1/1. The left target moves by 17
    // modulo 199 each round, so a writer's preset always differs from its previous one and a store
    // that did not land shows.
    Preset p;
    p.left = static_cast<unsigned>((round * 17 + writer * 23) % 199 + 1);
    p.right = static_cast<unsigned>((round * 29 + writer * 31 + 100) % 199 + 1);
    p.lock = (writer + round) % 3 == 0 ? 1 : 0;
    if (p.lock) p.right = p.left;
    return p;
}

std::string OwnName(int writer) { return "Own" + std::to_string(writer); }
constexpr const char* kShared = "Shared";

// --- Storages: the file of many presets, where one preset lies in it, its
// values, and the file without the writers' presets. --------------------------

struct Storage {
    const char* name;
    // Every writer preset has to start as 1/1/0, because RunMode assumes these values before the
    // first round.
    std::function<std::string(const std::vector<std::string>& writerPresets)> make;
    // The values stored for `preset`, nullopt when it cannot be read whole.
    std::function<std::optional<Preset>(const std::string& bytes, const std::string& preset)> read;
    // The file as a text in which the writers' presets are cut out (or, for
    // the registry, written out in order of their keys): what no writer may change.
    std::function<std::string(const std::string& bytes, const std::vector<std::string>& writerPresets)> rest;
};

// Reads the decimal number right behind the first occurrence of `lead`.
std::optional<unsigned> NumberAfter(const std::string& text, const std::string& lead) {
    const size_t at = text.find(lead);
    if (at == std::string::npos) return std::nullopt;
    size_t end = at + lead.size();
    unsigned value = 0;
    // Set in the loop's step, so it turns true only once a digit has been consumed. "TargL="
    // followed by a line end therefore gives nullopt and not 0.
    bool digits = false;
    for (; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end, digits = true)
        value = value * 10 + static_cast<unsigned>(text[end] - '0');
    return digits ? std::optional<unsigned>(value) : std::nullopt;
}

std::optional<Preset> PresetIn(const std::string& region, const std::string& left, const std::string& right,
                               const std::string& lock) {
    auto l = NumberAfter(region, left), r = NumberAfter(region, right), k = NumberAfter(region, lock);
    // One missing parameter makes the whole preset unreadable, so a half-written one never passes
    // as zeros.
    if (!l || !r || !k) return std::nullopt;
    return Preset{*l, *r, *k};
}

// [begin, end) of the INI section `name`: its header line to the next header.
std::pair<size_t, size_t> IniRegion(const std::string& bytes, const std::string& name) {
    // The line break before the bracket ties the match to the start of a line, which also means
    // that a section on the file's very first line is not found.
    const size_t begin = bytes.find("\r\n[" + name + "]\r\n");
    if (begin == std::string::npos) return {std::string::npos, std::string::npos};
    // Starts at the section's own bracket, past its line break, so the search cannot find the same
    // header again. In "x\\r\\n[A]\\r\\nk=1\\r\\n[B]" the breaks are found at 1 and 11, and the
    // region is [3, 13): its last line break belongs to it, the next header does not.
    const size_t end = bytes.find("\r\n[", begin + 2);
    return {begin + 2, end == std::string::npos ? bytes.size() : end + 2};
}

// [begin, end) of the XML element `name` (names used once in the file).
std::pair<size_t, size_t> XmlRegion(const std::string& bytes, const std::string& name) {
    const size_t begin = bytes.find("<" + name + ">");
    const size_t close = bytes.find("</" + name + ">");
    if (begin == std::string::npos || close == std::string::npos) return {std::string::npos, std::string::npos};
    // The 3 covers the "</" and ">" around the name. Indentation and line break stay outside the
    // region, so they remain in the text that must not change.
    return {begin, close + name.size() + 3};
}

std::string CutOut(std::string bytes, const std::vector<std::string>& names,
                   const std::function<std::pair<size_t, size_t>(const std::string&, const std::string&)>& region) {
    // Each region is looked up anew, because every erase shifts the offsets behind it. A name that
    // is not there is skipped; its absence shows when the preset is read, not here.
    for (const std::string& name : names) {
        const auto [begin, end] = region(bytes, name);
        if (begin != std::string::npos) bytes.erase(begin, end - begin);
    }
    return bytes;
}

std::string OtherIniPreset(int i) {
    std::string s = "[P" + std::to_string(i) + "]\r\n";
    // The odd comment and the spaces around some equals signs are there to be preserved: the
    // comparison is byte for byte, so a writer that reformats its neighbours is caught. Preset 97,
    // for instance, has the comment, TargL=97, TargR=76 (679 % 201) and LochCh=1.
    if (i % 97 == 0) s += "; kept as written " + std::to_string(i) + "\r\n";
    s += (i % 13 == 0 ? "TargL = " : "TargL=") + std::to_string(i % 201) + "\r\nTargR=" + std::to_string(i * 7 % 201) +
         "\r\nLochCh=" + std::to_string(i % 2) + "\r\n";
    return s;
}

const Storage kIni{
    "INI",
    [](const std::vector<std::string>& writers) {
        std::string bytes = "; thousands of presets\r\n";
        for (int i = 0; i < kOtherPresets; ++i) {
            bytes += OtherIniPreset(i);
            // Spreads the writer presets through the file: the first name follows P150, the second
            // P450, the ninth P2550.
            if (i % 300 == 150 && static_cast<size_t>(i / 300) < writers.size())
                bytes += "[" + writers[static_cast<size_t>(i / 300)] + "]\r\nTargL=1\r\nTargR=1\r\nLochCh=0\r\n";
        }
        return bytes;
    },
    [](const std::string& bytes, const std::string& preset) -> std::optional<Preset> {
        const auto [begin, end] = IniRegion(bytes, preset);
        if (begin == std::string::npos) return std::nullopt;
        // The leading line feed makes each key match only at the start of a line, and without
        // spaces before the equals sign.
        return PresetIn(bytes.substr(begin, end - begin), "\nTargL=", "\nTargR=", "\nLochCh=");
    },
    [](const std::string& bytes, const std::vector<std::string>& writers) { return CutOut(bytes, writers, IniRegion); },
};

const Storage kXml{
    "XML",
    [](const std::vector<std::string>& writers) {
        // The presets sit in Bank below the root, which is the path Command gives the host as
        // "Bank/" plus the name.
        std::string bytes = "<?xml version=\"1.0\"?>\n<!-- thousands of presets -->\n<Presets>\n <Bank>\n";
        for (int i = 0; i < kOtherPresets; ++i) {
            const std::string n = std::to_string(i);
            bytes += "  <P" + n + "><TargL Value=\"" + std::to_string(i % 201) + "\"/><TargR Value=\"" +
                     std::to_string(i * 7 % 201) + "\"/><LochCh Value=\"" + std::to_string(i % 2) + "\"/></P" + n +
                     ">\n";
            if (i % 97 == 0) bytes += "  <!-- kept " + n + " -->\n";
            // The same slots as in the INI file.
            if (i % 300 == 150 && static_cast<size_t>(i / 300) < writers.size()) {
                const std::string& w = writers[static_cast<size_t>(i / 300)];
                bytes += "  <" + w + "><TargL Value=\"1\"/><TargR Value=\"1\"/><LochCh Value=\"0\"/></" + w + ">\n";
            }
        }
        return bytes + " </Bank>\n</Presets>\n";
    },
    [](const std::string& bytes, const std::string& preset) -> std::optional<Preset> {
        const auto [begin, end] = XmlRegion(bytes, preset);
        if (begin == std::string::npos) return std::nullopt;
        // Matched literally, so an attribute written with other spacing or quotes counts as
        // unreadable.
        return PresetIn(bytes.substr(begin, end - begin), "<TargL Value=\"", "<TargR Value=\"", "<LochCh Value=\"");
    },
    [](const std::string& bytes, const std::vector<std::string>& writers) { return CutOut(bytes, writers, XmlRegion); },
};

// The full key as the export text spells it. Command passes the same path without the root key.
constexpr const char* kKeyBase = "HKEY_CURRENT_USER\\Software\\Targeton";

std::string RegistryValue(const char* name, unsigned value) {
    char text[64];
    // The low byte comes first: 200 is written as c8,00,00,00.
    std::snprintf(text, sizeof text, "\"%s\"=hex(0):%02x,%02x,%02x,%02x\r\n", name, value & 0xFF, (value >> 8) & 0xFF,
                  (value >> 16) & 0xFF, value >> 24);
    return text;
}

// The export text's keys and their lines, whatever order the file has them in.
std::map<std::string, std::string> RegistryKeys(const std::string& bytes) {
    std::map<std::string, std::string> keys;
    std::string current;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        // The last line may lack its line break; `at` then ends up past the size and the loop
        // stops.
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            // Creates the entry even if no value follows, so that an empty key that appears or
            // vanishes is noticed too.
            keys[current];
        } else if (!current.empty() && !line.empty()) {
            // Drops blank lines and whatever precedes the first key, such as the REGEDIT4 line, so
            // these do not count as changes. The order of the values within a key is kept and does
            // count.
            keys[current] += line + "\n";
        }
    }
    return keys;
}

std::optional<unsigned> RegistryNumber(const std::string& lines, const char* name) {
    const std::string lead = std::string("\"") + name + "\"=hex(0):";
    const size_t at = lines.find(lead);
    // 11 is the length of four two-digit bytes with their three commas. A shorter rest means a
    // cut-off value.
    if (at == std::string::npos || at + lead.size() + 11 > lines.size()) return std::nullopt;
    unsigned value = 0;
    // Goes from the last byte, the highest, down to the first, each starting three characters
    // after the one before: c8,00,00,00 becomes 0x000000c8, which is 200.
    for (int byte = 3; byte >= 0; --byte)
        value =
            value << 8 | static_cast<unsigned>(std::stoul(lines.substr(at + lead.size() + 3 * byte, 2), nullptr, 16));
    return value;
}

const Storage kRegistry{
    "registry",
    [](const std::vector<std::string>& writers) {
        std::string bytes =
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n[" + std::string(kKeyBase) + "]\r\n\r\n";
        for (int i = 0; i < kOtherPresets; ++i)
            bytes += "[" + std::string(kKeyBase) + "\\P" + std::to_string(i) + "]\r\n" +
                     RegistryValue("TargL", static_cast<unsigned>(i % 201)) +
                     RegistryValue("TargR", static_cast<unsigned>(i * 7 % 201)) +
                     RegistryValue("LochCh", static_cast<unsigned>(i % 2)) + "\r\n";
        // The writers' keys all come last here. Their place does not matter, since both readers go
        // through the map of keys.
        for (const std::string& w : writers)
            bytes += "[" + std::string(kKeyBase) + "\\" + w + "]\r\n" + RegistryValue("TargL", 1) +
                     RegistryValue("TargR", 1) + RegistryValue("LochCh", 0) + "\r\n";
        return bytes;
    },
    [](const std::string& bytes, const std::string& preset) -> std::optional<Preset> {
        const auto keys = RegistryKeys(bytes);
        const auto key = keys.find(std::string(kKeyBase) + "\\" + preset);
        if (key == keys.end()) return std::nullopt;
        auto l = RegistryNumber(key->second, "TargL"), r = RegistryNumber(key->second, "TargR"),
             k = RegistryNumber(key->second, "LochCh");
        if (!l || !r || !k) return std::nullopt;
        return Preset{*l, *r, *k};
    },
    [](const std::string& bytes, const std::vector<std::string>& writers) {
        // The map yields its keys sorted, so a file rewritten in another order compares equal,
        // while an added, lost or altered key does not.
        auto keys = RegistryKeys(bytes);
        for (const std::string& w : writers) keys.erase(std::string(kKeyBase) + "\\" + w);
        std::string text;
        for (const auto& [key, lines] : keys) text += "[" + key + "]\n" + lines;
        return text;
    },
};

// --- Writers ---------------------------------------------------------------

enum class Through { Host, Library };

struct Harness {
    const Storage& storage;
    Through through;
    TempDir dir;
    std::string file;

    Harness(const Storage& s, Through t) : storage(s), through(t) {
        // The test points TARGETON_REGISTRY_DIR and TMPDIR at these two directories, so they are
        // made before any writer starts.
        std::filesystem::create_directory(dir.File("registry"));
        std::filesystem::create_directory(dir.File("tmp"));
        file = &storage == &kRegistry ? dir.File("registry/HKEY_CURRENT_USER.reg")
                                      : dir.File(&storage == &kIni ? "presets.ini" : "presets.xml");
    }

    // The command of writer `w` storing `p` into `preset`; `source` holds each
    // writer's values for the library's SavePreset, which loads them from there.
    std::vector<std::string> Command(int w, const Preset& p, const std::string& preset, const std::string& source) {
        // `p` is not used on this path: the saver is only told the section W<w> of `source`, so
        // Source must have written the same round's values there first.
        if (through == Through::Library) {
            std::vector<std::string> c = {TARGETON_SAVER_PATH, source, "W" + std::to_string(w)};
            // Anything but INI is taken as the registry here; no row pairs the library with XML.
            if (&storage == &kIni) {
                c.insert(c.end(), {"ini", file, preset});
            } else {
                c.insert(c.end(), {"registry", "Software\\Targeton\\" + preset});
            }
            return c;
        }
        std::vector<std::string> c = {TARGETON_HOST_PATH, "preset", "convert", "--left", std::to_string(p.left)};
        // A locked preset passes only its left target. The file is still expected to hold the
        // right one too, which PresetOf has set equal to the left.
        if (p.lock) {
            c.push_back("--lock");
        } else {
            c.insert(c.end(), {"--right", std::to_string(p.right)});
        }
        if (&storage == &kIni) c.insert(c.end(), {"--to-ini", file, "--to-section", preset});
        if (&storage == &kXml) c.insert(c.end(), {"--to-xml", file, "--to-element", "Bank/" + preset});
        if (&storage == &kRegistry) c.insert(c.end(), {"--to-registry", "Software\\Targeton\\" + preset});
        return c;
    }

    // The storage's preset as the host's readers name it.
    std::vector<std::string> PresetArguments(const std::string& preset) const {
        if (&storage == &kIni) return {"--ini", file, "--section", preset};
        if (&storage == &kXml) return {"--xml", file, "--element", "Bank/" + preset};
        return {"--registry", "Software\\Targeton\\" + preset};
    }

    // Reader `r`'s reads of `preset`, one after another: sound processed with
    // it (its JSON report names the targets and lock used) and `preset show`,
    // in turn.
    std::vector<std::vector<std::string>> ReaderCommands(int r, const std::string& preset) const {
        std::vector<std::vector<std::string>> reads;
        for (int i = 0; i < kReadsPerReader; ++i) {
            std::vector<std::string> c;
            if ((r + i) % 2 == 0) {
                c = {TARGETON_HOST_PATH, "process", "-q", "--json", "-", dir.File("in.wav"),
                     dir.File("reads/out" + std::to_string(r) + "-" + std::to_string(i) + ".wav")};
            } else {
                c = {TARGETON_HOST_PATH, "preset", "show"};
            }
            const auto named = PresetArguments(preset);
            c.insert(c.end(), named.begin(), named.end());
            reads.push_back(c);
        }
        return reads;
    }

    // Starts every job at one instant (all wait on one pipe, which the parent
    // closes); a job runs its commands one after another, each into a log of
    // its own (JobLog). Returns each job's exit status: its first failed
    // command's, else 0 (-1: killed).
    std::vector<int> RunAtOnce(const std::vector<std::vector<std::vector<std::string>>>& jobs) {
        int gate[2];
        if (pipe(gate) != 0) return {};
        std::vector<pid_t> children;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const pid_t child = fork();
            if (child == 0) {
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1);
                int first = 0;
                for (size_t j = 0; j < jobs[i].size(); ++j) {
                    const int status = RunLogged(jobs[i][j], JobLogName(i, j));
                    if (first == 0) first = status;
                }
                _exit(first < 0 ? 255 : first);
            }
            children.push_back(child);
        }
        close(gate[0]);
        close(gate[1]);
        std::vector<int> statuses;
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        return statuses;
    }

    std::string JobLogName(size_t job, size_t command) const {
        return dir.File("job" + std::to_string(job) + "-" + std::to_string(command) + ".log");
    }
    std::string JobLog(size_t job, size_t command) const { return ReadBytes(JobLogName(job, command)); }
    std::string Log(int w) const { return JobLog(static_cast<size_t>(w), 0); }

    // Runs one command with its standard output and error into `log`.
    static int RunLogged(const std::vector<std::string>& command, const std::string& log) {
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The values of every writer this round, as SavePreset loads them.
    std::string Source(int round) {
        // Two files take turns, so within a mode no round rewrites the file the round just before
        // it used.
        const std::string source = dir.File("source" + std::to_string(round % 2) + ".ini");
        std::string bytes;
        for (int w = 0; w < kWriters; ++w) {
            const Preset p = PresetOf(w, round);
            bytes += "[W" + std::to_string(w) + "]\r\nTargL=" + std::to_string(p.left) +
                     "\r\nTargR=" + std::to_string(p.right) + "\r\nLochCh=" + std::to_string(p.lock) + "\r\n";
        }
        WriteBytes(source, bytes);
        return source;
    }
};

struct Figures {
    int rounds = 0, failedRounds = 0, mixedRounds = 0, problems = 0;
    int reads = 0, mixedReads = 0;
};

// The preset a reader's log shows: `preset show`'s lines, or the targets and
// lock of `process`'s JSON report.
std::optional<Preset> PresetRead(const std::string& log) {
    if (auto shown = PresetIn(log, "TargL=", "TargR=", "LochCh=")) return shown;
    auto l = NumberAfter(log, "\"left\": "), r = NumberAfter(log, "\"right\": ");
    const bool locked = log.find("\"lock\": true") != std::string::npos;
    if (!l || !r || (!locked && log.find("\"lock\": false") == std::string::npos)) return std::nullopt;
    return Preset{*l, *r, locked ? 1u : 0u};
}

// A short stereo WAV (16-bit PCM) for the readers that process sound.
std::string SmallWave() {
    constexpr uint32_t kFrames = 64;
    std::string bytes;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    auto u16 = [&](uint32_t v) {
        for (int i = 0; i < 2; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    bytes += "RIFF";
    u32(36 + kFrames * 4);
    bytes += "WAVEfmt ";
    u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
    bytes += "data";
    u32(kFrames * 4);
    for (uint32_t i = 0; i < kFrames; ++i) u16(i * 311 % 20000), u16((i * 173 + 5000) % 20000);
    return bytes;
}

// One mode: `shared` has every writer store the same preset.
Figures RunMode(Harness& h, bool shared, const std::vector<std::string>& writerPresets, bool mixingKnown) {
    Figures f;
    std::map<std::string, Preset> stored;  // what each writer preset holds now
    for (const std::string& name : writerPresets) stored[name] = Preset{1, 1, 0};
    const std::string rest = h.storage.rest(ReadBytes(h.file), writerPresets);
    auto problem = [&](int round, const std::string& what) {
        if (++f.problems <= 8)
            ADD_FAILURE() << h.storage.name << (shared ? ", one preset" : ", own presets") << ", round " << round
                          << ": " << what;
    };
    for (int round = 0; round < Rounds(); ++round) {
        ++f.rounds;
        const std::string source = h.Source(round);
        std::vector<std::vector<std::vector<std::string>>> jobs;
        for (int w = 0; w < kWriters; ++w)
            jobs.push_back({h.Command(w, PresetOf(w, round), shared ? kShared : OwnName(w), source)});
        if (shared)
            for (int r = 0; r < kReaders; ++r) jobs.push_back(h.ReaderCommands(r, kShared));
        const Preset before = stored[kShared];
        const std::vector<int> status = h.RunAtOnce(jobs);
        const std::string after = ReadBytes(h.file);
        bool failed = false;
        for (int w = 0; w < kWriters; ++w)
            if (status[static_cast<size_t>(w)] != 0) {
                problem(round, "writer " + std::to_string(w) + " failed (" +
                                   std::to_string(status[static_cast<size_t>(w)]) + "): " + h.Log(w));
                failed = true;
            }
        if (h.storage.rest(after, writerPresets) != rest) {
            problem(round, "a preset no writer wrote changed");
            failed = true;
        }
        if (!shared) {
            for (int w = 0; w < kWriters; ++w) {
                const auto now = h.storage.read(after, OwnName(w));
                const Preset want = status[static_cast<size_t>(w)] == 0 ? PresetOf(w, round) : stored[OwnName(w)];
                if (now != want) {
                    problem(round, "writer " + std::to_string(w) +
                                       (status[static_cast<size_t>(w)] == 0 ? " succeeded" : " failed") + ", and " +
                                       OwnName(w) + " holds " + (now ? now->Text() : "no whole preset") + ", not " +
                                       want.Text());
                    failed = true;
                }
                if (now) stored[OwnName(w)] = *now;
            }
        } else {
            const auto now = h.storage.read(after, kShared);
            bool whole = false;
            for (int w = 0; w < kWriters; ++w)
                whole = whole || (now && status[static_cast<size_t>(w)] == 0 && *now == PresetOf(w, round));
            bool anySucceeded = false;
            for (int w = 0; w < kWriters; ++w) {
                anySucceeded = anySucceeded || status[static_cast<size_t>(w)] == 0;
                if (now && status[static_cast<size_t>(w)] != 0 && *now == PresetOf(w, round)) {
                    problem(round, "writer " + std::to_string(w) + " failed, and its preset is stored");
                    failed = true;
                }
            }
            if (!anySucceeded) whole = now == stored[kShared];
            if (!whole) {
                ++f.mixedRounds;
                // Mixed or not, each parameter is one some writer stored.
                bool left = false, right = false, lock = false;
                for (int w = 0; w < kWriters; ++w) {
                    const Preset p = PresetOf(w, round);
                    left = left || (now && now->left == p.left);
                    right = right || (now && now->right == p.right);
                    lock = lock || (now && now->lock == p.lock);
                }
                if (!(left && right && lock)) {
                    problem(round, std::string(kShared) + " holds " + (now ? now->Text() : "no whole preset") +
                                       ", a value no writer stored");
                    failed = true;
                } else if (!mixingKnown) {
                    problem(round, std::string(kShared) + " holds " + (now ? now->Text() : "no whole preset") +
                                       ", no one writer's preset");
                    failed = true;
                }
            }
            if (now) stored[kShared] = *now;
            // Each read: the preset as it was, or one stored writer's whole.
            for (int r = 0; r < kReaders; ++r)
                for (int i = 0; i < kReadsPerReader; ++i) {
                    ++f.reads;
                    const std::string log = h.JobLog(static_cast<size_t>(kWriters + r), static_cast<size_t>(i));
                    const auto read = PresetRead(log);
                    bool one = read == before;
                    for (int w = 0; w < kWriters; ++w)
                        one = one || (read && status[static_cast<size_t>(w)] == 0 && *read == PresetOf(w, round));
                    if (one) continue;
                    ++f.mixedReads;
                    if (!read || !mixingKnown) {
                        problem(round, "reader " + std::to_string(r) + ", read " + std::to_string(i) + " saw " +
                                           (read ? read->Text() : "no preset") + ", which no writer stored (before: " +
                                           before.Text() + "): " + log.substr(0, 300));
                        failed = true;
                    }
                }
        }
        f.failedRounds += failed;
    }
    for (const std::string& name : FileNames(std::filesystem::path(h.file).parent_path()))
        if (name.rfind(".targeton-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            problem(f.rounds, "left " + name);
    EXPECT_TRUE(std::filesystem::is_empty(h.dir.File("tmp"))) << "a writer's scratch copy stayed in TMPDIR";
    return f;
}

struct Row {
    const char* name;
    const Storage* storage;
    Through through;
    // SavePreset stores an INI preset as one WritePrivateProfileStringA per
    // parameter, each under the file's lock, so writers of one section may
    // interleave between parameters, and their readers see what is there:
    // counted and shown, not failed.
    bool mixingKnown = false;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ConcurrentWriters : public testing::TestWithParam<Row> {};

TEST_P(ConcurrentWriters, NeverLoseOrMixPresets) {
    const Row& row = GetParam();
    Harness h(*row.storage, row.through);
    std::vector<std::string> writerPresets;
    for (int w = 0; w < kWriters; ++w) writerPresets.push_back(OwnName(w));
    writerPresets.push_back(kShared);
    WriteBytes(h.file, row.storage->make(writerPresets));
    WriteBytes(h.dir.File("in.wav"), SmallWave());
    std::filesystem::create_directory(h.dir.File("reads"));
    setenv("TARGETON_REGISTRY_DIR", h.dir.File("registry").c_str(), 1);
    setenv("TMPDIR", h.dir.File("tmp").c_str(), 1);
    const Figures own = RunMode(h, false, writerPresets, false);
    const Figures one = RunMode(h, true, writerPresets, row.mixingKnown);
    unsetenv("TMPDIR");
    unsetenv("TARGETON_REGISTRY_DIR");
    for (const auto& [mode, f] : {std::pair<const char*, const Figures&>{"own presets", own}, {"one preset", one}})
        std::printf("[ rounds   ] %s, %s: %d rounds of %d writers, %d failed, %d mixed one preset; %d of %d reads "
                    "mixed\n",
                    row.name, mode, f.rounds, kWriters, f.failedRounds, f.mixedRounds, f.mixedReads, f.reads);
    if (row.mixingKnown && one.mixedRounds > 0)
        std::printf(
            "[ known    ] %s: one preset from %d processes mixed in %d of %d rounds (its parameters from "
            "different writers): SavePreset writes each parameter by itself\n",
            row.name, kWriters, one.mixedRounds, one.rounds);
}

INSTANTIATE_TEST_SUITE_P(Storages, ConcurrentWriters,
                         testing::Values(Row{"HostIni", &kIni, Through::Host}, Row{"HostXml", &kXml, Through::Host},
                                         Row{"HostRegistry", &kRegistry, Through::Host},
                                         Row{"LibraryIni", &kIni, Through::Library, true},
                                         Row{"LibraryRegistry", &kRegistry, Through::Library}),
                         CaseName{});

}  // namespace
