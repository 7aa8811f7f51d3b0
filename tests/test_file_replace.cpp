// The crash-safe replacement of users' files, beyond what the profile and
// registry tests see of it: which temporaries a writer may remove, what the
// catchable signals leave, and whose files may be replaced at all.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "case_names.h"
#include "platform/posix/file_replace.h"
#include "platform/posix/profile.h"
#include "platform/posix/registry.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using targeton::posix::ReplaceFileContents;
using targeton::posix::ReplacementFile;

constexpr uid_t kOtherUser = 65534;  // nobody

bool IsTemporary(const std::string& name) {
    return name.rfind(".targeton-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const std::string& name : FileNames(dir))
        if (IsTemporary(name)) found.push_back(name);
    return found;
}

// The id of a process that has ended and been reaped.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A child that holds an exclusive flock on each file until Release().
class LockHolder {
public:
    explicit LockHolder(const std::vector<std::string>& files) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(release[1]);
            for (const std::string& file : files) {
                const int fd = open(file.c_str(), O_RDWR);
                if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            }
            char c = 'r';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        char c;
        held = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        close(ready[1]);
    }
    ~LockHolder() { Release(); }
    void Release() {
        if (pid <= 0) return;
        close(release[1]);
        close(release[0]);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool Held() const { return held; }
    pid_t Pid() const { return pid; }

private:
    int release[2] = {-1, -1};
    pid_t pid = -1;
    bool held = false;
};

// The rule of the sweep: a temporary whose lock nobody holds is gone; the
// process id in its name does not count, in either direction (a live id of
// another PID namespace, a dead id whose writer lives in one).
TEST(Temporaries, StaleOnesAreThoseWhoseLockNobodyHolds) {
    TempDir dir;
    const std::string target = dir.File("presets.ini");
    WriteBytes(target, "[S]\r\nTargL=1\r\n");
    const std::string live = std::to_string(getppid()), self = std::to_string(getpid()),
                      ended = std::to_string(EndedProcess());
    struct Row {
        std::string name;
        bool held;  // by another live process
        bool kept;
    };
    const std::vector<Row> rows = {
        {".targeton-" + live + "-100.tmp", false, false},   // an id that lives, a writer that does not
        {".targeton-" + ended + "-100.tmp", true, true},    // an id that has ended, a writer that lives
        {".targeton-" + ended + "-101.tmp", false, false},  // neither
        {".targeton-" + live + "-101.tmp", true, true},     // both
        {".targeton-" + self + "-100.tmp", false, false},   // this process's id, not its writer's
        {".targeton-1-0.tmp", true, true},                  // another namespace's first process
        {".targeton-x.tmp", false, false},                  // any name of the pattern
        {".targeton-0123456789abcdef.lock", false, true},   // a lock file, not a temporary
        {"notes.tmp", false, true},                         // not ours
    };
    std::vector<std::string> held;
    for (const Row& row : rows) {
        WriteBytes(dir.File(row.name), "partial");
        if (row.held) held.push_back(dir.File(row.name));
    }
    // A link of the pattern is no temporary of ours: neither it nor what it names goes.
    WriteBytes(dir.File("elsewhere"), "keep");
    fs::create_symlink("elsewhere", dir.File(".targeton-7-7.tmp"));
    LockHolder holder(held);
    ASSERT_TRUE(holder.Held());

    ASSERT_EQ(WritePrivateProfileStringA("S", "TargL", "2", target.c_str()), TRUE);
    for (const Row& row : rows) EXPECT_EQ(Exists(dir.File(row.name)), row.kept) << row.name;
    EXPECT_TRUE(fs::is_symlink(dir.File(".targeton-7-7.tmp")));
    EXPECT_EQ(ReadBytes(dir.File("elsewhere")), "keep");

    holder.Release();
    ASSERT_EQ(WritePrivateProfileStringA("S", "TargL", "3", target.c_str()), TRUE);
    for (const Row& row : rows) EXPECT_EQ(Exists(dir.File(row.name)), row.kept && !row.held) << row.name;
}

// A write in a child that stops half-way with its temporaries named (no
// O_TMPFILE), in one directory or two, until the parent signals it.
struct SignalRow {
    const char* name;
    int signal;
    bool programHandles;  // the program has a handler of its own for the signal
    int files;            // temporaries open at once
};
void PrintTo(const SignalRow& row, std::ostream* os) { *os << row.name; }

class NamedTemporariesOnSignal : public testing::TestWithParam<SignalRow> {};

void OnTerminate(int) { _exit(3); }

TEST_P(NamedTemporariesOnSignal, AreRemovedUnlessTheProgramHandlesTheSignal) {
    const SignalRow& row = GetParam();
    TempDir dir;
    fs::create_directory(dir.File("a"));
    fs::create_directory(dir.File("b"));
    const std::string targets[] = {dir.File("a/out"), dir.File("b/out")};
    for (const std::string& target : targets) WriteBytes(target, "old");
    int ready[2], never[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(never), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(never[1]);  // the parent's end: gone with the parent, so the child never outlives it
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // the limits' signals end a process with a core dump
        setenv("TARGETON_TMPFILE", "0", 1);
        if (row.programHandles) signal(row.signal, OnTerminate);
        ReplacementFile files[2];
        for (int i = 0; i < row.files; ++i)
            if (!files[i].Open(targets[i]) || !files[i].Write(std::string(100000, 'n'))) _exit(1);
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        (void)!read(never[0], &c, 1);
        _exit(2);
    }
    close(ready[1]);
    close(never[0]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    size_t named = Temporaries(dir.File("a")).size() + Temporaries(dir.File("b")).size();
    EXPECT_EQ(named, static_cast<size_t>(row.files)) << "the writes are half-way, with named temporaries";
    kill(child, row.signal);
    int status = 0;
    waitpid(child, &status, 0);
    close(never[1]);
    if (row.programHandles) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the program's own handler ran";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << "ended by the signal, as without us";
    }
    named = Temporaries(dir.File("a")).size() + Temporaries(dir.File("b")).size();
    EXPECT_EQ(named, row.programHandles ? static_cast<size_t>(row.files) : 0u);
    for (const std::string& target : targets) EXPECT_EQ(ReadBytes(target), "old");
    // What a program's own handler left, nobody holds: the next write removes it.
    for (const std::string& target : targets) ASSERT_TRUE(ReplaceFileContents(target, "new"));
    EXPECT_TRUE(Temporaries(dir.File("a")).empty());
    EXPECT_TRUE(Temporaries(dir.File("b")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedTemporariesOnSignal,
    testing::Values(SignalRow{"Interrupt", SIGINT, false, 1}, SignalRow{"TerminateWithTwoFiles", SIGTERM, false, 2},
                    SignalRow{"HangUp", SIGHUP, false, 1}, SignalRow{"BrokenPipe", SIGPIPE, false, 1},
                    SignalRow{"FileSizeLimit", SIGXFSZ, false, 2}, SignalRow{"CpuTimeLimit", SIGXCPU, false, 1},
                    SignalRow{"Alarm", SIGALRM, false, 1}, SignalRow{"User1", SIGUSR1, false, 1},
                    SignalRow{"TerminateHandledByTheProgram", SIGTERM, true, 1}),
    CaseName{});

bool IsDefault(int signal) {
    struct sigaction current;
    sigaction(signal, nullptr, &current);
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
}

void ProgramHandler(int) {}

// A library inside someone's program takes a signal only where nobody has:
// over the default, only while a named temporary exists, and never over a
// handler or SIG_IGN, nor over one installed while the write ran.
TEST(NamedTemporariesOnSignal, TakeOnlyDefaultSignalsAndOnlyWhileNamed) {
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        auto expect = [&](bool ok) { failures += !ok; };
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        {
            ReplacementFile unnamed;  // O_TMPFILE where offered: nothing to remove, nothing taken
            expect(unnamed.Open(dir.File("u")));
            if (Temporaries(dir.Path()).empty()) expect(IsDefault(SIGINT) && IsDefault(SIGTERM) && IsDefault(SIGHUP));
            expect(unnamed.Commit());
        }
        setenv("TARGETON_TMPFILE", "0", 1);
        {
            ReplacementFile first, second;
            expect(first.Open(dir.File("a")));
            expect(!IsDefault(SIGINT) && !IsDefault(SIGTERM) && !IsDefault(SIGHUP));
            expect(second.Open(dir.File("b")));
            expect(first.Commit());
            expect(!IsDefault(SIGINT));  // the second is still named
            expect(second.Commit());
            expect(IsDefault(SIGINT) && IsDefault(SIGTERM) && IsDefault(SIGHUP));
        }
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, ProgramHandler);
        {
            ReplacementFile file;
            expect(file.Open(dir.File("c")));
            struct sigaction term, hup;
            sigaction(SIGTERM, nullptr, &term);
            sigaction(SIGHUP, nullptr, &hup);
            expect(term.sa_handler == ProgramHandler && hup.sa_handler == SIG_IGN && !IsDefault(SIGINT));
            signal(SIGINT, ProgramHandler);  // the program's own, installed while the write runs
            expect(file.Commit());
            struct sigaction intr;
            sigaction(SIGINT, nullptr, &intr);
            expect(intr.sa_handler == ProgramHandler);
        }
        {
            ReplacementFile abandoned;  // destroyed uncommitted: removed, and the default back
            signal(SIGINT, SIG_DFL);
            expect(abandoned.Open(dir.File("d")));
        }
        expect(IsDefault(SIGINT) && Temporaries(dir.Path()).empty());
        _exit(failures);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed checks: " << WEXITSTATUS(status);
}

// Runs `body` in a child as a user other than root (nobody, when this runs as
// root); its exit status, or -1 when the switch failed.
template <typename Body>
int AsOrdinaryUser(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                               setresuid(kOtherUser, kOtherUser, kOtherUser) != 0))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 100 ? WEXITSTATUS(status) : -1;
}

