// A client of the shared library: it declares the interface through the public header and
// binds to the library's exports at link time, as an application does, so the decorated names
// of the three C++ exports must match the header. It also checks that nothing else leaves the
// library, and that the names the header gives C clients for those three are the exported ones
// here and in the Windows builds' module-definition files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <type_traits>

#include "driver/asio/control/tests/exports/mx4_header_check.h"
#include "driver/asio/include/mx4.h"

namespace {

static_assert(std::is_same_v<decltype(&MX4_send_bridge_packet), MX4_send_bridge_packet_fn_t>);
static_assert(std::is_same_v<decltype(&MX4_set_alt_product_id), MX4_set_alt_product_id_fn_t>);
static_assert(
    std::is_same_v<decltype(&MX4_set_bridgepacket_callback), MX4_set_bridgepacket_callback_fn_t>);

void* Library() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&MX4_open), &info) || !info.dli_fname) return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

TEST(ExportsTest, EveryInterfaceNameIsExportedPlainAndTheThreeDecorated) {
    void* library = Library();
    ASSERT_NE(library, nullptr);
    for (const char* name : {"MX4_open",
                             "MX4_close",
                             "MX4_flush_hidi_queue",
                             "MX4_is_boot_device",
                             "MX4_get_usb_port_status",
                             "MX4_set_usb_port_status_callback",
                             "MX4_get_vendor_id",
                             "MX4_get_product_id",
                             "MX4_get_api_version",
                             "MX4_get_driver_version",
                             "MX4_get_firmware_version",
                             "MX4_get_firmware_embedded_version",
                             "MX4_get_all_controls",
                             "MX4_send_hidimsg",
                             "MX4_send_note_on",
                             "MX4_send_note_off",
                             "MX4_send_control_change",
                             "MX4_send_sys_ex",
                             "MX4_set_hidimsg_callback",
                             "MX4_set_update_firmware",
                             "MX4_set_update_firmware_from_embedded",
                             "MX4_get_buffer_millisecs",
                             "MX4_set_buffer_millisecs",
                             "MX4_get_midi_beat_clock",
                             "MX4_set_midi_beat_clock",
                             "MX4_set_midi_beat_clock_callback",
                             "MX4_get_is_device_available",
                             "uMarlAudioIsDeviceAvailable",
                             "DllGetClassObject",
                             "DllCanUnloadNow",
                             "DllRegisterServer",
                             "DllUnregisterServer",
                             MX4_SEND_BRIDGE_PACKET_NAME,
                             MX4_SET_ALT_PRODUCT_ID_NAME,
                             MX4_SET_BRIDGEPACKET_CALLBACK_NAME}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    for (const char* name :
         {"MX4_send_bridge_packet", "MX4_set_alt_product_id", "MX4_set_bridgepacket_callback",
          "uMonitorDriverStatusThreadProc", "wrapperListLock", "MonitorReady",
          "HeartbeatRestartCount", "AsioKernelStreamingThread", "uAsioDebugLogThread"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}

TEST(ExportsTest, CallsWithoutADeviceReturnTheirCodes) {
    MX4_version_t version{};
    EXPECT_EQ(MX4_get_api_version(&version), MX4_SUCCESS);
    EXPECT_EQ(version.minor, 17u);
    EXPECT_EQ(MX4_get_api_version(nullptr), MX4_FAILURE);
    EXPECT_EQ(MX4_get_firmware_embedded_version(nullptr, &version), MX4_SUCCESS);
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 3u);

    MX4_bridgepacket_data_t packet{};
    EXPECT_EQ(MX4_send_bridge_packet(nullptr, nullptr), MX4_INVALID_PARAMETER);
    EXPECT_EQ(MX4_send_bridge_packet(nullptr, &packet), MX4_FAILURE);
    EXPECT_EQ(MX4_set_alt_product_id(nullptr), MX4_FAILURE);
    EXPECT_EQ(MX4_set_bridgepacket_callback(nullptr, nullptr), MX4_FAILURE);
    int32_t available = 0;
    EXPECT_EQ(MX4_get_is_device_available(nullptr, &available), MX4_NULL_HANDLE);
}

mx4_any_function_t LookUp(void* library, const char* name) {
    return reinterpret_cast<mx4_any_function_t>(dlsym(library, name));
}

TEST(ExportsTest, CClientBindsTheDecoratedFunctionsByTheHeadersNames) {
    void* library = Library();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(mx4_header_check_from_c(LookUp, library), 0);
    EXPECT_EQ(dlsym(library, MX4_SEND_BRIDGE_PACKET_NAME),
              reinterpret_cast<void*>(&MX4_send_bridge_packet));
    EXPECT_EQ(dlsym(library, MX4_SET_ALT_PRODUCT_ID_NAME),
              reinterpret_cast<void*>(&MX4_set_alt_product_id));
    EXPECT_EQ(dlsym(library, MX4_SET_BRIDGEPACKET_CALLBACK_NAME),
              reinterpret_cast<void*>(&MX4_set_bridgepacket_callback));
    dlclose(library);
}

// The quoted export names of a module-definition file: the decorated ones.
std::set<std::string> QuotedExports(const std::string& path) {
    std::set<std::string> names;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const std::size_t open = line.find('"');
        if (line.starts_with(";") || open == std::string::npos) continue;
        const std::size_t close = line.find('"', open + 1);
        if (close != std::string::npos) names.insert(line.substr(open + 1, close - open - 1));
    }
    return names;
}

// The lines of an export list.
std::set<std::string> ListedExports(const std::string& path) {
    std::set<std::string> names;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) names.insert(line);
    return names;
}

TEST(ExportsTest, HeadersWindowsNamesAreTheDllsDecoratedExports) {
    struct Case {
        const char* arch;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {"i686",
         {MX4_SEND_BRIDGE_PACKET_NAME_WIN_X86, MX4_SET_ALT_PRODUCT_ID_NAME_WIN_X86,
          MX4_SET_BRIDGEPACKET_CALLBACK_NAME_WIN_X86}},
        {"x86_64",
         {MX4_SEND_BRIDGE_PACKET_NAME_WIN_X64, MX4_SET_ALT_PRODUCT_ID_NAME_WIN_X64,
          MX4_SET_BRIDGEPACKET_CALLBACK_NAME_WIN_X64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arch);
        const std::string def = std::string(MX4_DEF_DIR) + "/MarlAsioBrindlebox." + c.arch + ".def";
        EXPECT_EQ(QuotedExports(def), c.names) << def;
        const std::string list =
            std::string(WINDOWS_EXPORTS_DIR) + "/MarlAsioBrindlebox." + c.arch + ".txt";
        const std::set<std::string> listed = ListedExports(list);
        ASSERT_FALSE(listed.empty()) << list;
        for (const std::string& name : c.names) EXPECT_EQ(listed.count(name), 1u) << name;
    }
}

}  // namespace
