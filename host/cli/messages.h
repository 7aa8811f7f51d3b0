// What the host says when something goes wrong, and the exit status it
// returns: 0 success, 1 a failure while running, 2 a usage error. Every message
// is one line on stderr starting with "targeton: ".
#pragma once

#include <CLI/CLI.hpp>
#include <exception>
#include <string>
#include <vector>

#include "base/one_line.h"

namespace host {

inline constexpr int kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2;

// A parse error as a sentence for a person, from the error's type and what
// the parser holds of the command line (`args`, without the program name):
// the command named, the option that lacks a value, the options that
// exclude or need each other. Falls back to the parser's own sentence for
// errors the host does not expect.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args);

// Prints the error and gives its exit status (UsageError: 2, others: 1).
int ReportError(const std::exception& e);

// Prints the parse error and gives 2.
int ReportUsageError(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args);

}  // namespace host
