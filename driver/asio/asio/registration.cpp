#include "driver/asio/asio/registration.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/asio/asio/asio_class.h"
#include "driver/asio/control/diag_log.h"

namespace marlasio {
namespace {

constexpr char kClsidKey[] = "CLSID";
constexpr char kInprocServerKey[] = "InprocServer32";
constexpr char kThreadingModelValue[] = "ThreadingModel";
constexpr char kAsioListKey[] = "SOFTWARE\\ASIO";
constexpr char kSoftwareKey[] = "SOFTWARE";
constexpr char kAsioKeyName[] = "ASIO";
constexpr char kClsidValue[] = "CLSID";
constexpr char kDescriptionValue[] = "Description";
constexpr DWORD kSubKeyNameChars = 256;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A string value written with its terminator.
void SetString(HKEY key, const char* name, const std::string& data) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>(data.size() + 1));
}

bool KeyExists(HKEY parent, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The library's lower-case path and the class identifier as text: the registration's first
// steps, shared with unregistering.
LONG Identify(const CLSID& clsid, const char* libraryFileName, std::string* path,
              std::string* classText) {
    HMODULE module = GetModuleHandleA(libraryFileName);
    if (!module) return kRegisterLibraryNotLoaded;
    char buffer[kLibraryPathChars] = {};
    if (GetModuleFileNameA(module, buffer, kLibraryPathChars) == 0 || buffer[0] == '\0')
        return kRegisterNoLibraryPath;
    *path = Lower(buffer);
    OLECHAR wide[64] = {};
    if (StringFromGUID2(clsid, wide, 64) == 0) return kRegisterClassIdText;
    char ansi[kClassIdAnsiChars] = {};
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, kClassIdAnsiChars, nullptr, nullptr) == 0)
        return kRegisterClassIdAnsi;
    *classText = ansi;
    return 0;
}

void CollectSubKeys(HKEY parent, const std::string& path, std::vector<std::string>* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    std::vector<std::string> children;
    for (DWORD index = 0;; ++index) {
        char name[kSubKeyNameChars];
        DWORD chars = kSubKeyNameChars;
        if (RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        children.push_back(path + "\\" + name);
    }
    RegCloseKey(key);
    for (const std::string& child : children) {
        CollectSubKeys(parent, child, out);
        out->push_back(child);
    }
}

}  // namespace

LONG DeleteKeyTree(HKEY parent, const char* subKey) {
    std::vector<std::string> keys;
    CollectSubKeys(parent, subKey, &keys);
    for (const std::string& key : keys) RegDeleteKeyA(parent, key.c_str());
    return RegDeleteKeyA(parent, subKey);
}

LONG RegisterAsioDriver(const CLSID& clsid, const char* libraryFileName,
                        const char* registrationName, const char* description,
                        const char* threadingModel) {
    std::string path;
    std::string classText;
    if (LONG error = Identify(clsid, libraryFileName, &path, &classText)) return error;
    const std::string classKey = std::string(kClsidKey) + "\\" + classText;
    const std::string serverKey = classKey + "\\" + kInprocServerKey;

    bool keepClass = false;
    if (KeyExists(HKEY_CLASSES_ROOT, classKey)) {
        char registered[kLibraryPathChars] = {};
        DWORD bytes = sizeof registered - 1;
        DWORD type = 0;
        HKEY server = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, KEY_READ, &server) ==
            ERROR_SUCCESS) {
            if (RegQueryValueExA(server, nullptr, nullptr, &type,
                                 reinterpret_cast<BYTE*>(registered), &bytes) == ERROR_SUCCESS &&
                type == REG_SZ)
                keepClass = Lower(registered) == path;
            RegCloseKey(server);
        }
        if (!keepClass) DeleteKeyTree(HKEY_CLASSES_ROOT, classKey.c_str());
    }
    if (!keepClass) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            SetString(key, nullptr, description);
            HKEY server = nullptr;
            if (RegCreateKeyExA(key, kInprocServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &server, nullptr) == ERROR_SUCCESS) {
                SetString(server, nullptr, path);
                SetString(server, kThreadingModelValue, threadingModel);
                RegCloseKey(server);
            }
            RegCloseKey(key);
        }
    }

    const std::string entryKey = std::string(kAsioListKey) + "\\" + registrationName;
    if (KeyExists(HKEY_LOCAL_MACHINE, kAsioListKey)) {
        if (KeyExists(HKEY_LOCAL_MACHINE, entryKey))
            DeleteKeyTree(HKEY_LOCAL_MACHINE, entryKey.c_str());
    } else {
        HKEY software = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSoftwareKey, 0, KEY_ALL_ACCESS, &software) ==
                ERROR_SUCCESS ||
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSoftwareKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &software, nullptr) == ERROR_SUCCESS) {
            HKEY asio = nullptr;
            if (RegCreateKeyExA(software, kAsioKeyName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &asio, nullptr) == ERROR_SUCCESS)
                RegCloseKey(asio);
            RegCloseKey(software);
        }
    }
    HKEY entry = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, entryKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &entry, nullptr) == ERROR_SUCCESS) {
        SetString(entry, kClsidValue, classText);
        SetString(entry, kDescriptionValue, description);
        RegCloseKey(entry);
    }
    return 0;
}

LONG UnregisterAsioDriver(const CLSID& clsid, const char* libraryFileName,
                          const char* registrationName) {
    std::string path;
    std::string classText;
    if (LONG error = Identify(clsid, libraryFileName, &path, &classText)) return error;
    const std::string classKey = std::string(kClsidKey) + "\\" + classText;
    if (KeyExists(HKEY_CLASSES_ROOT, classKey)) DeleteKeyTree(HKEY_CLASSES_ROOT, classKey.c_str());
    const std::string entryKey = std::string(kAsioListKey) + "\\" + registrationName;
    if (KeyExists(HKEY_LOCAL_MACHINE, kAsioListKey) && KeyExists(HKEY_LOCAL_MACHINE, entryKey))
        DeleteKeyTree(HKEY_LOCAL_MACHINE, entryKey.c_str());
    return 0;
}

HRESULT RegisterServer() {
    uDebugLog(1, "DllRegisterServer");
    const LONG result = RegisterAsioDriver(kMarlAsioClassId, kLibraryFileName, kRegistrationName,
                                           kDriverDescription, kThreadingModel);
    if (result == 0) return 0;
    char text[128];
    std::snprintf(text, sizeof text, kRegisterFailedFormat, static_cast<int>(result));
    uDebugLog(1, "%s", text);
    MessageBoxA(nullptr, text, kRegistrationCaption, MB_OK);
    return -1;
}

HRESULT UnregisterServer() {
    uDebugLog(1, "DllUnregisterServer");
    const LONG result = UnregisterAsioDriver(kMarlAsioClassId, kLibraryFileName, kRegistrationName);
    if (result == 0) return 0;
    char text[128];
    std::snprintf(text, sizeof text, kUnregisterFailedFormat, static_cast<int>(result));
    uDebugLog(1, "%s", text);
    MessageBoxA(nullptr, text, kRegistrationCaption, MB_OK);
    return -1;
}

}  // namespace marlasio
