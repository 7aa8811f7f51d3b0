/*
 * Targeton: the plug-in interface a host compiles against.
 *
 * A host loads the Targeton library at run time (LoadLibraryA / dlopen), looks
 * the entry points below up by their plain names (the TARGETON_*_FN typedefs
 * give their types), and drives one or more effect instances through them.
 * This header is plain C (C99) and C++.
 *
 * Conventions shared by every entry point:
 *  - Calling convention: the C default (cdecl), exported undecorated.
 *  - Result: 1 for success, 0 for failure, unless stated otherwise.
 *  - Pointers are not checked: pass only instances this library created and has
 *    not freed, and records of the sizes declared here.
 *  - No C++ exception ever leaves an entry point; running out of memory is
 *    reported as the entry point's failure value (0, or a null instance).
 *  - The library stays loaded while anything it made is alive: instances, open
 *    settings panels, and preset-tree nodes that SavePresetXml created (their
 *    destructors are the library's code; a host that unloads the library first
 *    crashes when it destroys them).
 *
 * Threads, in the tags on each declaration:
 *  [any thread]                     any thread, any time after loading.
 *  [one call at a time per instance] calls on one instance are made one after
 *                                   the other (from any thread); calls on
 *                                   different instances may run at once. The
 *                                   library starts no threads and takes no locks.
 *  [while a stream is open]         between OpenStream and CloseStream.
 *  [the panel's thread]             the thread that created the panel and runs
 *                                   its parent's message loop.
 * The one exception to one-call-at-a-time: a settings panel stores an
 * instance's targets (whole 32-bit values) while another thread processes it;
 * the new targets apply from the next block of TARGETON_BLOCK_SAMPLES at most.
 *
 * A stream's life:
 *  1. Initialize / InitializeXml (or CopySettings) creates an instance.
 *  2. SetStreamCallBack registers the pull function and its context.
 *  3. OpenStream opens a stream for one or two channels.
 *  4. ProcessStream, any number of times: each call pulls the samples through
 *     the pull function in blocks of at most TARGETON_BLOCK_SAMPLES and scales
 *     them in place; a short pull ends the call.
 *  5. CloseStream releases the stream's buffers (a new OpenStream may follow).
 *  6. SavePreset / SavePresetXml store the parameters if wanted; Free releases
 *     the instance.
 *
 * The settings panel (Windows):
 *  1. CreateSettingsWindow(parent, instance) creates the panel hidden, as a
 *     child of the host's window.
 *  2. The host sizes, places and shows it (SetWindowPos, ShowWindow).
 *  3. The parent's thread runs the message loop and passes messages through
 *     IsDialogMessage(panel, &msg), so that keyboard navigation works.
 *  4. On every stored change the panel posts WM_COMMAND to its parent with
 *     wParam TARGETON_PANEL_CHANGED and lParam the panel's window.
 *  5. The host destroys the panel (DestroyWindow, or by destroying the parent)
 *     before it frees the instance the panel edits.
 *
 * Profile paths should be absolute: on Windows a bare name such as "x.ini"
 * means the Windows directory. On Windows the profile functions rewrite an INI
 * file in place, so a process killed in the middle of a save can leave it
 * truncated; elsewhere the library's own profile layer replaces files whole.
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
#define TARGETON_API /* exported by the module definition the build makes from TARGETON_ENTRY_POINTS */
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

/* Interface version reported by PlugInInfo: major in the high 16 bits, minor in
 * the low 16. A host accepts a library of its own major version and at least
 * the minor version it was built for; a major change breaks the interface. */
#define TARGETON_INTERFACE_VERSION 0x00020000u
#define TARGETON_INTERFACE_MAJOR(version) ((uint32_t)(version) >> 16)
#define TARGETON_INTERFACE_MINOR(version) ((uint32_t)(version)&0xFFFFu)

/* The most samples per channel one pull is asked for; ProcessStream cuts
 * larger requests into blocks of this size and a remainder. */
