#include "platform/win32/src/registry_hive.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/win32/registry.h"

namespace win32sim::registry {
namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Orders names as the system enumerates them: by their upper-case form.
bool NameLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(Upper(x)) < static_cast<unsigned char>(Upper(y));
    });
}

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendHexByte(std::string& out, unsigned char byte) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 15]);
}

// --- writing ---

std::string EscapeKeyName(std::string_view name) {
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '%') {
            out.push_back('%');
            AppendHexByte(out, c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    AppendHexByte(out, c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

bool IsPlainString(const Value& value) {
    const auto& d = value.data;
    return !d.empty() && d.back() == 0 && std::find(d.begin(), d.end() - 1, 0) == d.end() - 1;
}

void AppendValue(std::string& out, const Value& value) {
    if (value.name.empty()) {
        out.push_back('@');
    } else {
        AppendQuoted(out, value.name);
    }
    out.push_back('=');
    if (value.type == REG_SZ && IsPlainString(value)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                           value.data.size() - 1));
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        for (int i = 3; i >= 0; --i) number = (number << 8) | value.data[i];
        char text[16];
        std::snprintf(text, sizeof(text), "dword:%08x", number);
        out += text;
    } else {
        if (value.type == REG_BINARY) {
            out += "hex:";
        } else {
            char text[24];
            std::snprintf(text, sizeof(text), "hex(%x):", value.type);
            out += text;
        }
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            if (i > 0) out.push_back(',');
            AppendHexByte(out, value.data[i]);
        }
    }
    out.push_back('\n');
}

void AppendKey(std::string& out, const Key& key, const std::string& path, bool isHive) {
    if (!isHive || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const Value& value : key.values) AppendValue(out, value);
    }
    for (const auto& subkey : key.subkeys) {
        std::string name = EscapeKeyName(subkey->name);
        AppendKey(out, *subkey, path.empty() ? name : path + "\\" + name, false);
    }
}

// --- reading ---

bool UnescapeKeyName(std::string_view text, std::string* name) {
    name->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name->push_back(text[i]);
            continue;
        }
        int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        name->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return !name->empty();
}

