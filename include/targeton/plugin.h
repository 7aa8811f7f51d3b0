/*
 * Targeton: the plug-in interface a host compiles against.
 *
 * A host loads the Targeton library at run time (LoadLibraryA / dlopen), looks
 * the entry points below up by their plain names, and drives one or more effect
 * instances through them. This header is plain C (C99) and C++.
 *
 * Conventions shared by every entry point:
 *  - Calling convention: the C default (cdecl), exported undecorated.
 *  - Result: 1 for success, 0 for failure, unless stated otherwise.
 *  - Pointers are not checked: pass only instances this library created and has
 *    not freed, and records of the sizes declared here.
 *  - Threads: the library starts no threads and takes no locks. Calls on one
 *    instance are made one at a time, from any single thread at a time. Calls on
 *    different instances may run concurrently. A settings panel may store an
 *    instance's targets (whole 32-bit values) while another thread processes
 *    it; the new targets apply from the next block of 4096 samples at most.
 *  - No C++ exception ever leaves an entry point; running out of memory is
 *    reported as the entry point's failure value.
 */
#ifndef TARGETON_PLUGIN_H
#define TARGETON_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* windows.h first: it defines the types that mmsystem.h uses. */
/* clang-format off */
#include <windows.h>
#include <mmsystem.h>
/* clang-format on */
#define TARGETON_CALL __cdecl
#else
#define TARGETON_CALL
#endif

#if defined(TARGETON_BUILDING_LIBRARY)
#if defined(_WIN32)
#define TARGETON_API /* exported through targeton.def */
#else
#define TARGETON_API __attribute__((visibility("default")))
#endif
#else
#define TARGETON_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* Stand-ins for the few Windows types of the interface, so that hosts on other
 * systems compile the same declarations. Handles are opaque pointers. */
typedef struct HWND__* HWND;
typedef struct HKEY__* HKEY;

/* Predefined registry roots, with the values Windows gives them, so that a host
 * can name a root of the library's own registry. */
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)(int32_t)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)(int32_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)(int32_t)0x80000002)
#define HKEY_USERS ((HKEY)(uintptr_t)(int32_t)0x80000003)

/* The Windows wave-format header, same packed 18-byte layout. Only nChannels
 * (offset 2) is read by the library. */
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
#endif

/* Interface version reported by PlugInInfo. */
#define TARGETON_INTERFACE_VERSION 0x00020000u

/* Description of the plug-in, filled by PlugInInfo in memory the host owns.
 * 32-bit layout (24 bytes): Size 0, Reserved0 4, Name 8, Vendor 12, Version 16,
 * Reserved1 20. With wider pointers the same fields in the same order, naturally
 * aligned; Size is then sizeof(PlugInInfoRecord). */
typedef struct PlugInInfoRecord {
    uint32_t Size;      /* set by the host to sizeof(PlugInInfoRecord) */
    uint32_t Reserved0; /* set to 0 by PlugInInfo */
    const char* Name;   /* "Targeton"; constant data, valid while the library is loaded */
    const char* Vendor; /* "Brenmoor Ltd"; same lifetime */
    uint32_t Version;   /* TARGETON_INTERFACE_VERSION */
    uint32_t Reserved1; /* never written by PlugInInfo */
} PlugInInfoRecord;

/* One request of samples for one or two channels. The buffers belong to whoever
 * made the block. Right is null for a one-channel block.
 * 32-bit layout (12 bytes): Count 0, Left 4, Right 8. */
typedef struct SampleBlock {
    uint32_t Count; /* samples wanted per channel */
    double* Left;   /* Count samples of the left (or only) channel */
    double* Right;  /* Count samples of the right channel, or null */
} SampleBlock;

/* The host's pull function. Called synchronously inside ProcessStream, on the
 * caller's thread, with the context the host registered and a block of at most
 * 4096 samples that is valid only until the call returns. It writes samples from
 * the start of Left (and Right when not null) and returns how many it wrote per
 * channel: at most block->Count, 0 at the end of the source. A larger result
 * counts as block->Count. */
typedef uint32_t(TARGETON_CALL* StreamCallback)(uintptr_t context, SampleBlock* block);

/* An effect instance. Opaque: created by Initialize, InitializeXml or
 * CopySettings, owned by the host through this pointer, released by Free. */