#define TARGETON_BLOCK_SAMPLES 4096u

/* The targets TargL and TargR, in percent of full scale: the range the
 * settings panel's sliders cover (bottom 0, top 200) and the value an
 * instance starts with where no storage gives one. A stored value outside the
 * range is kept as stored; hosts that check presets refuse it. */
#define TARGETON_TARGET_MIN 0u
#define TARGETON_TARGET_MAX 200u
#define TARGETON_TARGET_DEFAULT 80u

/* wParam of the WM_COMMAND the settings panel posts to its parent after each
 * stored change (control id 0, notification code 0x0400). */
#define TARGETON_PANEL_CHANGED 0x04000000u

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

/* [any thread] Fills *info. Returns 1, or 0 when info->Size is not
 * sizeof(PlugInInfoRecord), in which case no byte of the record is written.
 * Size and Reserved1 are never written. */
TARGETON_API uint32_t TARGETON_CALL PlugInInfo(PlugInInfoRecord* info);

/* [one call at a time per instance (source)] Creates a copy of source: its
 * targets, lock flag, gains and peaks, but no pull function and no open stream.
 * Stores the new instance in *copy and returns 1; on allocation failure stores
 * null and returns 0. source is not changed. The copy belongs to the host. */
TARGETON_API uint32_t TARGETON_CALL CopySettings(EffectInstance** copy, const EffectInstance* source);

/* [one call at a time per instance] Releases an instance, and the buffers of its
 * stream if one is still open. A null instance is accepted. Destroy any
 * settings panel on it first; the instance pointer is invalid afterwards. */
TARGETON_API void TARGETON_CALL Free(EffectInstance* instance);

/* [any thread] Creates an instance with the defaults (TargL 80, TargR 80,
 * LochCh 0), loaded over from the registry key `section` below rootKey when
 * rootKey is not null, else from the section `section` of the INI file
 * profilePath (absolute) when that is not null. Values the storage lacks keep
 * their defaults. Stores the instance in *created and returns 1; on allocation
 * failure stores null and returns 0. The instance belongs to the host until
 * Free. The strings are read during the call only. */
TARGETON_API uint32_t TARGETON_CALL Initialize(const char* profilePath, const char* section, HKEY rootKey,
                                               EffectInstance** created);

/* [any thread] Like Initialize, from the children of a preset tree element the
 * host owns (read during the call only). */
TARGETON_API uint32_t TARGETON_CALL InitializeXml(struct PresetElement* element, EffectInstance** created);

/* [one call at a time per instance] Loads a preset into a live instance over the
 * defaults (not over its current values) and restarts its peaks and gains at 0;
 * the pull function and an open stream stay. Returns 1. */
TARGETON_API uint32_t TARGETON_CALL LoadPreset(const char* profilePath, const char* section, HKEY rootKey,
                                               EffectInstance* instance);

/* [one call at a time per instance] Stores the instance's TargL, TargR and
 * LochCh. Returns 0 when rootKey is given and the key below it cannot be opened
 * or created for writing; 1 otherwise (a profile write reports no failure:
 * read the entries back to be sure). */
TARGETON_API uint32_t TARGETON_CALL SavePreset(const char* profilePath, const char* section, HKEY rootKey,
                                               EffectInstance* instance);

/* [one call at a time per instance] Stores the instance's parameters as children
 * of element; children the library creates belong to the host's tree (and
 * need the library loaded until they are destroyed). Returns 1. */
TARGETON_API uint32_t TARGETON_CALL SavePresetXml(struct PresetElement* element, EffectInstance* instance);

/* [one call at a time per instance] Registers the pull function and its
 * context; the new function serves the next pull, also while a stream is open.
 * Returns 1. */
TARGETON_API uint32_t TARGETON_CALL SetStreamCallBack(StreamCallback callback, uintptr_t context,
                                                      EffectInstance* instance);

