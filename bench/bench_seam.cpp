// The plug-ins' run() side by side with the plainest gain plug-ins that hosts
// have beside them, each loaded as its hosts load it: LV2 through lilv, LADSPA
// through dlopen and the descriptor function. Per stereo frame, for host calls
// of 64, 512 and 4096 frames, in cache (the same block again and again) and
// out of cache (60 s of stereo noise walked through, input and output), with
// a float memcpy of the same buffers as the floor. Peers that are not
// installed are left out with a message (bench/seam.sh installs them).
//   [TARGETON_SEAM_BASELINE=OTHER_BUILD_DIR] targeton_bench_seam
//       [--benchmark_repetitions=N --benchmark_enable_random_interleaving=true]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"

namespace {

constexpr size_t kRate = 48000;
constexpr size_t kLongFrames = 60 * kRate;

// Stereo noise in [-1, 1] with an exact 1.0 at the start: the peak, and so
// every gain, stays the same throughout. The four buffers start at different
// offsets within a page (large ones would otherwise all start alike, and
// loads from one would be taken for stores to another: 4 KiB aliasing, which
// says more about the harness than about a plug-in).
struct StereoBuffers {
    std::vector<float> storage[4];
    float* in[2];
    float* out[2];
    explicit StereoBuffers(size_t frames) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int b = 0; b < 4; ++b) storage[b].assign(frames + 256, 0.0f);
        for (int c = 0; c < 2; ++c) {
            in[c] = storage[c].data() + 16 + 64 * c;       // 64 and 320 bytes in
            out[c] = storage[2 + c].data() + 32 + 64 * c;  // 128 and 384
            for (size_t i = 0; i < frames; ++i) in[c][i] = u(rng);
            in[c][0] = 1.0f;
        }
    }
};

StereoBuffers& LongBuffers() {
    static StereoBuffers buffers(kLongFrames);
    return buffers;
}

// One stereo processor: a run() of `frames` frames from two inputs into two
// outputs, connecting the audio ports on every call as hosts do.
using StereoRun = std::function<void(const float* const* in, float* const* out, uint32_t frames)>;

struct Processor {
    std::string name;
    std::shared_ptr<void> owner;  // what keeps the plug-in alive
    StereoRun run;
};

// ---- LADSPA, through dlopen ------------------------------------------------

struct LadspaModule {
    void* handle = nullptr;
    const LADSPA_Descriptor* descriptor = nullptr;
    std::vector<LADSPA_Handle> instances;
    std::vector<std::vector<LADSPA_Data>> controls;
    ~LadspaModule() {
        for (LADSPA_Handle h : instances) descriptor->cleanup(h);
        if (handle) dlclose(handle);
    }
};

// `instances` instances of plug-in `label` of `path`, the control ports set
// to `controls` in port order (0 beyond them); each instance takes the next
// channels of the stereo pair for its audio ports, in port order.
std::shared_ptr<LadspaModule> OpenLadspa(const std::string& path, const char* label, int instances,
                                         const std::vector<float>& controls) {
    auto module = std::make_shared<LadspaModule>();
    module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) return nullptr;
    auto descriptorAt = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(module->handle, "ladspa_descriptor"));
    if (!descriptorAt) return nullptr;
    for (unsigned long i = 0; const LADSPA_Descriptor* d = descriptorAt(i); ++i)
        if (std::strcmp(d->Label, label) == 0) module->descriptor = d;
    if (!module->descriptor) return nullptr;
    const LADSPA_Descriptor& d = *module->descriptor;
    for (int k = 0; k < instances; ++k) {
        LADSPA_Handle h = d.instantiate(&d, kRate);
        if (!h) return nullptr;
        module->instances.push_back(h);
        module->controls.emplace_back(d.PortCount, 0.0f);
        size_t control = 0;
        for (unsigned long p = 0; p < d.PortCount; ++p) {
            if (!LADSPA_IS_PORT_CONTROL(d.PortDescriptors[p])) continue;
            module->controls[k][p] = control < controls.size() ? controls[control] : 0.0f;
            ++control;
            d.connect_port(h, p, &module->controls[k][p]);
        }
        if (d.activate) d.activate(h);
    }
    return module;
}

