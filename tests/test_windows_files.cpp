// Users' files on Windows, through the host's replacement: whole or nothing,
// by names of any script and length, attributes kept, refusals that change
// nothing, and no temporary left behind, a killed writer's included.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "base/users_files.h"
#include "base/windows_files.h"
#include "case_names.h"
#include "windows_test_files.h"

namespace {

using namespace windows_test;
using host::Utf8FromWide;

struct NameRow {
    const char* name;
    std::wstring file;  // below the test directory; "LONG\" stands for a directory beyond MAX_PATH
};
void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class ReplacedWhole : public testing::TestWithParam<NameRow> {};

TEST_P(ReplacedWhole, NewAndOld) {
    // The directory's own name is not ASCII either, so even the "ascii" row passes through such a
    // path.
    const TestDirectory dir(L"targeton-files-\u00e4\u65e5");
    std::wstring file = GetParam().file;
    // rfind at position 0 asks only whether the text starts with the mark. substr(4) then drops
    // "LONG" but keeps the backslash, which joins the name to the long directory.
    if (file.rfind(L"LONG\\", 0) == 0) {
        file = dir.LongDirectory() + file.substr(4);
    } else {
        file = dir.File(file);
    }
    const std::string name = Utf8FromWide(file);
    std::string error;
    // The first call creates the file and the next two replace it, once with more bytes and once
    // with none; anything left over from the longer text would show in the last check.
    ASSERT_TRUE(host::windows::ReplaceFileContents(name, "first", &error)) << error;
    EXPECT_EQ(Bytes(file), "first");
    ASSERT_TRUE(host::windows::ReplaceFileContents(name, "second, longer", &error)) << error;
    EXPECT_EQ(Bytes(file), "second, longer");
    ASSERT_TRUE(host::windows::ReplaceFileContents(name, "", &error)) << error;
    EXPECT_EQ(Bytes(file), "");
    EXPECT_TRUE(Temporaries(file.substr(0, file.find_last_of(L'\\'))).empty());
}

const NameRow kNames[] = {
    {"ascii", L"preset.ini"},
    {"accents_and_cjk", L"Pr\u00e9set \u00f1 \u65e5\u672c.ini"},
    {"beyond_the_basic_plane", L"\U0001F3B5 tune.wav"},
    {"beyond_max_path", L"LONG\\long \u00e9.ini"},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplacedWhole, testing::ValuesIn(kNames), CaseName{});

// Each refusal names the file, leaves its bytes, and leaves no temporary.
struct RefusalRow {
    // `name` also picks the obstacle that the test sets up, so a row renamed without its branch
    // below meets none; `message` need only occur somewhere in the error.
    const char* name;
    const char* message;
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class Refused : public testing::TestWithParam<RefusalRow> {};

TEST_P(Refused, ChangesNothing) {
    const TestDirectory dir(L"targeton-refusals-\u00f1");
    const std::wstring file = dir.File(L"t\u00e4rget.ini");
    ASSERT_TRUE(WriteBytes(file, "old bytes"));
    // For the rows that aim elsewhere, `file` remains as a bystander whose bytes are checked all
    // the same.
    std::wstring target = file;
    HANDLE held = INVALID_HANDLE_VALUE;
    const std::string row = GetParam().name;
    if (row == "read_only") SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    if (row == "directory") {
        target = dir.File(L"sub");
        CreateDirectoryW(target.c_str(), nullptr);
    }
    if (row == "device") target = L"NUL";
    if (row == "missing_directory") target = dir.File(L"no such\\x.ini");
    // Sharing only reads makes Windows refuse others write and delete access while this handle is
    // open, so the file cannot be replaced.
    if (row == "held_by_a_reader_that_shares_no_writing")
        held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);

