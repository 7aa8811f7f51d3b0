// The Windows host's writes under faults, under Wine or Windows: each command
// that writes a user's file run by the host's fault build (targeton-faults.exe,
// windows_fault_seam.cpp) with the N-th call that changes a file failing, for
// every N until a run meets none, with the disk full and stopped dead there:
// the replacement through ReplaceFileW (an old file) and MoveFileExW (a new
// one), the JSON report, the JSON Lines appender, the INI transaction and the
// panel's save when its window closes. After each run: a failure is a
// non-zero exit with a "targeton:" line and each old file byte-identical; a
// success left each file complete; the directory and the temporary directory
// hold no temporary; after a stop (which may leave one), the next run
// succeeds and leaves none.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windows_test_files.h"

namespace {

using namespace windows_test;

// One file a command writes, in the run's directory, and what was there
// before each run ("" for none).
enum class Kind {
    Bytes,  // the bytes of the run without faults
    Json,   // a whole JSON document (its figures of time differ from run to run)
    Lines,  // the old lines, then as many whole lines as the run without faults appended
};

struct Written {
    std::wstring name;
    std::string old;
    Kind kind = Kind::Bytes;
};

size_t LineCount(const std::string& text) {
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

// Whether `now` is a complete output, as `reference` (the run without faults) is.
bool Complete(const Written& w, const std::string& now, const std::string& reference) {
    switch (w.kind) {
        case Kind::Bytes:
            return now == reference;
        case Kind::Json:
            return now.size() > 2 && now[0] == '{' && now.find("\"totals\"") != std::string::npos &&
                   now.compare(now.size() - 2, 2, "}\n") == 0;
        case Kind::Lines:
            return now.compare(0, w.old.size(), w.old) == 0 && !now.empty() && now.back() == '\n' &&
                   LineCount(now) == LineCount(reference);
    }
    return false;
}

struct Command {
    const char* name;
    std::wstring args;  // after the program; @DIR@ is the run's directory
    std::vector<Written> files;
    bool panel = false;  // the panel command, driven and closed as a user would
};

const char* const kOldSound = "the previous output, which a failed run keeps\n";
const char* const kOldIni = "; kept by hand\r\n[Other]\r\nTargL=1\r\n[Vocals]\r\nTargL=10\r\nTargR=20\r\nLochCh=0\r\n";
const char* const kOldLog = "{\"an earlier run\": true}\n";

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"process over an old file (ReplaceFileW)",
         L"process -q \"@DIR@\\in.wav\" \"@DIR@\\out.wav\"",
         {{L"out.wav", kOldSound}}},
        {"process into a new file (MoveFileExW)",
         L"process -q \"@DIR@\\in.wav\" \"@DIR@\\new.wav\"",
         {{L"new.wav", ""}}},
        {"process with a JSON report",
         L"process -q \"@DIR@\\in.wav\" \"@DIR@\\out.wav\" --json \"@DIR@\\report.json\"",
         {{L"out.wav", kOldSound}, {L"report.json", "{\"old\": true}\n", Kind::Json}}},
        {"process a batch with a JSON Lines log",
         L"process -q \"@DIR@\\in.wav\" \"@DIR@\\in2.wav\" -o \"@DIR@\\o\" -j 1 --json-lines \"@DIR@\\log.jsonl\"",
         {{L"o\\in.wav", kOldSound}, {L"o\\in2.wav", kOldSound}, {L"log.jsonl", kOldLog, Kind::Lines}}},
        {"preset convert into an INI section (the INI transaction)",
         L"preset convert -l 90 -r 70 --to-ini \"@DIR@\\presets.ini\" --to-section Vocals",
         {{L"presets.ini", kOldIni}}},
        {"the panel's save on close",
         L"panel --ini \"@DIR@\\presets.ini\" --section Vocals",
         {{L"presets.ini", kOldIni}},
         true},
    };
    return commands;
}

// A short stereo 16-bit WAV.
std::string Wave() {
    const uint32_t frames = 4410, data = frames * 4;
    std::string w = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](uint16_t v) {
        w += static_cast<char>(v);
        w += static_cast<char>(v >> 8);
    };
    u32(36 + data);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    w += "data";
    u32(data);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>((i % 100) * 200 - 10000);
        u16(static_cast<uint16_t>(s));
        u16(static_cast<uint16_t>(-s));
    }
    return w;
}

std::wstring Replaced(std::wstring text, const std::wstring& dir) {
    for (size_t at; (at = text.find(L"@DIR@")) != std::wstring::npos;) text.replace(at, 5, dir);
    return text;
}

struct Run {
    DWORD status = 99;
    std::string output;
};

