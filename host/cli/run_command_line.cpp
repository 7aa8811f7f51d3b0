#include "cli/run_command_line.h"

#include <vector>

#include "base/errors.h"
#include "cli/commands.h"
#include "cli/messages.h"

namespace host {

int RunCommandLine(int argc, char** argv) {
    CLI::App app{"targeton: brings each channel of a sound file to a target level, through the Targeton plug-in"};
    app.footer(PlatformFooter());
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "targeton " TARGETON_PACKAGE_VERSION);
    const Commands commands = AddPlatformCommands(app);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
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

}  // namespace host
