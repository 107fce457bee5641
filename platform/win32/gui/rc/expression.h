// Reading tokens in order, and the numeric expressions of scripts and #if lines.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/gui/rc/tokens.h"

namespace rc {

class TokenCursor {
public:
    // `end` is where the tokens end, for the message when more were expected.
    TokenCursor(const std::vector<Token>& tokens, Location end)
        : tokens_(tokens), end_(std::move(end)) {}

    bool AtEnd() const { return at_ >= tokens_.size(); }
    // The next token (null at the end), without taking it.
    const Token* Peek(std::size_t ahead = 0) const {
        return at_ + ahead < tokens_.size() ? &tokens_[at_ + ahead] : nullptr;
    }
    // Takes the next token; `what` names what was expected, for the message at the end.
    const Token& Next(const char* what);
    // Takes the punctuator if it comes next.
    bool Take(const char* punctuator);
    bool TakeKeyword(const char* keyword);
    void Expect(const char* punctuator, const char* what);
    // Where the next token is (or the end).
    const Location& Where() const { return AtEnd() ? end_ : tokens_[at_].where; }

private:
    const std::vector<Token>& tokens_;
    Location end_;
    std::size_t at_ = 0;
};

// Names left in an expression (not macros): an error in a resource statement, 0 in #if.
enum class UnknownNames { kError, kZero };

// An expression of 32-bit unsigned arithmetic with C's operators and precedence (|| && | ^ &
// == != < > <= >= << >> + - * / % and the unary - ~ ! +), numbers and parentheses.
std::uint32_t Evaluate(TokenCursor& tokens, UnknownNames unknown);

// A style: terms joined by |, each a value ORed into `base` or, after NOT, cleared from it.
std::uint32_t EvaluateStyle(TokenCursor& tokens, std::uint32_t base);

}  // namespace rc
