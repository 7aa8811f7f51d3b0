// Checks of option values in the host's own words. Each is made for one
// option and, when the value is wrong, throws UsageError naming the option
// and the values it takes ("--left must be a whole percent from 0 to 200 ...")
// itself, so that no message is pieced together from the parser's text.
#pragma once

#include <CLI/CLI.hpp>
#include <initializer_list>
#include <string>
#include <vector>

namespace host {

// A target as the command line takes it (TargetPercent: "90", "90%", "-0.9dB",
// "-3dBFS", "+3dB"), turned into the nearest whole percent before the option
// reads it; anything else is refused with the forms it takes.
CLI::Validator TargetText(const std::string& option);
// A count of at least 1.
CLI::Validator AtLeastOne(const std::string& option);
// One of `names`, exactly.
CLI::Validator OneOf(const std::string& option, std::initializer_list<const char*> names);
// A number of seconds from `least` to `most`.
CLI::Validator SecondsBetween(const std::string& option, double least, double most);
// A number (a whole one where `whole`) from `least` to `most`, in `unit`.
CLI::Validator NumberBetween(const std::string& option, double least, double most, const std::string& unit,
                             bool whole);

// What a shell offers for an option's value, kept in the definition itself so
// that the manual and the completions generated from it (manual.h) follow every
// change: a validator that accepts anything, named by its hint. Without one, a
// value completes by its type name: FILE (and FILE.ext) files, DIR
// directories, anything else nothing.
inline constexpr const char* kCompletesWords = "completes-words:";  // then the words, a space between
inline constexpr const char* kCompletesFiles = "completes-files:";  // then the extension, no dot
CLI::Validator CompletesWords(const std::vector<std::string>& words);
CLI::Validator CompletesFiles(const std::string& extension);

}  // namespace host
