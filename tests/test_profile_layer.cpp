// Our own profile functions beyond what the platform does: untouched lines keep
// their bytes, and a change is all or nothing, also under crashes and with
// several writing processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/posix/profile.h"
#include "temp_dir.h"

namespace {

// Checks the profile functions by writing an INI file's exact bytes, calling the functions on it
// and comparing either the returned values or the file's bytes afterwards. Each fixture test works
// on one file in its own temporary directory, so a directory listing also shows lock files and
// leftovers. The crash and concurrency tests fork children that write to that same file, and the
// parent judges the result only after waiting for them. A separate test outside the fixture covers
// a file reached through a link.
class ProfileLayer : public testing::Test {
protected:
    // The default "<missing>" tells an absent entry from one that is present but empty. The buffer
    // holds 63 characters and the terminator, which is enough for the short values used here.
    std::string Read(const char* section, const char* key) const {
        char buffer[64];
        GetPrivateProfileStringA(section, key, "<missing>", buffer, sizeof buffer, ini.c_str());
        return buffer;
    }
    // Must stay declared before ini, because members are initialised in declaration order and ini
    // is built from this directory.
    TempDir dir;
    std::string ini = dir.File("layer.ini");
};

TEST_F(ProfileLayer, UntouchedLinesKeepTheirBytes) {
    struct Case {
        const char* name;
        std::string before, after;  // after WritePrivateProfileStringA("Preset", "TargL", "80")
    };
    // Besides the replaced value, the cases fix where new text goes and how it ends. A new entry
    // follows the section's last entry and stays ahead of the blank line, as in the LF case, where
    // TargL lands right after Other=1. The added line takes the line end the file already uses,
    // and an empty file gets CR LF.
    const Case cases[] = {
        {"replace keeps comments, blanks and spacing",
         "; comment\r\n\r\n[Preset]\r\n  TargL = 1 \r\nweird line\r\n\r\n[Next]\r\nx = 1\r\n",
         "; comment\r\n\r\n[Preset]\r\n  TargL = 80\r\nweird line\r\n\r\n[Next]\r\nx = 1\r\n"},
        {"LF file stays LF", "[Preset]\nOther=1\n\n[Next]\n", "[Preset]\nOther=1\nTargL=80\n\n[Next]\n"},
        {"BOM kept and the first section still found", "\xEF\xBB\xBF[Preset]\r\nTargL=1\r\n",
         "\xEF\xBB\xBF[Preset]\r\nTargL=80\r\n"},
        {"last line without line end", "[Other]\r\na=1", "[Other]\r\na=1\r\n[Preset]\r\nTargL=80\r\n"},
        {"empty file", "", "[Preset]\r\nTargL=80\r\n"},
        {"entry without '='", "[Preset]\r\nTargL\r\n", "[Preset]\r\nTargL=80\r\n"},
        {"CR-only file: the entry replaced", "; old Mac\r[Other]\ra=1\r[Preset]\rTargL=1\rX=2\r",
         "; old Mac\r[Other]\ra=1\r[Preset]\rTargL=80\rX=2\r"},
        {"CR-only file: a new entry in its section", "[Preset]\rOther=1\r\r[Next]\r",
         "[Preset]\rOther=1\rTargL=80\r\r[Next]\r"},
        {"CR-only file: a new section", "[Other]\ra=1", "[Other]\ra=1\r[Preset]\rTargL=80\r"},
        {"a lone CR ends a line in a CR LF file", "[Preset]\r\nTargL=1\rNext=2\r\n",
         "[Preset]\r\nTargL=80\rNext=2\r\n"},
    };
    for (const Case& c : cases) {
        WriteBytes(ini, c.before);
        // The value is passed with two leading blanks, yet each expected text holds plain 80:
        // blanks before a value are dropped on writing.
        EXPECT_EQ(WritePrivateProfileStringA("Preset", "TargL", "  80", ini.c_str()), TRUE) << c.name;
        EXPECT_EQ(ReadBytes(ini), c.after) << c.name;
    }
}

TEST_F(ProfileLayer, CrOnlyFilesReadAsLines) {
    // Two CRs in a row make an empty line. Blanks around '=' and the quotes around x are not part
    // of what a read returns.
    WriteBytes(ini, "[Other]\ra=1\r\r[Preset]\rTargL = 42\rName=\"x\"\r");
    EXPECT_EQ(GetPrivateProfileIntA("Preset", "TargL", 0, ini.c_str()), 42u);
    EXPECT_EQ(GetPrivateProfileIntA("Other", "a", 0, ini.c_str()), 1u);
    EXPECT_EQ(Read("Preset", "Name"), "x");
    EXPECT_EQ(Read("Preset", "a"), "<missing>") << "a key of one section is not another's";
    char names[64];
    const DWORD length = GetPrivateProfileSectionNamesA(names, sizeof names, ini.c_str());
    // The names come back one after another, each with its own terminator: 6 bytes for Other and 7
    // for Preset make 13. The length is given to std::string explicitly because it would otherwise
    // stop at the first zero byte.
    EXPECT_EQ(std::string(names, length), std::string("Other\0Preset\0", 13));
}

TEST_F(ProfileLayer, ReadsLinesOfAnyLengthAndCutsOnlyToTheBuffer) {
    const std::string huge(100000, 'v');
    // Both the section name and the value are far longer than a typical fixed line buffer. The
    // Preset entry after them shows that the long lines do not throw off the parsing of what
    // follows.
    WriteBytes(ini, "[" + std::string(5000, 's') + "]\nk=" + huge + "\n[Preset]\nTargL=5\n");
    EXPECT_EQ(GetPrivateProfileIntA("Preset", "TargL", 0, ini.c_str()), 5u);
    char buffer[10];
    // A 10-byte buffer takes 9 characters and the terminator, and the result counts the characters
    // without the terminator.
    EXPECT_EQ(GetPrivateProfileStringA(std::string(5000, 's').c_str(), "k", "", buffer, sizeof buffer, ini.c_str()),
              9u);
    EXPECT_STREQ(buffer, "vvvvvvvvv");
}

TEST_F(ProfileLayer, StructureEntriesMoveBetweenSystems) {
    // The last hex pair is a checksum, the low byte of the sum of the data bytes: 01 + AB + FF =
    // 1AB, so AB. Lower case digits are accepted. BadSum ends in 00 instead, Short has too few
    // bytes for a three-byte structure, and Junk contains an x, which is no hex digit.
    WriteBytes(ini, "[Preset]\r\nLower=01abffab\r\nBadSum=01ABFF00\r\nShort=01AB\r\nJunk=0xABFFAB\r\n");
    unsigned char bytes[3] = {9, 9, 9};
    EXPECT_EQ(GetPrivateProfileStructA("Preset", "Lower", bytes, 3, ini.c_str()), TRUE);
    EXPECT_EQ(bytes[1], 0xAB);
    unsigned char untouched[3] = {9, 9, 9};
    for (const char* key : {"BadSum", "Short", "Junk", "Missing"}) {
        EXPECT_EQ(GetPrivateProfileStructA("Preset", key, untouched, 3, ini.c_str()), FALSE) << key;
        EXPECT_EQ(untouched[0], 9) << key << ": a failed read writes nothing";
    }
}

TEST_F(ProfileLayer, RefusesLineBreaksAndRemovesOnNull) {
    WriteBytes(ini, "[Preset]\r\nA=1\r\nB=2\r\n[Gone]\r\nC=3\r\n");
    // A line break inside a value or a section name would add lines of its own to the file, here a
    // new section X, so the write is refused and the file stays as it was.
    EXPECT_EQ(WritePrivateProfileStringA("Preset", "A", "1\r\n[X]", ini.c_str()), FALSE);
    EXPECT_EQ(WritePrivateProfileStringA("Pre\nset", "A", "1", ini.c_str()), FALSE);
    // A null value removes one entry, and a null key removes the whole section with its header.
    // The final comparison also shows that the two refused writes above left no trace.
    EXPECT_EQ(WritePrivateProfileStringA("Preset", "A", nullptr, ini.c_str()), TRUE);
    EXPECT_EQ(WritePrivateProfileStringA("Gone", nullptr, nullptr, ini.c_str()), TRUE);
    EXPECT_EQ(ReadBytes(ini), "[Preset]\r\nB=2\r\n");
}

TEST_F(ProfileLayer, FailedWriteLeavesTheOriginalWhole) {
    // A full disk, simulated with a file-size limit (which holds for root too):
    // the new contents cannot be written, so the old file must stay.
    const std::string original = "[Preset]\r\nTargL=1\r\n" + std::string(2000, ';') + "\r\n";
    WriteBytes(ini, original);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write return an error, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // The original is over 2000 bytes, so its rewritten form cannot fit in 1024. The limit is
        // set in the child only and leaves the test process unrestricted.
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The child turns the expected failure into exit status 0. It leaves with _exit so that it
        // does not run the rest of the test program.
        _exit(WritePrivateProfileStringA("Preset", "TargL", "2", ini.c_str()) == FALSE ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reports its failure";
    EXPECT_EQ(ReadBytes(ini), original);
    size_t files = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 2u) << "only the file and its lock file; no temporary left behind";

    EXPECT_EQ(WritePrivateProfileStringA("Preset", "TargL", "2", (dir.File("missing-dir") + "/x.ini").c_str()), FALSE);
}

TEST_F(ProfileLayer, WriterKilledAtRandomPointsNeverLosesEntries) {
    // Entries 0..n-1 exist; a child keeps rewriting them and adding more until
    // it is killed. Every surviving state must still hold all of the first n.
    const int kept = 50;
    // These entries are complete before the first child starts, so any one missing later was lost
    // by a killed writer.
    for (int i = 0; i < kept; ++i)
        WritePrivateProfileStringA("Preset", ("K" + std::to_string(i)).c_str(), "v", ini.c_str());
    const int rounds = KillRounds(20);
    int leftBehind = 0;  // kills that left a named temporary (until the next write)
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Numbers 0 to 49 rewrite the kept entries, and 50 to 199 add further ones. The loop
            // has no end; only the kill stops it.
            for (int i = 0;; ++i)
                WritePrivateProfileStringA("Preset", ("K" + std::to_string(i % 200)).c_str(), "w", ini.c_str());
        }
        // The delay varies with the round to hit different moments of a write: 2000 microseconds
        // in round 0, 2997 in round 1, and never more than 21999.
        usleep(static_cast<useconds_t>(2000 + round * 997 % 20000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // Only presence is checked, since a kept entry may hold either the old "v" or the child's
        // "w".
        for (int i = 0; i < kept; ++i) ASSERT_NE(Read("Preset", ("K" + std::to_string(i)).c_str()), "<missing>") << i;
        // The INI file and its lock file make two names, so a third is a temporary. This is
        // counted, not treated as a failure.
        leftBehind += FileNames(dir.Path()).size() > 2;
    }
    WritePrivateProfileStringA("Preset", "Last", "1", ini.c_str());
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"layer.ini", "layer.ini.lock"}))
        << "the next write removes what killed writers left";
    std::printf("%d of %d kills left a temporary until the next write\n", leftBehind, rounds);
}

