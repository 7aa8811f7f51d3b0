// The parameter engine over INI profile files. Runs natively against our own
// profile functions and under Wine against the platform's: the same cases
// must hold for both. Values are compared as parsed, not as bytes, because the
// platform rewrites the whole file on a change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "persistence/parameter_list.h"
#include "platform/platform.h"
#include "temp_dir.h"

using targeton::LoadParameters;
using targeton::LssBlock;
using targeton::SaveParameters;

namespace {

// Keys pair by position with the words of the type list. The array has no end marker, so a list of
// one word uses TargL alone.
constexpr const char* kEffectKeys[] = {"TargL", "TargR", "LochCh"};

// Each test gets a new fixture, and so an empty directory in which the profile file does not exist
// until the test writes or saves it.
class IniStorage : public testing::Test {
protected:
    // Reads through the profile function, not through the engine, so a save is checked without
    // relying on Load. The "<missing>" default tells an absent entry from an empty one.
    std::string Entry(const char* section, const char* key) const {
        char buffer[4096];
        GetPrivateProfileStringA(section, key, "<missing>", buffer, sizeof buffer, ini.c_str());
        return buffer;
    }
    // `types` is a string read at run time, so the caller must keep its words in step with the
    // keys and the value pointers. What the variables hold before the call serves as their
    // defaults.
    void Load(const char* types, const char* const* keys, auto*... values) {
        LoadParameters(ini.c_str(), "Preset", nullptr, nullptr, keys, types, values...);
    }
    uint32_t Save(const char* types, const char* const* keys, const auto*... values) {
        return SaveParameters(ini.c_str(), "Preset", nullptr, nullptr, keys, types, values...);
    }

    // `dir` must stay declared before `ini`, whose initialiser uses it.
    TempDir dir;
    std::string ini = dir.File("presets.ini");
};

TEST_F(IniStorage, EffectListRoundTripsInOrder) {
    const uint32_t l = 80, r = 120, lock = 1;
    EXPECT_EQ(Save("DWORD DWORD DWORD", kEffectKeys, &l, &r, &lock), 1u);
    EXPECT_EQ(Entry("Preset", "TargL"), "80");
    EXPECT_EQ(Entry("Preset", "TargR"), "120");
    EXPECT_EQ(Entry("Preset", "LochCh"), "1");
    // Entry cannot show the order of entries or the line ends, so these checks look at the raw
    // bytes.
    const std::string bytes = ReadBytes(ini);
    EXPECT_LT(bytes.find("TargL=80"), bytes.find("TargR=120"));
    EXPECT_LT(bytes.find("TargR=120"), bytes.find("LochCh=1"));
    // Compares the first line feed with the first CRLF pair. A file without line ends fails too,
    // since npos + 1 wraps to 0.
    EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1) << "a new file has CRLF line ends";

    uint32_t a = 0, b = 0, c = 0;
    Load("DWORD DWORD DWORD", kEffectKeys, &a, &b, &c);
    EXPECT_EQ(a, 80u);
    EXPECT_EQ(b, 120u);
    EXPECT_EQ(c, 1u);
}

TEST_F(IniStorage, MissingFileSectionOrKeyKeepsTheDefaults) {
    uint32_t l = 80, r = 80, lock = 0;
    Load("DWORD DWORD DWORD", kEffectKeys, &l, &r, &lock);
    EXPECT_EQ(l, 80u);
    EXPECT_FALSE(Exists(ini)) << "loading creates no file";

    // TargR stands only under [Other], so `r` keeping 80 shows that a key is not taken from a
    // different section.
    WriteBytes(ini, "[Other]\r\nTargR=5\r\n[preset]\r\ntargl=50\r\n");
    Load("DWORD DWORD DWORD", kEffectKeys, &l, &r, &lock);
    EXPECT_EQ(l, 50u) << "section and key names match without regard to case";
    EXPECT_EQ(r, 80u);
    EXPECT_EQ(lock, 0u);
}

