// The preprocessor of resource scripts: #include of headers of #defines, object-like macros,
// conditional sections and the code-page pragma. What is left is the script's statements as
// tokens, with every macro replaced by its definition.
//
//   #include "file"      read from the including file's folder, then the include folders
//   #include <file>      a system header: not read (the compiler knows the system's names);
//                        so is a "windows.h" or similar found in no folder
//   #define NAME tokens  object-like macros (function-like ones may be defined, not used)
//   #undef NAME
//   #if expr, #ifdef NAME, #ifndef NAME, #elif expr, #else, #endif   (defined NAME in #if)
//   #pragma code_page(65001)   texts are UTF-8 (without it, texts must be ASCII); other
//                        pragmas are ignored
//   #error text
// RC_INVOKED is defined, as the system's compiler defines it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/win32/gui/rc/tokens.h"

namespace rc {

class Preprocessor {
public:
    explicit Preprocessor(std::vector<std::string> includeFolders);

    // The statements of the script and the files it includes.
    std::vector<Token> Run(const std::string& scriptPath);

    // Every file read, the script first.
    const std::vector<std::string>& FilesRead() const { return filesRead_; }
    bool Utf8Texts() const { return utf8_; }

private:
    struct Macro {
        std::vector<Token> body;
        bool functionLike = false;
    };
    struct Conditional {
        bool parentActive;
        bool active;
        bool taken;  // a branch of this #if was active
        bool sawElse;
        Location where;
    };

    void ReadFile(const std::string& path, const Location& includedFrom, int depth,
                  std::vector<Token>* out);
    void Directive(const std::string& text, const Location& where, const std::string& folder,
                   int depth, std::vector<Conditional>* conditionals, std::vector<Token>* out);
    void Include(const std::string& rest, const Location& where, const std::string& folder,
                 int depth, std::vector<Token>* out);
    void Define(const std::string& rest, const Location& where);
    bool Condition(const std::string& rest, const Location& where);
    void Expand(const std::vector<Token>& tokens, std::vector<Token>* out,
                std::vector<std::string>* expanding, const Location& where) const;

    std::vector<std::string> includeFolders_;
    std::map<std::string, Macro> macros_;
    std::vector<std::string> filesRead_;
    bool utf8_ = false;
};

}  // namespace rc
