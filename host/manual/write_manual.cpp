// targeton_manual: writes the host's manual page and its bash, zsh and fish
// completions from the command line's definition, at build time.
//   targeton_manual TEMPLATE DIRECTORY
#include <cstdio>

#include "manual/manual.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: targeton_manual TEMPLATE DIRECTORY\n");
        return 2;
    }
    return host::WriteManual(argv[1], argv[2]);
}
