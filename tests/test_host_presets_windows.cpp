// `targeton preset` on Windows, against the system's own profile and registry
// functions: what it refuses (one targeton: line, an exit status, nothing
// changed) and what it stores, as a table.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "case_names.h"

namespace {

// Runs `targeton.exe` once per table row on a freshly written INI file and judges it by exit
// status, by a phrase in its output and by the file's bytes. The fixture puts the file's path into
// the row's arguments, `RunHost` starts the program and collects what it prints through a pipe,
// and `Bytes` reads the file before and after. The rows share one file name in the temporary
// directory, so each run deletes the file first and last.
struct Result {
    DWORD status = 99;
    std::string output;  // stdout and stderr
};

// A child that cannot be started leaves `status` at 99, which no row expects, so the case fails.
Result RunHost(const std::string& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    CreatePipe(&read, &write, &inherit, 0);
    // The child must not inherit the reading end; it needs the writing end alone.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = write;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    std::string command = "targeton.exe " + arguments;
    Result r;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(read);
        CloseHandle(write);
        return r;
    }
    // While this process holds a writing end too, `ReadFile` would never report the end of the
    // output.
    CloseHandle(write);
    char buffer[4096];
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, so the
    // opposite order could stall both.
    for (DWORD n; ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0;) r.output.append(buffer, n);
    CloseHandle(read);
    WaitForSingleObject(info.hProcess, 30000);
    GetExitCodeProcess(info.hProcess, &r.status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return r;
}

std::string TempFile(const char* name) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Row {
    const char* name;
    std::string arguments;  // "INI" stands for the preset file
    DWORD status;
    const char* subject;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HostPresets : public testing::TestWithParam<Row> {};

TEST_P(HostPresets, Case) {
    const std::string ini = TempFile("targeton-host-presets.ini");
    DeleteFileA(ini.c_str());
    WritePrivateProfileStringA("Vocals", "TargL", "50", ini.c_str());
    WritePrivateProfileStringA("Loud", "TargL", "500", ini.c_str());
    const std::string before = Bytes(ini);

    std::string arguments = GetParam().arguments;
    // The search minds case, so the options `--ini` and `--to-ini` stay and just the capital
    // placeholder becomes the quoted path.
    for (size_t at; (at = arguments.find("INI")) != std::string::npos;) arguments.replace(at, 3, "\"" + ini + "\"");
    const Result r = RunHost(arguments);
    EXPECT_EQ(r.status, GetParam().status) << r.output;
    EXPECT_NE(r.output.find(GetParam().subject), std::string::npos) << r.output;
    if (GetParam().status != 0) {
        EXPECT_EQ(r.output.rfind("targeton: ", 0), 0u) << r.output;
        EXPECT_EQ(Bytes(ini), before);
    }
    DeleteFileA(ini.c_str());
}

const Row kRows[] = {
    {"missing_section", "preset show --ini INI --section Vocal", 1, "the file has [Vocals], [Loud]"},
    {"missing_file", "preset show --ini C:\\no\\such.ini --section Vocals", 1, "no such preset file"},
    {"missing_key", "preset show --registry Software\\TargetonNoSuchKey", 1, "no such registry key"},
    {"stored_target_out_of_range", "preset convert --ini INI --section Loud --to-registry Software\\Targeton\\T", 1,
     "TargL=500 is outside 0..200"},
    {"show_marks_out_of_range", "preset show --ini INI --section loud", 0, "TargL=500  (outside 0..200)"},
    {"several_targets", "preset convert --to-ini INI --to-section S --to-registry Software\\Targeton\\T", 2,
     "excludes"},
    {"stored_and_checked", "preset convert --ini INI --section vocals --to-ini INI --to-section Copy", 0, "TargL=50"},
};

INSTANTIATE_TEST_SUITE_P(Table, HostPresets, testing::ValuesIn(kRows), CaseName{});

}  // namespace
