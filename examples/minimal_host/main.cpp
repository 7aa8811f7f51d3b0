// A minimal host: loads the plug-in, scales one second of a quiet tone and
// prints the output peak (0.8 with the default target of 80 %).
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "targeton/plugin.h"

namespace {

struct Tone {
    size_t position = 0;
    // The context is the Tone's address as an integer. The position lives there and not in the
    // call, so the sine goes on without a jump however the plug-in divides its requests.
    static uint32_t Pull(uintptr_t context, SampleBlock* block) {
        auto* tone = reinterpret_cast<Tone*>(context);
        for (uint32_t i = 0; i < block->Count; ++i, ++tone->position)
            block->Left[i] = 0.1 * std::sin(0.06 * static_cast<double>(tone->position));
        return block->Count;
    }
};

// F comes from decltype of the header's declaration, which gives the signature without making the
// program link against the function.
template <typename F>
F Entry(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

int main() {
    void* library = dlopen(TARGETON_LIBRARY, RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto initialize = Entry<decltype(&Initialize)>(library, "Initialize");
    auto setCallback = Entry<decltype(&SetStreamCallBack)>(library, "SetStreamCallBack");
    auto openStream = Entry<decltype(&OpenStream)>(library, "OpenStream");
    auto process = Entry<decltype(&ProcessStream)>(library, "ProcessStream");
    auto closeStream = Entry<decltype(&CloseStream)>(library, "CloseStream");
    auto release = Entry<decltype(&Free)>(library, "Free");

    EffectInstance* effect = nullptr;
    initialize(nullptr, nullptr, nullptr, &effect);
    Tone tone;
    WAVEFORMATEX format{};
    format.nChannels = 1;
    // The plug-in keeps only an integer for the tone, so the tone has to outlive every call of
    // Pull.
    setCallback(Tone::Pull, reinterpret_cast<uintptr_t>(&tone), effect);
    openStream(effect, &format);
    std::vector<double> samples(44100);
    // The right channel is null because the format has one channel; Pull likewise fills only Left.
    SampleBlock block{static_cast<uint32_t>(samples.size()), samples.data(), nullptr};
    const uint32_t done = process(&block, effect);
    double peak = 0;
    for (uint32_t i = 0; i < done; ++i) peak = std::fmax(peak, std::fabs(samples[i]));
    closeStream(effect);
    release(effect);
    std::printf("processed %u samples, output peak %.3f\n", done, peak);
    // The tone peaks at about 0.1, so reaching 0.8 takes a gain of about 8. A short count fails as
    // well.
    return done == samples.size() && std::fabs(peak - 0.8) < 1e-9 ? 0 : 1;
}
