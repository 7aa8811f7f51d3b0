// The plug-ins' run() is real-time safe: it allocates nothing (every global
// operator new of this program is counted) and makes no system call (a child
// process runs it under strict seccomp, which kills it at the first call other
// than read, write and exit).
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "adapter_modules.h"
#include "allocation_counter.h"

namespace {

constexpr uint32_t kMostFrames = 20000;

// Calls of many lengths, with the controls changing between them.
void RunManyShapes(AdapterInstance& plugin, int channels, std::vector<float>* buffers) {
    const float* inputs[2] = {buffers[0].data(), buffers[1].data()};
    float* outputs[2] = {buffers[2].data(), channels == 2 ? buffers[3].data() : nullptr};
    int round = 0;
    for (uint32_t frames : {1u, 64u, 512u, 4095u, 4096u, 4097u, 8192u, kMostFrames}) {
        for (int repeat = 0; repeat < 20; ++repeat, ++round) {
            plugin.SetControl(0, static_cast<float>(round % 201));
            if (channels == 2) {
                plugin.SetControl(1, static_cast<float>((round * 7) % 201));
                plugin.SetControl(2, static_cast<float>(round % 3 == 0));
            }
            if (repeat == 10) plugin.Run(inputs, outputs, 0);
            plugin.Run(inputs, outputs, frames);
        }
    }
}

std::vector<float> Noise() {
    std::vector<float> noise(kMostFrames);
    uint32_t state = 3;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
    }
    return noise;
}

class RealTime : public testing::TestWithParam<PluginFormat> {};

TEST_P(RealTime, RunAllocatesNothing) {
    for (int channels : {1, 2}) {
        auto plugin = MakeAdapter(GetParam(), channels);
        ASSERT_NE(plugin, nullptr);
        std::vector<float> buffers[4] = {Noise(), Noise(), std::vector<float>(kMostFrames),
                                         std::vector<float>(kMostFrames)};
        const long before = AllocationCount();
        RunManyShapes(*plugin, channels, buffers);
        EXPECT_EQ(AllocationCount() - before, 0) << channels << " channels";
    }
}

TEST_P(RealTime, RunMakesNoSystemCall) {
#if defined(TARGETON_SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtimes make system calls of their own";
#else
    for (int channels : {1, 2}) {
        auto plugin = MakeAdapter(GetParam(), channels);
        ASSERT_NE(plugin, nullptr);
        std::vector<float> buffers[4] = {Noise(), Noise(), std::vector<float>(kMostFrames),
                                         std::vector<float>(kMostFrames)};
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 3);
            RunManyShapes(*plugin, channels, buffers);
            syscall(SYS_exit, 0);  // exit_group is not allowed in strict mode
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << channels << " channels: " << (WIFSIGNALED(status) ? "killed by a system call" : "exit status")
            << " (status " << status << ")";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, RealTime, testing::Values(PluginFormat::Lv2, PluginFormat::Ladspa),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

}  // namespace
