/* The public header compiles as plain C99; the records have the sizes a C host sees. */
#include <stddef.h>

#include "targeton/plugin.h"

#if UINTPTR_MAX == 0xffffffffu
typedef char info_record_is_24_bytes[sizeof(PlugInInfoRecord) == 24 ? 1 : -1];
typedef char sample_block_is_12_bytes[sizeof(SampleBlock) == 12 ? 1 : -1];
#endif
typedef char version_offset[offsetof(PlugInInfoRecord, Version) == 4 + 4 + 2 * sizeof(void*) ? 1 : -1];
typedef char wave_format_channels_at_2[offsetof(WAVEFORMATEX, nChannels) == 2 ? 1 : -1];

static uint32_t TARGETON_CALL Silence(uintptr_t context, SampleBlock* block) {
    (void)context;
    (void)block;
    return 0;
}

int main(void) {
    StreamCallback callback = Silence;
    HKEY root = HKEY_CURRENT_USER;
    return callback(0, NULL) == 0 && root != NULL && sizeof(WAVEFORMATEX) == 18 ? 0 : 1;
}
