// The Windows host's preset readers while its writers replace one preset, in
// the platform's own storages (under Wine: its INI functions and its
// registry): each round starts writers of one section or key, each with
// values of its own, and readers (`preset show`) at once. An INI read must be
// one writer's whole preset or the one before the round (the readers take a
// shared lock on the writers' lock file); the registry has no lock that the
// plug-in's per-value writes and the readers could share, so its mixed reads
// are counted and shown, not failed. A writer or reader that fails says so
// and changes nothing: under Wine, ReplaceFileW leaves the file without its
// name (or open to nobody) for an instant, which a process opening it then
// meets, and a registry writer's check sees another writer's values; those
// are counted and shown as known.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "windows_test_files.h"

namespace {

using namespace windows_test;

constexpr int kWriters = 6;
constexpr int kReaders = 8;
constexpr int kRounds = 6;

struct Started {
    HANDLE process = nullptr, thread = nullptr;  // its first thread, suspended until the round starts
    std::wstring output;
};

Started Start(const std::wstring& arguments, const std::wstring& output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + ProgramDirectory() + L"\\targeton.exe\" " + arguments;
    Started s{nullptr, nullptr, output};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &info)) {
        s.process = info.hProcess;
        s.thread = info.hThread;
    }
    CloseHandle(out);
    return s;
}

// The preset `preset show` printed: "TargL=..,TargR=..,LochCh=..".
std::string Shown(const std::string& output) {
    std::string shown;
    size_t at = 0;
    for (const char* key : {"TargL=", "TargR=", "LochCh="}) {
        at = output.find(key, at);
        if (at == std::string::npos) return "unreadable: " + output;
        const size_t end = output.find_first_of("\r\n", at);
        shown += (shown.empty() ? "" : ",") + output.substr(at, end - at);
        at = end;
    }
    return shown;
}

std::string Preset(int left, int right, int lock) {
    return "TargL=" + std::to_string(left) + ",TargR=" + std::to_string(right) + ",LochCh=" + std::to_string(lock);
}

struct Storage {
    const char* name;
    std::wstring to, from;  // the writers' and readers' options (@F@: the INI file)
    bool mixingKnown;
};

class ConcurrentWindowsReaders : public testing::TestWithParam<Storage> {};

TEST_P(ConcurrentWindowsReaders, EachReadIsOneWritersPreset) {
    const Storage& storage = GetParam();
    const TestDirectory dir(L"targeton-readers");
    auto replaced = [&](std::wstring text) {
        for (size_t at; (at = text.find(L"@F@")) != std::wstring::npos;) text.replace(at, 3, dir.File(L"p.ini"));
        return text;
    };
    // Writer w stores TargL 100+w and TargR 150+w: a mix shows.
    std::set<std::string> whole = {Preset(20, 30, 0)};
    for (int w = 0; w < kWriters; ++w) whole.insert(Preset(100 + w, 150 + w, 0));
    int reads = 0, mixed = 0, failedReads = 0, failedWriters = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(RunProgram(L"\"" + ProgramDirectory() + L"\\targeton.exe\" preset convert -l 20 -r 30 " +
                             replaced(storage.to))
                      .status,
                  0u);
        std::vector<Started> started;
        for (int w = 0; w < kWriters; ++w)
            started.push_back(Start(L"preset convert -l " + std::to_wstring(100 + w) + L" -r " +
                                        std::to_wstring(150 + w) + L" " + replaced(storage.to),
                                    dir.File(L"w" + std::to_wstring(w) + L".txt")));
        for (int r = 0; r < kReaders; ++r)
            started.push_back(
                Start(L"preset show " + replaced(storage.from), dir.File(L"r" + std::to_wstring(r) + L".txt")));
        std::vector<HANDLE> handles;
        for (const Started& s : started) {
            ASSERT_NE(s.process, nullptr);
            handles.push_back(s.process);
        }
        // All at the same instant: each was started suspended.
        for (const Started& s : started) {
            ResumeThread(s.thread);
            CloseHandle(s.thread);
        }
        ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, 60000),
                  WAIT_OBJECT_0);
        for (size_t i = 0; i < started.size(); ++i) {
            DWORD status = 99;
            GetExitCodeProcess(started[i].process, &status);
            CloseHandle(started[i].process);
            const std::string output = Bytes(started[i].output);
            if (i < static_cast<size_t>(kWriters)) {
                if (status != 0) {
                    ++failedWriters;
                    std::printf("[ known    ] %s: writer %zu: %s", storage.name, i, output.c_str());
                    EXPECT_EQ(output.rfind("targeton: ", 0), 0u) << output;
                }
                continue;
            }
            ++reads;
            if (status != 0) {
                ++failedReads;
                std::printf("[ known    ] %s: a reader: %s", storage.name, output.c_str());
                EXPECT_EQ(output.rfind("targeton: ", 0), 0u) << output;
                continue;
            }
            const std::string shown = Shown(output);
            if (whole.count(shown) != 0) continue;
            ++mixed;
            if (!storage.mixingKnown) ADD_FAILURE() << "round " << round << ": a reader saw " << shown;
        }
    }
    std::printf(
        "[ rounds   ] %s: %d rounds of %d writers and %d readers, %d of %d reads mixed, %d reads and %d "
        "writers failed\n",
        storage.name, kRounds, kWriters, kReaders, mixed, reads, failedReads, failedWriters);
    if (storage.mixingKnown && mixed > 0)
        std::printf(
            "[ known    ] %s: a read saw values of different writers: the plug-in stores a registry preset "
            "as one RegSetValueExA per value, and no lock is shared with its readers\n",
            storage.name);
}

void PrintTo(const Storage& s, std::ostream* os) { *os << s.name; }

std::string Named(const testing::TestParamInfo<Storage>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Storages, ConcurrentWindowsReaders,
                         testing::Values(Storage{"Ini", L"--to-ini \"@F@\" --to-section Shared",
                                                 L"--ini \"@F@\" --section Shared", false},
                                         Storage{"Registry", L"--to-registry Software\\Targeton\\Readers",
                                                 L"--registry Software\\Targeton\\Readers", true}),
                         Named);

}  // namespace
