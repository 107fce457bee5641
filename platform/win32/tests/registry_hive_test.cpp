#include "platform/win32/src/registry_hive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/registry.h"

namespace win32sim::registry {
namespace {

std::vector<BYTE> Bytes(std::string_view text, bool withNul) {
    std::vector<BYTE> bytes(text.begin(), text.end());
    if (withNul) bytes.push_back(0);
    return bytes;
}

TEST(RegistryHiveTest, EveryValueSurvivesItsTextForm) {
    const Value values[] = {
        {"BufferSizeMillisecs", REG_DWORD, {8, 0, 0, 0}},
        {"", REG_SZ, Bytes("default", true)},
        {"Quote\"Back\\slash=", REG_SZ, Bytes("line\nfeed\r\ttab \"q\" \\ \x01\x7f end", true)},
        {"Empty string", REG_SZ, Bytes("", true)},
        {"Unterminated", REG_SZ, Bytes("abc", false)},
        {"Inner NUL", REG_SZ, {'a', 0, 'b', 0}},
        {"Short dword", REG_DWORD, {1, 2}},
        {"Blob", REG_BINARY, {0x00, 0xff, 0x10}},
        {"Empty blob", REG_BINARY, {}},
        {"Quad", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Odd type", 0x12345u, {9}},
        {"Multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
    };
    Key hive;
    bool created = false;
    Key* key = hive.AddSubkey("SOFTWARE", &created)->AddSubkey("Odd%Name]\t[", &created);
    for (const Value& v : values) key->SetValue(v.name, v.type, v.data);
    hive.SetValue("AtTheHive", REG_DWORD, {1, 0, 0, 0});
    hive.AddSubkey("Empty", &created);

    Key read = Parse(Serialize(hive, "HKEY_CURRENT_USER"));
    Key* readKey = read.Find({"software", "ODD%NAME]\t["});
    ASSERT_NE(readKey, nullptr);
    EXPECT_EQ(readKey->name, "Odd%Name]\t[");
    ASSERT_EQ(readKey->values.size(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i].name);
        EXPECT_EQ(readKey->values[i].name, values[i].name);  // order kept
        EXPECT_EQ(readKey->values[i].type, values[i].type);
        EXPECT_EQ(readKey->values[i].data, values[i].data);
    }
    ASSERT_NE(read.FindValue("attHEhive"), nullptr);
    EXPECT_NE(read.FindSubkey("empty"), nullptr);
}

TEST(RegistryHiveTest, WritesTheReadableForms) {
    Key hive;
    bool created = false;
    Key* key = hive.AddSubkey("SOFTWARE", &created)->AddSubkey("Marl", &created);
    key->SetValue("Size", REG_DWORD, {8, 0, 0, 0});
    key->SetValue("", REG_SZ, Bytes("c:\\Program Files", true));
    key->SetValue("Blob", REG_BINARY, {1, 0xab});
    const std::string text = Serialize(hive, "HKEY_CURRENT_USER");
    EXPECT_NE(text.find("\n[SOFTWARE\\Marl]\n"
                        "\"Size\"=dword:00000008\n"
                        "@=\"c:\\\\Program Files\"\n"
                        "\"Blob\"=hex:01,ab\n"),
              std::string::npos)
        << text;
}

TEST(RegistryHiveTest, SubkeysStaySortedWithoutRegardToCase) {
    Key hive;
    bool created = false;
    for (const char* name : {"beta", "Alpha", "GAMMA", "alpha"}) hive.AddSubkey(name, &created);
    ASSERT_EQ(hive.subkeys.size(), 3u);
    EXPECT_EQ(hive.subkeys[0]->name, "Alpha");
    EXPECT_EQ(hive.subkeys[1]->name, "beta");
    EXPECT_EQ(hive.subkeys[2]->name, "GAMMA");
    EXPECT_FALSE(created);  // "alpha" found "Alpha"
}

TEST(RegistryHiveTest, DamagedLinesAreSkippedAndTheRestKept) {
    const std::string text =
        "\"BeforeAnyKey\"=dword:00000001\n"
        "[Good]\r\n"
        "\"A\"=dword:00000002\r\n"
        "\"Truncated=dword:00000003\n"
        "\"BadDword\"=dword:xyz\n"
        "\"LongDword\"=dword:123456789\n"
        "\"BadHex\"=hex:01,0g\n"
        "\"HugeHexByte\"=hex:100\n"
        "\"BadEscape\"=\"a\\qb\"\n"
        "\"NoEquals\" dword:00000001\n"
        "garbage \x01\x02\xff\n"
        "@=\"fine\"   \n"
        "[Broken\n"
        "\"UnderBrokenKey\"=dword:00000004\n"
        "[Empty\\\\Component]\n"
        "\"UnderEmptyComponent\"=dword:00000005\n"
        "[Bad%zzEscape]\n"
        "\"UnderBadEscape\"=dword:00000006\n"
        "[Good\\Child]\n"
        "\"B\"=hex(b):01,02\n"
        "\"C\"=hex(\n";
    Key hive = Parse(text);
    Key* good = hive.FindSubkey("Good");
    ASSERT_NE(good, nullptr);
    ASSERT_EQ(good->values.size(), 2u);
    EXPECT_EQ(good->values[0].name, "A");
    EXPECT_EQ(good->values[0].data, (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_EQ(good->values[1].name, "");
    EXPECT_EQ(good->values[1].data, Bytes("fine", true));
    Key* child = good->FindSubkey("Child");
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->values.size(), 1u);
    EXPECT_EQ(child->values[0].type, 0xbu);
    EXPECT_EQ(hive.subkeys.size(), 1u);  // the damaged key lines made no keys
    EXPECT_TRUE(hive.values.empty());
}

TEST(RegistryHiveTest, ParsesAnyBytesWithoutFailing) {
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919) % 256));
    noise += "\n[K]\n\"V\"=\"\\x4";
    Key hive = Parse(noise);
    Key* k = hive.FindSubkey("K");
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(k->values.empty());
}

}  // namespace
}  // namespace win32sim::registry
