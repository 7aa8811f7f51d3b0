// Running out of memory: every allocation of each entry point is made to fail
// in turn. The entry point returns its failure value (0, or a null instance),
// and nothing it allocated before the failure stays allocated.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "allocation_counter.h"
#include "targeton/plugin.h"
#include "targeton/preset_tree.h"
#include "temp_dir.h"

namespace {

struct Outcome {
    bool succeeded;
    std::function<void()> cleanUp;  // releases what a success made
};

// Fails the first, second, ... allocation of `call` until it succeeds.
void WalkFailures(const char* name, const std::function<Outcome()>& call) {
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 1000) << name << " never succeeds";
        const long liveBefore = LiveAllocations();
        FailAllocationAfter(n);
        Outcome outcome = call();
        FailAllocationAfter(-1);
        if (outcome.succeeded) {
            if (outcome.cleanUp) outcome.cleanUp();
            EXPECT_EQ(LiveAllocations(), liveBefore) << name << ": a success releases all it made";
            EXPECT_GT(n, 0) << name << " allocates nothing";
            return;
        }
        EXPECT_EQ(LiveAllocations(), liveBefore) << name << ": allocation " << n << " failed and memory stayed";
    }
}

TEST(AllocationFailures, EveryEntryPointReportsAndLeaksNothing) {
    TempDir dir;
    const std::string ini = dir.File("p.ini");
    WriteBytes(ini, "[Preset]\r\nTargL=50\r\nTargR=60\r\nLochCh=1\r\n");

    WalkFailures("Initialize", [&] {
        EffectInstance* created = reinterpret_cast<EffectInstance*>(1);
        const uint32_t rc = Initialize(ini.c_str(), "Preset", nullptr, &created);
        EXPECT_EQ(rc == 1, created != nullptr) << "a null instance exactly when it fails";
        return Outcome{rc == 1, [=] { Free(created); }};
    });

    PresetElement element;
    element.SetChildValueUInt("TargL", 70);
    WalkFailures("InitializeXml", [&] {
        EffectInstance* created = reinterpret_cast<EffectInstance*>(1);
        const uint32_t rc = InitializeXml(&element, &created);
        EXPECT_EQ(rc == 1, created != nullptr);
        return Outcome{rc == 1, [=] { Free(created); }};
    });

    EffectInstance* instance = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1u);
    WalkFailures("CopySettings", [&] {
        EffectInstance* copy = reinterpret_cast<EffectInstance*>(1);
        const uint32_t rc = CopySettings(&copy, instance);
        EXPECT_EQ(rc == 1, copy != nullptr);
        return Outcome{rc == 1, [=] { Free(copy); }};
    });
    WalkFailures("OpenStream", [&] {
        WAVEFORMATEX format{};
        format.nChannels = 2;
        const uint32_t rc = OpenStream(instance, &format);
        return Outcome{rc == 1, [=] { CloseStream(instance); }};
    });
    WalkFailures("LoadPreset", [&] {
        return Outcome{LoadPreset(ini.c_str(), "Preset", nullptr, instance) == 1, nullptr};
    });
    // The children made before a failure belong to the host's tree, and go
    // with it.
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 1000);
        const long liveBefore = LiveAllocations();
        uint32_t rc;
        {
            PresetElement tree;
            FailAllocationAfter(n);
            rc = SavePresetXml(&tree, instance);
            FailAllocationAfter(-1);
            if (rc == 1) {
                uint32_t l = 0;
                EXPECT_TRUE(tree.GetChildValueUInt("TargL", &l) && l == 50u);
            }
        }
        EXPECT_EQ(LiveAllocations(), liveBefore) << "SavePresetXml, allocation " << n;
        if (rc == 1) break;
    }
    Free(instance);
}

}  // namespace