// The panel: waits for its window, moves the left slider, closes the window.
Run RunPanel(const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring command = commandLine;
    Run r;
    // Under Wine on a loaded machine a start now and then fails at once:
    // tried again, and named when it never starts.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        started =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) != 0;
        if (!started) {
            error = GetLastError();
            Sleep(200);
        }
    }
    if (!started) {
        r.output = "the panel did not start: error " + std::to_string(error) + "\n";
        return r;
    }
    HWND window = nullptr, panel = nullptr;
    for (int i = 0; i < 200 && !panel; ++i) {
        if (WaitForSingleObject(info.hProcess, 50) == WAIT_OBJECT_0) break;  // it ended before its window
        window = FindWindowA("TargetonPanelHost", "Targeton");
        if (!window) continue;
        HWND p = FindWindowExA(window, nullptr, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32770)), nullptr);
        if (p && IsWindowVisible(p)) panel = p;
    }
    if (panel) {
        HWND left = GetDlgItem(panel, 4000);
        SendMessageA(left, TBM_SETPOS, TRUE, 50);
        SendMessageA(panel, WM_VSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(left));
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(info.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 98);
    GetExitCodeProcess(info.hProcess, &r.status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    r.output = "targeton: (the panel's messages are not collected)\n";
    return r;
}

class Sweep {
public:
    Sweep(const Command& command, const wchar_t* error) : command(command), error(error) {}

    // The problems found over every point.
    std::vector<std::string> RunAll() {
        const std::wstring counting = Prepare(0);
        const Run first = Launch(counting, 0);
        const unsigned long points = Counted(counting);
        if (first.status != 0) return {"the run without faults failed: " + first.output};
        for (const Written& w : command.files) reference.push_back(Bytes(counting + L"\\" + w.name));
        RemoveTree(counting);
        if (points == 0) return {"counted no call"};
        std::vector<std::string> problems;
        for (unsigned long n = 1; n <= points + 1; ++n) Check(n, n > points, problems);
        std::printf("[ points   ] %s / %s: %lu counted calls, all run", command.name, Utf8(error).c_str(), points);
        if (stoppedLeft > 0) std::printf(", %u left a temporary that the next run cleared", stoppedLeft);
        std::printf("\n");
        return problems;
    }

private:
    std::wstring Prepare(unsigned long n) {
        const std::wstring dir = root.File(std::to_wstring(n));
        RemoveTree(dir);
        CreateDirectoryW(Long(dir).c_str(), nullptr);
        CreateDirectoryW(Long(dir + L"\\o").c_str(), nullptr);
        CreateDirectoryW(Long(dir + L"\\tmp").c_str(), nullptr);
        WriteBytes(dir + L"\\in.wav", Wave());
        WriteBytes(dir + L"\\in2.wav", Wave());
        for (const Written& w : command.files)
            if (!w.old.empty()) WriteBytes(dir + L"\\" + w.name, w.old);
        return dir;
    }

    Run Launch(const std::wstring& dir, unsigned long n, bool stop = false) {
        DeleteFileW((dir + L"\\fault.log").c_str());
        SetEnvironmentVariableW(L"TARGETON_FAULT_AT", std::to_wstring(n).c_str());
        SetEnvironmentVariableW(L"TARGETON_FAULT_ERROR", stop ? L"kill" : error);
        SetEnvironmentVariableW(L"TARGETON_FAULT_LOG", (dir + L"\\fault.log").c_str());
        // The INI transaction's scratch copies go there, under the seam too.
        SetEnvironmentVariableW(L"TMP", (dir + L"\\tmp").c_str());
        SetEnvironmentVariableW(L"TEMP", (dir + L"\\tmp").c_str());
        const std::wstring line =
            L"\"" + ProgramDirectory() + L"\\targeton-faults.exe\" " + Replaced(command.args, dir);
        Run r;
        if (command.panel) {
            r = RunPanel(line);
        } else {
            const Ran ran = RunProgram(line, dir);
            r = {ran.status, ran.output};
        }
        for (const wchar_t* name : {L"TARGETON_FAULT_AT", L"TARGETON_FAULT_ERROR", L"TARGETON_FAULT_LOG"})
            SetEnvironmentVariableW(name, nullptr);
        SetEnvironmentVariableW(L"TMP", tmp.empty() ? nullptr : tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", temp.empty() ? nullptr : temp.c_str());
        return r;
    }

    static unsigned long Counted(const std::wstring& dir) {
        const std::string log = Bytes(dir + L"\\fault.log");
        return log == "<missing>" ? 0 : LineCount(log);
    }

    // Anything the run left that is not an output, an input or a lock.
    std::vector<std::string> Leftovers(const std::wstring& dir) const {
        std::vector<std::string> left;
        for (const std::wstring& sub : {std::wstring(), std::wstring(L"\\o"), std::wstring(L"\\tmp")})
            for (const std::wstring& name : Names(dir + sub, L"")) {
                if (name == L"." || name == L".." || (sub.empty() && (name == L"o" || name == L"tmp"))) continue;
                if (name.size() > 5 && name.compare(name.size() - 5, 5, L".lock") == 0) continue;
                const std::wstring relative = sub.empty() ? name : sub.substr(1) + L"\\" + name;
                bool expected = relative == L"in.wav" || relative == L"in2.wav" || relative == L"fault.log";
                for (const Written& w : command.files) expected = expected || relative == w.name;
                if (!expected) left.push_back(Utf8(relative));
            }
        return left;
    }

    void Check(unsigned long n, bool beyond, std::vector<std::string>& problems) {
        const bool stop = std::wstring(error) == L"kill";
        const std::wstring dir = Prepare(n);
        const Run r = Launch(dir, n, stop && !beyond);
        const std::string at = "N=" + std::to_string(n) + ": exit " + std::to_string(r.status) + ": ";
        const std::string log = Bytes(dir + L"\\fault.log");
        if ((log.find("injected") != std::string::npos) == beyond)
            problems.push_back(at + (beyond ? "the count of a run without faults did not hold" : "met no fault"));
        size_t replaced = 0;
        for (size_t i = 0; i < command.files.size(); ++i) {
            const Written& w = command.files[i];
            const std::string now = Bytes(dir + L"\\" + w.name);
            const bool old = now == (w.old.empty() ? std::string("<missing>") : w.old);
            const bool whole = Complete(w, now, reference[i]);
            // An appended log may hold the old lines and then whole lines.
            const bool wholeSoFar = w.kind == Kind::Lines && now.compare(0, w.old.size(), w.old) == 0 &&
                                    (now.size() == w.old.size() || now.back() == '\n');
            replaced += whole && !old;
            if (r.status == 0 && !whole) problems.push_back(at + "success, but " + Utf8(w.name) + " is not complete");
            if (r.status != 0 && !old && !whole && !wholeSoFar)
                problems.push_back(at + Utf8(w.name) + " is neither the old file nor a complete one");
        }
        if (r.status != 0 && !stop && r.output.find("targeton: ") == std::string::npos)
            problems.push_back(at + "failure without a \"targeton:\" line: " + r.output);
        if (stop && !beyond && r.status != 137 && r.status != 0)
            problems.push_back(at + "stopped, but exited " + std::to_string(r.status));
        // A stopped run may leave a temporary (stopped before it was marked
        // for deletion, or in its commit): the next writer's sweep clears it.
        const std::vector<std::string> left = Leftovers(dir);
        if (stop && !beyond)
            stoppedLeft += !left.empty();
        else
            for (const std::string& l : left) problems.push_back(at + "left " + l + " behind");
        if (stop && !beyond) {
            // The next run succeeds and clears what the stopped one left.
            const Run again = Launch(dir, 0);
            if (again.status != 0) problems.push_back(at + "the next run failed: " + again.output);
            for (const std::string& left : Leftovers(dir)) problems.push_back(at + "the next run left " + left);
        }
        RemoveTree(dir);
    }

    static std::wstring Variable(const wchar_t* name) {
        wchar_t value[32768];
        const DWORD n = GetEnvironmentVariableW(name, value, 32768);
        return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
    }

    const Command& command;
    const wchar_t* error;
    TestDirectory root{L"targeton-faults"};
    const std::wstring tmp = Variable(L"TMP"), temp = Variable(L"TEMP");  // the test's own, put back after each run
    std::vector<std::string> reference;
    unsigned stoppedLeft = 0;
};

class WindowsFaults : public testing::TestWithParam<Command> {};

TEST_P(WindowsFaults, EveryPointLeavesTheOldFileOrTheNewOne) {
    // The disk full, a device that fails, and the process stopped.
    for (const wchar_t* error : {L"112", L"1117", L"kill"}) {
        SCOPED_TRACE(Utf8(error));
        for (const std::string& problem : Sweep(GetParam(), error).RunAll()) ADD_FAILURE() << problem;
    }
}

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

std::string Named(const testing::TestParamInfo<Command>& info) {
    static const char* const names[] = {"OldFile",      "NewFile",        "JsonReport",
                                        "JsonLinesLog", "IniTransaction", "PanelSaveOnClose"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Commands, WindowsFaults, testing::ValuesIn(Commands()), Named);

}  // namespace
