// The resource compiler on scripts written by the tests: what each statement makes, and the
// faults it reports with their file and line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/gui/rc/compiler.h"
#include "platform/win32/gui/rc/table_source.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class RcCompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "marl-rc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        Write("a.png", "PNG bytes");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    void WriteBytes(const std::string& name, const Bytes& content) const {
        Write(name, std::string(content.begin(), content.end()));
    }
    bool Compile(const std::string& script, rc::CompileResult* result, std::string* error,
                 std::vector<std::string> includeFolders = {}) {
        Write("script.rc", script);
        return rc::Compile({Path("script.rc"), std::move(includeFolders)}, result, error);
    }
    std::string Error(const std::string& script) {
        rc::CompileResult result;
        std::string error;
        EXPECT_FALSE(Compile(script, &result, &error));
        return error;
    }

    std::string folder_;
};

// An icon file with one directory entry pointing at `offset` and `size`.
Bytes IconFile(std::uint32_t offset, std::uint32_t size, std::size_t fileSize) {
    Bytes b(fileSize, 0xAA);
    const Bytes header = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    std::copy(header.begin(), header.end(), b.begin());
    for (int i = 0; i < 4; ++i) {
        b[14 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        b[18 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    return b;
}

TEST_F(RcCompilerTest, FaultsNameTheFileAndLine) {
    WriteBytes("garbage.ico", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o'});
    WriteBytes("outside.ico", IconFile(22, 100, 40));
    Write("ids.h", "#define ONE 1\n\n#frobnicate\n");
    struct Case {
        const char* what;
        std::string script;
        const char* file;  // where the fault is
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"missing file", "\n1 PNG \"missing.png\"\n", "script.rc", 2,
         "cannot find the file missing.png"},
        {"unknown name", "1 DIALOGEX 0, 0, 10, 10\nSTYLE WS_POPUP | WS_FANCY\nBEGIN\nEND\n",
         "script.rc", 2, "unknown name 'WS_FANCY'"},
        {"size past 16 bits", "1 DIALOGEX 0, 0, 40000, 10\nBEGIN\nEND\n", "script.rc", 1,
         "does not fit in 16 bits"},
        {"duplicate", "1 PNG \"a.png\"\n// again\n1 png \"a.png\"\n", "script.rc", 3,
         "is already defined at"},
        {"name 0", "0 PNG \"a.png\"\n", "script.rc", 1, "from 1 to 65535"},
        {"name past 16 bits", "65536 PNG \"a.png\"\n", "script.rc", 1, "from 1 to 65535"},
        {"unterminated string", "1 PNG \"a.png\n", "script.rc", 1, "unterminated string"},
        {"unknown escape", "1 PNG \"a\\q.png\"\n", "script.rc", 1, "unknown escape \\q"},
        {"leading zero", "010 PNG \"a.png\"\n", "script.rc", 1, "leading 0"},
        {"unsupported statement", "1 PNG \"a.png\"\nSTRINGTABLE\nBEGIN\nEND\n", "script.rc", 2,
         "STRINGTABLE statement is not supported"},
        {"unsupported resource", "1 BITMAP \"a.png\"\n", "script.rc", 1,
         "BITMAP resources are not supported"},
        {"inline data", "1 PNG\nBEGIN\n1\nEND\n", "script.rc", 2, "name a file"},
        {"no type", "1 PNG \"a.png\" extra\n", "script.rc", 1,
         "expected a resource type before the end"},
        {"unsupported control", "1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  COMBOBOX 3, 1, 2, 3, 4\nEND\n",
         "script.rc", 3, "unsupported control statement 'COMBOBOX'"},
        {"no END", "1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", 1, 1, 2, 3, 4\n", "script.rc", 3,
         "expected a control or END before the end"},
        {"missing comma", "1 DIALOGEX 0, 0 10, 10\nBEGIN\nEND\n", "script.rc", 1, "expected ','"},
        {"not an icon file", "1 ICON \"garbage.ico\"\n", "script.rc", 1, "no icon header"},
        {"icon image outside the file", "1 ICON \"outside.ico\"\n", "script.rc", 1,
         "lies outside the file"},
        {"#if left open", "#ifdef RC_INVOKED\n1 PNG \"a.png\"\n", "script.rc", 1,
         "#if without #endif"},
        {"#endif alone", "#endif\n", "script.rc", 1, "#endif without #if"},
        {"#error", "#ifndef NOT_DEFINED\n#error stop here\n#endif\n", "script.rc", 2,
         "#error stop here"},
        {"fault in a header", "#include \"ids.h\"\n", "ids.h", 3,
         "unsupported directive #frobnicate"},
        {"missing header", "#include \"nothere.h\"\n", "script.rc", 1,
         "cannot find the included file nothere.h"},
        {"function-like macro", "#define MAKE(x) x\nMAKE(1) PNG \"a.png\"\n", "script.rc", 2,
         "function-like macro MAKE"},
        {"division by zero", "#define N (4 / 0)\nN PNG \"a.png\"\n", "script.rc", 2,
         "division by zero"},
        {"text without code page",
         "1 DIALOGEX 0, 0, 10, 10\nCAPTION \"Gr\xC3\xBC\xC3\x9F\"\nBEGIN\nEND\n", "script.rc", 2,
         "needs #pragma code_page(65001)"},
        {"bad UTF-8",
         "#pragma code_page(65001)\n1 DIALOGEX 0, 0, 10, 10\nCAPTION \"\xC3\"\nBEGIN\nEND\n",
         "script.rc", 3, "not valid UTF-8"},
        {"other code page", "#pragma code_page(1252)\n", "script.rc", 1,
         "only #pragma code_page(65001)"},
        {"unterminated comment", "1 PNG \"a.png\"\n/* no end\n\n", "script.rc", 2,
         "unterminated comment"},
        {"stray character", "1 PNG \"a.png\" @\n", "script.rc", 1, "unexpected character '@'"},
        {"binary script", std::string("1 PNG \"a.png\"\n\0", 15), "script.rc", 2, "zero bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = Error(c.script);
        const std::string where = Path(c.file) + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(error.rfind(where, 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(RcCompilerTest, PreprocessorAndStatements) {
    Write("include/ids.h",
          "#pragma once\n"
          "#define IDB_FIRST 0x10\n"
          "#define IDB_SECOND (IDB_FIRST + \\\n"
          "                    1)\n"
          "#define IMAGE_TYPE PNG\n");
    Write("images/b.png", "second");
    rc::CompileResult result;
    std::string error;
    ASSERT_TRUE(
        Compile("#pragma code_page(65001)\n"
                "#include <windows.h>\n"
                "#include \"ids.h\"  /* from the include folder */\n"
                "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n"
                "#if IDB_SECOND == 17 && defined(IMAGE_TYPE) && !defined UNDEFINED\n"
                "IDB_FIRST IMAGE_TYPE PRELOAD DISCARDABLE \"a.png\"\n"
                "#elif 1\n"
                "#error not taken\n"
                "#else\n"
                "#error not taken\n"
                "#endif\n"
                "#undef IMAGE_TYPE\n"
                "IDB_SECOND IMAGE_TYPE \"images\\\\b.png\"\n"
                "named 9 \"images/b.png\"\n"
                "1 DIALOGEX 0, 0, -5, 1 + 2 * 3\n"
                "CAPTION L\"Grün \"\"quoted\"\"\"\n"
                "BEGIN\n"
                "END\n",
                &result, &error, {Path("include")}))
        << error;
    ASSERT_EQ(result.resources.size(), 4u);
    const rc::Resource& first = result.resources[0];
    EXPECT_EQ(first.type.text, "PNG");
    EXPECT_EQ(first.name.number, 0x10);
    EXPECT_EQ(first.data, (Bytes{'P', 'N', 'G', ' ', 'b', 'y', 't', 'e', 's'}));
    // After #undef the type is the name IMAGE_TYPE itself.
    EXPECT_EQ(result.resources[1].type.text, "IMAGE_TYPE");
    EXPECT_EQ(result.resources[1].name.number, 17);
    EXPECT_EQ(result.resources[1].data, (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(result.resources[2].type.number, 9);
    EXPECT_EQ(result.resources[2].name.text, "NAMED");

    const Bytes& dialog = result.resources[3].data;
    ASSERT_GE(dialog.size(), 28u);
    EXPECT_EQ(dialog[22], 0xFB);  // width -5
    EXPECT_EQ(dialog[23], 0xFF);
    EXPECT_EQ(dialog[24], 7);  // height 1 + 2 * 3
    // The caption "Grün "quoted"" in UTF-16 after the empty menu and class.
    const std::u16string caption = u"Gr\u00FCn \"quoted\"";
    ASSERT_EQ(dialog.size(), 30 + 2 * (caption.size() + 1));
    for (std::size_t i = 0; i < caption.size(); ++i)
        EXPECT_EQ(dialog[30 + 2 * i] | dialog[31 + 2 * i] << 8, caption[i]) << i;

    EXPECT_EQ(result.dependencies,
              (std::vector<std::string>{Path("script.rc"), Path("include") + "/ids.h",
                                        Path("a.png"), Path("images/b.png")}));
}

TEST(RcDependencyFileTest, EscapesWhatMakeAndNinjaTreatSpecially) {
    std::string text;
    ASSERT_TRUE(rc::DependencyFile("out dir/t.cpp", {"/a b/#1.rc", "/c/$x.png"}, &text));
    EXPECT_EQ(text, "out\\ dir/t.cpp: \\\n  /a\\ b/\\#1.rc \\\n  /c/$$x.png\n");
    EXPECT_FALSE(rc::DependencyFile("t.cpp", {"/a\nb"}, &text));
}

}  // namespace
