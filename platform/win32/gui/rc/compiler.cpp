// The resource compiler: the script's statements after preprocessing.
#include "platform/win32/gui/rc/compiler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>

#include "platform/win32/gui/rc/dialog_resource.h"
#include "platform/win32/gui/rc/expression.h"
#include "platform/win32/gui/rc/icon_file.h"
#include "platform/win32/gui/rc/preprocessor.h"

namespace rc {
namespace {

const char* const kMemoryOptions[] = {"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
                                      "PURE",    "IMPURE",     "SHARED", "NONSHARED"};

// Statements of the system's language this compiler does not take.
const char* const kUnsupported[] = {
    "ACCELERATORS", "BITMAP",  "CURSOR",      "DIALOG",          "DLGINCLUDE",   "DLGINIT",
    "FONTDIR",      "HTML",    "MENU",        "MENUEX",          "MESSAGETABLE", "RCDATA",
    "STRINGTABLE",  "TOOLBAR", "VERSIONINFO", "TEXTINCLUDE",     "ANICURSOR",    "ANIICON",
    "PLUGPLAY",     "VXD",     "FONT",        "CHARACTERISTICS", "VERSION"};

bool IsOneOf(const Token& t, const char* const* words, std::size_t count) {
    return std::any_of(words, words + count, [&t](const char* w) { return t.IsKeyword(w); });
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class Compiler {
public:
    Compiler(const CompileOptions& options, CompileResult* result)
        : options_(options), result_(result), preprocessor_(options.includeFolders) {}

    void Run() {
        const std::vector<Token> tokens = preprocessor_.Run(options_.script);
        result_->dependencies = preprocessor_.FilesRead();
        // A statement cut short is reported at the last line that has tokens.
        TokenCursor t(tokens, tokens.empty() ? Location{options_.script, 1} : tokens.back().where);
        while (!t.AtEnd()) Statement(t);
    }

private:
    void Statement(TokenCursor& t) {
        const Token& first = *t.Peek();
        if (first.IsKeyword("LANGUAGE")) {
            t.Next("LANGUAGE");
            Evaluate(t, UnknownNames::kError);
            t.Expect(",", "','");
            Evaluate(t, UnknownNames::kError);
            return;
        }
        if (IsOneOf(first, kUnsupported, std::size(kUnsupported)))
            throw ScriptError(first.where,
                              "the " + Upper(first.text) + " statement is not supported");
        const Location where = first.where;
        const ResourceId name = Id(t, "a resource name");
        const Token& kind = t.Next("a resource type");
        if (kind.kind == TokenKind::kIdentifier &&
            IsOneOf(kind, kUnsupported, std::size(kUnsupported)))
            throw ScriptError(kind.where, Upper(kind.text) + " resources are not supported");

        if (kind.IsKeyword("DIALOGEX")) {
            SkipMemoryOptions(t);
            Add(Resource{{kTypeDialog, {}}, name, ReadDialog(t, preprocessor_.Utf8Texts()), where});
        } else if (kind.IsKeyword("ICON")) {
            SkipMemoryOptions(t);
            const std::vector<std::uint8_t> file = FileBytes(t);
            std::vector<Resource> made;
            AddIconGroup(file, name, &nextIconImage_, where, &made);
            for (Resource& r : made) Add(std::move(r));
        } else {
            ResourceId type;
            if (kind.kind == TokenKind::kIdentifier) {
                type.text = Upper(kind.text);
            } else if (kind.kind == TokenKind::kNumber) {
                type.number = Ordinal(kind.value, kind.where, "a resource type");
            } else {
                throw ScriptError(kind.where,
                                  "expected a resource type, found '" + kind.text + "'");
            }
            SkipMemoryOptions(t);
            if (t.Peek() && (t.Peek()->IsKeyword("BEGIN") || t.Peek()->IsPunctuator("{")))
                throw ScriptError(t.Where(),
                                  "resource data in the script is not supported: name a file");
            Add(Resource{type, name, FileBytes(t), where});
        }
    }

    static std::uint16_t Ordinal(std::uint32_t v, const Location& where, const char* what) {
        if (v == 0 || v > 0xFFFF)
            throw ScriptError(where, std::string(what) + " must be a number from 1 to 65535");
        return static_cast<std::uint16_t>(v);
    }

    ResourceId Id(TokenCursor& t, const char* what) {
        ResourceId id;
        const Token& token = *t.Peek();
        if (token.kind == TokenKind::kIdentifier) {
            t.Next(what);
            id.text = Upper(token.text);
            return id;
        }
        if (token.kind == TokenKind::kString)
            throw ScriptError(token.where, std::string("expected ") + what + ", found a string");
        id.number = Ordinal(Evaluate(t, UnknownNames::kError), token.where, what);
        return id;
    }

    void SkipMemoryOptions(TokenCursor& t) {
        while (t.Peek() && IsOneOf(*t.Peek(), kMemoryOptions, std::size(kMemoryOptions)))
            t.Next("");
    }

    std::vector<std::uint8_t> FileBytes(TokenCursor& t) {
        const Token& token = t.Next("a file name");
        if (token.kind != TokenKind::kString)
            throw ScriptError(token.where,
                              "expected a file name in quotes, found '" + token.text + "'");
        const std::string path = Resolve(token.text, token.where);
        auto& dependencies = result_->dependencies;
        if (std::find(dependencies.begin(), dependencies.end(), path) == dependencies.end())
            dependencies.push_back(path);
        return ReadFileBytes(path, token.where);
    }

    std::string Resolve(std::string name, const Location& where) const {
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name.empty()) throw ScriptError(where, "an empty file name");
        if (name.front() == '/') return name;
        std::vector<std::filesystem::path> folders{
            std::filesystem::path(options_.script).parent_path()};
        for (const std::string& dir : options_.includeFolders) folders.emplace_back(dir);
        for (const auto& folder : folders) {
            std::error_code ec;
            const std::filesystem::path candidate = folder / name;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        }
        throw ScriptError(where, "cannot find the file " + name);
    }

    void Add(Resource resource) {
        for (const Resource& r : result_->resources)
            if (r.type == resource.type && r.name == resource.name)
                throw ScriptError(resource.where, "resource " + resource.name.Describe() +
                                                      " of type " + resource.type.Describe() +
                                                      " is already defined at " + r.where.file +
                                                      ":" + std::to_string(r.where.line));
        result_->resources.push_back(std::move(resource));
    }

    const CompileOptions& options_;
    CompileResult* result_;
    Preprocessor preprocessor_;
    std::uint16_t nextIconImage_ = 1;
};

}  // namespace

bool Compile(const CompileOptions& options, CompileResult* result, std::string* error) {
    *result = CompileResult{};
    try {
        Compiler(options, result).Run();
        return true;
    } catch (const ScriptError& e) {
        *error = e.what();
    } catch (const std::bad_alloc&) {
        *error = options.script + ": out of memory";
    } catch (const std::filesystem::filesystem_error& e) {
        *error = options.script + ": " + e.what();
    }
    *result = CompileResult{};
    return false;
}

}  // namespace rc
