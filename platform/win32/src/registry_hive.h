// The content of one registry hive in memory, and its text form.
//
// The text form reads like a registry export:
//
//   [SOFTWARE\Marl\Brindlebox]
//   "BufferSizeMillisecs"=dword:00000008
//   "InstallPath"="c:\\Program Files\\Marl"
//   @="the key's default value"
//   "Blob"=hex:01,02,ff
//   "Other"=hex(b):00,00,00,00,00,00,00,00
//
// A key line names the key's path below the hive (bytes below 0x20, 0x7f and '%' as %hh);
// the hive's own values sit under "[]". Strings are quoted with \\ \" \n \r \t and \xhh
// escapes; REG_SZ values that are one string with its terminating NUL are written as a
// string, every other value whose form would not survive as hex(type). Lines starting with ';'
// are comments. Reading skips every line it cannot understand, and the values under a key
// line it cannot understand, so a damaged file loses only what is damaged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace win32sim::registry {

// Registry names compare without regard to (ASCII) case.
bool NamesEqual(std::string_view a, std::string_view b);

struct Value {
    std::string name;  // "" is the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;
    std::vector<Value> values;                  // in the order they were first set
    std::vector<std::unique_ptr<Key>> subkeys;  // sorted by name, without regard to case

    Key* FindSubkey(std::string_view subkeyName) const;
    // The subkey of that name, created (in order) if missing; *created tells which.
    Key* AddSubkey(std::string_view subkeyName, bool* created);
    bool RemoveSubkey(std::string_view subkeyName);
    // The key at a path of names below this one, or null.
    Key* Find(const std::vector<std::string>& path);
    const Key* Find(const std::vector<std::string>& path) const;

    Value* FindValue(std::string_view valueName);
    const Value* FindValue(std::string_view valueName) const;
    void SetValue(std::string_view valueName, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(std::string_view valueName);
};

// The text form of a hive; `title` goes into the leading comment.
std::string Serialize(const Key& hive, std::string_view title);
// Reads the text form, skipping what it cannot understand.
Key Parse(std::string_view text);

}  // namespace win32sim::registry
