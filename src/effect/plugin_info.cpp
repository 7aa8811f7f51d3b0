/*
 * Fills the caller's info record with the effect's name, vendor and interface version. The static
 * assertions pin the record layouts at compile time, so a changed field or packing setting stops
 * the build instead of shifting what a host reads.
 */
#include <cstring>

#include "effect_instance.h"
#include "platform/module_guard.h"

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(PlugInInfoRecord) == 24, "32-bit info record is 24 bytes");
static_assert(offsetof(PlugInInfoRecord, Reserved0) == 4);
static_assert(offsetof(PlugInInfoRecord, Name) == 8);
static_assert(offsetof(PlugInInfoRecord, Vendor) == 12);
static_assert(offsetof(PlugInInfoRecord, Version) == 16);
static_assert(offsetof(PlugInInfoRecord, Reserved1) == 20);
static_assert(sizeof(SampleBlock) == 12, "32-bit sample block is 12 bytes");
static_assert(offsetof(SampleBlock, Left) == 4);
static_assert(offsetof(SampleBlock, Right) == 8);
#endif
// Natural alignment would pad this structure to 20 bytes; 18 holds just while the platform header
// packs it.
static_assert(sizeof(WAVEFORMATEX) == 18 && offsetof(WAVEFORMATEX, nChannels) == 2);

namespace {
constexpr char kName[] = "Targeton";
constexpr char kVendor[] = "Brenmoor Ltd";
}  // namespace

extern "C" TARGETON_API uint32_t TARGETON_CALL PlugInInfo(PlugInInfoRecord* info) {
    TARGETON_MODULE_GUARD();
    // The caller sets Size beforehand; on a mismatch nothing is written.
    if (info->Size != sizeof(PlugInInfoRecord)) return 0;
    info->Reserved0 = 0;
    // Points at static storage, so the caller must not release it.
    info->Name = kName;
    info->Vendor = kVendor;
    info->Version = TARGETON_INTERFACE_VERSION;
    return 1;
}
