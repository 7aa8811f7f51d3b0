// The plug-ins' run() is real-time safe, shown on the audio thread between
// activate() and deactivate(), in both formats, for calls of 1, 64 and 4096
// frames (and others) with the host changing a control before every call:
// - it allocates nothing: every global operator new of this program is
//   counted, and so are malloc, calloc, realloc, the aligned forms and free
//   (realtime_trap.h);
// - it takes no lock: pthread_mutex_lock and trylock are counted too;
// - it makes no system call: a child process runs it under strict seccomp,
//   which kills it at the first call other than read, write and exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "adapter_modules.h"
#include "allocation_counter.h"
#include "realtime_trap.h"

namespace {

constexpr uint32_t kMostFrames = 20000;

// The input and output buffers of one instance, as a host keeps them.
struct HostBuffers {
    explicit HostBuffers(int channels) : channels(channels) {
        for (auto& input : in) input = Noise();
        for (auto& output : out) output.assign(kMostFrames, 0.0f);
    }
    static std::vector<float> Noise() {
        std::vector<float> noise(kMostFrames);
        uint32_t state = 3;
        for (float& v : noise) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
        }
        return noise;
    }
    int channels;
    std::vector<float> in[2], out[2];
};

// Calls of many lengths (1, 64 and 4096 among them, and an empty one now and
// then), a control changed by the host before every call.
void RunManyShapes(AdapterInstance& plugin, HostBuffers& buffers) {
    const bool stereo = buffers.channels == 2;
    const float* inputs[2] = {buffers.in[0].data(), buffers.in[1].data()};
    float* outputs[2] = {buffers.out[0].data(), stereo ? buffers.out[1].data() : nullptr};
    int round = 0;
    for (uint32_t frames : {1u, 64u, 4096u, 512u, 4095u, 4097u, 8192u, kMostFrames}) {
        for (int repeat = 0; repeat < 20; ++repeat, ++round) {
            plugin.SetControl(0, static_cast<float>(round % 201));
            if (stereo) {
                plugin.SetControl(1, static_cast<float>((round * 7) % 201));
                plugin.SetControl(2, static_cast<float>(round % 3 == 0));
            }
            if (repeat == 10) plugin.Run(inputs, outputs, 0);
            plugin.Run(inputs, outputs, frames);
        }
    }
}

class RealTime : public testing::TestWithParam<PluginFormat> {};

TEST_P(RealTime, RunAllocatesNothing) {
    for (int channels : {1, 2}) {
        auto plugin = MakeAdapter(GetParam(), channels);
        ASSERT_NE(plugin, nullptr);
        HostBuffers buffers(channels);
        const long before = AllocationCount();
        RunManyShapes(*plugin, buffers);
        EXPECT_EQ(AllocationCount() - before, 0) << channels << " channels";
    }
}

// The trap counts what a module loaded at run time calls: the program's
// forwarders are the definitions that the modules' symbols resolve to.
TEST(RealTimeTrap, SeesTheCallsOfALoadedModule) {
    if (!RealTimeTrapAvailable()) GTEST_SKIP() << "the sanitizers' runtimes own the allocator";
    using Malloc = void* (*)(size_t);
    using Free = void (*)(void*);
    using Lock = int (*)(pthread_mutex_t*);
    const auto moduleMalloc = reinterpret_cast<Malloc>(dlsym(RTLD_DEFAULT, "malloc"));
    const auto moduleFree = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "free"));
    const auto moduleLock = reinterpret_cast<Lock>(dlsym(RTLD_DEFAULT, "pthread_mutex_lock"));
    ASSERT_TRUE(moduleMalloc && moduleFree && moduleLock);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    ArmRealTimeTrap();
    void* block = moduleMalloc(16);
    moduleFree(block);
    moduleLock(&mutex);
    pthread_mutex_unlock(&mutex);
    const RealTimeCalls calls = DisarmRealTimeTrap();
    EXPECT_EQ(calls.allocations, 1);
    EXPECT_EQ(calls.releases, 1);
    EXPECT_EQ(calls.locks, 1);
}

// On an audio thread of its own, as a host runs a plug-in: activate(), the
// trap armed, the calls, the trap disarmed, deactivate(); twice, so that a
// second activation is covered too.
TEST_P(RealTime, AudioThreadCallsNoAllocatorAndTakesNoLock) {
    if (!RealTimeTrapAvailable()) GTEST_SKIP() << "the sanitizers' runtimes own the allocator";
    for (int channels : {1, 2}) {
        auto plugin = MakeAdapter(GetParam(), channels);
        ASSERT_NE(plugin, nullptr);
        plugin->Deactivate();
        HostBuffers buffers(channels);
        RealTimeCalls calls[2];
        std::thread audio([&] {
            for (RealTimeCalls& session : calls) {
                plugin->Activate();
                ArmRealTimeTrap();
                RunManyShapes(*plugin, buffers);
                session = DisarmRealTimeTrap();
                plugin->Deactivate();
            }
        });
        audio.join();
        for (const RealTimeCalls& session : calls) {
            EXPECT_EQ(session.allocations, 0) << channels << " channels";
            EXPECT_EQ(session.releases, 0) << channels << " channels";
            EXPECT_EQ(session.locks, 0) << channels << " channels";
        }
    }
}

TEST_P(RealTime, RunMakesNoSystemCall) {
#if defined(TARGETON_SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtimes make system calls of their own";
#else
    for (int channels : {1, 2}) {
        auto plugin = MakeAdapter(GetParam(), channels);
        ASSERT_NE(plugin, nullptr);
        plugin->Deactivate();
        HostBuffers buffers(channels);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            plugin->Activate();
            if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 3);
            RunManyShapes(*plugin, buffers);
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
