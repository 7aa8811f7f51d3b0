/*
 * Turns what went wrong, a parse error from CLI11 or a thrown exception, into text on stderr and
 * an exit status for the caller to return. UsageMessage goes from the outermost problem inwards:
 * no command given, then the deepest command's own complaint, then an option's value. Whatever
 * matches no case keeps the parser's own wording.
 */
#include "messages.h"

#include <cstdio>

#include "plugin_library.h"

namespace host {

std::string UsageMessage(const CLI::App& app, const CLI::ParseError& e) {
    const std::string what = e.what();
    bool anyCommand = false;
    for (const CLI::App* sub : app.get_subcommands({})) anyCommand = anyCommand || sub->parsed();
    std::string commands;
    for (const CLI::App* sub : app.get_subcommands({})) commands += (commands.empty() ? "" : ", ") + sub->get_name();
    if (!anyCommand) {
        const std::vector<std::string> extras = app.remaining();
        // With "targeton foo" the parser may complain of the missing command or of the extra word;
        // both types are accepted here, so the answer names "foo" either way.
        if (!extras.empty() &&
            (dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e)))
            return "\"" + extras.front() + "\" is not a targeton command; the commands are " + commands;
        if (dynamic_cast<const CLI::RequiredError*>(&e))
            return "name a command: " + commands + " (targeton --help says more)";
    }
    // The deepest command given, for messages about what it lacks.
    const CLI::App* command = &app;
    // Each pass goes down one level to a parsed subcommand and the loop ends at the first level
    // that has none, so for nested commands the innermost one is kept.
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* sub : command->get_subcommands({}))
            if (sub->parsed()) {
                command = sub;
                deeper = true;
                break;
            }
    }
    if (command != &app && dynamic_cast<const CLI::RequiredError*>(&e)) {
        std::string subs;
        for (const CLI::App* sub : command->get_subcommands({})) subs += (subs.empty() ? "" : ", ") + sub->get_name();
        if (!subs.empty()) return command->get_name() + ": name a command: " + subs;
        // A text that begins with "files " is about the positional list, so it is replaced by the
        // INPUT and OUTPUT wording; other texts stay.
        return command->get_name() + ": " +
               (what.rfind("files ", 0) == 0
                    ? std::string(command->get_name() == "analyze" ? "give INPUT files" : "give INPUT and OUTPUT files")
                    : what) +
               " (targeton " + command->get_name() + " --help says more)";
    }
    if (command != &app && dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const std::vector<std::string> extras = command->remaining();
        return command->get_name() + ": " +
               (extras.empty() ? what : "\"" + extras.front() + "\" is not an option here") + " (targeton " +
               command->get_name() + " --help lists them)";
    }
    // Cuts at the first colon: "--x: ..." becomes "--x needs a value". Without a colon, find gives
    // npos and substr keeps the whole text.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.rfind("--", 0) == 0)
        return what.substr(0, what.find(':')) + " needs a value";
    if (dynamic_cast<const CLI::ValidationError*>(&e) && what.rfind("--", 0) == 0) {
        // Only the separator goes: "--x: bad" becomes "--x bad".
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) return what.substr(0, colon) + " " + what.substr(colon + 2);
    }
    return what;
}

int ReportError(const std::exception& e) {
    std::fprintf(stderr, "targeton: %s\n", e.what());
    // The cast looks at the thrown object's real type, so a UsageError caught as a plain
    // std::exception still gets the usage status.
    return dynamic_cast<const UsageError*>(&e) ? kExitUsage : kExitFailure;
}

int ReportUsageError(const CLI::App& app, const CLI::ParseError& e) {
    std::fprintf(stderr, "targeton: %s\n", UsageMessage(app, e).c_str());
    return kExitUsage;
}

}  // namespace host
