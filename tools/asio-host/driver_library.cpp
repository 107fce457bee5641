#include "tools/asio-host/driver_library.h"

#include <cstdio>

namespace asiohost {
namespace {

constexpr char kAsioListKey[] = "SOFTWARE\\ASIO";
constexpr char kClassIdValue[] = "CLSID";
constexpr DWORD kTextChars = 512;

std::string Hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
    return text;
}

// A string value of a key below `root`; false when the key or value is missing or not text.
bool ReadString(HKEY root, const std::string& path, const char* name, std::string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char text[kTextChars] = {};
    DWORD bytes = sizeof text - 1;
    DWORD type = 0;
    const LONG result =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return false;
    *out = text;
    return true;
}

}  // namespace

std::vector<std::string> ListAsioDrivers() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioListKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD chars = sizeof name;
        if (RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    RegCloseKey(key);
    return names;
}

bool DriverLibrary::Load(const std::string& driverName, std::string* error) {
    Unload();
    std::string classText;
    const std::string entry = std::string(kAsioListKey) + "\\" + driverName;
    if (!ReadString(HKEY_LOCAL_MACHINE, entry, kClassIdValue, &classText)) {
        *error = "no driver \"" + driverName + "\" in the ASIO list";
        return false;
    }
    OLECHAR wide[64] = {};
    if (MultiByteToWideChar(CP_ACP, 0, classText.c_str(), -1, wide, 64) == 0 ||
        CLSIDFromString(wide, &classId_) != S_OK) {
        *error = "the ASIO list names no valid class for \"" + driverName + "\": " + classText;
        return false;
    }
    if (!ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + classText + "\\InprocServer32", nullptr,
                    &libraryPath_)) {
        *error = "class " + classText + " has no in-process server";
        return false;
    }
    module_ = LoadLibraryA(libraryPath_.c_str());
    if (!module_) {
        *error = "cannot load " + libraryPath_ + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    getClassObject_ = ExportOf<GetClassObjectFunction>(module_, "DllGetClassObject");
    if (!getClassObject_) {
        *error = libraryPath_ + " exports no DllGetClassObject";
        Unload();
        return false;
    }
    return true;
}

void DriverLibrary::Unload() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    getClassObject_ = nullptr;
}

IASIO* DriverLibrary::CreateDriver(std::string* error) const {
    if (!getClassObject_) {
        *error = "no driver library loaded";
        return nullptr;
    }
    IClassFactory* factory = nullptr;
    HRESULT result =
        getClassObject_(classId_, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (result != S_OK || !factory) {
        *error = "DllGetClassObject failed: " + Hex(result);
        return nullptr;
    }
    IASIO* driver = nullptr;
    // The driver answers its interface under its own class identifier.
    result = factory->CreateInstance(nullptr, classId_, reinterpret_cast<void**>(&driver));
    factory->Release();
    if (result != S_OK || !driver) {
        *error = "CreateInstance failed: " + Hex(result);
        return nullptr;
    }
    return driver;
}

}  // namespace asiohost
