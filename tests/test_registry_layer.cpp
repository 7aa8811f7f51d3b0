// Our own registry layer beyond what the platform shares: persistence across
// processes in the export format, crash safety, concurrent writers, malformed
// files, access masks and result codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/registry.h"
#include "registry_sandbox.h"

namespace {

// Exercises the registry functions together with the text file that backs HKEY_CURRENT_USER, so
// that what a call reports can be compared with the bytes on disk. A value set through a handle
// reaches the file when that handle is closed, which is why the helpers open, set and close for
// each value. Forked children act as other processes writing to the same root file, and the parent
// then reads through its own, possibly older, cached state. Tests that damage or fill the file put
// usable contents back before they end.
std::string RootFile() { return RegistryDirectoryForTests().File("HKEY_CURRENT_USER.reg"); }

class RegistryLayer : public testing::Test {
protected:
    // Opens the key if it exists and creates it otherwise, parents included. The caller owns the
    // handle and must close it. On failure the expectation is recorded and null is returned, so
    // the calling test goes on.
    HKEY Create(const std::string& path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // Stores the four bytes with type REG_NONE, which the file shows as hex(0). Result codes are
    // not checked here; tests that care about a failing write make the calls themselves.
    void SetDword(const std::string& path, const char* name, uint32_t v) {
        HKEY key = Create(path);
        RegSetValueExA(key, name, 0, REG_NONE, reinterpret_cast<const BYTE*>(&v), 4);
        RegCloseKey(key);
    }
    // Returns the code of the open when that fails, else that of the query. Since *v is written
    // only by a successful query, callers preset it to a value that cannot be mistaken for the
    // stored one.
    LONG GetDword(const std::string& path, const char* name, uint32_t* v) {
        HKEY key;
        LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) return rc;
        DWORD size = 4;
        rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(v), &size);
        RegCloseKey(key);
        return rc;
    }
    RegistrySandbox sandbox;
};

