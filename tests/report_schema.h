// Every JSON report the tests make is checked against docs/report.schema.json
// with a real validator: python3-jsonschema, run by Debian's /usr/bin/python3
// (not the first python3 on PATH, which may lack Debian's packages), through
// tests/validate_report.py, which also checks that the totals add up.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sound_files.h"
#include "temp_dir.h"

#ifndef TARGETON_REPORT_SCHEMA
#error "TARGETON_REPORT_SCHEMA (docs/report.schema.json) and TARGETON_REPORT_VALIDATOR must be defined"
#endif

// `text` as one word of a shell command.
inline std::string ShellWord(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The validator's verdict on report files (`option` "--lines ": JSON Lines
// logs): its exit status and what it said.
inline Result ValidateReportFiles(const std::vector<std::string>& files, const std::string& option = "") {
    std::string command = "/usr/bin/python3 '" TARGETON_REPORT_VALIDATOR "' '" TARGETON_REPORT_SCHEMA "' " + option;
    for (const std::string& file : files) command += " " + ShellWord(file);
    return RunCommand(command);
}

// Reports (their text) that must be valid, validated now in one call.
inline void ExpectValidReports(const std::vector<std::string>& reports, const std::string& what = "") {
    if (reports.empty()) return;
    TempDir dir;
    std::vector<std::string> files;
    for (const std::string& report : reports) {
        files.push_back(dir.File("report-" + std::to_string(files.size()) + ".json"));
        WriteBytes(files.back(), report);
    }
    const Result r = ValidateReportFiles(files);
    EXPECT_EQ(r.status, 0) << what << (what.empty() ? "" : ": ") << "reports not valid against the schema:\n"
                           << r.output;
}

// What a program's tests ask to be valid, kept (the text, as it was when
// asked) and validated at the end of the program in one run of the validator
// for the reports and one for the JSON Lines logs: a start of Python per
// report made a test that writes a hundred reports spend most of its time
// there. A failure names each bad report by the test that made it and its
// `what`.
class PendingReports : public testing::Environment {
public:
    static void Add(const std::string& text, const std::string& what) { Keep(reports, text, what); }
    static void AddLines(const std::string& text, const std::string& what) { Keep(logs, text, what); }
    void TearDown() override {
        Validate(reports, "report", ".json", "", "reports not valid against the schema");
        Validate(logs, "log", ".jsonl", "--lines ", "JSON Lines logs not valid against the schema");
    }

private:
    struct Entry {
        std::string text, what;
    };
    static void Keep(std::vector<Entry>& into, const std::string& text, const std::string& what) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string named = test ? std::string(test->test_suite_name()) + "." + test->name() : "";
        if (!what.empty()) named += (named.empty() ? "" : ": ") + what;
        const std::lock_guard<std::mutex> hold(mutex);
        into.push_back({text, named});
    }
    static void Validate(std::vector<Entry>& entries, const std::string& stem, const std::string& extension,
                         const std::string& option, const std::string& problem) {
        if (entries.empty()) return;
        TempDir dir;
        std::vector<std::string> names, files;
        for (const Entry& entry : entries) {
            names.push_back(stem + "-" + std::to_string(names.size()) + extension);
            files.push_back(dir.File(names.back()));
            WriteBytes(files.back(), entry.text);
        }
        const Result r = ValidateReportFiles(files, option);
        std::string legend;
        for (size_t i = 0; i < entries.size(); ++i)
            if (r.output.find(files[i]) != std::string::npos) legend += names[i] + ": " + entries[i].what + "\n";
        EXPECT_EQ(r.status, 0) << problem << ":\n" << r.output << legend;
        entries.clear();
    }
    static inline std::mutex mutex;
    static inline std::vector<Entry> reports, logs;
};
inline testing::Environment* const kPendingReports = testing::AddGlobalTestEnvironment(new PendingReports);

// A report (its text) that must be valid.
inline void ExpectValidReport(const std::string& report, const std::string& what = "") {
    PendingReports::Add(report, what);
}

// A report file the host wrote (read now, so that it is checked as it is).
inline void ExpectValidReportFile(const std::string& file, const std::string& what = "") {
    ExpectValidReport(ReadBytes(file), what.empty() ? file : what);
}

// A JSON Lines file that --json-lines wrote (read now): every line valid
// against the schema's definition of a line, and each line whole.
inline void ExpectValidJsonLinesFile(const std::string& file, const std::string& what = "") {
    PendingReports::AddLines(ReadBytes(file), what.empty() ? file : what);
}
