// A client of the shared library: it declares the interface through the public header and
// binds to the library's exports at link time, as an application does, so the decorated names
// of the three C++ exports must match the header. It also checks that nothing else leaves the
// library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "driver/asio/include/mx4.h"

namespace {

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
                             "_Z22MX4_send_bridge_packetPvP23MX4_bridgepacket_data_t",
                             "_Z22MX4_set_alt_product_idPv",
                             "_Z29MX4_set_bridgepacket_callbackPvPFvP23MX4_bridgepacket_data_tE"}) {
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

}  // namespace
