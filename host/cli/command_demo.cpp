// `targeton generate-demo`: the demonstration signal as a WAV file.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/validators.h"
#include "sound/demo_signal.h"

namespace host {

// Registers the subcommand that writes a demonstration sound and hands back the handler that does
// it. Parsing fills the two shared values after this function has returned, so the handler holds
// them by shared pointer; without --seconds the length stays 12.
Commands AddDemoCommand(CLI::App& app) {
    auto file = std::make_shared<std::string>();
    auto seconds = std::make_shared<double>(12);
    auto* demo = app.add_subcommand("generate-demo", "write a stereo demonstration tone whose level rises in steps");
    demo->add_option("file", *file, "the WAV file to write")->type_name("FILE")->required();
    demo->add_option("--seconds", *seconds, "length in seconds, 0.1 to 3600")
        ->check(SecondsBetween("--seconds", 0.1, 3600))
        ->type_name("SECONDS");
    return {{demo, [file, seconds] {
                 WriteDemoSignal(*file, *seconds);
                 // Printed only once WriteDemoSignal has returned; the length is rounded to one
                 // decimal, so 12.34 shows as 12.3.
                 std::printf("wrote %s (%.1f s stereo tone rising in steps)\n", file->c_str(), *seconds);
                 return 0;
             }}};
}

}  // namespace host
