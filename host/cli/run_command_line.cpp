#include "cli/run_command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "platform/system_words.h"
#include "plugin/plugin_library.h"

namespace host {
namespace {

// The reason of a write to standard output that failed before the last
// flush (a text longer than stdio's buffer): that flush has none to give.
int earlierStdoutError = 0;

// Success only for what reached standard output: a full disk or a closed
// device behind it is a failure of the command, whatever it printed.
int StandardOutputChecked(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;  // std::cout writes through it
    const int error = errno != 0 ? errno : earlierStdoutError;
    std::cout.flush();
    if (flushed && !std::ferror(stdout) && !std::cout.fail()) return status;
    const std::string reason = error != 0 ? targeton::SystemWords(error) : std::string("cannot be written");
    std::fprintf(stderr, "targeton: standard output: %s\n", reason.c_str());
    return status == kExitSuccess ? kExitFailure : status;
}

// Help and version text through stdio like everything else, so that a
// failed write keeps its cause for StandardOutputChecked.
int PrintedExit(const CLI::App& app, const CLI::Error& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    errno = 0;
    if (std::fputs(out.str().c_str(), stdout) == EOF) earlierStdoutError = errno;
    std::fputs(err.str().c_str(), stderr);
    return status;
}

int Run(int argc, char** argv) {
    CLI::App app;
    const Commands commands = DefineCommandLine(app);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    try {
        // The help and version exceptions derive from CLI::ParseError, so their handlers must
        // stand before that one, or they would be reported as usage errors.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return PrintedExit(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        return PrintedExit(app, e);
    } catch (const CLI::CallForVersion& e) {
        return PrintedExit(app, e);
    } catch (const CLI::ParseError& e) {
        return ReportUsageError(app, e, args);
    } catch (const HostError& e) {  // our own validators
        return ReportError(e);
    }
    try {
        for (const Command& command : commands)
            if (command.app->parsed()) return command.run();
    } catch (const std::exception& e) {
        return ReportError(e);
    }
    return kExitSuccess;
}

// --help's option lines: the option's value and its default, without CLI11's
// lists of the options it needs or excludes (the descriptions say those in
// words, and the message for a wrong pair names both).
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
        std::string out;
        if (opt->get_type_size() == 0) return out;
        if (!opt->get_type_name().empty()) out += " " + get_label(opt->get_type_name());
        if (!opt->get_default_str().empty()) out += "=" + opt->get_default_str();
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size)
            out += " ...";
        else if (opt->get_expected_min() > 1)
            out += " x " + std::to_string(opt->get_expected());
        if (opt->get_required()) out += " " + get_label("REQUIRED");
        return out;
    }
};

}  // namespace

Commands DefineCommandLine(CLI::App& app) {
    // The name --help shows, whatever path started the program.
    app.name("targeton");
    app.formatter(std::make_shared<HelpFormatter>());
    app.description("targeton: brings each channel of a sound file to a target level, through the Targeton plug-in");
    app.footer(PlatformFooter());
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "targeton " TARGETON_PACKAGE_VERSION);
    return AddPlatformCommands(app);
}

int RunCommandLine(int argc, char** argv) { return StandardOutputChecked(Run(argc, argv)); }

#if defined(_WIN32)
int RunCommandLine(int argc, wchar_t** argv) {
    PluginLibrary::RestrictLibrarySearch();
    std::vector<std::string> text;
    text.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) text.push_back(Utf8FromWide(argv[i]));
    std::vector<char*> pointers;
    // Pointers are taken once text has stopped growing, as a moved string could leave them
    // dangling.
    for (std::string& t : text) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return RunCommandLine(argc, pointers.data());
}
#endif

}  // namespace host
