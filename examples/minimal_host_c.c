/* A C host built with nothing but `pkg-config --cflags --libs targeton`: loads
 * the installed library from the package's plugindir and checks its interface
 * version. Usage: minimal_host_c PLUGINDIR */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "targeton/plugin.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char path[4096];
    snprintf(path, sizeof path, "%s/libtargeton.so", argv[1]);
    void* library = dlopen(path, RTLD_NOW);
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