    std::string error;
    EXPECT_FALSE(host::windows::ReplaceFileContents(Utf8FromWide(target), "new bytes", &error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    if (target != L"NUL") {
        EXPECT_EQ(error.rfind(Utf8FromWide(target), 0), 0u) << error;
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(Bytes(file), "old bytes");
    EXPECT_TRUE(Temporaries(dir.path).empty());
    // Windows does not delete a read-only file by default, so the attribute is lifted to let the
    // file be removed.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

const RefusalRow kRefusals[] = {
    {"read_only", "the file is write-protected"},
    {"directory", "a directory, not a file that can be replaced"},
    {"device", "a device, not a file that can be replaced"},
    {"missing_directory", "does not exist"},
    {"held_by_a_reader_that_shares_no_writing", "in use by another program"},
};

INSTANTIATE_TEST_SUITE_P(Table, Refused, testing::ValuesIn(kRefusals), CaseName{});

TEST(WindowsReplacement, KeepsTheOldFilesAttributes) {
    const TestDirectory dir(L"targeton-attributes");
    const std::wstring file = dir.File(L"hidden.ini");
    ASSERT_TRUE(WriteBytes(file, "old"));
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    std::string error;
    ASSERT_TRUE(host::windows::ReplaceFileContents(Utf8FromWide(file), "new", &error)) << error;
    EXPECT_EQ(Bytes(file), "new");
    // Masked, because the file system may set other attributes. Windows gives new files the
    // archive bit by itself, so it is the hidden bit that proves the old attributes were carried
    // over.
    EXPECT_EQ(Attributes(file) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
}

TEST(WindowsReplacement, UncommittedLeavesTheOldFileAndNothingElse) {
    const TestDirectory dir(L"targeton-uncommitted");
    const std::wstring file = dir.File(L"out.wav");
    ASSERT_TRUE(WriteBytes(file, "old"));
    {
        // The inner block ends the writer without Commit(), which must drop the new bytes. While
        // it lives, one temporary is expected in the target's own directory.
        host::OutputFile output(Utf8FromWide(file));
        output.Write("half of a new file");
        EXPECT_EQ(Temporaries(dir.path).size(), 1u);
    }  // an exception in the writer ends it so
    EXPECT_EQ(Bytes(file), "old");
    EXPECT_TRUE(Temporaries(dir.path).empty());
}

TEST(WindowsReplacement, WritesAtOffsetsBeyondFourGigabytes) {
    const TestDirectory dir(L"targeton-offsets");
    const std::wstring file = dir.File(L"big.w64");
    // Cut to 32 bits this offset would be 10, and the file would end at 15 bytes instead of
    // `beyond` + 5, the 4 of "tail" and the "!".
    const std::uint64_t beyond = (std::uint64_t{1} << 32) + 10;
    {
        host::OutputFile output(Utf8FromWide(file));
        output.Write("RIFF----data");
        output.WriteAt(4, "1234");  // a header finished at the end
        output.WriteAt(beyond, "tail");
        output.Write("!");  // after the furthest byte
        output.Commit();
    }
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    EXPECT_EQ(static_cast<std::uint64_t>(size.QuadPart), beyond + 5);
    char head[12] = {}, tail[5] = {};
    DWORD n = 0;
    ReadFile(h, head, sizeof head, &n, nullptr);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(beyond);
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    ReadFile(h, tail, sizeof tail, &n, nullptr);
    CloseHandle(h);
    EXPECT_EQ(std::string(head, sizeof head), "RIFF1234data");
    EXPECT_EQ(std::string(tail, sizeof tail), "tail!");
}

// A writer killed before its commit: the system removes its temporary.
TEST(WindowsReplacement, AKilledWriterLeavesTheOldFileAndNoTemporary) {
    const TestDirectory dir(L"targeton-killed-\u65e5");
    const std::wstring file = dir.File(L"k\u00e4lled.ini");
    ASSERT_TRUE(WriteBytes(file, "old"));
    // TRUE makes the pipe ends inheritable, which the child needs for its standard handles. The
    // two ends kept here are then taken out again, so the child gets no copy of them.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    CreatePipe(&read, &write, &inherit, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    // Nothing is written to this pipe, and its write end stays open here until the child is dead,
    // so a child that reads standard input waits instead of seeing its end.
    HANDLE stdinRead = nullptr, stdinWrite = nullptr;
    CreatePipe(&stdinRead, &stdinWrite, &inherit, 0);
    SetHandleInformation(stdinWrite, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = write;
    startup.hStdInput = stdinRead;
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + ProgramDirectory() + L"\\replacement_writer.exe\" \"" + file + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    // With this copy of the write end closed, only the child's remain, so if it dies early the
    // ReadFile below returns instead of waiting for ever.
    CloseHandle(write);
    CloseHandle(stdinRead);
    char said[6] = {};
    DWORD n = 0;
    ReadFile(read, said, 5, &n, nullptr);  // "ready" once it has written, uncommitted
    EXPECT_STREQ(said, "ready");
    EXPECT_EQ(Temporaries(dir.path).size(), 1u);
    // TerminateProcess only starts the end. Waiting for the process makes sure that its handles
    // are closed before the directory is looked at for temporaries.
    TerminateProcess(info.hProcess, 9);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    CloseHandle(read);
    CloseHandle(stdinWrite);
    EXPECT_EQ(Bytes(file), "old");
    EXPECT_TRUE(Temporaries(dir.path).empty());
}

// One left by a writer that died in the instant of its commit is removed by
// the next writer into the directory; a live writer's is not.
TEST(WindowsReplacement, StaleTemporariesGoLiveOnesStay) {
    const TestDirectory dir(L"targeton-stale");
    const std::wstring stale = dir.File(L".targeton-1-0123456789abcdef.tmp");
    const std::wstring live = dir.File(L".targeton-2-0123456789abcdef.tmp");
    ASSERT_TRUE(WriteBytes(stale, "stale"));
    ASSERT_TRUE(WriteBytes(live, "live"));
    // This open handle is what makes the file a live one. It shares reading, writing and deleting,
    // so a plain delete would go through: the sweep has to notice the holder in another way.
    HANDLE writer =
        CreateFileW(live.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string error;
    ASSERT_TRUE(host::windows::ReplaceFileContents(Utf8FromWide(dir.File(L"x.ini")), "x", &error)) << error;
    EXPECT_EQ(Attributes(stale), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Bytes(live), "live");
    CloseHandle(writer);
}

// Writers in one directory at once, as a batch's jobs are: each one's
// sweep for stale temporaries must never take another's finished temporary
// in the moment it is closed for its rename, and every replacement lands.
TEST(WindowsReplacement, WritersInOneDirectoryAtOnceAllLand) {
    const TestDirectory dir(L"targeton-writers-at-once");
    constexpr int kWriters = 6, kRounds = 40;
    std::atomic<int> failed{0};
    // One slot for each writer, so the threads need no lock here; the shared counter is atomic. A
    // later failure of the same writer overwrites its earlier text.
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            const std::string file = Utf8FromWide(dir.File(L"out" + std::to_wstring(w) + L".wav"));
            for (int round = 0; round < kRounds; ++round) {
                std::string error;
                if (!host::windows::ReplaceFileContents(file, std::to_string(w) + "/" + std::to_string(round), &error)) {
                    ++failed;
                    errors[static_cast<size_t>(w)] = error;
                }
            }
        });
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failed.load(), 0) << errors[0] << errors[1] << errors[2];
    // Each file must hold its writer's last round, such as "3/39"; an older text would mean a
    // replacement that reported success but was lost.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(Bytes(dir.File(L"out" + std::to_wstring(w) + L".wav")), std::to_string(w) + "/" + std::to_string(kRounds - 1));
}

TEST(WindowsReplacement, TheLockExcludesOthers) {
    const TestDirectory dir(L"targeton-lock-\u00f1");
    const std::wstring file = dir.File(L"pr\u00e9sets.ini");
    const host::windows::FileLock lock(Utf8FromWide(file));
    ASSERT_TRUE(lock.Held());
    // The open succeeds because the lock covers a range of bytes in the neighbouring ".lock" file
    // and does not forbid opening it. Such a lock belongs to a handle, so a second handle
    // conflicts even within one process.
    HANDLE other =
        CreateFileW((file + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED whole{};
    // The zeroed OVERLAPPED asks for the byte at offset 0. Without LOCKFILE_FAIL_IMMEDIATELY the
    // call would wait for a lock that this same thread holds, and hang.
    EXPECT_FALSE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole));
    CloseHandle(other);
}

}  // namespace

namespace {

// Two names of one place name one file to be replaced: what a run checks so
// that it never writes one file twice.
TEST(WindowsReplacement, TwoNamesOfOnePlaceAgree) {
    // Longer than eight characters and with spaces, so its short 8.3 form, where the volume keeps
    // one, differs from the long name.
    const TestDirectory dir(L"targeton-two names \u00e4 of one place");
    const std::wstring existing = dir.File(L"Existing.ini");
    ASSERT_TRUE(WriteBytes(existing, "x"));
    wchar_t shortName[MAX_PATH + 1];
    const DWORD n = GetShortPathNameW(dir.path.c_str(), shortName, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    const std::wstring shortDir(shortName, n);
    // new.ini does not exist, so the two names can agree only through their directory.
    EXPECT_EQ(host::ReplacedPath(Utf8FromWide(shortDir + L"\\new.ini")),
              host::ReplacedPath(Utf8FromWide(dir.File(L"new.ini"))));
    // For an existing file the result must carry the name as stored on disk, "Existing.ini",
    // whatever case was asked for.
    EXPECT_EQ(host::ReplacedPath(Utf8FromWide(dir.File(L"EXISTING.INI"))), Utf8FromWide(existing));
    EXPECT_EQ(host::ReplacedPath(Utf8FromWide(shortDir + L"\\existing.ini")), Utf8FromWide(existing));
}

}  // namespace