typedef struct EffectInstance EffectInstance;

/* The preset tree element of <targeton/preset_tree.h> (C++ only). */
struct PresetElement;

/* Fills *info. Returns 1, or 0 when info->Size is not sizeof(PlugInInfoRecord),
 * in which case no byte of the record is written. Size and Reserved1 are never
 * written. Any thread, any time after the library is loaded. */
TARGETON_API uint32_t TARGETON_CALL PlugInInfo(PlugInInfoRecord* info);

/* Creates a copy of source: its targets, lock flag, gains and peaks, but no pull
 * function and no open stream. Stores the new instance in *copy and returns 1; on
 * allocation failure stores null and returns 0. source is not changed. */
TARGETON_API uint32_t TARGETON_CALL CopySettings(EffectInstance** copy, const EffectInstance* source);

/* Releases an instance, and the buffers of its stream if one is still open.
 * A null instance is accepted. Destroy any settings panel on it first. */
TARGETON_API void TARGETON_CALL Free(EffectInstance* instance);

/* Creates an instance with the defaults (TargL 80, TargR 80, LochCh 0), loaded
 * over from the registry key `section` below rootKey when rootKey is not null,
 * else from the section `section` of the INI file profilePath when that is not
 * null. Values the storage lacks keep their defaults. Stores the instance in
 * *created and returns 1; on allocation failure stores null and returns 0. */
TARGETON_API uint32_t TARGETON_CALL Initialize(const char* profilePath, const char* section, HKEY rootKey,
                                               EffectInstance** created);

/* Like Initialize, from the children of a preset tree element the host owns. */
TARGETON_API uint32_t TARGETON_CALL InitializeXml(struct PresetElement* element, EffectInstance** created);

/* Loads a preset into a live instance over the defaults (not over its current
 * values) and restarts its peaks and gains at 0; the pull function and an open
 * stream stay. Not while ProcessStream runs on the instance. Returns 1. */
TARGETON_API uint32_t TARGETON_CALL LoadPreset(const char* profilePath, const char* section, HKEY rootKey,
                                               EffectInstance* instance);

/* Stores the instance's TargL, TargR and LochCh. Returns 0 when rootKey is given
 * and the key below it cannot be opened or created for writing; 1 otherwise. */
TARGETON_API uint32_t TARGETON_CALL SavePreset(const char* profilePath, const char* section, HKEY rootKey,
                                               EffectInstance* instance);

/* Stores the instance's parameters as children of element; children the library
 * creates belong to the host's tree. Returns 1. */
TARGETON_API uint32_t TARGETON_CALL SavePresetXml(struct PresetElement* element, EffectInstance* instance);

/* Registers the pull function and its context; the new function serves the next
 * pull, also while a stream is open. Returns 1. */
TARGETON_API uint32_t TARGETON_CALL SetStreamCallBack(StreamCallback callback, uintptr_t context,
                                                      EffectInstance* instance);

/* Opens a stream (closing one that is open). Reads only format->nChannels.
 * Peaks, gains and parameters stay. Returns 1; on allocation failure leaves the
 * instance without a stream and returns 0. */
TARGETON_API uint32_t TARGETON_CALL OpenStream(EffectInstance* instance, const WAVEFORMATEX* format);

/* Closes the open stream, if any, and releases its buffers. Returns 1. */
TARGETON_API uint32_t TARGETON_CALL CloseStream(EffectInstance* instance);

/* Fills the caller's block with processed samples: pulls them through the pull
 * function into block->Left / block->Right in pieces of at most 4096 samples and
 * scales each piece in place against the running peaks. A short pull ends the
 * request. Returns the number of samples per channel processed, counted from the
 * start of the buffers; samples beyond it are not touched by the scaler. Returns
 * 0 and pulls nothing when no pull function is registered or no stream is open.
 * Allocates nothing and takes no lock. */
TARGETON_API uint32_t TARGETON_CALL ProcessStream(SampleBlock* block, EffectInstance* instance);

/* Creates the settings panel as a child of parent, editing instance in place;
 * the instance must outlive the panel's window. Returns the panel's window, or
 * 0 when it cannot be created (always 0 where there is no window system). */
TARGETON_API HWND TARGETON_CALL CreateSettingsWindow(HWND parent, EffectInstance* instance);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARGETON_PLUGIN_H */