TEST_F(IniStorage, IntegerTextsAndTheirReadings) {
    const uint32_t big = 4294967295u;
    const int32_t negative = -5;
    const char* keys[] = {"Big", "Neg"};
    // Unsigned values are stored as the signed number with the same 32 bits, so 4294967295 becomes
    // "-1"; reading "-1" into a DWORD gives it back.
    Save("UINT INT", keys, &big, &negative);
    EXPECT_EQ(Entry("Preset", "Big"), "-1");
    EXPECT_EQ(Entry("Preset", "Neg"), "-5");

    // Rewriting the file drops Big and Neg, so both keep their 7 below. A number is read past
    // leading blanks up to the first other character: "  42abc" gives 42, and "abc" gives 0
    // instead of the default.
    WriteBytes(ini, "[Preset]\r\nA=  42abc\r\nB=abc\r\nC=\r\nD=4294967295\r\nE=-1\r\n");
    const char* read[] = {"A", "B", "C", "D", "E", "Big", "Neg"};
    uint32_t a = 7, b = 7, c = 7, d = 7, e = 7, f = 7;
    int32_t g = 7;
    Load("DWORD DWORD DWORD DWORD DWORD DWORD INT", read, &a, &b, &c, &d, &e, &f, &g);
    EXPECT_EQ(a, 42u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 7u) << "an empty entry gives the default";
    EXPECT_EQ(d, 4294967295u);
    EXPECT_EQ(e, 4294967295u);
    EXPECT_EQ(f, 7u);
    EXPECT_EQ(g, 7);
}

TEST_F(IniStorage, FloatingPointTextsAndMissingEntries) {
    WriteBytes(ini, "[Preset]\r\nHalf=2.5\r\nEmpty=\r\nWord=abc\r\nD=0.1\r\n");
    const char* keys[] = {"Missing", "Half", "Empty", "Word", "MissingD", "D"};
    // The defaults of 9 show that an empty or wordy entry sets a floating-point value to 0,
    // whereas an empty integer entry leaves its default. A missing entry keeps the default, but
    // only after a trip through six-digit text.
    float missing = 3.14159265f, half = 0, empty = 9, word = 9;
    double missingD = 3.14159265, d = 0;
    Load("FLOAT FLOAT FLOAT FLOAT DOUBLE DOUBLE", keys, &missing, &half, &empty, &word, &missingD, &d);
    EXPECT_EQ(missing, 3.14159f) << "a missing entry cuts the value to six digits";
    EXPECT_EQ(half, 2.5f);
    EXPECT_EQ(empty, 0.0f);
    EXPECT_EQ(word, 0.0f);
    EXPECT_EQ(missingD, 3.14159);
    EXPECT_EQ(d, 0.1);

    const float f = 0.1f;
    // Six significant digits are written for a DOUBLE as well, so 1234567 is stored as 1.23457e+06
    // and would load as 1234570.
    const double big = 1234567.0;
    const char* out[] = {"F", "G"};
    Save("FLOAT DOUBLE", out, &f, &big);
    EXPECT_EQ(Entry("Preset", "F"), "0.1");
    EXPECT_EQ(Entry("Preset", "G"), "1.23457e+06");
}

TEST_F(IniStorage, StringsMissingLongAndWrittenWhole) {
    // A loaded string is cut at 1023 characters, so 1500 come back as 1023, and the quotes around
    // a value are removed.
    const std::string longText(1500, 'x');
    WriteBytes(ini, "[Preset]\r\nLong=" + longText + "\r\nQuoted=\"a b\"\r\n");
    const char* keys[] = {"Missing", "Long", "Quoted"};
    std::string missing = "kept?", loaded, quoted;
    Load("STRING STRING STRING", keys, &missing, &loaded, &quoted);
    EXPECT_EQ(missing, "") << "a missing STRING entry empties the string";
    EXPECT_EQ(loaded, std::string(1023, 'x'));
    EXPECT_EQ(quoted, "a b");

    const std::string forty(40, 'y');
    const char* out[] = {"Forty"};
    Save("STRING", out, &forty);
    EXPECT_EQ(Entry("Preset", "Forty"), forty);
}

TEST_F(IniStorage, ByteBlocksWithSizeAndChecksum) {
    unsigned char bytes[] = {0x01, 0xAB, 0xFF};
    // One block becomes two entries: its size in decimal, then its bytes in hex with a checksum
    // byte appended. Here 01 + AB + FF is 1AB, whose low byte AB ends the text.
    const LssBlock block{3, bytes};
    const char* keys[] = {"Blob"};
    Save("LSS", keys, &block);
    EXPECT_EQ(Entry("Preset", "SIZE_LSS_Blob"), "3");
    EXPECT_EQ(Entry("Preset", "DATA_LSS_Blob"), "01ABFFAB");
    const std::string file = ReadBytes(ini);
    EXPECT_LT(file.find("SIZE_LSS_Blob"), file.find("DATA_LSS_Blob"));

    // Load allocates the block and the caller owns it, to be released with ::operator delete. The
    // size is asserted first so that memcmp cannot run past a shorter block.
    LssBlock loaded{};
    Load("LSS", keys, &loaded);
    ASSERT_EQ(loaded.Size, 3u);
    EXPECT_EQ(std::memcmp(loaded.Data, bytes, 3), 0);
    ::operator delete(loaded.Data);

    const char* absent[] = {"Absent"};
    // The size starts at 5 so that the 0 afterwards proves the load wrote it. The block for a
    // missing entry has to be released like a filled one.
    LssBlock none{5, nullptr};
    Load("LSS", absent, &none);
    EXPECT_EQ(none.Size, 0u);
    EXPECT_NE(none.Data, nullptr) << "a new block, also of zero bytes";
    ::operator delete(none.Data);
}

