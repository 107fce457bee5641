// The registry functions over the hive store.
#include "platform/win32/registry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/src/registry_file.h"

using namespace win32sim::registry;

namespace {

// What a key handle (or a predefined hive key) stands for.
struct KeyRef {
    Hive hive = Hive::CurrentUser;
    std::vector<std::string> path;  // names as stored, below the hive
    REGSAM access = 0;
    bool isHandle = false;  // false for the predefined hive keys
};

std::mutex gKeysLock;
std::unordered_map<ULONG_PTR, KeyRef> gKeys;
ULONG_PTR gNextKey = 0x1000;  // never reused, so a stale handle cannot name another key

constexpr DWORD kGenericRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

HKEY AddHandle(KeyRef ref) {
    std::lock_guard guard(gKeysLock);
    const ULONG_PTR value = gNextKey;
    gNextKey += 4;
    gKeys.emplace(value, std::move(ref));
    return reinterpret_cast<HKEY>(value);
}

LONG Resolve(HKEY key, KeyRef* ref) {
    Hive hive;
    if (HiveOfKey(key, &hive)) {
        *ref = KeyRef{hive, {}, KEY_ALL_ACCESS, false};
        return ERROR_SUCCESS;
    }
    std::lock_guard guard(gKeysLock);
    auto it = gKeys.find(reinterpret_cast<ULONG_PTR>(key));
    if (it == gKeys.end()) return ERROR_INVALID_HANDLE;
    *ref = it->second;
    return ERROR_SUCCESS;
}

// The names of a subkey path; a path may not start with a backslash, empty names are skipped.
LONG SplitSubKey(const char* subKey, std::vector<std::string>* names) {
    names->clear();
    if (!subKey) return ERROR_SUCCESS;
    if (subKey[0] == '\\') return ERROR_BAD_PATHNAME;
    std::string name;
    for (const char* p = subKey;; ++p) {
        if (*p == '\\' || *p == '\0') {
            if (!name.empty()) names->push_back(std::move(name));
            name.clear();
            if (*p == '\0') break;
        } else {
            name.push_back(*p);
        }
    }
    return ERROR_SUCCESS;
}

REGSAM GrantedAccess(REGSAM desired) {
    REGSAM access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= KEY_ALL_ACCESS;
    if (access & GENERIC_READ) access |= KEY_READ;
    if (access & GENERIC_WRITE) access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
    return access & ~(kGenericRights | MAXIMUM_ALLOWED);
}

// Walks names below a key, recording the stored names; null when one is missing.
template <typename K>
K* Walk(K* key, const std::vector<std::string>& names, std::vector<std::string>* stored) {
    for (const std::string& name : names) {
        key = key->FindSubkey(name);
        if (!key) return nullptr;
        if (stored) stored->push_back(key->name);
    }
    return key;
}

// Loads the hive of (key, subKey) and finds that key. `needed` is the access the caller's
// handle must carry when the operation works on it directly (no subkey).
LONG FindKey(HKEY key, const char* subKey, REGSAM needed, std::shared_ptr<const Key>* content,
             const Key** found, FILETIME* changed = nullptr) {
    KeyRef ref;
    if (LONG error = Resolve(key, &ref); error != ERROR_SUCCESS) return error;
    std::vector<std::string> names;
    if (LONG error = SplitSubKey(subKey, &names); error != ERROR_SUCCESS) return error;
    if (names.empty() && (ref.access & needed) != needed) return ERROR_ACCESS_DENIED;
    if (LONG error = LoadHiveForReading(ref.hive, content, changed); error != ERROR_SUCCESS)
        return error;
    const Key* base = (*content)->Find(ref.path);
    if (!base) return ERROR_KEY_DELETED;
    *found = Walk(base, names, nullptr);
    return *found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Copies bytes out the way the query functions do: size only, too small, or the data.
LONG CopyOut(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD dataSize) {
    const auto size = static_cast<DWORD>(bytes.size());
    if (!dataSize) return ERROR_SUCCESS;
    if (!data) {
        *dataSize = size;
        return ERROR_SUCCESS;
    }
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size > 0) std::memcpy(data, bytes.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

// Copies a name out with its terminating NUL; chars holds the buffer size in characters on
// entry and the name's length on success.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD chars) {
    if (*chars < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// %NAME% replaced by the environment's value; unknown names stay as they are.
std::vector<BYTE> Expand(const std::vector<BYTE>& data) {
    std::string text(data.begin(), data.end());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
        if (close == std::string::npos || close == i + 1) {
            out.push_back(text[i++]);
            continue;
        }
        std::string name = text.substr(i + 1, close - i - 1);
        const char* value = std::getenv(name.c_str());
        out += value ? std::string(value) : "%" + name + "%";
        i = close + 1;
    }
    std::vector<BYTE> result(out.begin(), out.end());
    result.push_back(0);
    return result;
}

DWORD RestrictionOf(DWORD type) {
    switch (type) {
        case REG_NONE:
            return RRF_RT_REG_NONE;
        case REG_SZ:
            return RRF_RT_REG_SZ;
        case REG_EXPAND_SZ:
            return RRF_RT_REG_EXPAND_SZ;
        case REG_BINARY:
            return RRF_RT_REG_BINARY;
        case REG_DWORD:
            return RRF_RT_REG_DWORD;
        case REG_MULTI_SZ:
            return RRF_RT_REG_MULTI_SZ;
        case REG_QWORD:
            return RRF_RT_REG_QWORD;
        default:
            return 0;
    }
}

}  // namespace

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyRef base;
    if (LONG error = Resolve(key, &base); error != ERROR_SUCCESS) return error;
    std::vector<std::string> names;
    if (LONG error = SplitSubKey(subKey, &names); error != ERROR_SUCCESS) return error;
    if (names.empty() && !base.isHandle) {
        *result = key;  // the predefined key itself, as the system answers
        return ERROR_SUCCESS;
    }
    std::shared_ptr<const Key> content;
    if (LONG error = LoadHiveForReading(base.hive, &content); error != ERROR_SUCCESS) return error;
    const Key* from = content->Find(base.path);
    if (!from) return ERROR_KEY_DELETED;
    KeyRef opened{base.hive, base.path, GrantedAccess(desired), true};
    if (!Walk(from, names, &opened.path)) return ERROR_FILE_NOT_FOUND;
    *result = AddHandle(std::move(opened));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired,
                               const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    constexpr DWORD kOptionCreateLink = 0x2, kOptionBackupRestore = 0x4;
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!subKey || (options & (kOptionCreateLink | kOptionBackupRestore)) != 0)
        return ERROR_INVALID_PARAMETER;
    KeyRef base;
    if (LONG error = Resolve(key, &base); error != ERROR_SUCCESS) return error;
    std::vector<std::string> names;
    if (LONG error = SplitSubKey(subKey, &names); error != ERROR_SUCCESS) return error;
    if (names.empty() && !base.isHandle) {
        *result = key;
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }

