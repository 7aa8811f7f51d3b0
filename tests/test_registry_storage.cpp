// The parameter engine over registry keys. Runs natively against our own
// registry layer and under Wine against the platform's registry: the same
// cases must hold for both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "persistence/parameter_list.h"
#include "registry_sandbox.h"

using targeton::LoadParameters;
using targeton::LssBlock;
using targeton::SaveParameters;

namespace {

// Saves and loads typed parameter lists under registry keys, then checks the raw stored type and
// bytes through direct registry calls. A list pairs three things by position: a keyword in the
// types string, a value name in the keys array and a pointer argument. Save and Load go through
// the code under test, while Put and Query go around it, so one side can be checked or fed without
// relying on the other. All tests work on keys inside the fixture's sandbox.
constexpr const char* kEffectKeys[] = {"TargL", "TargR", "LochCh"};

// The initial code and type match no expected result, so a field that was never filled in cannot
// pass for success or for type 0.
struct StoredValue {
    LONG rc = -1;
    DWORD type = 99;
    std::string data;
};

class RegistryStorage : public testing::Test {
protected:
    // Returns the code of the first call that fails, with data left empty. Values of up to 256
    // bytes fit the buffer.
    StoredValue Query(const std::string& keyPath, const char* name) const {
        StoredValue v;
        HKEY key;
        if ((v.rc = RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key)) != ERROR_SUCCESS) return v;
        char buffer[256];
        DWORD size = sizeof buffer;
        v.rc = RegQueryValueExA(key, name, nullptr, &v.type, reinterpret_cast<LPBYTE>(buffer), &size);
        if (v.rc == ERROR_SUCCESS) v.data.assign(buffer, size);
        RegCloseKey(key);
        return v;
    }
    // Creates the key when needed, so a test can store foreign data before any save. A failed
    // ASSERT leaves only this helper; the calling test continues.
    void Put(const std::string& keyPath, const char* name, DWORD type, const std::string& data) const {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    // Opens without creating, so that asking does not change the answer.
    bool KeyExists(const std::string& keyPath) const {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // The null first argument stands where the profile path goes, so these calls exercise the
    // registry alone. The values are pointers to constants, since saving only reads them.
    uint32_t Save(const std::string& keyPath, const char* types, const char* const* keys, const auto*... values) {
        return SaveParameters(nullptr, keyPath.c_str(), HKEY_CURRENT_USER, nullptr, keys, types, values...);
    }
    // The pointers are both input and output: a target keeps what it held when its value cannot be
    // loaded, which is how defaults work.
    void Load(const std::string& keyPath, const char* types, const char* const* keys, auto*... values) {
        LoadParameters(nullptr, keyPath.c_str(), HKEY_CURRENT_USER, nullptr, keys, types, values...);
    }

    RegistrySandbox sandbox;
};

// Builds the string byte by byte, because one made from a literal would end at the first zero
// byte.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

TEST_F(RegistryStorage, EffectListAsFourByteValuesOfTypeZero) {
    const std::string key = sandbox.Key("Effect");
    const uint32_t l = 80, r = 120, lock = 1;
    ASSERT_EQ(Save(key, "DWORD DWORD DWORD", kEffectKeys, &l, &r, &lock), 1u);
    // The numbers are stored low byte first: 80 is 0x50 and 120 is 0x78.
    const std::pair<const char*, std::string> expected[] = {
        {"TargL", Bytes({0x50, 0, 0, 0})}, {"TargR", Bytes({0x78, 0, 0, 0})}, {"LochCh", Bytes({1, 0, 0, 0})}};
    for (const auto& [name, data] : expected) {
        const StoredValue v = Query(key, name);
        EXPECT_EQ(v.rc, ERROR_SUCCESS) << name;
        EXPECT_EQ(v.type, 0u) << name;
        EXPECT_EQ(v.data, data) << name;
    }
    uint32_t a = 0, b = 0, c = 0;
    Load(key, "DWORD DWORD DWORD", kEffectKeys, &a, &b, &c);
    EXPECT_EQ(a, 80u);
    EXPECT_EQ(b, 120u);
    EXPECT_EQ(c, 1u);
}

TEST_F(RegistryStorage, ValuesWrittenBySomeoneElse) {
    const std::string key = sandbox.Key("Foreign");
    // Saving uses type 0, but loading goes by size and not by type: a REG_DWORD of four bytes is
    // accepted, and 0x64 reads as 100.
    Put(key, "TargL", REG_DWORD, Bytes({0x64, 0, 0, 0}));
    // These two bytes would read as 10000 (0x2710). They must not be copied into the lower half of
    // the target, so r stays 80.
    Put(key, "TargR", REG_BINARY, Bytes({0x10, 0x27}));               // 2 bytes
    Put(key, "LochCh", REG_BINARY, Bytes({1, 0, 0, 0, 1, 0, 0, 0}));  // 8 bytes
    uint32_t l = 80, r = 80, lock = 0;
    Load(key, "DWORD DWORD DWORD", kEffectKeys, &l, &r, &lock);
    EXPECT_EQ(l, 100u);
    EXPECT_EQ(r, 80u) << "data of another size leaves the default whole";
    EXPECT_EQ(lock, 0u);
}

TEST_F(RegistryStorage, MissingValueOrKeyKeepsTheDefaults) {
    const std::string key = sandbox.Key("Partial");
    Put(key, "TargL", REG_NONE, Bytes({50, 0, 0, 0}));
    uint32_t l = 80, r = 80, lock = 0;
    // Each parameter is decided by itself: the stored 50 is taken although the other two values
    // are absent.
    Load(key, "DWORD DWORD DWORD", kEffectKeys, &l, &r, &lock);
    EXPECT_EQ(l, 50u);
    EXPECT_EQ(r, 80u);

    const std::string missing = sandbox.Key("NeverMade");
    uint32_t x = 7;
    Load(missing, "DWORD", kEffectKeys, &x);
    EXPECT_EQ(x, 7u);
    EXPECT_FALSE(KeyExists(missing)) << "loading creates no key";
}

TEST_F(RegistryStorage, SavingAgainReplacesOnlyItsValues) {
    const std::string key = sandbox.Key("Twice");
    // Sits in the same key but not in the list, so it shows that a save sets values one by one and
    // does not clear the key first.
    Put(key, "Other", REG_DWORD, Bytes({9, 0, 0, 0}));
    const uint32_t first[] = {1, 2, 3}, second[] = {4, 5, 6};
    Save(key, "DWORD DWORD DWORD", kEffectKeys, &first[0], &first[1], &first[2]);
    Save(key, "DWORD DWORD DWORD", kEffectKeys, &second[0], &second[1], &second[2]);
    EXPECT_EQ(Query(key, "TargR").data, Bytes({5, 0, 0, 0}));
    const StoredValue other = Query(key, "Other");
    EXPECT_EQ(other.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(other.data, Bytes({9, 0, 0, 0}));
}

TEST_F(RegistryStorage, EmptyListCreatesTheKeyOnly) {
    const std::string key = sandbox.Key("Empty");
    const uint32_t v = 1;
    // No keyword means that the pointer is not used. The result is still 1, because creating the
    // key is what counts.
    EXPECT_EQ(Save(key, "", kEffectKeys, &v), 1u);
    EXPECT_TRUE(KeyExists(key));
    EXPECT_EQ(Query(key, "TargL").rc, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStorage, KeyThatCannotBeCreatedReturnsZero) {
    const std::string doomed = sandbox.Key("Doomed");
    HKEY handle;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, doomed.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    // The handle outlives its key, which gives a dependable way to make creating a child fail.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, doomed.c_str()), ERROR_SUCCESS);
    const uint32_t l = 80, r = 120, lock = 1;
    EXPECT_EQ(SaveParameters(nullptr, "Child", handle, nullptr, kEffectKeys, "DWORD DWORD DWORD", &l, &r, &lock), 0u);
    // With an empty list there is no value that could fail, so the 0 comes from the key alone.
    EXPECT_EQ(SaveParameters(nullptr, "Child", handle, nullptr, kEffectKeys, "", &l), 0u);
    RegCloseKey(handle);
    EXPECT_FALSE(KeyExists(doomed + "\\Child"));
}

TEST_F(RegistryStorage, OtherKeywordsInTheirSoundForms) {
    const std::string key = sandbox.Key("Forms");
    const char* keys[] = {"F", "D", "S", "Blob", "Odd", "I"};
    const float f = 0.1f;
    const double d = 3.14159265;
    const std::string s = "hello";
    unsigned char bytes[] = {0x0A, 0xFF, 0x00};
    const LssBlock block{3, bytes};
    const uint32_t odd = 5;
    const int32_t i = -5;
    ASSERT_EQ(Save(key, "FLOAT DOUBLE STRING LSS whatever INT", keys, &f, &d, &s, &block, &odd, &i), 1u);
    EXPECT_EQ(Query(key, "F").data.size(), 4u);
    EXPECT_EQ(Query(key, "D").data.size(), 8u);
    EXPECT_EQ(Query(key, "S").data, "hello") << "the text's bytes, no terminator";
    EXPECT_EQ(Query(key, "Blob").data, Bytes({0x0A, 0xFF, 0x00}));
    EXPECT_EQ(Query(key, "Odd").rc, ERROR_FILE_NOT_FOUND) << "an unrecognised token stores nothing";
    // -5 is 0xFFFFFFFB in two's complement, stored low byte first.
    EXPECT_EQ(Query(key, "I").data, Bytes({0xFB, 0xFF, 0xFF, 0xFF}));

    float f2 = 0;
    double d2 = 0;
    std::string s2 = "old";
    // Starts out empty. The load allocates the data and hands it to the caller, who has to free it
    // with operator delete as done below.
    LssBlock block2{};
    uint32_t odd2 = 7;
    int32_t i2 = 0;
    Load(key, "FLOAT DOUBLE STRING LSS whatever INT", keys, &f2, &d2, &s2, &block2, &odd2, &i2);
    // An exact comparison is right here, because the four raw bytes come back without passing
    // through text.
    EXPECT_EQ(f2, 0.1f);
    EXPECT_EQ(d2, 3.14159265) << "eight bytes keep every digit";
    EXPECT_EQ(s2, "hello");
    ASSERT_EQ(block2.Size, 3u);
    EXPECT_EQ(std::memcmp(block2.Data, bytes, 3), 0);
    ::operator delete(block2.Data);
    EXPECT_EQ(odd2, 7u);
    EXPECT_EQ(i2, -5);

    // Overwrites the eight stored bytes with four, so that the load has to leave 2.5 in place.
    Put(key, "D", REG_NONE, Bytes({1, 2, 3, 4}));  // a double of the wrong size
    double kept = 2.5;
    const char* dKey[] = {"D"};
    Load(key, "DOUBLE", dKey, &kept);
    EXPECT_EQ(kept, 2.5);
}

TEST_F(RegistryStorage, TheRegistryWinsOverTheProfile) {
    TempDir dir;
    const std::string ini = dir.File("never.ini");
    const std::string key = sandbox.Key("Choice");
    const uint32_t v = 3;
    const char* keys[] = {"TargL"};
    // Both a profile path and a registry key are given. The value goes to the key, and the INI
    // file is not even created.
    EXPECT_EQ(SaveParameters(ini.c_str(), key.c_str(), HKEY_CURRENT_USER, nullptr, keys, "DWORD", &v), 1u);
    EXPECT_FALSE(Exists(ini));
    EXPECT_EQ(Query(key, "TargL").data, Bytes({3, 0, 0, 0}));
}

}  // namespace
