// Two copies of the platform layer in one process, as in the reference host:
// this program links the layer and loads the library, which carries its own,
// each copy with its own cache. What one copy writes, the other reads, also
// when the new file has the old one's size and modification time and only
// its inode and change time tell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "loaded_plugin.h"
#include "platform/posix/profile.h"
#include "platform/posix/registry.h"
#include "temp_dir.h"

namespace {

// Both copies read the variable at every call, so both find the files here.
const TempDir& registryDir = []() -> const TempDir& {
    static TempDir dir;
    setenv("TARGETON_REGISTRY_DIR", dir.Path().c_str(), 1);
    return dir;
}();

constexpr uint32_t kNothing = 0xFFFFFFFF;

// TargL in one storage, as one copy of the layer writes and reads it.
struct Copy {
    const char* name;
    std::function<void(uint32_t)> write;
    std::function<uint32_t()> read;
};

struct Storage {
    const char* name;
    std::string file;
    std::vector<Copy> copies;  // the linked layer, then the loaded library
};

class LayerCopies : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Plugin().Loaded()) << Plugin().Missing();
        ASSERT_EQ(Plugin().Initialize(nullptr, nullptr, nullptr, &instance), 1u);
    }
    void TearDown() override {
        if (instance) Plugin().Free(instance);
        RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    }

    // The library's instance made to hold TargL = v, and what it holds: both
    // through an INI file of their own.
    void Hold(uint32_t v) {
        ASSERT_EQ(WritePrivateProfileStringA("Set", "TargL", std::to_string(v).c_str(), probe.c_str()), TRUE);
        ASSERT_EQ(Plugin().LoadPreset(probe.c_str(), "Set", nullptr, instance), 1u);
    }
    uint32_t Held() {
        EXPECT_EQ(Plugin().SavePreset(probe.c_str(), "Held", nullptr, instance), 1u);
        return GetPrivateProfileIntA("Held", "TargL", static_cast<INT>(kNothing), probe.c_str());
    }

    void LayerSetsValue(uint32_t v) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(k, "TargL", 0, REG_NONE, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    uint32_t LayerQueriesValue() {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return kNothing;
        uint32_t v = kNothing;
        DWORD size = 4;
        RegQueryValueExA(k, "TargL", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size);
        RegCloseKey(k);
        return v;
    }

    std::vector<Storage> Storages() {
        const char* section = key.c_str();
        Storage registry{
            "registry",
            targeton::posix::RegistryRootFile(HKEY_CURRENT_USER),
            {{"the linked layer", [this](uint32_t v) { LayerSetsValue(v); }, [this] { return LayerQueriesValue(); }},
             {"the loaded library",
              [this, section](uint32_t v) {
                  Hold(v);
                  EXPECT_EQ(Plugin().SavePreset(nullptr, section, HKEY_CURRENT_USER, instance), 1u);
              },
              [this, section] {
                  EXPECT_EQ(Plugin().LoadPreset(nullptr, section, HKEY_CURRENT_USER, instance), 1u);
                  return Held();
              }}}};
        Storage profile{
            "INI file",
            ini,
            {{"the linked layer",
              [this](uint32_t v) {
                  EXPECT_EQ(WritePrivateProfileStringA("Preset", "TargL", std::to_string(v).c_str(), ini.c_str()),
                            TRUE);
              },
              [this] { return GetPrivateProfileIntA("Preset", "TargL", static_cast<INT>(kNothing), ini.c_str()); }},
             {"the loaded library",
              [this](uint32_t v) {
                  Hold(v);
                  EXPECT_EQ(Plugin().SavePreset(ini.c_str(), "Preset", nullptr, instance), 1u);
              },
              [this] {
                  EXPECT_EQ(Plugin().LoadPreset(ini.c_str(), "Preset", nullptr, instance), 1u);
                  return Held();
              }}}};
        return {registry, profile};
    }

    TempDir dir;
    std::string ini = dir.File("presets.ini"), probe = dir.File("probe.ini");
    std::string key = "Software\\TargetonTests\\Copies" + std::to_string(std::random_device()());
    EffectInstance* instance = nullptr;
};

// After every write both copies read back, so that each has read (and
// cached) the file before the other's next write.
TEST_F(LayerCopies, EachReadsWhatTheOtherWrote) {
    const struct {
        size_t writer;
        uint32_t value;
    } steps[] = {{0, 5}, {1, 60}, {1, 61}, {0, 123}, {0, 7}, {1, 200}, {0, 0}};
    for (const Storage& storage : Storages())
        for (const auto& step : steps) {
            const Copy& writer = storage.copies[step.writer];
            writer.write(step.value);
            for (const Copy& reader : storage.copies)
                EXPECT_EQ(reader.read(), step.value)
                    << storage.name << ": " << writer.name << " wrote " << step.value << ", " << reader.name << " read";
        }
}

// The old file stays open meanwhile, so that the new one cannot be given its
// inode number.
TEST_F(LayerCopies, AFileReplacedWithTheSameSizeAndModificationTimeIsReadAgain) {
    for (const Storage& storage : Storages())
        for (size_t w = 0; w < 2; ++w) {
            const Copy &writer = storage.copies[w], &reader = storage.copies[1 - w];
            const std::string what = std::string(storage.name) + ", written by " + writer.name;
            writer.write(60);
            ASSERT_EQ(reader.read(), 60u) << what;
            ASSERT_EQ(writer.read(), 60u) << what;
            const int old = open(storage.file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(old, 0) << what;
            struct stat before, after;
            ASSERT_EQ(fstat(old, &before), 0);

            writer.write(70);
            ASSERT_EQ(stat(storage.file.c_str(), &after), 0);
            EXPECT_EQ(after.st_size, before.st_size) << what;
            EXPECT_NE(after.st_ino, before.st_ino) << what;
            const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, storage.file.c_str(), times, 0), 0);
            ASSERT_EQ(stat(storage.file.c_str(), &after), 0);
            ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

            EXPECT_EQ(reader.read(), 70u) << what << ", read by " << reader.name;
            EXPECT_EQ(writer.read(), 70u) << what << ", read by " << writer.name;
            close(old);
        }
}

}  // namespace