    KeyRef opened{base.hive, base.path, GrantedAccess(desired), true};
    bool createdAny = false;
    LONG error = UpdateHive(base.hive, [&](Key& content, bool* modified) -> LONG {
        Key* k = content.Find(base.path);
        if (!k) return ERROR_KEY_DELETED;
        for (const std::string& name : names) {
            Key* next = k->FindSubkey(name);
            if (!next) {
                if (!createdAny && (base.access & KEY_CREATE_SUB_KEY) == 0)
                    return ERROR_ACCESS_DENIED;
                bool created = false;
                next = k->AddSubkey(name, &created);
                createdAny = *modified = true;
            }
            opened.path.push_back(next->name);
            k = next;
        }
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) return error;
    *result = AddHandle(std::move(opened));
    if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
    Hive hive;
    if (HiveOfKey(key, &hive)) return ERROR_SUCCESS;
    std::lock_guard guard(gKeysLock);
    return gKeys.erase(reinterpret_cast<ULONG_PTR>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const Key> content;
    const Key* found = nullptr;
    if (LONG error = FindKey(key, nullptr, KEY_QUERY_VALUE, &content, &found);
        error != ERROR_SUCCESS)
        return error;
    const Value* value = found->FindValue(valueName ? valueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    return CopyOut(value->data, data, dataSize);
}

LSTATUS WINAPI RegGetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD flags, LPDWORD type,
                            PVOID data, LPDWORD dataSize) {
    const DWORD restriction = flags & RRF_RT_ANY;
    if (restriction == 0 || (data && !dataSize) ||
        (restriction == RRF_RT_REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0))
        return ERROR_INVALID_PARAMETER;
    const DWORD capacity = (data && dataSize) ? *dataSize : 0;

    LONG result;
    DWORD foundType = REG_NONE;
    std::shared_ptr<const Key> content;
    const Key* found = nullptr;
    result = FindKey(key, subKey, KEY_QUERY_VALUE, &content, &found);
    const Value* value = nullptr;
    if (result == ERROR_SUCCESS) {
        value = found->FindValue(valueName ? valueName : "");
        if (!value) result = ERROR_FILE_NOT_FOUND;
    }
    if (value) {
        foundType = value->type;
        std::vector<BYTE> bytes = value->data;
        if (foundType == REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0) {
            bytes = Expand(bytes);
            foundType = REG_SZ;
        }
        if (IsStringType(foundType)) {
            // Strings come back terminated, whatever was stored.
            if (bytes.empty() || bytes.back() != 0) bytes.push_back(0);
            if (foundType == REG_MULTI_SZ && (bytes.size() < 2 || bytes[bytes.size() - 2] != 0))
                bytes.push_back(0);
        }
        if ((restriction & RestrictionOf(foundType)) == 0) {
            result = ERROR_UNSUPPORTED_TYPE;
        } else if (foundType == REG_BINARY &&
                   ((restriction == RRF_RT_DWORD && bytes.size() != 4) ||
                    (restriction == RRF_RT_QWORD && bytes.size() != 8))) {
            result = ERROR_DATATYPE_MISMATCH;
        } else {
            result = CopyOut(bytes, static_cast<LPBYTE>(data), dataSize);
        }
        if (result == ERROR_UNSUPPORTED_TYPE || result == ERROR_DATATYPE_MISMATCH) {
            if (dataSize) *dataSize = static_cast<DWORD>(bytes.size());
        }
        if (type) *type = foundType;
    }
    if (result != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data && capacity > 0)
        std::memset(data, 0, capacity);
    return result;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                              DWORD dataSize) {
    KeyRef ref;
    if (LONG error = Resolve(key, &ref); error != ERROR_SUCCESS) return error;
    if ((ref.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (!data && dataSize > 0) return ERROR_NOACCESS;
    std::vector<BYTE> bytes(data, data + (data ? dataSize : 0));
    return UpdateHive(ref.hive, [&](Key& content, bool* modified) -> LONG {
        Key* k = content.Find(ref.path);
        if (!k) return ERROR_KEY_DELETED;
        k->SetValue(valueName ? valueName : "", type, std::move(bytes));
        *modified = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD,
                             LPSTR keyClass, LPDWORD classChars, PFILETIME lastWriteTime) {
    if (!name || !nameChars || (keyClass && !classChars)) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const Key> content;
    const Key* found = nullptr;
    FILETIME changed;
    if (LONG error = FindKey(key, nullptr, KEY_ENUMERATE_SUB_KEYS, &content, &found, &changed);
        error != ERROR_SUCCESS)
        return error;
    if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    if (keyClass && *classChars < 1) return ERROR_MORE_DATA;
    if (LONG error = CopyName(found->subkeys[index]->name, name, nameChars); error != ERROR_SUCCESS)
        return error;
    if (keyClass) keyClass[0] = '\0';
    if (classChars) *classChars = 0;  // no class names are kept
    if (lastWriteTime) *lastWriteTime = changed;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars,
                             LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (!valueName || !valueNameChars || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const Key> content;
    const Key* found = nullptr;
    if (LONG error = FindKey(key, nullptr, KEY_QUERY_VALUE, &content, &found);
        error != ERROR_SUCCESS)
        return error;
    if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = found->values[index];
    if (LONG error = CopyName(value.name, valueName, valueNameChars); error != ERROR_SUCCESS)
        return error;
    if (type) *type = value.type;
    return CopyOut(value.data, data, dataSize);
}

LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
    KeyRef ref;
    if (LONG error = Resolve(key, &ref); error != ERROR_SUCCESS) return error;
    if ((ref.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return UpdateHive(ref.hive, [&](Key& content, bool* modified) -> LONG {
        Key* k = content.Find(ref.path);
        if (!k) return ERROR_KEY_DELETED;
        if (!k->RemoveValue(valueName ? valueName : "")) return ERROR_FILE_NOT_FOUND;
        *modified = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG error = Resolve(key, &ref); error != ERROR_SUCCESS) return error;
    std::vector<std::string> names;
    if (LONG error = SplitSubKey(subKey, &names); error != ERROR_SUCCESS) return error;
    if (names.empty()) {
        // The handle's own key: it needs DELETE access, and a hive cannot be deleted.
        if (!ref.isHandle || ref.path.empty() || (ref.access & DELETE) == 0)
            return ERROR_ACCESS_DENIED;
    }
    return UpdateHive(ref.hive, [&](Key& content, bool* modified) -> LONG {
        Key* base = content.Find(ref.path);
        if (!base) return ERROR_KEY_DELETED;
        std::vector<std::string> path = ref.path;
        if (!Walk(base, names, &path)) return ERROR_FILE_NOT_FOUND;
        Key* target = content.Find(path);
        if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        const std::string leaf = path.back();
        path.pop_back();
        content.Find(path)->RemoveSubkey(leaf);
        *modified = true;
        return ERROR_SUCCESS;
    });
}

}  // extern "C"