// A directory the ordinary user owns, with `name` in it: `bytes`, `mode`,
// owned by that user or (when `others`) by root.
void MakeFile(const TempDir& dir, const std::string& name, const std::string& bytes, mode_t mode, bool others) {
    WriteBytes(dir.File(name), bytes);
    chmod(dir.File(name).c_str(), mode);
    if (geteuid() == 0 && !others) (void)!chown(dir.File(name).c_str(), kOtherUser, kOtherUser);
}

// As cp refuses, though the rename needs only the directory's permission.
TEST(Replacement, NeverOverAFileTheCallerMayNotWrite) {
    TempDir dir;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.Path().c_str(), kOtherUser, kOtherUser), 0);
    }
    struct Row {
        const char* name;
        mode_t mode;
        bool others;  // root's file in the user's directory
        bool refused;
    };
    const Row rows[] = {
        {"own-0444", 0444, false, true}, {"own-0644", 0644, false, false}, {"own-0200", 0200, false, false},
        {"root-0644", 0644, true, true}, {"root-0666", 0666, true, false},
    };
    for (const Row& row : rows)
        if (root || !row.others) MakeFile(dir, row.name, "old", row.mode, row.others);
    MakeFile(dir, "presets.ini", "[S]\r\nTargL=1\r\n", 0444, false);
    fs::create_symlink("own-0444", dir.File("link"));

    const int failures = AsOrdinaryUser([&] {
        int failed = 0;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) std::fprintf(stderr, "as user %u: %s\n", static_cast<unsigned>(geteuid()), what.c_str());
            failed += !ok;
        };
        for (const Row& row : rows) {
            if (!root && row.others) continue;
            std::string error;
            const bool replaced = ReplaceFileContents(dir.File(row.name), "new", &error);
            check(replaced != row.refused, std::string(row.name) + (row.refused ? " replaced" : " refused: " + error));
            if (row.refused) check(error == dir.File(row.name) + ": the file is write-protected", error);
        }
        std::string error;
        check(!ReplaceFileContents(dir.File("link"), "new", &error), "link replaced");
        check(error == dir.File("own-0444") + ": the file is write-protected", error);  // the file, not the link
        check(ReplaceFileContents(dir.File("new"), "new", &error), "new file: " + error);
        check(WritePrivateProfileStringA("S", "TargL", "2", dir.File("presets.ini").c_str()) == FALSE,
              "profile entry written");
        // The registry's own file, write-protected: the value cannot be stored.
        fs::create_directory(dir.File("registry"));
        setenv("TARGETON_REGISTRY_DIR", dir.File("registry").c_str(), 1);
        WriteBytes(dir.File("registry/HKEY_CURRENT_USER.reg"), "REGEDIT4\r\n\r\n");
        chmod(dir.File("registry/HKEY_CURRENT_USER.reg").c_str(), 0444);
        HKEY key = nullptr;
        const DWORD value = 80;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            RegSetValueExA(key, "TargL", 0, REG_NONE, reinterpret_cast<const BYTE*>(&value), 4);
            check(RegCloseKey(key) != ERROR_SUCCESS, "registry value stored");  // where the key's changes are written
        }
        check(ReadBytes(dir.File("registry/HKEY_CURRENT_USER.reg")) == "REGEDIT4\r\n\r\n", "registry file changed");
        return failed;
    });
    ASSERT_NE(failures, -1) << "cannot become user " << kOtherUser;
    EXPECT_EQ(failures, 0);
    for (const Row& row : rows) {
        if (!root && row.others) continue;
        EXPECT_EQ(ReadBytes(dir.File(row.name)), row.refused ? "old" : "new") << row.name;
        struct stat st;
        ASSERT_EQ(stat(dir.File(row.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.name;
    }
    EXPECT_EQ(ReadBytes(dir.File("presets.ini")), "[S]\r\nTargL=1\r\n");
    EXPECT_TRUE(Temporaries(dir.Path()).empty());

    if (!root) GTEST_SKIP() << "root's own right to replace any file is checked where the tests run as root";
    // Root may, as the kernel lets it (and as cp does); the mode stays.
    ASSERT_TRUE(ReplaceFileContents(dir.File("own-0444"), "root's"));
    EXPECT_EQ(ReadBytes(dir.File("own-0444")), "root's");
    struct stat st;
    ASSERT_EQ(stat(dir.File("own-0444").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(WritePrivateProfileStringA("S", "TargL", "2", dir.File("presets.ini").c_str()), TRUE);
}

}  // namespace

// A reader's shared lock changes nothing on disk (no lock file of its own),
// and keeps a writer's exclusive lock, in another process, waiting until the
// reader is done; readers do not wait for each other.
TEST(ReadLock, KeepsWritersOutAndCreatesNothing) {
    using targeton::posix::FileLock;
    using targeton::posix::LockMode;
    TempDir dir;
    const std::string file = dir.File("p.ini");
    WriteBytes(file, "[S]\r\nTargL=1\r\n");
    {
        const FileLock reader(file, LockMode::Shared);
        EXPECT_FALSE(reader.Held()) << "no writer has written the file: no lock file to lock";
    }
    EXPECT_FALSE(Exists(file + ".lock")) << "a reader made a lock file";
    { const FileLock writer(file); }  // a writer leaves its lock file
    ASSERT_TRUE(Exists(file + ".lock"));

    const FileLock reader(file, LockMode::Shared);
    ASSERT_TRUE(reader.Held());
    const FileLock second(file, LockMode::Shared);
    EXPECT_TRUE(second.Held()) << "a second reader was kept out";
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer got its lock beside a reader";
}