TEST_F(IniStorage, TokensPairWithKeysByPosition) {
    const char* keys[] = {"A", "B", "C"};
    const uint32_t a = 1, b = 2, c = 3;
    struct Case {
        const char* types;
        bool aWritten, bWritten, cWritten;
    };
    // A word that is not a type still uses up its key and its value. In the tab case
    // "DWORD\tDWORD" is one unknown word standing for A, so the DWORD after the space belongs to
    // B, and C has no word.
    const Case cases[] = {
        {"dword DWORD Dword", true, true, true},  // keywords ignore case
        {"DWORD nonsense DWORD", true, false, true},
        {"DWORD  DWORD", true, false, true},  // the empty token between two spaces
        {" DWORD", false, true, false},       // an empty first token
        {"DWORD ", true, false, false},       // a trailing space adds no token
        {"", false, false, false},
        {"DWORD\tDWORD DWORD", false, true, false},  // only the space separates
    };
    for (const Case& c_ : cases) {
        // Without this, entries saved by the previous case would still be found.
        std::filesystem::remove(ini);
        // Skipped words do not make a save fail: the result is 1 even for the empty list, which
        // writes no entry.
        EXPECT_EQ(Save(c_.types, keys, &a, &b, &c), 1u) << c_.types;
        EXPECT_EQ(Entry("Preset", "A") == "1", c_.aWritten) << c_.types;
        EXPECT_EQ(Entry("Preset", "B") == "2", c_.bWritten) << c_.types;
        EXPECT_EQ(Entry("Preset", "C") == "3", c_.cWritten) << c_.types;

        // The stored numbers differ from those saved above and from the zeros the variables start
        // with, so a match can only come from this load.
        WriteBytes(ini, "[Preset]\r\nA=10\r\nB=20\r\nC=30\r\n");
        uint32_t x = 0, y = 0, z = 0;
        Load(c_.types, keys, &x, &y, &z);
        EXPECT_EQ(x == 10, c_.aWritten) << c_.types;
        EXPECT_EQ(y == 20, c_.bWritten) << c_.types;
        EXPECT_EQ(z == 30, c_.cWritten) << c_.types;
    }

    const char* mixed[] = {"I", "F"};
    WriteBytes(ini, "[Preset]\r\nI=4\r\nF=0.5\r\n");
    uint32_t i = 0;
    float f = 0;
    Load("dword FlOaT", mixed, &i, &f);
    EXPECT_EQ(i, 4u);
    EXPECT_EQ(f, 0.5f);
}

TEST_F(IniStorage, OverlongTypeListIsRefused) {
    // Trailing spaces bring the list to 1024 characters, one above the longest accepted, without
    // adding another type. One key and one value are therefore enough for the accepted list as
    // well.
    std::string types = "DWORD";
    while (types.size() <= 1023) types += " ";
    ASSERT_EQ(types.size(), 1024u);
    const char* keys[] = {"A"};
    const uint32_t a = 1;
    EXPECT_EQ(Save(types.c_str(), keys, &a), 0u);
    EXPECT_FALSE(Exists(ini));
    WriteBytes(ini, "[Preset]\r\nA=10\r\n");
    uint32_t x = 0;
    Load(types.c_str(), keys, &x);
    // A refused list leaves the variable alone although the entry exists; the same file gives 10
    // once the list is one character shorter.
    EXPECT_EQ(x, 0u);
    types.pop_back();  // 1023 characters: accepted
    Load(types.c_str(), keys, &x);
    EXPECT_EQ(x, 10u);
}

TEST_F(IniStorage, LineBreaksAreNeverWritten) {
    // Written as it stands, this value would open a section of its own and set TargL there. The
    // entry is left out whole, not cut at the line break, and the entries after it are still
    // saved, with a result of 1.
    const std::string evil = "1\r\n[Injected]\r\nTargL=200";
    const uint32_t one = 1;
    const char* keys[] = {"S", "Bad\nKey", "Ok"};
    EXPECT_EQ(Save("STRING DWORD DWORD", keys, &evil, &one, &one), 1u);
    EXPECT_EQ(Entry("Injected", "TargL"), "<missing>");
    EXPECT_EQ(Entry("Preset", "S"), "<missing>");
    EXPECT_EQ(Entry("Preset", "Ok"), "1");
    // Searches the whole file, so a part of the refused key would be found wherever it had landed.
    EXPECT_EQ(ReadBytes(ini).find("Bad"), std::string::npos);
}

