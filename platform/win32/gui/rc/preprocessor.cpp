// The preprocessor: directives line by line, macros replaced in the remaining lines.
#include "platform/win32/gui/rc/preprocessor.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/win32/gui/rc/expression.h"
#include "platform/win32/gui/rc/system_names.h"

namespace rc {
namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxExpansionDepth = 64;

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string Trim(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// A leading identifier of the text and what follows it.
std::string TakeName(const std::string& text, std::string* rest) {
    std::size_t end = 0;
    while (end < text.size() && IsIdentifierChar(text[end])) ++end;
    if (rest) *rest = text.substr(end);
    return text.substr(0, end);
}

std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

Preprocessor::Preprocessor(std::vector<std::string> includeFolders)
    : includeFolders_(std::move(includeFolders)) {
    const Location system{"<system>", 0};
    for (const SystemName* n = SystemNames(); n->name; ++n)
        macros_[n->name].body = {
            Token{TokenKind::kNumber, std::to_string(n->value), n->value, system}};
    macros_["RC_INVOKED"].body = {Token{TokenKind::kNumber, "1", 1, system}};
}

std::vector<Token> Preprocessor::Run(const std::string& scriptPath) {
    std::vector<Token> out;
    ReadFile(scriptPath, Location{scriptPath, 0}, 0, &out);
    return out;
}

void Preprocessor::ReadFile(const std::string& path, const Location& includedFrom, int depth,
                            std::vector<Token>* out) {
    const std::vector<std::string> lines = ReadSourceLines(path, includedFrom);
    filesRead_.push_back(path);
    const std::string folder = FolderOf(path);
    std::vector<Conditional> conditionals;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Location where{path, static_cast<int>(i + 1)};
        std::string line = Trim(lines[i]);
        if (!line.empty() && line[0] == '#') {
            // A directive may go on over lines that end with a backslash.
            while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
                line.pop_back();
                line += " " + Trim(lines[++i]);
            }
            Directive(Trim(line.substr(1)), where, folder, depth, &conditionals, out);
            continue;
        }
        if (!conditionals.empty() && !conditionals.back().active) continue;
        std::vector<std::string> expanding;
        Expand(Tokenize(line, where), out, &expanding, where);
    }
    if (!conditionals.empty()) throw ScriptError(conditionals.back().where, "#if without #endif");
}

void Preprocessor::Directive(const std::string& text, const Location& where,
                             const std::string& folder, int depth,
                             std::vector<Conditional>* conditionals, std::vector<Token>* out) {
    std::string rest;
    const std::string name = TakeName(text, &rest);
    rest = Trim(rest);
    const bool active = conditionals->empty() || conditionals->back().active;

    if (name == "if" || name == "ifdef" || name == "ifndef") {
        bool value = false;
        if (active) {
            if (name == "if") {
                value = Condition(rest, where);
            } else {
                std::string after;
                const std::string macro = TakeName(rest, &after);
                if (macro.empty() || !Trim(after).empty())
                    throw ScriptError(where, "#" + name + " takes one name");
                value = macros_.count(macro) != 0;
                if (name == "ifndef") value = !value;
            }
        }
        conditionals->push_back({active, active && value, active && value, false, where});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (conditionals->empty()) throw ScriptError(where, "#" + name + " without #if");
        Conditional& c = conditionals->back();
        if (name == "endif") {
            conditionals->pop_back();
            return;
        }
        if (c.sawElse) throw ScriptError(where, "#" + name + " after #else");
        if (name == "else") {
            c.sawElse = true;
            c.active = c.parentActive && !c.taken;
        } else {
            c.active = c.parentActive && !c.taken && Condition(rest, where);
        }
        c.taken = c.taken || c.active;
        return;
    }
    if (!active) return;

    if (name == "include") {
        Include(rest, where, folder, depth, out);
    } else if (name == "define") {
        Define(rest, where);
    } else if (name == "undef") {
        macros_.erase(TakeName(rest, nullptr));
    } else if (name == "pragma") {
        std::string args;
        const std::string pragma = TakeName(rest, &args);
        if (pragma == "code_page") {
            std::string value = Trim(args);
            value.erase(std::remove_if(value.begin(), value.end(),
                                       [](char c) { return c == '(' || c == ')' || c == ' '; }),
                        value.end());
            if (value != "65001")
                throw ScriptError(where, "only #pragma code_page(65001) (UTF-8) is supported");
            utf8_ = true;
        }
    } else if (name == "error") {
        throw ScriptError(where, "#error " + rest);
    } else {
        throw ScriptError(where, "unsupported directive #" + (name.empty() ? text : name));
    }
}