Processor LadspaProcessor(const std::string& name, std::shared_ptr<LadspaModule> module) {
    LadspaModule* m = module.get();
    return {name, module, [m](const float* const* in, float* const* out, uint32_t frames) {
                const LADSPA_Descriptor& d = *m->descriptor;
                int input = 0, output = 0;
                for (LADSPA_Handle h : m->instances) {
                    for (unsigned long p = 0; p < d.PortCount; ++p) {
                        const LADSPA_PortDescriptor pd = d.PortDescriptors[p];
                        if (!LADSPA_IS_PORT_AUDIO(pd)) continue;
                        if (LADSPA_IS_PORT_INPUT(pd))
                            d.connect_port(h, p, const_cast<float*>(in[input++]));
                        else
                            d.connect_port(h, p, out[output++]);
                    }
                    d.run(h, frames);
                }
            }};
}

// ---- LV2, through lilv -----------------------------------------------------

// The installed plug-ins (LV2_PATH, else the system's folders), or one bundle
// alone: a world of its own, so that two builds of one URI can be compared.
LilvWorld* World(const std::string& bundlePath = "") {
    LilvWorld* w = lilv_world_new();
    if (bundlePath.empty()) {
        lilv_world_load_all(w);
    } else {
        LilvNode* bundle = lilv_new_file_uri(w, nullptr, (bundlePath + "/").c_str());
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
    }
    return w;
}

struct Lv2Plugin {
    std::vector<LilvInstance*> instances;
    std::vector<std::vector<float>> controls;
    std::vector<uint32_t> audioIn, audioOut;  // port indices, in port order
    ~Lv2Plugin() {
        for (LilvInstance* i : instances) {
            lilv_instance_deactivate(i);
            lilv_instance_free(i);
        }
    }
};

// As OpenLadspa, by URI: controls in port order, the plug-in's defaults
// beyond them.
std::shared_ptr<Lv2Plugin> OpenLv2(LilvWorld* world, const char* uri, int instances,
                                   const std::vector<float>& controls) {
    LilvNode* uriNode = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    if (!plugin) return nullptr;
    LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    auto made = std::make_shared<Lv2Plugin>();
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (int k = 0; k < instances && made; ++k) {
        LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, nullptr);
        if (!instance) {
            made = nullptr;
            break;
        }
        made->instances.push_back(instance);
        made->controls.emplace_back(ports, 0.0f);
        size_t controlIndex = 0;
        for (uint32_t p = 0; p < ports; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            if (lilv_port_is_a(plugin, port, control)) {
                const float fallback = std::isnan(defaults[p]) ? 0.0f : defaults[p];
                made->controls[k][p] = controlIndex < controls.size() ? controls[controlIndex] : fallback;
                ++controlIndex;
                lilv_instance_connect_port(instance, p, &made->controls[k][p]);
            } else if (lilv_port_is_a(plugin, port, audio) && k == 0) {
                (lilv_port_is_a(plugin, port, input) ? made->audioIn : made->audioOut).push_back(p);
            }
        }
        lilv_instance_activate(instance);
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
    return made;
}

Processor Lv2Processor(const std::string& name, std::shared_ptr<Lv2Plugin> plugin) {
    Lv2Plugin* p = plugin.get();
    return {name, plugin, [p](const float* const* in, float* const* out, uint32_t frames) {
                int channel = 0;
                for (LilvInstance* instance : p->instances) {
                    int outChannel = channel;
                    for (uint32_t port : p->audioIn)
                        lilv_instance_connect_port(instance, port, const_cast<float*>(in[channel++]));
                    for (uint32_t port : p->audioOut) lilv_instance_connect_port(instance, port, out[outChannel++]);
                    lilv_instance_run(instance, frames);
                }
            }};
}

// ---- the contestants ---------------------------------------------------------

