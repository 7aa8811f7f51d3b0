// Begins a replacement of the file named by its argument, writes, says
// "ready" and waits for its standard input to end: the test kills it there.
#include <windows.h>

#include <cstdio>

#include "base/path_text.h"
#include "base/users_files.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    host::OutputFile output(host::Utf8FromWide(argv[1]));
    output.Write("a new version that never lands");
    std::fputs("ready", stdout);
    std::fflush(stdout);
    char c;
    DWORD n;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr);
    return 0;
}
