/* A C host built with nothing but `pkg-config --cflags targeton` (there is no
 * library to link: hosts load the plug-in at run time): loads the installed
 * plug-in, `pkg-config --variable=plugin targeton`, and checks its interface
 * version. Usage: minimal_host_c PLUGIN */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "targeton/plugin.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    TARGETON_PlugInInfo_FN info = (TARGETON_PlugInInfo_FN)dlsym(library, "PlugInInfo");
    PlugInInfoRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    if (!info || info(&record) != 1 || TARGETON_INTERFACE_MAJOR(record.Version) != 2) return 1;
    printf("%s by %s, interface 0x%08X\n", record.Name, record.Vendor, (unsigned)record.Version);
    dlclose(library);
    return 0;
}
