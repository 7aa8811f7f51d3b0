// The host's named temporaries (TARGETON_TMPFILE=0 stands for a file system
// without unnamed files) across processes: a signal in the middle of a write
// leaves nothing, and a writer in another PID namespace keeps its file while a
// second writer sweeps the same directory. Every wait is for an event (a
// file appearing, a process stopping or ending), never for a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool IsTemporary(const std::string& name) {
    return name.rfind(".targeton-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

size_t TemporariesIn(const fs::path& dir) {
    size_t found = 0;
    for (const std::string& name : FileNames(dir)) found += IsTemporary(name);
    return found;
}

// Starts the host (`arguments` after the program) with named temporaries,
// in `directory`, its standard output and error into `log`; optionally with
// `before` (e.g. "unshare --pid --fork") in front.
pid_t StartHost(const std::vector<std::string>& arguments, const std::string& directory, const std::string& log,
                const std::vector<std::string>& before = {}) {
    const pid_t child = fork();
    if (child != 0) return child;
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the limits' signals end a process with a core dump
    signal(SIGPIPE, SIG_DFL);
    setenv("TARGETON_TMPFILE", "0", 1);
    if (chdir(directory.c_str()) != 0) _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<std::string> all = before;
    all.push_back(TARGETON_HOST_PATH);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Waits, without a time limit (the test's own bounds it), until a temporary
// is created in the watched directory or the process ends; true for the former.
class TemporaryWatch {
public:
    explicit TemporaryWatch(const std::string& directory) : fd(inotify_init1(IN_CLOEXEC)) {
        inotify_add_watch(fd, directory.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~TemporaryWatch() { close(fd); }
    bool Created(pid_t process) {
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
        bool created = false;
        while (!created) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) break;
            if (fds[0].revents & POLLIN) {
                alignas(inotify_event) char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    created = created || (event->len > 0 && IsTemporary(event->name));
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            } else if (fds[1].revents & POLLIN) {
                break;
            }
        }
        close(ended);
        return created;
    }

private:
    int fd;
};

// The 20-second demonstration as source.wav in `dir`, and an empty out/ beside
// it; the source's bytes, empty when the host could not make it.
std::string SourceAndOutputDirectory(const TempDir& dir) {
    if (RunCommand(std::string(TARGETON_HOST_PATH) + " generate-demo " + dir.File("source.wav") + " --seconds 20")
            .status != 0)
        return {};
    fs::create_directory(dir.File("out"));
    return ReadBytes(dir.File("source.wav"));
}

// How the signal ended it: the signal's number, or -1 when it exited.
int EndedBy(pid_t process) {
    int status = 0;
    waitpid(process, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

struct SignalRow {
    const char* name;
    int signal;
};
void PrintTo(const SignalRow& row, std::ostream* os) { *os << row.name; }

const SignalRow kSignals[] = {{"Interrupt", SIGINT},
                              {"Terminate", SIGTERM},
                              {"HangUp", SIGHUP},
                              {"BrokenPipe", SIGPIPE},
                              {"FileSizeLimit", SIGXFSZ}};

class HostSignalled : public testing::TestWithParam<SignalRow> {};

// The sound arrives through a FIFO, so the host waits half-way through its
// output, with the temporary named, for the rest.
TEST_P(HostSignalled, InTheMiddleOfASoundOutputLeavesNothing) {
    TempDir dir;
    const std::string source = SourceAndOutputDirectory(dir);
    ASSERT_FALSE(source.empty());
    WriteBytes(dir.File("out/out.wav"), "old");
    ASSERT_EQ(mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
    TemporaryWatch watch(dir.File("out"));
    const pid_t host =
        StartHost({"process", dir.File("pipe.wav"), dir.File("out/out.wav"), "-q"}, dir.Path(), dir.File("log"));
    FILE* pipe = std::fopen(dir.File("pipe.wav").c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(source.data(), 1, source.size() / 2, pipe);
    std::fflush(pipe);
    ASSERT_TRUE(watch.Created(host)) << ReadBytes(dir.File("log"));
    EXPECT_EQ(TemporariesIn(dir.File("out")), 1u);
    kill(host, GetParam().signal);
    EXPECT_EQ(EndedBy(host), GetParam().signal) << "ended by the signal, as without the handler";
    std::fclose(pipe);
    EXPECT_EQ(FileNames(dir.File("out")), std::vector<std::string>{"out.wav"}) << "no temporary left";
    EXPECT_EQ(ReadBytes(dir.File("out/out.wav")), "old");
}

// A batch whose summary goes into a pipe nobody reads any more (`| head -c
// 1` long gone): the host's first summary line ends it with SIGPIPE, as any
// program whose reader left, while the other file is half-way, its temporary
// named. Both inputs arrive through FIFOs, so the moment is the test's: the
// second is held half-written until the host has ended.
TEST(HostTemporaries, ASummaryIntoAClosedPipeEndsTheBatchLeavingNothing) {
    TempDir dir;
    const std::string source = SourceAndOutputDirectory(dir);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(mkfifo(dir.File("a.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("b.wav").c_str(), 0600), 0);
    int summary[2];
    ASSERT_EQ(pipe(summary), 0);
    TemporaryWatch watch(dir.File("out"));
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        setenv("TARGETON_TMPFILE", "0", 1);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.Path().c_str()) != 0) _exit(126);
        dup2(summary[1], 1);
        close(summary[0]);
        close(summary[1]);
        const int log = open(dir.File("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 2);
        execl(TARGETON_HOST_PATH, TARGETON_HOST_PATH, "process", "a.wav", "b.wav", "--output-dir", "out", "--jobs", "2",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(summary[1]);
    close(summary[0]);  // the reader is gone before the first line
    // A host ended early must fail this test, not end it: writes into its
    // FIFOs then fail with EPIPE instead of a signal.
    struct SigpipeIgnored {
        void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
        ~SigpipeIgnored() { signal(SIGPIPE, previous); }
    } ignored;
    // Each FIFO fed from a thread of its own (the host opens them in its own
    // order): half of the file, then the rest once `go` says so.
    std::promise<bool> go[2];
    auto feed = [&](const std::string& fifo, std::future<bool> rest) {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (!f) return;
        std::fwrite(source.data(), 1, source.size() / 2, f);
        std::fflush(f);
        if (rest.get()) std::fwrite(source.data() + source.size() / 2, 1, source.size() - source.size() / 2, f);
        std::fclose(f);
    };
    std::thread feeders[2] = {std::thread(feed, dir.File("a.wav"), go[0].get_future()),
                              std::thread(feed, dir.File("b.wav"), go[1].get_future())};
    while (TemporariesIn(dir.File("out")) < 2 && watch.Created(host)) {
    }
    EXPECT_EQ(TemporariesIn(dir.File("out")), 2u) << ReadBytes(dir.File("log"));
    go[0].set_value(true);
    EXPECT_EQ(EndedBy(host), SIGPIPE) << ReadBytes(dir.File("log"));
    go[1].set_value(false);
    for (std::thread& t : feeders) t.join();
    EXPECT_EQ(FileNames(dir.File("out")), std::vector<std::string>{"a.wav"}) << "no temporary left";
    ASSERT_EQ(RunCommand(std::string(TARGETON_HOST_PATH) + " process " + dir.File("source.wav") + " " +
                         dir.File("whole.wav") + " -q")
                  .status,
              0);
    EXPECT_EQ(ReadBytes(dir.File("out/a.wav")), ReadBytes(dir.File("whole.wav"))) << "the finished file is whole";
}

// A preset write into a large file, stopped the moment its temporary appears,
// then signalled: the file stays whole and nothing is left beside it. (The
// write of several megabytes and its flush outlast the stop by far; a write
// that was done before it took effect is not counted and runs again.)
TEST_P(HostSignalled, InTheMiddleOfAPresetWriteLeavesNothing) {
    TempDir dir;
    fs::create_directory(dir.File("xml"));
    fs::create_directory(dir.File("registry"));
    std::string xml = "<?xml version=\"1.0\"?>\n<Presets>\n", registry = "REGEDIT4\r\n\r\n";
    for (int i = 0; i < 60000; ++i) {
        const std::string n = std::to_string(i);
        xml += "  <P" + n + "><TargL Value=\"" + n + "\"/><TargR Value=\"1\"/><LochCh Value=\"0\"/></P" + n + ">\n";
        registry += "[HKEY_CURRENT_USER\\Software\\Targeton\\P" + n + "]\r\n\"TargL\"=hex(0):01,00,00,00\r\n\r\n";
    }
    WriteBytes(dir.File("xml/p.xml"), xml + "</Presets>\n");
    WriteBytes(dir.File("registry/HKEY_CURRENT_USER.reg"), registry);
    setenv("TARGETON_REGISTRY_DIR", dir.File("registry").c_str(), 1);
    const struct {
        std::vector<std::string> target;
        std::string directory, file;
    } writes[] = {
        {{"--to-xml", dir.File("xml/p.xml"), "--to-element", "P7"}, dir.File("xml"), dir.File("xml/p.xml")},
        {{"--to-registry", "Software\\Targeton\\P7"}, dir.File("registry"), dir.File("registry/HKEY_CURRENT_USER.reg")},
    };
    for (const auto& write : writes) {
        auto convert = [&](const char* left) {
            std::vector<std::string> arguments = {"preset", "convert", "--left", left};
            arguments.insert(arguments.end(), write.target.begin(), write.target.end());
            return StartHost(arguments, dir.Path(), dir.File("log"));
        };
        ASSERT_EQ(EndedBy(convert("32")), -1) << ReadBytes(dir.File("log"));  // the file's lock file made
        const std::string before = ReadBytes(write.file);
        const std::vector<std::string> names = FileNames(write.directory);
        bool caught = false;
        for (int round = 0; round < 20 && !caught; ++round) {
            TemporaryWatch watch(write.directory);
            const pid_t host = convert("33");
            if (!watch.Created(host)) {
                ADD_FAILURE() << write.file << ": the host ended before writing: " << ReadBytes(dir.File("log"));
                waitpid(host, nullptr, 0);
                break;
            }
            kill(host, SIGSTOP);
            int status = 0;
            waitpid(host, &status, WUNTRACED);
            if (!WIFSTOPPED(status) || TemporariesIn(write.directory) == 0) {
                // Renamed before the stop took: not this round.
                if (WIFSTOPPED(status)) {
                    kill(host, SIGCONT);
                    EXPECT_EQ(EndedBy(host), -1);
                }
                WriteBytes(write.file, before);
                continue;
            }
            caught = true;
            kill(host, GetParam().signal);
            kill(host, SIGCONT);
            EXPECT_EQ(EndedBy(host), GetParam().signal) << write.file;
        }
        EXPECT_TRUE(caught) << write.file << ": no write was stopped half-way in 20 rounds";
        EXPECT_EQ(ReadBytes(write.file), before) << write.file;
        EXPECT_EQ(FileNames(write.directory), names) << write.file << ": nothing left beside it";
    }
    unsetenv("TARGETON_REGISTRY_DIR");
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignalled, testing::ValuesIn(kSignals), CaseName{});

// Runs `command` in new namespaces, as root or (where the kernel lets a user
// have namespaces of their own) as a user mapped to root.
std::vector<std::string> Unshare(const std::vector<std::string>& namespaces) {
    std::vector<std::string> command = {"unshare"};
    command.insert(command.end(), namespaces.begin(), namespaces.end());
    command.push_back("--fork");
    if (geteuid() != 0) command.push_back("--map-root-user");
    return command;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += w + " ";
    return line;
}

// A container on a shared volume: its writer sweeps the directory while
// ours is half-way, and our process id means nothing in its PID namespace.
TEST(HostTemporaries, ALiveWriterInAnotherPidNamespaceKeepsItsTemporary) {
    const std::vector<std::string> unshare = Unshare({"--pid"});
    if (RunCommand(Joined(unshare) + "true").status != 0) GTEST_SKIP() << "no PID namespaces here: " << Joined(unshare);
    TempDir dir;
    const std::string source = SourceAndOutputDirectory(dir);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
    TemporaryWatch watch(dir.File("out"));
    const pid_t ours =
        StartHost({"process", dir.File("pipe.wav"), dir.File("out/ours.wav"), "-q"}, dir.Path(), dir.File("ours.log"));
    FILE* pipe = std::fopen(dir.File("pipe.wav").c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(source.data(), 1, source.size() / 2, pipe);
    std::fflush(pipe);
    ASSERT_TRUE(watch.Created(ours)) << ReadBytes(dir.File("ours.log"));

    const pid_t theirs = StartHost({"process", dir.File("source.wav"), dir.File("out/theirs.wav"), "-q"}, dir.Path(),
                                   dir.File("theirs.log"), unshare);
    EXPECT_EQ(EndedBy(theirs), -1);
    EXPECT_EQ(TemporariesIn(dir.File("out")), 1u) << "the other namespace's writer removed ours";

    std::fwrite(source.data() + source.size() / 2, 1, source.size() - source.size() / 2, pipe);
    std::fclose(pipe);
    int status = 0;
    waitpid(ours, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(dir.File("ours.log"));
    EXPECT_EQ(ReadSound(dir.File("out/ours.wav")).Frames(), ReadSound(dir.File("source.wav")).Frames());
    EXPECT_EQ(FileNames(dir.File("out")), (std::vector<std::string>{"ours.wav", "theirs.wav"}));
}

// Unnamed temporaries are named through /proc at the end; where /proc is not
// mounted the host writes through named ones instead of failing every write.
TEST(HostTemporaries, WritesWithoutProc) {
#if defined(TARGETON_SANITIZED)
    GTEST_SKIP() << "the sanitizers' own runtimes need /proc";
#endif
    const std::vector<std::string> unshare = Unshare({"--mount"});
    if (RunCommand(Joined(unshare) + "true").status != 0) GTEST_SKIP() << "no mount namespaces here";
    TempDir dir;
    const std::string host = TARGETON_HOST_PATH;
    const std::string library = fs::path(host).parent_path() / "libtargeton.so";
    ASSERT_EQ(RunCommand(host + " generate-demo " + dir.File("in.wav") + " --seconds 1").status, 0);
    const Result r = RunCommand(Joined(unshare) + "sh -c 'umount -l /proc && " + host + " process " +
                                dir.File("in.wav") + " " + dir.File("out.wav") + " -q --plugin " + library + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadSound(dir.File("out.wav")).Frames(), 44100u);
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}

}  // namespace
