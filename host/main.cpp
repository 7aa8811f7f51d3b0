// targeton: the reference host. Loads the plug-in library at run time as a
// host does and processes sound files through it, with presets from every
// storage the plug-in knows. Each subcommand lives in a file of its own.
#include <CLI/CLI.hpp>

#include "command_line.h"
#include "messages.h"

int main(int argc, char** argv) {
    CLI::App app{"targeton: brings each channel of a sound file to a target level, through the Targeton plug-in"};
    app.footer(host::PlatformFooter());
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "targeton " TARGETON_PACKAGE_VERSION);
    const host::Commands commands = host::AddPlatformCommands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return host::ReportUsageError(app, e);
    }
    try {
        for (const host::Command& command : commands)
            if (command.app->parsed()) return command.run();
    } catch (const std::exception& e) {
        return host::ReportError(e);
    }
    return host::kExitSuccess;
}
