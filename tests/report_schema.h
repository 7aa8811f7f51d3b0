// Every JSON report the tests make is checked against docs/report.schema.json
// with a real validator: python3-jsonschema, run by Debian's /usr/bin/python3
// (not the first python3 on PATH, which may lack Debian's packages), through
// tests/validate_report.py, which also checks that the totals add up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound_files.h"
#include "temp_dir.h"

#ifndef TARGETON_REPORT_SCHEMA
#error "TARGETON_REPORT_SCHEMA (docs/report.schema.json) and TARGETON_REPORT_VALIDATOR must be defined"
#endif

// The validator's verdict on report files: its exit status and what it said.
inline Result ValidateReportFiles(const std::vector<std::string>& files) {
    std::string command = "/usr/bin/python3 '" TARGETON_REPORT_VALIDATOR "' '" TARGETON_REPORT_SCHEMA "'";
    for (const std::string& file : files) {
        std::string quoted = "'";
        for (const char c : file) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " " + quoted + "'";
    }
    return RunCommand(command);
}

// Reports (their text) that must be valid.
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

inline void ExpectValidReport(const std::string& report, const std::string& what = "") {
    ExpectValidReports({report}, what);
}

// A report file the host wrote (read now, so that it is checked as it is).
inline void ExpectValidReportFile(const std::string& file, const std::string& what = "") {
    ExpectValidReport(ReadBytes(file), what.empty() ? file : what);
}

// A JSON Lines file that --json-lines wrote: every line valid against the
// schema's definition of a line, and each line whole.
inline void ExpectValidJsonLinesFile(const std::string& file, const std::string& what = "") {
    std::string command = "/usr/bin/python3 '" TARGETON_REPORT_VALIDATOR "' '" TARGETON_REPORT_SCHEMA "' --lines '";
    for (const char c : file) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const Result r = RunCommand(command + "'");
    EXPECT_EQ(r.status, 0) << (what.empty() ? file : what) << ": lines not valid against the schema:\n" << r.output;
}
