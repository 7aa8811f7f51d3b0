// A plug-in that needs a library of its own (probe_dependency.dll), for the
// tests of where the host lets a plug-in's libraries come from. It answers
// PlugInInfo; the other entry points are there to be found, not called.
#include "targeton/plugin.h"

extern "C" __declspec(dllimport) int ProbeDependency();

extern "C" {

uint32_t TARGETON_CALL PlugInInfo(PlugInInfoRecord* info) {
    if (info->Size != sizeof *info || ProbeDependency() != 42) return 0;
    info->Reserved0 = 0;
    info->Name = "Probe";
    info->Vendor = "Targeton tests";
    info->Version = TARGETON_INTERFACE_VERSION;
    return 1;
}
uint32_t TARGETON_CALL CopySettings(EffectInstance**, const EffectInstance*) { return 0; }
void TARGETON_CALL Free(EffectInstance*) {}
uint32_t TARGETON_CALL Initialize(const char*, const char*, HKEY, EffectInstance**) { return 0; }
uint32_t TARGETON_CALL InitializeXml(struct PresetElement*, EffectInstance**) { return 0; }
uint32_t TARGETON_CALL LoadPreset(const char*, const char*, HKEY, EffectInstance*) { return 0; }
uint32_t TARGETON_CALL SavePreset(const char*, const char*, HKEY, EffectInstance*) { return 0; }
uint32_t TARGETON_CALL SavePresetXml(struct PresetElement*, EffectInstance*) { return 0; }
uint32_t TARGETON_CALL SetStreamCallBack(StreamCallback, uintptr_t, EffectInstance*) { return 0; }
uint32_t TARGETON_CALL OpenStream(EffectInstance*, const WAVEFORMATEX*) { return 0; }
uint32_t TARGETON_CALL CloseStream(EffectInstance*) { return 0; }
uint32_t TARGETON_CALL ProcessStream(SampleBlock*, EffectInstance*) { return 0; }
HWND TARGETON_CALL CreateSettingsWindow(HWND, EffectInstance*) { return nullptr; }
}