// Runs `body` in a child process and waits for it; the child's exit status.
template <typename Body>
int InChild(Body body) {
    const pid_t child = fork();
    // The child must not return into the test runner, or it would run the remaining tests a second
    // time. The result of body becomes the exit status, so it has to fit in 0 to 255.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which differs from any exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryLayer, ValuesPersistAcrossProcessesInTheExportFormat) {
    const std::string path = sandbox.Key("Persist");
    uint32_t v = 0;
    // This read comes first on purpose: the parent now holds the root without the value, so the
    // later read succeeds only if the parent notices that the file has changed.
    EXPECT_EQ(GetDword(path, "TargL", &v), ERROR_FILE_NOT_FOUND) << "this process has read the root already";
    EXPECT_EQ(InChild([&] {
                  SetDword(path, "TargL", 80);
                  return 0;
              }),
              0);
    ASSERT_EQ(GetDword(path, "TargL", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 80u);

    const std::string text = ReadBytes(RootFile());
    EXPECT_EQ(text.substr(0, 10), "REGEDIT4\r\n");
    // 80 is 0x50 and is stored with the low byte first, hence 50,00,00,00.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\" + path + "]\r\n\"TargL\"=hex(0):50,00,00,00\r\n"), std::string::npos)
        << text;
}

TEST_F(RegistryLayer, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    const std::string path = sandbox.Key("Spelling");
    SetDword(path, "TargL", 1);
    // Sets the same value under another spelling: the data becomes 2, while the name in the file
    // remains TargL.
    SetDword(path, "TARGL", 2);
    HKEY key = Create(path + "\\Sub");
    RegCloseKey(key);
    uint32_t v = 0;
    EXPECT_EQ(GetDword(path, "targl", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    std::string upper = path;
    // The key path is looked up without regard to case too, not only the value name.
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(GetDword(upper, "TargL", &v), ERROR_SUCCESS);
    const std::string text = ReadBytes(RootFile());
    EXPECT_NE(text.find("\"TargL\"="), std::string::npos);
    EXPECT_EQ(text.find("TARGL"), std::string::npos);
    RegDeleteKeyA(HKEY_CURRENT_USER, (path + "\\Sub").c_str());
}

TEST_F(RegistryLayer, ResultCodesAndAccessMasks) {
    const std::string path = sandbox.Key("Codes");
    SetDword(path, "Four", 4);
    HKEY key = Create(path);
    const uint16_t two = 7;
    const uint64_t eight = 9;
    RegSetValueExA(key, "Two", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&two), 2);
    RegSetValueExA(key, "Eight", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&eight), 8);
    RegCloseKey(key);

    HKEY reader;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
    uint32_t v = 0xAAAAAAAA;
    // The size goes in as the room available and comes out as the size of the data. The odd
    // starting type makes sure that the query really sets it.
    DWORD size = 4, type = 99;
    EXPECT_EQ(RegQueryValueExA(reader, "Two", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // The query above left 2 in size, so the room must be stated again before each new query.
    size = 4;
    v = 5;
    EXPECT_EQ(RegQueryValueExA(reader, "Eight", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size),
              ERROR_MORE_DATA);
    // When the data does not fit, size reports the 8 bytes needed and the buffer keeps its 5, so a
    // caller can retry with more room.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(v, 5u) << "untouched";
    EXPECT_EQ(RegQueryValueExA(reader, "Missing", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size),
              ERROR_FILE_NOT_FOUND);
    // Stricter than the platform: a read handle neither creates nor sets.
    HKEY sub;
    EXPECT_EQ(RegCreateKeyExA(reader, "Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(reader, "Four", 0, REG_NONE, reinterpret_cast<const BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);

    // The mirror case: a handle opened with KEY_WRITE alone may set values but not query them.
    HKEY writer = Create(path, KEY_WRITE);
    EXPECT_EQ(RegQueryValueExA(writer, "Four", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size),
              ERROR_ACCESS_DENIED);
    RegCloseKey(writer);
    // Closing a handle ends its validity, so the second close is reported as an error.
    EXPECT_EQ(RegCloseKey(writer), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (path + "\\Nope").c_str(), 0, KEY_READ, &reader), ERROR_FILE_NOT_FOUND);
    // The file keeps each key path in brackets on a line of its own, so a line break in a name
    // could not be stored and the name is rejected.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\Bad\nName").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &sub, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryLayer, DeletedKeysHandleFails) {
    const std::string path = sandbox.Key("Deleted");
    HKEY key = Create(path);
    // The key is deleted while a handle to it is still open. The handle stays valid for closing,
    // but creating below it or setting a value fails with its own code.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
    HKEY sub;
    EXPECT_EQ(RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
    uint32_t v = 1;
    EXPECT_EQ(RegSetValueExA(key, "X", 0, REG_NONE, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Read after the close, this also shows that closing the stale handle does not write the key
    // back.
    EXPECT_EQ(ReadBytes(RootFile()).find(path), std::string::npos);
}

TEST_F(RegistryLayer, MalformedFileIsLeftAloneUntilFixed) {
    const std::string path = sandbox.Key("Malformed");
    SetDword(path, "TargL", 80);
    const std::string good = ReadBytes(RootFile());
    // The good part still holds TargL=80, yet the read below fails: one unknown line makes the
    // whole file unusable instead of being skipped.
    const std::string broken = good + "this line is not part of the format\r\n";
    WriteBytes(RootFile(), broken);
    uint32_t v = 0;
    EXPECT_EQ(GetDword(path, "TargL", &v), ERROR_BADDB);
    HKEY key;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_BADDB);
    // Even the attempted create leaves the bytes as they were, so whoever repairs the file by hand
    // still finds all of its contents.
    EXPECT_EQ(ReadBytes(RootFile()), broken);
    WriteBytes(RootFile(), good);
    // The error is not remembered: once the file is readable again, the same process can use it
    // without a restart.
    EXPECT_EQ(GetDword(path, "TargL", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 80u);
}

TEST_F(RegistryLayer, WriterKilledAtRandomPointsNeverLosesValues) {
    const std::string kept = sandbox.Key("Kept"), busy = sandbox.Key("Busy");
    // Each value equals its number, so the check after a kill detects a wrong value as well as a
    // missing one.
    for (int i = 0; i < 20; ++i) SetDword(kept, ("V" + std::to_string(i)).c_str(), static_cast<uint32_t>(i));
    const int rounds = KillRounds(15);
    int leftBehind = 0;
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Writes under another key than the checked one, cycling over 50 names. Each call
            // closes its handle and thus starts another file write for the kill to interrupt.
            for (uint32_t i = 0;; ++i) SetDword(busy, ("W" + std::to_string(i % 50)).c_str(), i);
        }
        // Spreads the kills over 3000 to 17999 microseconds: round 1 waits 4301, and round 12
        // wraps around to 3612.
        usleep(static_cast<useconds_t>(3000 + round * 1301 % 15000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        for (int i = 0; i < 20; ++i) {
            // 99 lies outside the stored range 0 to 19, so a read that leaves v alone cannot pass.
            uint32_t v = 99;
            ASSERT_EQ(GetDword(kept, ("V" + std::to_string(i)).c_str(), &v), ERROR_SUCCESS) << round << " " << i;
            ASSERT_EQ(v, static_cast<uint32_t>(i));
        }
        leftBehind += FileNames(RegistryDirectoryForTests().Path()).size() > 2;
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, busy.c_str());  // a write: removes what killed writers left
    EXPECT_EQ(FileNames(RegistryDirectoryForTests().Path()),
              (std::vector<std::string>{"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock"}));
    std::printf("%d of %d kills left a temporary until the next write\n", leftBehind, rounds);
}

TEST_F(RegistryLayer, ConcurrentWritersOfDifferentKeysKeepBoth) {
    const std::string a = sandbox.Key("WriterA"), b = sandbox.Key("WriterB");
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            // Each child has a key of its own, but both keys live in the same root file, so every
            // close competes for that file.
            for (uint32_t i = 0; i < 30; ++i) SetDword(c == 0 ? a : b, ("K" + std::to_string(i)).c_str(), i);
            _exit(0);
        }
    }
    for (pid_t child : children) waitpid(child, nullptr, 0);
    for (const std::string& path : {a, b})
        for (uint32_t i = 0; i < 30; ++i) {
            uint32_t v = 99;
            ASSERT_EQ(GetDword(path, ("K" + std::to_string(i)).c_str(), &v), ERROR_SUCCESS) << path << i;
            EXPECT_EQ(v, i);
        }
}

// A write goes from what this process has cached only while that is still the
// file plus the write: not after another process has written, and never with
// another handle's unsaved changes.
TEST_F(RegistryLayer, WritesKeepOtherWritersAndOnlyTheirOwnHandlesChanges) {
    const std::string path = sandbox.Key("Cached");
    SetDword(path, "Mine", 1);
    ASSERT_EQ(InChild([&] {
                  SetDword(path, "Theirs", 2);
                  return 0;
              }),
              0);
    SetDword(path, "MineAgain", 3);  // after the other process's write
    // Opened before the child writes and closed after it. The change made through this handle
    // waits in memory meanwhile, so the close has to add it to the file as the child left it.
    HKEY racing = Create(path);
    const uint32_t six = 6;
    RegSetValueExA(racing, "Racing", 0, REG_NONE, reinterpret_cast<const BYTE*>(&six), 4);
    ASSERT_EQ(InChild([&] {
                  SetDword(path, "Between", 7);  // between this handle's change and its close
                  return 0;
              }),
              0);
    RegCloseKey(racing);
    // This handle stays open across the next write to the same key, so its pending value and the
    // saved one exist side by side in this process.
    HKEY open = Create(path);
    const uint32_t unsaved = 4;
    RegSetValueExA(open, "Unsaved", 0, REG_NONE, reinterpret_cast<const BYTE*>(&unsaved), 4);
    SetDword(path, "Saved", 5);  // through a second handle, closed at once

    // Looks at the file's bytes instead of querying, because a query could be answered from memory
    // and hide what was really written.
    auto stored = [&](const char* name, const char* data) {
        return ReadBytes(RootFile()).find("\"" + std::string(name) + "\"=hex(0):" + data) != std::string::npos;
    };
    EXPECT_TRUE(stored("Mine", "01,00,00,00"));
    EXPECT_TRUE(stored("Theirs", "02,00,00,00"));
    EXPECT_TRUE(stored("MineAgain", "03,00,00,00"));
    EXPECT_TRUE(stored("Racing", "06,00,00,00"));
    EXPECT_TRUE(stored("Between", "07,00,00,00"));
    EXPECT_TRUE(stored("Saved", "05,00,00,00"));
    EXPECT_FALSE(stored("Unsaved", "04,00,00,00")) << "written before its handle was closed";
    RegCloseKey(open);
    EXPECT_TRUE(stored("Unsaved", "04,00,00,00"));
}

// A write that fails leaves no trace: the value is not read back later, and
// the next write does not store it.
TEST_F(RegistryLayer, AFailedWriteIsNotKeptInMemory) {
    const std::string path = sandbox.Key("Failing");
    SetDword(path, "Kept", 1);
    const std::string lock = RootFile() + ".lock";
    std::remove(lock.c_str());
    // A directory with the lock file's name cannot be opened for writing as a file. Unlike
    // permission bits, this also stops root.
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);  // no lock to be had: the write fails
    HKEY key = Create(path);
    const uint32_t two = 2;
    RegSetValueExA(key, "Lost", 0, REG_NONE, reinterpret_cast<const BYTE*>(&two), 4);
    // The failure shows up at the close, since that is when the change goes to the file. A caller
    // that ignores this result does not learn that the value was lost.
    EXPECT_EQ(RegCloseKey(key), ERROR_CANTWRITE);
    ASSERT_EQ(rmdir(lock.c_str()), 0);

    uint32_t v = 0;
    EXPECT_EQ(GetDword(path, "Lost", &v), ERROR_FILE_NOT_FOUND);
    // A successful write after the failed one would carry "Lost" into the file if the change were
    // still held anywhere in memory.
    SetDword(path, "Next", 3);
    EXPECT_EQ(ReadBytes(RootFile()).find("\"Lost\""), std::string::npos);
    EXPECT_EQ(GetDword(path, "Kept", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
}

// Rounds of the many-writers test: TARGETON_CONCURRENCY_ROUNDS when set (for
// long local runs), else `fallback`.
int ConcurrencyRounds(int fallback) {
    const char* rounds = std::getenv("TARGETON_CONCURRENCY_ROUNDS");
    // An unset or empty variable gives the fallback.
    return rounds && *rounds ? std::atoi(rounds) : fallback;
}

// Eight processes released together, each adding a key of its own to a file
// that holds thousands: a process that read the file while another replaced
// it must not take what it read for the new file, or its write drops the
// other's key. Each child's exit status names the first call that failed.
TEST_F(RegistryLayer, ManyProcessesAddingKeysToALargeFileLoseNone) {
    constexpr int kWriters = 8, kFiller = 3000;
    // Kept so that the end of the test can put the file back exactly as it was found.
    const std::string before = ReadBytes(RootFile());
    // Appended keys need the format's header line in front, so an empty file first gets one.
    std::string filled = before.empty() ? "REGEDIT4\r\n\r\n" : before;
    for (int i = 0; i < kFiller; ++i)
        filled += "[HKEY_CURRENT_USER\\" + sandbox.Path() + "\\Filler\\Key" + std::to_string(i) +
                  "]\r\n\"V\"=dword:00000001\r\n\r\n";
    ASSERT_TRUE(ReplaceBytes(RootFile(), filled));

    auto keyOf = [&](int round, int writer) {
        return sandbox.Path() + "\\Round" + std::to_string(round) + "\\Writer" + std::to_string(writer);
    };
    // Unique for each round and writer: round 2, writer 3 stores 2 * 8 + 3 = 19. A value mixed up
    // between writers would therefore be noticed.
    auto valueOf = [&](int round, int writer) { return static_cast<uint32_t>(round * kWriters + writer); };
    auto writeOwnKey = [&](int round, int writer) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, keyOf(round, writer).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return 1;
        const uint32_t value = valueOf(round, writer);
        if (RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS)
            return 2;
        return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 3;
    };

    const int rounds = ConcurrencyRounds(20);
    for (int round = 0; round < rounds; ++round) {
        // Writers start apart by a spacing that changes from round to round,
        // so that one's read meets another's replacement at every offset.
        const auto spacing = static_cast<useconds_t>(round * 397 % 1500);
        int start[2];
        // The pipe serves as a starting gate. No byte is ever sent through it; the children wait
        // for its end of file.
        ASSERT_EQ(pipe(start), 0);
        pid_t children[kWriters];
        for (int c = 0; c < kWriters; ++c) {
            children[c] = fork();
            ASSERT_GE(children[c], 0);
            if (children[c] != 0) continue;
            // Each child has to close its inherited write end. While any process holds one open,
            // the read below does not see end of file and would wait forever.
            close(start[1]);
            char ignored;
            if (read(start[0], &ignored, 1) != 0) _exit(9);  // end of file: the parent let everyone go
            // Writer 0 starts at once and writer c follows after c spacings. Round 4 has a spacing
            // of 1588 % 1500 = 88 microseconds, so writer 7 starts 616 microseconds after the
            // release.
            usleep(static_cast<useconds_t>(c) * spacing);
            _exit(writeOwnKey(round, c));
        }
        close(start[0]);
        // This close releases the children: after the loop above every one has been forked, and
        // the parent holds the last write end that they do not close themselves.
        close(start[1]);
        for (int c = 0; c < kWriters; ++c) {
            int status = 0;
            waitpid(children[c], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ", writer " << c << ": status " << status;
        }
        int lost = 0;
        for (int c = 0; c < kWriters; ++c) {
            uint32_t v = 0;
            // Adds 1 for a key that cannot be read or that holds the wrong number. The read stands
            // first, so v is filled before it is compared.
            lost += GetDword(keyOf(round, c), "Value", &v) != ERROR_SUCCESS || v != valueOf(round, c);
        }
        EXPECT_EQ(lost, 0) << "round " << round;
    }
    size_t fillers = 0;
    const std::string text = ReadBytes(RootFile()), filler = sandbox.Path() + "\\Filler\\Key";
    // Each filler key has one header line containing this prefix, so counting the matches counts
    // the keys that survived the rewrites.
    for (size_t at = text.find(filler); at != std::string::npos; at = text.find(filler, at + 1)) ++fillers;
    EXPECT_EQ(fillers, static_cast<size_t>(kFiller));
    // The thousands of keys go at once.
    if (before.empty()) {
        // There was nothing to restore, so the file is removed instead of being left behind empty.
        std::remove(RootFile().c_str());
    } else {
        EXPECT_TRUE(ReplaceBytes(RootFile(), before));
    }
}

}  // namespace
