#include "cli/messages.h"

#include <cstdio>
#include <filesystem>
#include <new>

#include "base/error_words.h"
#include "base/errors.h"
#include "base/path_text.h"

namespace host {
namespace {

std::string NamesOf(const CLI::App& app) {
    std::string names;
    // The empty filter makes CLI11 return the defined subcommands, whether or not they were
    // parsed; calling it without an argument would give just the parsed ones.
    for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// The deepest command given on the command line.
const CLI::App* DeepestCommand(const CLI::App& app) {
    // With no subcommand parsed this stays the root, which UsageMessage recognises by comparing
    // addresses.
    const CLI::App* command = &app;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* sub : command->get_subcommands({}))
            if (sub->parsed()) {
                command = sub;
                deeper = true;
                break;
            }
    }
    return command;
}

// What a command's missing files are called.
std::string MissingFiles(const CLI::App& command) {
    if (command.get_name() == "process") return "give INPUT and OUTPUT files";
    if (command.get_name() == "analyze") return "give INPUT files";
    return "give the FILE to write";
}

// The option given last without the value it takes: followed by nothing, or
// by a word the command takes as an option. Found by walking the words as the
// parser does, into subcommands as they are named.
const CLI::Option* OptionWithoutValue(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* command = &app;
    const CLI::Option* missing = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        if (word.empty() || word[0] != '-') {
            for (const CLI::App* sub : command->get_subcommands({}))
                if (sub->check_name(word)) command = sub;
            continue;
        }
        if (const size_t equals = word.find('='); equals != std::string::npos) {
            // --left=90 carries its value; --left= carries none
            if (equals + 1 == word.size())
                if (const CLI::Option* option = command->get_option_no_throw(word.substr(0, equals))) missing = option;
            continue;
        }
        const CLI::Option* option = command->get_option_no_throw(word);
        if (!option || option->get_type_size_min() == 0) continue;  // a flag, or not an option here
        const bool valueFollows = i + 1 < args.size() && command->get_option_no_throw(args[i + 1]) == nullptr;
        if (!valueFollows) missing = option;
    }
    return missing;
}

// An option that takes one value and was given more than once.
const CLI::Option* RepeatedOption(const CLI::App& command) {
    for (const CLI::Option* option : command.get_options())
        if (option->get_type_size_min() > 0 && option->get_expected_max() == 1 && option->count() > 1) return option;
    return nullptr;
}

// Why two options exclude each other, where the names alone do not say.
std::string WhyExcluded(const std::string& a, const std::string& b) {
    const auto pair = [&](const char* x, const char* y) { return (a == x && b == y) || (a == y && b == x); };
    if (pair("--target", "--left")) return ": --target sets both channels' targets, --left one of them";
    if (pair("--target", "--right")) return ": --target sets both channels' targets, --right one of them";
    if (pair("--lock", "--right")) return ": a locked pair takes the left target for both channels";
    return "";
}

// "--a excludes --b" or "--a requires --b" for the first such pair given.
std::string ConflictOf(const CLI::App& command, bool excludes) {
    for (const CLI::Option* option : command.get_options()) {
        if (option->count() == 0) continue;
        if (excludes) {
            for (const CLI::Option* other : option->get_excludes())
                if (other->count() > 0)
                    return option->get_name() + " excludes " + other->get_name() +
                           WhyExcluded(option->get_name(), other->get_name());
        } else {
            for (const CLI::Option* other : option->get_needs())
                if (other->count() == 0) return option->get_name() + " requires " + other->get_name();
        }
    }
    return "";
}

}  // namespace

std::string UsageMessage(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args) {
    const bool required = dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
    const bool extras = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
    const CLI::App* command = DeepestCommand(app);
    if (command == &app) {
        const std::vector<std::string> rest = app.remaining();
        if (!rest.empty() && (required || extras) && rest.front().rfind("-", 0) == 0 && rest.front() != "-")
            return "\"" + rest.front() + "\" is not an option of targeton itself: --help lists the commands, "
                   "--version gives the version; a command's options follow its name (targeton process --help)";
        if (!rest.empty() && (required || extras))
            return "\"" + rest.front() + "\" is not a targeton command; the commands are " + NamesOf(app);
        if (required) return "name a command: " + NamesOf(app) + " (targeton --help says more)";
    }
    const std::string name = command->get_name();
    if (command != &app && required) {
        if (!command->get_subcommands({}).empty()) return name + ": name a command: " + NamesOf(*command);
        return name + ": " + MissingFiles(*command) + " (targeton " + name + " --help says more)";
    }
    if (command != &app && extras) {
        const std::vector<std::string> rest = command->remaining();
        if (!rest.empty())
            return name + ": \"" + rest.front() + "\" is not an option here (targeton " + name + " --help lists them)";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        if (const CLI::Option* option = OptionWithoutValue(app, args)) return option->get_name() + " needs a value";
        if (const CLI::Option* option = RepeatedOption(*command))
            return option->get_name() + " is given " + std::to_string(option->count()) + " times: give it once";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e))
        if (std::string conflict = ConflictOf(*command, true); !conflict.empty()) return conflict;
    if (dynamic_cast<const CLI::RequiresError*>(&e))
        if (std::string conflict = ConflictOf(*command, false); !conflict.empty()) return conflict;
    // Never the parser's own sentence: the command, and where to look.
    const std::string shown = command == &app ? std::string("targeton") : "targeton " + name;
    return (command == &app ? std::string() : name + ": ") + "the command line cannot be read as given (" + shown +
           " --help lists what it takes)";
}

// A failure that is not one of the host's own, in its words: the standard
// library's sentences ("std::bad_alloc", "filesystem error: ...") never shown.
std::string FailureWords(const std::exception& e) {
    if (dynamic_cast<const HostError*>(&e)) return e.what();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory: run fewer jobs at once (-j)";
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return (fs->path1().empty() ? std::string("a file") : TextFromPath(fs->path1())) + ": " +
               ErrorCodeWords(fs->code());
    return std::string("an internal failure; please report it with this line: ") + e.what();
}

int ReportError(const std::exception& e) {
    std::fprintf(stderr, "targeton: %s\n", OneLine(FailureWords(e)).c_str());
    return dynamic_cast<const UsageError*>(&e) ? kExitUsage : kExitFailure;
}

int ReportUsageError(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args) {
    std::fprintf(stderr, "targeton: %s\n", OneLine(UsageMessage(app, e, args)).c_str());
    return kExitUsage;
}

}  // namespace host
