// Registering the driver class in the machine's registry. The library under test is not a
// loaded file of its own here, so two libraries the test program has loaded stand in for it
// at two paths.
#include "driver/asio/asio/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/asio/asio/asio_class.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

using marlasio::kMarlAsioClassId;

// The same class id as kMarlAsioClassId, in text form: the tests register through the constant and
// read back through this key, so the two have to agree.
constexpr char kClassKey[] = "CLSID\\{66CBAC2F-C93D-4D01-9E60-02A3193AD813}";
constexpr char kServerKey[] = "CLSID\\{66CBAC2F-C93D-4D01-9E60-02A3193AD813}\\InprocServer32";
constexpr char kEntryKey[] = "SOFTWARE\\ASIO\\Marl Brindlebox";
constexpr char kHere[] = "libmarl_win32.so";
constexpr char kElsewhere[] = "libmarl_machine.so";

// The tests rely on starting without the driver's keys: the last one, for example, expects no
// class key after calls that all fail.
class RegistrationTest : public win32sim::fixtures::MachineRootTest {
protected:
    // A string value, or "<none>".
    static std::string Value(HKEY root, const char* key, const char* name) {
        char data[512] = {};
        // Passed in as the buffer's capacity and returned as the size of the data, terminator
        // included: "Apartment" gives 10, so the check below looks at data[9].
        DWORD bytes = sizeof data;
        DWORD type = 0;
        // A null name reads the key's default value. Any type is accepted here, so a value of the
        // wrong type fails the REG_SZ check instead of passing for a missing one.
        if (RegGetValueA(root, key, name, RRF_RT_ANY, &type, data, &bytes) != ERROR_SUCCESS)
            return "<none>";
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(data[bytes - 1], '\0');  // stored with its terminator
        return data;
    }
    // Opens without creating, so asking about a key leaves the registry as it was.
    static bool Exists(HKEY root, const char* key) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    // Plants a value that registration does not write itself. Whether it survives a later Register
    // tells a key that was kept from one that was deleted and created again. Missing parent keys
    // are created on the way.
    static void Mark(HKEY root, const char* key) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        const char mark[] = "mark";
        // The size is 5, with the terminator, which Value expects of every string it reads.
        RegSetValueExA(k, "Mark", 0, REG_SZ, reinterpret_cast<const BYTE*>(mark), sizeof mark);
        RegCloseKey(k);
    }
    static LONG Register(const char* library) {
        return marlasio::RegisterAsioDriver(kMarlAsioClassId, library, "Marl Brindlebox",
                                            "Marl Brindlebox", "Apartment");
    }
    // The path registration is expected to store: the loaded module's full file name in lower
    // case.
    static std::string PathOf(const char* library) {
        char path[360] = {};
        GetModuleFileNameA(GetModuleHandleA(library), path, sizeof path);
        std::string lower = path;
        // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
        // behaviour is undefined.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }
};

TEST_F(RegistrationTest, WritesTheClassAndTheDriverListEntry) {
    ASSERT_EQ(Register(kHere), 0);
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Marl Brindlebox");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, nullptr), PathOf(kHere));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kEntryKey, "CLSID"),
              "{66CBAC2F-C93D-4D01-9E60-02A3193AD813}");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kEntryKey, "Description"), "Marl Brindlebox");
}

TEST_F(RegistrationTest, AgainFromTheSamePathKeepsTheClassAndRewritesTheEntry) {
    ASSERT_EQ(Register(kHere), 0);
    Mark(HKEY_CLASSES_ROOT, kServerKey);
    Mark(HKEY_LOCAL_MACHINE, kEntryKey);
    ASSERT_EQ(Register(kHere), 0);
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, "Mark"), "mark");
    // The driver list entry is deleted and rebuilt even for an unchanged path, so the mark goes
    // while CLSID is back.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kEntryKey, "Mark"), "<none>");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kEntryKey, "CLSID"),
              "{66CBAC2F-C93D-4D01-9E60-02A3193AD813}");
}

TEST_F(RegistrationTest, FromAnotherPathReplacesTheClassEntries) {
    ASSERT_EQ(Register(kHere), 0);
    // Two levels deep, because RegDeleteKey refuses a key that has subkeys: replacing the class
    // has to remove the whole tree.
    Mark(HKEY_CLASSES_ROOT, (std::string(kServerKey) + "\\Old\\Deeper").c_str());
    ASSERT_EQ(Register(kElsewhere), 0);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, (std::string(kServerKey) + "\\Old").c_str()));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, nullptr), PathOf(kElsewhere));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel"), "Apartment");
}

TEST_F(RegistrationTest, UnregisteringRemovesBothAndSucceedsWhenNothingIsThere) {
    EXPECT_EQ(marlasio::UnregisterAsioDriver(kMarlAsioClassId, kHere, "Marl Brindlebox"), 0);
    ASSERT_EQ(Register(kHere), 0);
    // A neighbour under the shared parent key, to show that unregistering removes only the
    // driver's own entry.
    Mark(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Another Driver");
    EXPECT_EQ(marlasio::UnregisterAsioDriver(kMarlAsioClassId, kHere, "Marl Brindlebox"), 0);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kEntryKey));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Another Driver"));
}

TEST_F(RegistrationTest, ALibraryNotLoadedUnderItsNameFailsAndIsShown) {
    EXPECT_EQ(Register("NotLoaded.dll"), marlasio::kRegisterLibraryNotLoaded);
    // The entry points report -1 after showing the error (the library under test is not
    // loaded as MarlAsioBrindlebox.dll in this program).
    EXPECT_EQ(marlasio::RegisterServer(), -1);
    EXPECT_EQ(marlasio::UnregisterServer(), -1);
    // The failed calls leave no partly written class behind.
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, kClassKey));
}

}  // namespace