std::vector<Processor> Processors() {
    std::vector<Processor> all;
    all.push_back({"copy", nullptr, [](const float* const* in, float* const* out, uint32_t frames) {
                       std::memcpy(out[0], in[0], frames * sizeof(float));
                       std::memcpy(out[1], in[1], frames * sizeof(float));
                   }});
    // Gains other than 1 everywhere, so that every plug-in multiplies: 80 %
    // of the noise's peak of 1.0, -2 dB, 0.8.
    const std::vector<float> targets = {80.0f, 80.0f, 0.0f};  // left, right, lock
    if (auto p = OpenLv2(World(TARGETON_LV2_BUNDLE), "urn:targeton:stereo", 1, targets))
        all.push_back(Lv2Processor("targeton_lv2", p));
    else
        std::fprintf(stderr, "targeton's LV2 bundle did not load from %s\n", TARGETON_LV2_BUNDLE);
    // Another build of targeton beside this one (its build folder), for
    // before-and-after figures in one run.
    if (const char* other = std::getenv("TARGETON_SEAM_BASELINE")) {
        const std::string build = other;
        if (auto p = OpenLv2(World(build + "/targeton.lv2"), "urn:targeton:stereo", 1, targets))
            all.push_back(Lv2Processor("baseline_lv2", p));
        else
            std::fprintf(stderr, "no LV2 bundle in %s/targeton.lv2\n", other);
        if (auto m = OpenLadspa(build + "/ladspa/targeton.so", "targeton_stereo", 1, targets))
            all.push_back(LadspaProcessor("baseline_ladspa", m));
        else
            std::fprintf(stderr, "no LADSPA module in %s/ladspa\n", other);
    }
    if (auto p = OpenLv2(World(), "http://plugin.org.uk/swh-plugins/amp", 2, {-2.0f}))
        all.push_back(Lv2Processor("swh_amp_lv2", p));
    else
        std::fprintf(stderr, "swh amp (LV2) is not installed: left out\n");

    if (auto m = OpenLadspa(TARGETON_LADSPA_MODULE, "targeton_stereo", 1, targets))
        all.push_back(LadspaProcessor("targeton_ladspa", m));
    else
        std::fprintf(stderr, "targeton's LADSPA module did not load: %s\n", TARGETON_LADSPA_MODULE);
    const std::string ladspaDir = "/usr/lib/ladspa/";
    if (auto m = OpenLadspa(ladspaDir + "amp_1181.so", "amp", 2, {-2.0f}))
        all.push_back(LadspaProcessor("swh_amp_ladspa", m));
    else
        std::fprintf(stderr, "swh amp (LADSPA) is not installed: left out\n");
    if (auto m = OpenLadspa(ladspaDir + "cmt.so", "amp_stereo", 1, {0.8f}))
        all.push_back(LadspaProcessor("cmt_amp_stereo_ladspa", m));
    else
        std::fprintf(stderr, "cmt amp_stereo (LADSPA) is not installed: left out\n");
    return all;
}

void SetFrameCounter(benchmark::State& state, uint64_t frames) {
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}

void InCache(benchmark::State& state, const Processor& p) {
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    StereoBuffers b(frames);
    const float* in[2] = {b.in[0], b.in[1]};
    for (auto _ : state) {
        p.run(in, b.out, frames);
        benchmark::ClobberMemory();
    }
    SetFrameCounter(state, frames);
}

void OutOfCache(benchmark::State& state, const Processor& p) {
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    StereoBuffers& b = LongBuffers();
    size_t position = 0;
    for (auto _ : state) {
        const float* in[2] = {b.in[0] + position, b.in[1] + position};
        float* out[2] = {b.out[0] + position, b.out[1] + position};
        p.run(in, out, frames);
        benchmark::ClobberMemory();
        position += frames;
        if (position + frames > kLongFrames) position = 0;
    }
    SetFrameCounter(state, frames);
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Processor> processors = Processors();
    std::vector<BenchmarkRatio> ratios;
    const auto has = [](const char* name) {
        for (const Processor& p : processors)
            if (p.name == name) return true;
        return false;
    };
    for (const Processor& p : processors) {
        benchmark::RegisterBenchmark(("cache/" + p.name).c_str(), InCache, p)->Arg(64)->Arg(512)->Arg(4096);
        benchmark::RegisterBenchmark(("stream/" + p.name).c_str(), OutOfCache, p)->Arg(64)->Arg(512)->Arg(4096);
    }
    const std::pair<const char*, const char*> pairs[] = {{"targeton_lv2", "copy"},
                                                         {"targeton_lv2", "swh_amp_lv2"},
                                                         {"targeton_ladspa", "copy"},
                                                         {"targeton_ladspa", "swh_amp_ladspa"},
                                                         {"targeton_ladspa", "cmt_amp_stereo_ladspa"},
                                                         {"swh_amp_lv2", "copy"},
                                                         {"swh_amp_ladspa", "copy"},
                                                         {"cmt_amp_stereo_ladspa", "copy"},
                                                         {"baseline_lv2", "copy"},
                                                         {"baseline_ladspa", "copy"},
                                                         {"targeton_lv2", "baseline_lv2"},
                                                         {"targeton_ladspa", "baseline_ladspa"}};
    for (const char* where : {"cache", "stream"})
        for (const char* frames : {"64", "512", "4096"})
            for (const auto& [a, b] : pairs)
                if (has(a) && has(b))
                    ratios.push_back({std::string(where) + " " + frames + ": " + a + " / " + b,
                                      std::string(where) + "/" + a + "/" + frames,
                                      std::string(where) + "/" + b + "/" + frames});
    return RunWithRatios(argc, argv, "ns per stereo frame (median):", ratios);
}