void Preprocessor::Include(const std::string& rest, const Location& where,
                           const std::string& folder, int depth, std::vector<Token>* out) {
    if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') ||
                             (rest.front() == '<' && rest.back() == '>')))
        throw ScriptError(where, "#include takes \"file\" or <file>");
    if (rest.front() == '<') return;  // the system's
    std::string name = rest.substr(1, rest.size() - 2);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty()) throw ScriptError(where, "#include of an empty name");
    if (depth >= kMaxIncludeDepth) throw ScriptError(where, "#include nested too deeply");

    std::vector<std::string> candidates;
    if (name.front() == '/') {
        candidates.push_back(name);
    } else {
        candidates.push_back((std::filesystem::path(folder) / name).string());
        for (const std::string& dir : includeFolders_)
            candidates.push_back((std::filesystem::path(dir) / name).string());
    }
    for (const std::string& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            ReadFile(candidate, where, depth + 1, out);
            return;
        }
    }
    if (IsSystemHeader(std::filesystem::path(name).filename().string().c_str())) return;
    throw ScriptError(where, "cannot find the included file " + name);
}

void Preprocessor::Define(const std::string& rest, const Location& where) {
    std::string after;
    const std::string name = TakeName(rest, &after);
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        throw ScriptError(where, "#define takes a name");
    Macro macro;
    if (!after.empty() && after[0] == '(') {
        macro.functionLike = true;  // kept only so that its use is reported
    } else {
        macro.body = Tokenize(after, where);
    }
    macros_[name] = std::move(macro);
}

bool Preprocessor::Condition(const std::string& rest, const Location& where) {
    const std::vector<Token> raw = Tokenize(rest, where);
    // defined NAME and defined(NAME) first, then the macros.
    std::vector<Token> resolved;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!raw[i].Is(TokenKind::kIdentifier, "defined")) {
            resolved.push_back(raw[i]);
            continue;
        }
        const bool parenthesized = i + 1 < raw.size() && raw[i + 1].IsPunctuator("(");
        const std::size_t at = i + (parenthesized ? 2 : 1);
        if (at >= raw.size() || raw[at].kind != TokenKind::kIdentifier ||
            (parenthesized && (at + 1 >= raw.size() || !raw[at + 1].IsPunctuator(")"))))
            throw ScriptError(where, "defined takes a name");
        const bool isDefined = macros_.count(raw[at].text) != 0;
        resolved.push_back(
            Token{TokenKind::kNumber, isDefined ? "1" : "0", isDefined ? 1u : 0u, where});
        i = at + (parenthesized ? 1 : 0);
    }
    std::vector<Token> expanded;
    std::vector<std::string> expanding;
    Expand(resolved, &expanded, &expanding, where);
    if (expanded.empty()) throw ScriptError(where, "#if without a condition");
    TokenCursor cursor(expanded, where);
    const std::uint32_t value = Evaluate(cursor, UnknownNames::kZero);
    if (!cursor.AtEnd())
        throw ScriptError(where, "unexpected '" + cursor.Peek()->text + "' in the condition");
    return value != 0;
}

void Preprocessor::Expand(const std::vector<Token>& tokens, std::vector<Token>* out,
                          std::vector<std::string>* expanding, const Location& where) const {
    if (expanding->size() > kMaxExpansionDepth)
        throw ScriptError(where, "macros nested too deeply");
    for (const Token& token : tokens) {
        const auto it =
            token.kind == TokenKind::kIdentifier ? macros_.find(token.text) : macros_.end();
        if (it == macros_.end() ||
            std::find(expanding->begin(), expanding->end(), token.text) != expanding->end()) {
            out->push_back(token);
            out->back().where = where;
            continue;
        }
        if (it->second.functionLike)
            throw ScriptError(where, "function-like macro " + token.text + " cannot be used here");
        expanding->push_back(token.text);
        Expand(it->second.body, out, expanding, where);
        expanding->pop_back();
    }
}

}  // namespace rc
