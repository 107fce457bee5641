// The panel's resources in MarlAsioBrindlebox, loaded as the system loads the library: every
// image of the panel's table as the artwork program drew it, the icon group and the dialog.
#include "driver/asio/panel/panel_resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/asio/panel/panel_tables.h"
#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/src/dialog_template.h"
#include "platform/win32/gui/winuser.h"
#include "platform/win32/module.h"
#include "platform/win32/tests/machine_root_fixture.h"
#include "tools/panel-artwork/artwork.h"

namespace artwork {
namespace {

Bytes ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr char kLibraryPath[] = "c:\\windows\\system32\\MarlAsioBrindlebox.dll";

class PanelResources : public win32sim::fixtures::MachineRootTest {
protected:
    // Every test loads the library from its own machine root and frees it at the end, as a
    // host does.
    void SetUp() override {
        root_.MakeFolder("c/windows/system32");
        std::filesystem::copy_file(ASIO_LIBRARY,
                                   root_.Host("c/windows/system32/MarlAsioBrindlebox.dll"));
        library_ = LoadLibraryA(kLibraryPath);
        ASSERT_NE(library_, nullptr);
    }
    void TearDown() override {
        if (library_) {
            EXPECT_TRUE(FreeLibrary(library_));
        }
    }

    Bytes Resource(int id, LPCSTR type) const {
        const HRSRC found = FindResourceA(library_, MAKEINTRESOURCEA(id), type);
        const auto* data =
            static_cast<const std::uint8_t*>(LockResource(LoadResource(library_, found)));
        return data ? Bytes(data, data + SizeofResource(library_, found)) : Bytes();
    }

    HMODULE library_ = nullptr;
};

TEST_F(PanelResources, EveryImageIsThePngTheArtworkProgramDrew) {
    for (const PanelImageEntry& entry : PanelImageTable) {
        const int id = static_cast<int>(entry.image);
        SCOPED_TRACE(id);
        const Bytes png = Resource(id, "PNG");
        ASSERT_FALSE(png.empty());
        Surface image = SurfaceFromPng(png);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(image.get()), entry.width);
        EXPECT_EQ(cairo_image_surface_get_height(image.get()), entry.height);
        for (const ArtworkImage& artwork : ArtworkImages()) {
            if (artwork.image != entry.image) continue;
            EXPECT_EQ(png, ReadHostFile(std::string(PANEL_ARTWORK_DIR) + "/" + artwork.file));
        }
    }
}

TEST_F(PanelResources, IconGroupHoldsTheSmallAndTheLargeIcon) {
    const Bytes group = Resource(IDI_PANEL, RT_GROUP_ICON);
    // Reserved, type 1, the count, then 14 bytes per image ending with its RT_ICON number.
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    EXPECT_EQ(group[2], 1);
    EXPECT_EQ(group[4], 2);
    const int sizes[] = {16, 32};
    for (int i = 0; i < 2; ++i) {
        const std::size_t entry = 6 + 14 * static_cast<std::size_t>(i);
        EXPECT_EQ(group[entry], sizes[i]);
        EXPECT_EQ(group[entry + 1], sizes[i]);
        const int number = group[entry + 12] | group[entry + 13] << 8;
        Surface image = SurfaceFromPng(Resource(number, RT_ICON));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(image.get()), sizes[i]);
    }
}

TEST_F(PanelResources, DialogIsAnEmptyModalPopUpWithTheShellFont) {
    const Bytes bytes = Resource(IDD_PANEL, RT_DIALOG);
    gui::DialogTemplate d;
    ASSERT_TRUE(gui::ParseDialogTemplate(bytes.data(), bytes.size(), &d));
    const std::uint32_t style =
        DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT;
    EXPECT_EQ(d.style, style);
    EXPECT_FALSE(d.style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(d.style & WS_THICKFRAME);
    EXPECT_EQ(d.typeface, "MS Shell Dlg");
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_TRUE(d.items.empty());
    // About the client size in the font's dialog units (1.5 by 1.625 pixels a unit).
    EXPECT_NEAR(d.cx * 1.5, kPanelClientWidth, 3);
    EXPECT_NEAR(d.cy * 1.625, kPanelClientHeight, 3);
}

}  // namespace
}  // namespace artwork
