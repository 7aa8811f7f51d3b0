// The Windows host's files, driven from outside: where the plug-in and the
// libraries it needs may come from (never the current directory or PATH),
// installs and preset files named in any script and beyond MAX_PATH, and
// refused writes that leave the old file and no temporary or scratch copy.
#include <gtest/gtest.h>

#include "case_names.h"
#include "windows_test_files.h"

namespace {

using namespace windows_test;

// The string is wrapped as it stands, with nothing escaped, so it must hold no quote and must not
// end in a backslash, which would escape the closing quote in the usual command-line parsing.
std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// FALSE lets the copy overwrite a file already at `to`; a failure comes back only as false, so
// callers that depend on the copy assert it.
bool Copy(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(Long(from).c_str(), Long(to).c_str(), FALSE) != 0;
}

// The environment variable set for the object's life, then as it was.
class Variable {
public:
    Variable(const wchar_t* name, const std::wstring& value) : name(name) {
        wchar_t buffer[32768];
        const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
        // Zero characters means there is no value to put back; the destructor then removes the
        // variable.
        had = n > 0;
        if (had) old.assign(buffer, n);
        SetEnvironmentVariableW(name, value.c_str());
    }
    // A null value deletes the variable, where an empty string would not say the same thing.
    ~Variable() { SetEnvironmentVariableW(name, had ? old.c_str() : nullptr); }
    // A copy would restore the variable a second time, perhaps after a later change, so there is
    // none.
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const wchar_t* name;
    std::wstring old;
    bool had = false;
};

// A missing marker file reads as "", so "nothing was loaded" is a plain comparison. Otherwise the
// bytes are taken as UTF-16, two to a wchar_t on Windows, and returned as UTF-8.
std::string Marker(const std::wstring& file) {
    const std::string bytes = Bytes(file);
    if (bytes == "<missing>") return "";
    const std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    return Utf8(wide);
}

// A place to run from (the current directory) and a directory on PATH, each
// holding a planted stand-in under `name`, which says so if it is loaded.
struct Planted {
    explicit Planted(const wchar_t* name)
        : dir(L"targeton-planted"),
          current(dir.File(L"current")),
          onPath(dir.File(L"on path")),
          marker(dir.File(L"loaded.txt")) {
        CreateDirectoryW(current.c_str(), nullptr);
        CreateDirectoryW(onPath.c_str(), nullptr);
        const std::wstring standIn = ProgramDirectory() + L"\\probe_dependency.dll";
        Copy(standIn, current + L"\\" + name);
        Copy(standIn, onPath + L"\\" + name);
    }
    // Declared first because members are initialised in declaration order and the three paths
    // below are built from it.
    TestDirectory dir;
    std::wstring current, onPath, marker;
};

TEST(HostLoading, NeverTakesThePluginFromTheCurrentDirectoryOrPath) {
    const Planted planted(L"targeton.dll");
    // The host alone, with no library beside it and none installed.
    const std::wstring alone = planted.dir.File(L"alone");
    CreateDirectoryW(alone.c_str(), nullptr);
    ASSERT_TRUE(Copy(ProgramDirectory() + L"\\targeton.exe", alone + L"\\targeton.exe"));
    const Variable path(L"PATH", planted.onPath + L";C:\\windows\\system32;C:\\windows");
    const Variable marker(L"TARGETON_PROBE_MARKER", planted.marker);
    const Ran r = RunProgram(Quoted(alone + L"\\targeton.exe") + L" info", planted.current);
    EXPECT_EQ(r.status, 1u) << r.output;
    EXPECT_NE(r.output.find("cannot find the plug-in library"), std::string::npos) << r.output;
    EXPECT_EQ(Marker(planted.marker), "");
}

TEST(HostLoading, TakesWhatThePluginNeedsFromItsOwnDirectoryOnly) {
    const Planted planted(L"probe_dependency.dll");
    const std::wstring plugins = planted.dir.File(L"Plug-ins \u00e4 \u65e5\u672c");
    CreateDirectoryW(plugins.c_str(), nullptr);
    ASSERT_TRUE(Copy(ProgramDirectory() + L"\\probe_plugin.dll", plugins + L"\\probe_plugin.dll"));
    const Variable path(L"PATH", planted.onPath + L";C:\\windows\\system32;C:\\windows");
    const Variable marker(L"TARGETON_PROBE_MARKER", planted.marker);
    const std::wstring command =
        Quoted(ProgramDirectory() + L"\\targeton.exe") + L" info --plugin " + Quoted(plugins + L"\\probe_plugin.dll");

    // What it needs is only in the current directory and on PATH: not loaded.
    Ran r = RunProgram(command, planted.current);
    EXPECT_EQ(r.status, 1u) << r.output;
    // 126 is ERROR_MOD_NOT_FOUND, which Windows also gives when the named library exists but one
    // it depends on does not, as here.
    EXPECT_NE(r.output.find("error 126"), std::string::npos) << r.output;
    EXPECT_EQ(Marker(planted.marker), "");

    // Beside the plug-in: that copy, and no other.
    ASSERT_TRUE(Copy(ProgramDirectory() + L"\\probe_dependency.dll", plugins + L"\\probe_dependency.dll"));
    // The same command, directory and PATH as before: the copy beside the plug-in is the only
    // difference, so it alone explains the success.
    r = RunProgram(command, planted.current);
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_NE(r.output.find("name:      Probe"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(Utf8(plugins + L"\\probe_plugin.dll")), std::string::npos) << r.output;
    // Equality, not a search: the marker must hold this one path and a newline, so a path from
    // either planted directory fails the test.
    EXPECT_EQ(Marker(planted.marker), Utf8(plugins + L"\\probe_dependency.dll") + "\n");
}

TEST(HostLoading, RunsFromAnInstallDirectoryNamedInAnyScript) {
    const TestDirectory dir(L"targeton-install");
    const std::wstring bin = dir.File(L"Programme \u00e9\u00f1 \u65e5\u672c \U0001F3B5");
    CreateDirectoryW(bin.c_str(), nullptr);
    ASSERT_TRUE(Copy(ProgramDirectory() + L"\\targeton.exe", bin + L"\\targeton.exe"));
    ASSERT_TRUE(Copy(ProgramDirectory() + L"\\targeton.dll", bin + L"\\targeton.dll"));
    // Run from the parent of the install directory, so the library cannot be found by way of the
    // current directory.
    const Ran r = RunProgram(Quoted(bin + L"\\targeton.exe") + L" info", dir.path);
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_NE(r.output.find("library:   " + Utf8(bin + L"\\targeton.dll")), std::string::npos) << r.output;
}

// `preset convert` into INI files of every kind of name, and back.
struct NameRow {
    const char* name;
    std::wstring file;  // "LONG\" stands for a directory beyond MAX_PATH
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class HostPresetNames : public testing::TestWithParam<NameRow> {};

std::wstring Host() { return Quoted(ProgramDirectory() + L"\\targeton.exe"); }

// GetTempPathW gives a path ending in a backslash and a length without the terminator, so n - 1
// drops the backslash: "C:\Temp\" has n = 8 and 7 characters are kept. Callers add their own
// separator. On failure the result is empty.
std::wstring ScratchDirectory() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, n > 0 ? n - 1 : 0);
}

TEST_P(HostPresetNames, StoredAndShown) {
    const TestDirectory dir(L"targeton-names-\u00e4");
    std::wstring file = GetParam().file;
    // rfind at position 0 is a prefix test. substr(4) drops "LONG" but keeps the backslash, so
    // "LONG\x.ini" becomes the long directory followed by "\x.ini".
    file = file.rfind(L"LONG\\", 0) == 0 ? dir.LongDirectory() + file.substr(4) : dir.File(file);
    Ran r = RunProgram(Host() + L" preset convert --to-ini " + Quoted(file) + L" --to-section Vocals -l 70 --lock");
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_NE(Bytes(file).find("TargL=70"), std::string::npos) << Bytes(file);
    // Again into the file that is there now: replaced, not written in place.
    r = RunProgram(Host() + L" preset convert --to-ini " + Quoted(file) + L" --to-section Other -l 20");
    EXPECT_EQ(r.status, 0u) << r.output;
    // Asked for in lower case though stored as "Vocals", so section names must match without
    // regard to case. It also shows that the second conversion, into Other, left the first section
    // intact.
    r = RunProgram(Host() + L" preset show --ini " + Quoted(file) + L" --section vocals");
    EXPECT_EQ(r.status, 0u) << r.output;
    // Only -l 70 was given; --lock is what makes the right target 70 as well and sets LochCh.
    for (const char* value : {"TargL=70", "TargR=70", "LochCh=1"})
        EXPECT_NE(r.output.find(value), std::string::npos) << r.output;
    const std::wstring in = file.substr(0, file.find_last_of(L'\\'));
    EXPECT_TRUE(Temporaries(in).empty());
    // The temporary directory is shared, so another host's scratch copy present at this moment
    // would be counted too.
    EXPECT_TRUE(Names(ScratchDirectory(), L"targeton-preset-").empty());
}

const NameRow kNames[] = {
    {"accents_and_cjk", L"Pr\u00e9set \u00f1 \u65e5\u672c.ini"},
    {"beyond_the_basic_plane", L"\U0001F3B5.ini"},
    {"beyond_max_path", L"LONG\\long \u00e9.ini"},
};

INSTANTIATE_TEST_SUITE_P(Table, HostPresetNames, testing::ValuesIn(kNames), CaseName{});

struct RefusalRow {
    const char* name;
    const char* message;
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class HostPresetRefusals : public testing::TestWithParam<RefusalRow> {};

TEST_P(HostPresetRefusals, LeaveTheOldFile) {
    const TestDirectory dir(L"targeton-refusals-\u65e5");
    const std::wstring file = dir.File(L"\u00fcber.ini");
    const std::string old = "; kept\r\n[Vocals]\r\nTargL=50\r\n";
    // The comment line and the CRLF endings make the byte comparison below catch a file that was
    // parsed and written again, not only a changed value.
    ASSERT_TRUE(WriteBytes(file, old));
    std::wstring target = file;
    const std::string row = GetParam().name;
    // The row's name selects the obstacle. A new row needs a branch here, or the target stays an
    // ordinary writable file and the conversion is not refused.
    if (row == "read_only") SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    if (row == "directory") {
        target = dir.File(L"d\u00efr.ini");
        CreateDirectoryW(target.c_str(), nullptr);
    }
    if (row == "directory_beyond_max_path") {
        target = dir.LongDirectory() + L"\\d\u00efr.ini";
        // CreateDirectoryW gets the path through Long because the plain one is beyond MAX_PATH.
        CreateDirectoryW(Long(target).c_str(), nullptr);
    }
    const Ran r = RunProgram(Host() + L" preset convert --to-ini " + Quoted(target) + L" --to-section Vocals -l 90");
    EXPECT_EQ(r.status, 1u) << r.output;
    // The message must begin with the path as it was passed, in UTF-8.
    EXPECT_EQ(r.output.rfind("targeton: " + Utf8(target), 0), 0u) << r.output;
    EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
    EXPECT_EQ(Bytes(file), old);
    EXPECT_TRUE(Temporaries(dir.path).empty());
    EXPECT_TRUE(Names(ScratchDirectory(), L"targeton-preset-").empty());
    // DeleteFileW refuses a read-only file, so the attribute is cleared before the directory's
    // cleanup. The checks above are EXPECTs, so a failed one still reaches this line.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

const RefusalRow kRefusals[] = {
    {"read_only", "the file is write-protected"},
    {"directory", "a directory; a preset file must be a regular file"},
    {"directory_beyond_max_path", "a directory; a preset file must be a regular file"},
};

INSTANTIATE_TEST_SUITE_P(Table, HostPresetRefusals, testing::ValuesIn(kRefusals), CaseName{});

TEST(HostPresetFiles, AHiddenFileStaysHidden) {
    const TestDirectory dir(L"targeton-hidden");
    const std::wstring file = dir.File(L"hidden.ini");
    ASSERT_TRUE(WriteBytes(file, "[Old]\r\nTargL=1\r\n"));
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN);
    const Ran r = RunProgram(Host() + L" preset convert --to-ini " + Quoted(file) + L" --to-section New -l 60");
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_NE(Bytes(file).find("[New]"), std::string::npos);
    EXPECT_NE(Bytes(file).find("[Old]"), std::string::npos);
    // A file that replaces another does not take over its attributes by itself, so this holds only
    // if the host carries the hidden one across.
    EXPECT_TRUE(Attributes(file) & FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace

namespace {

// A killed run's scratch copy in the temporary directory is removed by the
// next run that makes one; a live run's, whose owner file is held, is not;
// nor is a file that only looks like one.
TEST(HostPresetFiles, StaleScratchCopiesGoLiveOnesStay) {
    const std::wstring scratch = ScratchDirectory();
    // A scratch copy is a pair: the owner file without an extension and the preset beside it with
    // ".ini" added.
    const std::wstring stale = scratch + L"\\targeton-preset-1-2-3", live = scratch + L"\\targeton-preset-4-5-6";
    const std::wstring lookalike = scratch + L"\\targeton-preset-notes";
    for (const std::wstring& owner : {stale, live}) {
        ASSERT_TRUE(WriteBytes(owner, ""));
        ASSERT_TRUE(WriteBytes(owner + L".ini", "[S]\r\n"));
    }
    ASSERT_TRUE(WriteBytes(lookalike, "mine"));
    // Opened with full sharing, so other processes may still open the owner file; the open handle
    // is what stands for a live run.
    HANDLE held = CreateFileW(live.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const TestDirectory dir(L"targeton-scratch");
    const Ran r = RunProgram(Host() + L" preset convert --to-ini " + Quoted(dir.File(L"p.ini")) + L" --to-section S");
    EXPECT_EQ(r.status, 0u) << r.output;
    // INVALID_FILE_ATTRIBUTES here means that the file is gone.
    EXPECT_EQ(Attributes(stale), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Attributes(stale + L".ini"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Bytes(live + L".ini"), "[S]\r\n");
    EXPECT_EQ(Bytes(lookalike), "mine");
    // Closed before the deletion, since Windows keeps a deleted file's name until its last handle
    // closes. All three files must go: their names begin with "targeton-preset-", which other
    // tests here expect to find nowhere in the temporary directory.
    CloseHandle(held);
    for (const std::wstring& file : {live + L".ini", live, lookalike}) DeleteFileW(file.c_str());
}

}  // namespace
