// The expression evaluator: recursive descent over C's precedence levels.
#include "platform/win32/gui/rc/expression.h"

#include <string>

namespace rc {

const Token& TokenCursor::Next(const char* what) {
    if (AtEnd()) throw ScriptError(end_, std::string("expected ") + what + " before the end");
    return tokens_[at_++];
}

bool TokenCursor::Take(const char* punctuator) {
    if (AtEnd() || !tokens_[at_].IsPunctuator(punctuator)) return false;
    ++at_;
    return true;
}

bool TokenCursor::TakeKeyword(const char* keyword) {
    if (AtEnd() || !tokens_[at_].IsKeyword(keyword)) return false;
    ++at_;
    return true;
}

void TokenCursor::Expect(const char* punctuator, const char* what) {
    if (Take(punctuator)) return;
    if (AtEnd()) throw ScriptError(end_, std::string("expected ") + what + " before the end");
    throw ScriptError(Where(), std::string("expected ") + what + ", found '" + Peek()->text + "'");
}

namespace {

class Evaluator {
public:
    Evaluator(TokenCursor& tokens, UnknownNames unknown) : t_(tokens), unknown_(unknown) {}

    std::uint32_t Full() { return LogicalOr(); }
    // The levels above | (a style's terms).
    std::uint32_t Term() { return Xor(); }

private:
    std::uint32_t LogicalOr() {
        std::uint32_t v = LogicalAnd();
        while (t_.Take("||")) {
            const std::uint32_t r = LogicalAnd();
            v = (v || r) ? 1 : 0;
        }
        return v;
    }
    std::uint32_t LogicalAnd() {
        std::uint32_t v = Or();
        while (t_.Take("&&")) {
            const std::uint32_t r = Or();
            v = (v && r) ? 1 : 0;
        }
        return v;
    }
    std::uint32_t Or() {
        std::uint32_t v = Xor();
        while (t_.Take("|")) v |= Xor();
        return v;
    }
    std::uint32_t Xor() {
        std::uint32_t v = And();
        while (t_.Take("^")) v ^= And();
        return v;
    }
    std::uint32_t And() {
        std::uint32_t v = Equality();
        while (t_.Take("&")) v &= Equality();
        return v;
    }
    std::uint32_t Equality() {
        std::uint32_t v = Relational();
        for (;;) {
            if (t_.Take("=="))
                v = v == Relational();
            else if (t_.Take("!="))
                v = v != Relational();
            else
                return v;
        }
    }
    std::uint32_t Relational() {
        std::uint32_t v = Shift();
        for (;;) {
            if (t_.Take("<="))
                v = v <= Shift();
            else if (t_.Take(">="))
                v = v >= Shift();
            else if (t_.Take("<"))
                v = v < Shift();
            else if (t_.Take(">"))
                v = v > Shift();
            else
                return v;
        }
    }
    std::uint32_t Shift() {
        std::uint32_t v = Additive();
        for (;;) {
            if (t_.Take("<<"))
                v = ShiftBy(v, Additive(), true);
            else if (t_.Take(">>"))
                v = ShiftBy(v, Additive(), false);
            else
                return v;
        }
    }
    std::uint32_t Additive() {
        std::uint32_t v = Multiplicative();
        for (;;) {
            if (t_.Take("+"))
                v += Multiplicative();
            else if (t_.Take("-"))
                v -= Multiplicative();
            else
                return v;
        }
    }
    std::uint32_t Multiplicative() {
        std::uint32_t v = Unary();
        for (;;) {
            const Location where = t_.Where();
            if (t_.Take("*"))
                v *= Unary();
            else if (t_.Take("/"))
                v = Divide(v, Unary(), where, false);
            else if (t_.Take("%"))
                v = Divide(v, Unary(), where, true);
            else
                return v;
        }
    }
    // Every nesting (parentheses, unary operators) passes here.
    std::uint32_t Unary() {
        if (++depth_ > kMaxDepth) throw ScriptError(t_.Where(), "expression nested too deeply");
        const std::uint32_t v = UnaryOperand();
        --depth_;
        return v;
    }
    std::uint32_t UnaryOperand() {
        if (t_.Take("-")) return 0u - Unary();
        if (t_.Take("+")) return Unary();
        if (t_.Take("~")) return ~Unary();
        if (t_.Take("!")) return Unary() == 0 ? 1 : 0;
        return Primary();
    }
    std::uint32_t Primary() {
        const Token& t = t_.Next("a number");
        switch (t.kind) {
            case TokenKind::kNumber:
                return t.value;
            case TokenKind::kIdentifier:
                if (unknown_ == UnknownNames::kZero) return 0;
                throw ScriptError(t.where,
                                  "unknown name '" + t.text + "' (not defined by a #define)");
            case TokenKind::kPunctuator:
                if (t.text == "(") {
                    const std::uint32_t v = Full();
                    t_.Expect(")", "')'");
                    return v;
                }
                break;
            case TokenKind::kString:
                break;
        }
        throw ScriptError(t.where, "expected a number, found '" + t.text + "'");
    }

    static std::uint32_t Divide(std::uint32_t v, std::uint32_t d, const Location& where,
                                bool remainder) {
        if (d == 0) throw ScriptError(where, "division by zero");
        return remainder ? v % d : v / d;
    }

    static std::uint32_t ShiftBy(std::uint32_t v, std::uint32_t by, bool left) {
        if (by >= 32) return 0;
        return left ? v << by : v >> by;
    }

    static constexpr int kMaxDepth = 200;

    TokenCursor& t_;
    UnknownNames unknown_;
    int depth_ = 0;
};

}  // namespace

std::uint32_t Evaluate(TokenCursor& tokens, UnknownNames unknown) {
    return Evaluator(tokens, unknown).Full();
}

std::uint32_t EvaluateStyle(TokenCursor& tokens, std::uint32_t base) {
    Evaluator evaluator(tokens, UnknownNames::kError);
    std::uint32_t style = base;
    do {
        const bool clear = tokens.TakeKeyword("NOT");
        const std::uint32_t v = evaluator.Term();
        style = clear ? style & ~v : style | v;
    } while (tokens.Take("|"));
    return style;
}

}  // namespace rc