/* [one call at a time per instance] Opens a stream (closing one that is open)
 * for format->nChannels channels (1 or 2; the only field read, during the call).
 * Peaks, gains and parameters stay. Returns 1; on allocation failure leaves the
 * instance without a stream and returns 0. */
TARGETON_API uint32_t TARGETON_CALL OpenStream(EffectInstance* instance, const WAVEFORMATEX* format);

/* [one call at a time per instance] Closes the open stream, if any, and
 * releases its buffers. Returns 1. */
TARGETON_API uint32_t TARGETON_CALL CloseStream(EffectInstance* instance);

/* [one call at a time per instance] [while a stream is open]
 * Fills the caller's block with processed samples: pulls them through the pull
 * function into block->Left / block->Right in pieces of at most
 * TARGETON_BLOCK_SAMPLES samples and
 * scales each piece in place against the running peaks. A short pull ends the
 * request. Returns the number of samples per channel processed, counted from the
 * start of the buffers; samples beyond it are not touched by the scaler. Returns
 * 0 and pulls nothing when no pull function is registered or no stream is open.
 * Allocates nothing and takes no lock. */
TARGETON_API uint32_t TARGETON_CALL ProcessStream(SampleBlock* block, EffectInstance* instance);

/* [the panel's thread] Creates the settings panel, hidden, as a child of
 * parent, editing instance in place (see "The settings panel" above); the
 * instance must outlive the panel's window. Returns the panel's window, or 0
 * when it cannot be created (always 0 where there is no window system). */
TARGETON_API HWND TARGETON_CALL CreateSettingsWindow(HWND parent, EffectInstance* instance);

/* Every entry point's name, in order, for hosts that bind them by name: expands
 * X(PlugInInfo) X(CopySettings) ... with the caller's X. */
#define TARGETON_ENTRY_POINTS(X)                                                                              \
    X(PlugInInfo) X(CopySettings) X(Free) X(Initialize) X(InitializeXml) X(LoadPreset) X(SavePreset)          \
        X(SavePresetXml) X(SetStreamCallBack) X(OpenStream) X(CloseStream) X(ProcessStream)                   \
            X(CreateSettingsWindow)

/* The entry points' types, for hosts that look them up by name. */
typedef uint32_t(TARGETON_CALL* TARGETON_PlugInInfo_FN)(PlugInInfoRecord*);
typedef uint32_t(TARGETON_CALL* TARGETON_CopySettings_FN)(EffectInstance**, const EffectInstance*);
typedef void(TARGETON_CALL* TARGETON_Free_FN)(EffectInstance*);
typedef uint32_t(TARGETON_CALL* TARGETON_Initialize_FN)(const char*, const char*, HKEY, EffectInstance**);
typedef uint32_t(TARGETON_CALL* TARGETON_InitializeXml_FN)(struct PresetElement*, EffectInstance**);
typedef uint32_t(TARGETON_CALL* TARGETON_LoadPreset_FN)(const char*, const char*, HKEY, EffectInstance*);
typedef uint32_t(TARGETON_CALL* TARGETON_SavePreset_FN)(const char*, const char*, HKEY, EffectInstance*);
typedef uint32_t(TARGETON_CALL* TARGETON_SavePresetXml_FN)(struct PresetElement*, EffectInstance*);
typedef uint32_t(TARGETON_CALL* TARGETON_SetStreamCallBack_FN)(StreamCallback, uintptr_t, EffectInstance*);
typedef uint32_t(TARGETON_CALL* TARGETON_OpenStream_FN)(EffectInstance*, const WAVEFORMATEX*);
typedef uint32_t(TARGETON_CALL* TARGETON_CloseStream_FN)(EffectInstance*);
typedef uint32_t(TARGETON_CALL* TARGETON_ProcessStream_FN)(SampleBlock*, EffectInstance*);
typedef HWND(TARGETON_CALL* TARGETON_CreateSettingsWindow_FN)(HWND, EffectInstance*);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARGETON_PLUGIN_H */
