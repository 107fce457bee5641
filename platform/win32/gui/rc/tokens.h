// The resource compiler's tokens, source locations and errors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

struct Location {
    std::string file;
    int line = 0;
};

// A fault in a script or a file it names: "file:line: message". The compiler stops at the
// first one.
class ScriptError : public std::runtime_error {
public:
    ScriptError(const Location& where, const std::string& message)
        : std::runtime_error(where.file + ":" + std::to_string(where.line) + ": " + message) {}
};

enum class TokenKind { kIdentifier, kNumber, kString, kPunctuator };

struct Token {
    TokenKind kind;
    std::string text;         // the identifier, the punctuator, or the string's contents (UTF-8)
    std::uint32_t value = 0;  // a number's value
    Location where;

    bool Is(TokenKind k, const char* t) const { return kind == k && text == t; }
    bool IsPunctuator(const char* p) const { return Is(TokenKind::kPunctuator, p); }
    // Keywords of the script match ignoring case, as the system's compiler takes them.
    bool IsKeyword(const char* keyword) const;
};

// Splits one line (comments already removed) into tokens.
std::vector<Token> Tokenize(const std::string& line, const Location& where);

// The text of a file with comments replaced by spaces (line breaks kept, so that line numbers
// stay), split into lines. A byte-order mark is skipped; carriage returns are dropped.
std::vector<std::string> ReadSourceLines(const std::string& path, const Location& includedFrom);

// The whole file, refused past kMaxFileSize bytes.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path, const Location& namedAt);

// Files and scripts larger than this are refused.
inline constexpr std::size_t kMaxFileSize = 64u << 20;

}  // namespace rc