// Reads a quoted string at text[*pos] and moves *pos past it.
bool ReadQuoted(std::string_view text, std::size_t* pos, std::string* out) {
    std::size_t i = *pos;
    if (i >= text.size() || text[i] != '"') return false;
    out->clear();
    for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case '\\':
                out->push_back('\\');
                break;
            case '"':
                out->push_back('"');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'x': {
                int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
                int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
                if (high < 0 || low < 0) return false;
                out->push_back(static_cast<char>(high * 16 + low));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;  // no closing quote
}

bool ReadHexList(std::string_view text, std::vector<BYTE>* data) {
    data->clear();
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipSpace();
    if (i == text.size()) return true;
    for (;;) {
        skipSpace();
        int value = 0;
        int digits = 0;
        while (i < text.size() && digits < 3 && HexValue(text[i]) >= 0) {
            value = value * 16 + HexValue(text[i++]);
            ++digits;
        }
        if (digits == 0 || digits > 2) return false;
        data->push_back(static_cast<BYTE>(value));
        skipSpace();
        if (i == text.size()) return true;
        if (text[i++] != ',') return false;
    }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ReadData(std::string_view text, Value* value) {
    if (StartsWith(text, "\"")) {
        std::string s;
        std::size_t pos = 0;
        if (!ReadQuoted(text, &pos, &s) || pos != text.size()) return false;
        value->type = REG_SZ;
        value->data.assign(s.begin(), s.end());
        value->data.push_back(0);
        return true;
    }
    if (StartsWith(text, "dword:")) {
        std::string_view digits = text.substr(6);
        if (digits.empty() || digits.size() > 8) return false;
        DWORD number = 0;
        for (char c : digits) {
            int v = HexValue(c);
            if (v < 0) return false;
            number = number * 16 + static_cast<DWORD>(v);
        }
        value->type = REG_DWORD;
        value->data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                       static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
        return true;
    }
    if (StartsWith(text, "hex:")) {
        value->type = REG_BINARY;
        return ReadHexList(text.substr(4), &value->data);
    }
    if (StartsWith(text, "hex(")) {
        std::size_t close = text.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        DWORD type = 0;
        for (char c : text.substr(4, close - 4)) {
            int v = HexValue(c);
            if (v < 0) return false;
            type = type * 16 + static_cast<DWORD>(v);
        }
        value->type = type;
        return ReadHexList(text.substr(close + 2), &value->data);
    }
    return false;
}

// Reads a key line's path; false when it is damaged.
bool ReadKeyPath(std::string_view inside, std::vector<std::string>* path) {
    path->clear();
    if (inside.empty()) return true;  // the hive itself
    std::size_t start = 0;
    for (;;) {
        std::size_t end = inside.find('\\', start);
        std::string name;
        if (!UnescapeKeyName(inside.substr(start, end - start), &name)) return false;
        path->push_back(std::move(name));
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool ReadValueLine(std::string_view line, Value* value) {
    std::size_t pos = 0;
    if (line[0] == '@') {
        value->name.clear();
        pos = 1;
    } else if (!ReadQuoted(line, &pos, &value->name) || value->name.empty()) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    return ReadData(line.substr(pos + 1), value);
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

Key* Key::FindSubkey(std::string_view subkeyName) const {
    auto it = std::lower_bound(
        subkeys.begin(), subkeys.end(), subkeyName,
        [](const std::unique_ptr<Key>& k, std::string_view n) { return NameLess(k->name, n); });
    return (it != subkeys.end() && NamesEqual((*it)->name, subkeyName)) ? it->get() : nullptr;
}

Key* Key::AddSubkey(std::string_view subkeyName, bool* created) {
    auto it = std::lower_bound(
        subkeys.begin(), subkeys.end(), subkeyName,
        [](const std::unique_ptr<Key>& k, std::string_view n) { return NameLess(k->name, n); });
    if (it != subkeys.end() && NamesEqual((*it)->name, subkeyName)) {
        *created = false;
        return it->get();
    }
    auto key = std::make_unique<Key>();
    key->name = std::string(subkeyName);
    *created = true;
    return subkeys.insert(it, std::move(key))->get();
}

bool Key::RemoveSubkey(std::string_view subkeyName) {
    auto it = std::find_if(subkeys.begin(), subkeys.end(), [&](const std::unique_ptr<Key>& k) {
        return NamesEqual(k->name, subkeyName);
    });
    if (it == subkeys.end()) return false;
    subkeys.erase(it);
    return true;
}

const Key* Key::Find(const std::vector<std::string>& path) const {
    const Key* key = this;
    for (const std::string& name : path) {
        key = key->FindSubkey(name);
        if (!key) return nullptr;
    }
    return key;
}

Key* Key::Find(const std::vector<std::string>& path) {
    return const_cast<Key*>(std::as_const(*this).Find(path));
}

const Value* Key::FindValue(std::string_view valueName) const {
    for (const Value& value : values)
        if (NamesEqual(value.name, valueName)) return &value;
    return nullptr;
}

Value* Key::FindValue(std::string_view valueName) {
    return const_cast<Value*>(std::as_const(*this).FindValue(valueName));
}

void Key::SetValue(std::string_view valueName, DWORD type, std::vector<BYTE> data) {
    if (Value* existing = FindValue(valueName)) {
        existing->type = type;
        existing->data = std::move(data);
        return;
    }
    values.push_back(Value{std::string(valueName), type, std::move(data)});
}

bool Key::RemoveValue(std::string_view valueName) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const Value& v) { return NamesEqual(v.name, valueName); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

std::string Serialize(const Key& hive, std::string_view title) {
    std::string out = "; Registry hive ";
    out += title;
    out += "\n";
    AppendKey(out, hive, std::string(), true);
    return out;
}

Key Parse(std::string_view text) {
    Key hive;
    Key* current = nullptr;  // null: values are skipped until the next good key line
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty() || line[0] == ';') continue;

        if (line[0] == '[') {
            current = nullptr;
            std::vector<std::string> path;
            if (line.back() != ']' || line.size() < 2 ||
                !ReadKeyPath(line.substr(1, line.size() - 2), &path))
                continue;
            current = &hive;
            bool created = false;
            for (const std::string& name : path) current = current->AddSubkey(name, &created);
            continue;
        }
        Value value;
        if (current && ReadValueLine(line, &value))
            current->SetValue(value.name, value.type, std::move(value.data));
    }
    return hive;
}

}  // namespace win32sim::registry