TEST_F(IniStorage, WritesKeepTheStoredSpellingAndOtherEntries) {
    // The names differ from the saved ones in case only, so the save must change targl in place.
    // The TargL under [Next] shows that the change stays within its section.
    WriteBytes(ini, "[preset]\r\ntargl=1\r\nOther=keep\r\n[Next]\r\nTargL=9\r\n");
    const uint32_t l = 80, r = 81, lock = 0;
    Save("DWORD DWORD DWORD", kEffectKeys, &l, &r, &lock);
    // Lookups ignore case, so only the raw text shows that the stored spelling was kept.
    const std::string bytes = ReadBytes(ini);
    EXPECT_NE(bytes.find("targl=80"), std::string::npos) << bytes;
    EXPECT_EQ(Entry("Preset", "Other"), "keep");
    EXPECT_EQ(Entry("Next", "TargL"), "9");
    EXPECT_EQ(Entry("Preset", "TargR"), "81");
    EXPECT_LT(bytes.find("TargR=81"), bytes.find("[Next]")) << "a new entry joins its own section";
}

// Section names with blanks around them or a ']' inside are stored under one
// header and found again, so a second save changes that section.
TEST_F(IniStorage, SectionNamesWithBlanksOrABracketInside) {
    // Blanks around the name are trimmed before it is stored, but a bracket inside stays. To find
    // "a]b" again, the header [a]b] must be read up to its last bracket; stopping at the first
    // would give "a", and the second save would add another section.
    struct Case {
        const char* section;
        const char* header;
    } cases[] = {{" S ", "[S]"}, {"a]b", "[a]b]"}, {"\tTabbed", "[Tabbed]"}};
    for (const Case& c : cases) {
        std::remove(ini.c_str());
        // The second save has to replace 11 with 22 in the section that the first one made.
        for (uint32_t l : {11u, 22u})
            SaveParameters(ini.c_str(), c.section, nullptr, nullptr, kEffectKeys, "DWORD", &l);
        uint32_t loaded = 0;
        LoadParameters(ini.c_str(), c.section, nullptr, nullptr, kEffectKeys, "DWORD", &loaded);
        EXPECT_EQ(loaded, 22u) << c.section;
        const std::string bytes = ReadBytes(ini);
        EXPECT_EQ(bytes.find(std::string(c.header) + "\r\n"), 0u) << bytes;
        // One header line and one entry line make two line feeds; a section added again with its
        // entry would make four.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2) << "one section, one entry: " << bytes;
    }
}

TEST_F(IniStorage, NoStorageWritesNothing) {
    const uint32_t l = 1, r = 2, lock = 3;
    // With null for the file and for both arguments after the section, the save still returns 1,
    // so that result alone does not prove that something was stored.
    EXPECT_EQ(SaveParameters(nullptr, "Preset", nullptr, nullptr, kEffectKeys, "DWORD DWORD DWORD", &l, &r, &lock), 1u);
}

// The same list saved by the platform's functions (under Wine) and by ours:
// the files are byte for byte the same, and each loads on every target.
TEST(IniFiles, WrittenOnEitherSystemLoadOnBoth) {
    const char* data = std::getenv("TARGETON_TEST_DATA");
    // Must end the test here, because building a std::string from a null pointer is undefined.
    ASSERT_NE(data, nullptr);
    const std::string wine = std::string(data) + "/wine_written.ini", ours = std::string(data) + "/linux_written.ini";
    EXPECT_EQ(ReadBytes(wine), ReadBytes(ours));
    // Both files are loaded even though they were just compared: that check lets the test go on
    // when it fails, and the messages then name the file whose load differs.
    for (const std::string& file : {wine, ours}) {
        const char* keys[] = {"TargL", "TargR", "LochCh", "Gain", "Name", "Blob"};
        uint32_t l = 0, r = 0, lock = 0;
        float gain = 0;
        std::string name;
        LssBlock blob{};
        LoadParameters(file.c_str(), "Preset", nullptr, nullptr, keys, "DWORD DWORD DWORD FLOAT STRING LSS", &l, &r,
                       &lock, &gain, &name, &blob);
        EXPECT_EQ(l, 4294967295u) << file;
        EXPECT_EQ(r, 120u);
        EXPECT_EQ(lock, 1u);
        EXPECT_EQ(gain, 0.1f);
        EXPECT_EQ(name, "Vocals");
        // Ends the test on a wrong size, so the index below stays inside the block.
        ASSERT_EQ(blob.Size, 3u);
        EXPECT_EQ(blob.Data[1], 0xAB);
        ::operator delete(blob.Data);
    }
}

}  // namespace
