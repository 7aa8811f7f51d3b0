// The manual page and the bash, zsh and fish completions, generated from the
// command line's own definition (DefineCommandLine) when the host is built,
// so that they name every command and option the host takes, with their
// values.
#pragma once

#include <string>

namespace host {

// Writes into `directory`: targeton.1 (the page `manTemplate` with the
// synopsis and every command's options put in at its marker lines),
// targeton.bash, _targeton (zsh) and targeton.fish. Gives the exit status;
// a file that cannot be written is a message on stderr.
int WriteManual(const std::string& manTemplate, const std::string& directory);

}  // namespace host