TEST_F(ProfileLayer, ConcurrentWritersOfDifferentSectionsKeepBoth) {
    const int entries = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // Both children rewrite the same file, so a writer that worked from an outdated copy would
        // erase entries of the other section.
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            const std::string section = "Writer" + std::to_string(c);
            for (int i = 0; i < entries; ++i)
                WritePrivateProfileStringA(section.c_str(), ("K" + std::to_string(i)).c_str(), "1", ini.c_str());
            _exit(0);
        }
    }
    for (pid_t child : children) waitpid(child, nullptr, 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < entries; ++i)
            EXPECT_EQ(Read(("Writer" + std::to_string(c)).c_str(), ("K" + std::to_string(i)).c_str()), "1");
}

}  // namespace

namespace {

// A profile file reached through a symbolic link is written through: the file
// it points to changes, keeps its mode, and the link stays a link.
TEST(ProfileLayerLinks, WritesGoThroughToTheLinkedFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("real"));
    const std::string real = dir.File("real/presets.ini"), link = dir.File("presets.ini");
    WriteBytes(real, "[Preset]\r\nTargL=1\r\n");
    chmod(real.c_str(), 0600);
    // The target is relative and therefore resolved from the link's own directory, not from the
    // current directory of the process.
    std::filesystem::create_symlink("real/presets.ini", link);
    ASSERT_EQ(WritePrivateProfileStringA("Preset", "TargL", "80", link.c_str()), TRUE);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), "[Preset]\r\nTargL=80\r\n");
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. Mode 0600 would be lost if the
    // write replaced the file by one with default permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
