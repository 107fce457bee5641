// Reading script files and splitting their lines into tokens.
#include "platform/win32/gui/rc/tokens.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rc {
namespace {

bool IsIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The punctuators, longest first.
const char* const kPunctuators[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>", ",",
                                    "|",  "&",  "+",  "-",  "*",  "/",  "%",  "~",  "!",
                                    "^",  "(",  ")",  "{",  "}",  "<",  ">",  "#"};

Token Number(const std::string& line, std::size_t* at, const Location& where) {
    const std::size_t start = *at;
    std::uint64_t value = 0;
    int base = 10;
    if (line[*at] == '0' && *at + 1 < line.size() &&
        (line[*at + 1] == 'x' || line[*at + 1] == 'X')) {
        base = 16;
        *at += 2;
    }
    const std::size_t digits = *at;
    while (*at < line.size() && std::isxdigit(static_cast<unsigned char>(line[*at]))) {
        const char c = line[*at];
        if (base == 10 && !std::isdigit(static_cast<unsigned char>(c))) break;
        const int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : Upper(c) - 'A' + 10;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFull)
            throw ScriptError(where, "number too large: " + line.substr(start, *at - start + 1));
        ++*at;
    }
    if (*at == digits) throw ScriptError(where, "malformed number");
    if (base == 10 && line[start] == '0' && *at - start > 1)
        throw ScriptError(where, "numbers with a leading 0 are ambiguous (octal or decimal): " +
                                     line.substr(start, *at - start));
    while (*at < line.size() && std::strchr("lLuU", line[*at]) && line[*at] != '\0') ++*at;
    if (*at < line.size() && IsIdentifierChar(line[*at]))
        throw ScriptError(where, "malformed number: " + line.substr(start, *at - start + 1));
    Token t{TokenKind::kNumber, line.substr(start, *at - start), static_cast<std::uint32_t>(value),
            where};
    return t;
}

// A string: "..." with "" for a quote and the escapes \\ \" \n \r \t.
Token String(const std::string& line, std::size_t* at, const Location& where) {
    std::string text;
    ++*at;  // the opening quote
    for (;;) {
        if (*at >= line.size()) throw ScriptError(where, "unterminated string");
        const char c = line[(*at)++];
        if (c == '"') {
            if (*at < line.size() && line[*at] == '"') {
                text.push_back('"');
                ++*at;
                continue;
            }
            break;
        }
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (*at >= line.size()) throw ScriptError(where, "unterminated string");
        const char e = line[(*at)++];
        switch (e) {
            case '\\':
                text.push_back('\\');
                break;
            case '"':
                text.push_back('"');
                break;
            case 'n':
                text.push_back('\n');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case 't':
                text.push_back('\t');
                break;
            default:
                throw ScriptError(where, std::string("unknown escape \\") + e + " in a string");
        }
    }
    return Token{TokenKind::kString, text, 0, where};
}

}  // namespace

bool Token::IsKeyword(const char* keyword) const {
    if (kind != TokenKind::kIdentifier || text.size() != std::strlen(keyword)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (Upper(text[i]) != keyword[i]) return false;
    return true;
}

std::vector<Token> Tokenize(const std::string& line, const Location& where) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            ++at;
        } else if (c == '"' ||
                   ((c == 'L' || c == 'l') && at + 1 < line.size() && line[at + 1] == '"')) {
            if (c != '"') ++at;  // L"..." is the same text
            tokens.push_back(String(line, &at, where));
        } else if (IsIdentifierStart(c)) {
            const std::size_t start = at;
            while (at < line.size() && IsIdentifierChar(line[at])) ++at;
            tokens.push_back(
                Token{TokenKind::kIdentifier, line.substr(start, at - start), 0, where});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            tokens.push_back(Number(line, &at, where));
        } else {
            bool matched = false;
            for (const char* p : kPunctuators) {
                const std::size_t n = std::strlen(p);
                if (line.compare(at, n, p) == 0) {
                    tokens.push_back(Token{TokenKind::kPunctuator, p, 0, where});
                    at += n;
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                const auto byte = static_cast<unsigned char>(c);
                throw ScriptError(where, byte >= 0x20 && byte < 0x7F
                                             ? std::string("unexpected character '") + c + "'"
                                             : "unexpected byte " + std::to_string(byte));
            }
        }
    }
    return tokens;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path, const Location& namedAt) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScriptError(namedAt, "cannot open " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw ScriptError(namedAt, "cannot read " + path);
    if (static_cast<std::uint64_t>(size) > kMaxFileSize)
        throw ScriptError(namedAt,
                          path + " is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB");
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw ScriptError(namedAt, "cannot read " + path);
    return bytes;
}

std::vector<std::string> ReadSourceLines(const std::string& path, const Location& includedFrom) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path, includedFrom);
    std::size_t at = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) at = 3;
    std::vector<std::string> lines(1);
    enum class State { kCode, kString, kBlockComment, kLineComment } state = State::kCode;
    int blockStart = 0;
    for (; at < bytes.size(); ++at) {
        const char c = static_cast<char>(bytes[at]);
        const char next = at + 1 < bytes.size() ? static_cast<char>(bytes[at + 1]) : '\0';
        if (c == '\0')
            throw ScriptError({path, static_cast<int>(lines.size())},
                              "the file holds zero bytes: scripts are ASCII or UTF-8 text");
        if (c == '\r') continue;
        if (c == '\n') {
            if (state == State::kLineComment || state == State::kString) state = State::kCode;
            lines.emplace_back();
            continue;
        }
        std::string& line = lines.back();
        switch (state) {
            case State::kCode:
                if (c == '/' && next == '/') {
                    state = State::kLineComment;
                    ++at;
                } else if (c == '/' && next == '*') {
                    state = State::kBlockComment;
                    blockStart = static_cast<int>(lines.size());
                    line.push_back(' ');
                    ++at;
                } else {
                    if (c == '"') state = State::kString;
                    line.push_back(c);
                }
                break;
            case State::kString:
                // A string ends at its line's end (the tokenizer reports that); a doubled or
                // escaped quote stays inside.
                if ((c == '"' && next == '"') || (c == '\\' && next != '\0' && next != '\n')) {
                    line.push_back(c);
                    line.push_back(next);
                    ++at;
                } else {
                    if (c == '"') state = State::kCode;
                    line.push_back(c);
                }
                break;
            case State::kBlockComment:
                if (c == '*' && next == '/') {
                    state = State::kCode;
                    ++at;
                }
                break;
            case State::kLineComment:
                break;
        }
    }
    if (state == State::kBlockComment)
        throw ScriptError({path, blockStart}, "unterminated comment");
    return lines;
}

}  // namespace rc
