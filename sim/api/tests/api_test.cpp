// The simulator's C interface, used as applications use it: through the header only.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "sim/include/brindlebox_sim.h"

extern "C" int bbsim_header_check_from_c(void);

namespace {

TEST(BrindleboxSimHeader, CompilesAndWorksFromC) {
    EXPECT_EQ(bbsim_header_check_from_c(), 0);
}

class BrindleboxSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("bbsim-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        bbsim_machine_config config;
        bbsim_machine_config_init(&config);
        rootText_ = root_.string();
        config.root = rootText_.c_str();
        ASSERT_EQ(bbsim_machine_start(&config, &machine_), BBSIM_OK) << bbsim_last_error();
    }
    void TearDown() override {
        if (machine_) {
            EXPECT_EQ(bbsim_machine_stop(machine_), BBSIM_OK) << bbsim_last_error();
        }
        std::filesystem::remove_all(root_);
    }

    bbsim_mixer* Plug(bbsim_mixer_config config) {
        bbsim_mixer* mixer = nullptr;
        EXPECT_EQ(bbsim_mixer_plug(machine_, &config, &mixer), BBSIM_OK) << bbsim_last_error();
        return mixer;
    }
    bbsim_mixer* Plug() {
        bbsim_mixer_config config;
        bbsim_mixer_config_init(&config);
        return Plug(config);
    }
    static bbsim_mixer_state State(bbsim_mixer* mixer) {
        bbsim_mixer_state state{};
        EXPECT_EQ(bbsim_mixer_get_state(mixer, &state), BBSIM_OK);
        return state;
    }
    std::string WriteWav(const char* name, int rate, int channels, int frames) {
        const std::string path = (root_ / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr);
        std::vector<float> samples(static_cast<std::size_t>(frames * channels), 0.25f);
        sf_writef_float(file, samples.data(), frames);
        sf_close(file);
        return path;
    }

    std::filesystem::path root_;
    std::string rootText_;
    bbsim_machine* machine_ = nullptr;
};

TEST_F(BrindleboxSimTest, OneMachineAtATimeAndDriverLibrariesMustLoad) {
    bbsim_machine_config config;
    bbsim_machine_config_init(&config);
    bbsim_machine* second = nullptr;
    EXPECT_EQ(bbsim_machine_start(&config, &second), BBSIM_E_STATE);
    EXPECT_STRNE(bbsim_last_error(), "");
    ASSERT_EQ(bbsim_machine_stop(machine_), BBSIM_OK);
    machine_ = nullptr;

    config.driver_library = "/nonexistent/libisopump.so";
    EXPECT_EQ(bbsim_machine_start(&config, &second), BBSIM_E_DRIVER);
    config.driver_library = nullptr;
    config.usb_ports = 0;
    EXPECT_EQ(bbsim_machine_start(&config, &second), BBSIM_E_INVALID);
    config.usb_ports = 2;
    ASSERT_EQ(bbsim_machine_start(&config, &machine_), BBSIM_OK) << bbsim_last_error();
}

TEST_F(BrindleboxSimTest, PlugUnplugReplugAndRelease) {
    bbsim_mixer* mixer = Plug();
    ASSERT_TRUE(mixer);
    bbsim_mixer_state s = State(mixer);
    EXPECT_TRUE(s.plugged);
    EXPECT_TRUE(s.attached);
    EXPECT_EQ(s.enumerations, 1u);
    EXPECT_EQ(s.product_id, 0x0B0C);
    EXPECT_EQ(s.firmware.major, 1);
    EXPECT_EQ(s.firmware.build, 100u);

    bbsim_mixer_config other;
    bbsim_mixer_config_init(&other);
    bbsim_mixer* second = nullptr;
    EXPECT_EQ(bbsim_mixer_plug(machine_, &other, &second), BBSIM_E_BUSY);
    other.usb_port = 1;
    ASSERT_EQ(bbsim_mixer_plug(machine_, &other, &second), BBSIM_OK);

    ASSERT_EQ(bbsim_mixer_unplug(mixer, 1), BBSIM_OK);
    EXPECT_EQ(bbsim_mixer_unplug(mixer, 1), BBSIM_E_STATE);
    EXPECT_FALSE(State(mixer).attached);
    ASSERT_EQ(bbsim_mixer_move_control(mixer, 22, 33), BBSIM_OK);  // the mixer runs on
    ASSERT_EQ(bbsim_mixer_replug(mixer), BBSIM_OK);
    EXPECT_EQ(bbsim_mixer_replug(mixer), BBSIM_E_STATE);
    s = State(mixer);
    EXPECT_TRUE(s.attached);
    EXPECT_EQ(s.enumerations, 2u);
    unsigned value = 0;
    ASSERT_EQ(bbsim_mixer_get_control(mixer, 22, &value), BBSIM_OK);
    EXPECT_EQ(value, 33u);
    EXPECT_EQ(bbsim_mixer_release(second), BBSIM_OK);
    EXPECT_EQ(bbsim_machine_sleep(machine_), BBSIM_OK);
    EXPECT_EQ(bbsim_machine_resume(machine_), BBSIM_OK);
}

TEST_F(BrindleboxSimTest, ConfigurationsThatCannotBeAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(bbsim_mixer_config&, const std::string&);
        int result;
    };
    const std::string wav44 = WriteWav("slow.wav", 44100, 2, 100);
    const std::vector<Case> cases = {
        {"missing file",
         [](bbsim_mixer_config& c, const std::string&) {
             c.sources[3].kind = BBSIM_SOURCE_FILE;
             c.sources[3].file_path = "/nonexistent.wav";
         },
         BBSIM_E_FILE},
        {"44.1 kHz file",
         [](bbsim_mixer_config& c, const std::string& slow) {
             c.sources[3].kind = BBSIM_SOURCE_FILE;
             c.sources[3].file_path = slow.c_str();
         },
         BBSIM_E_FILE},
        {"loopback of channel 10",
         [](bbsim_mixer_config& c, const std::string&) {
             c.sources[0].kind = BBSIM_SOURCE_LOOPBACK;
             c.sources[0].playback_channel = 10;
         },
         BBSIM_E_INVALID},
        {"drift", [](bbsim_mixer_config& c, const std::string&) { c.drift_ppm = 100001; },
         BBSIM_E_INVALID},
        {"delay",
         [](bbsim_mixer_config& c, const std::string&) { c.loopback_delay_frames = 48001; },
         BBSIM_E_INVALID},
        {"mixer port", [](bbsim_mixer_config& c, const std::string&) { c.mixer_port = 2; },
         BBSIM_E_INVALID},
        {"usb port", [](bbsim_mixer_config& c, const std::string&) { c.usb_port = 4; },
         BBSIM_E_INVALID},
        {"image",
         [](bbsim_mixer_config& c, const std::string&) {
             static const std::uint8_t junk[100] = {1};
             c.firmware_image = junk;
             c.firmware_image_size = sizeof junk;
         },
         BBSIM_E_IMAGE},
    };
    for (const Case& c : cases) {
        bbsim_mixer_config config;
        bbsim_mixer_config_init(&config);
        c.spoil(config, wav44);
        bbsim_mixer* mixer = nullptr;
        EXPECT_EQ(bbsim_mixer_plug(machine_, &config, &mixer), c.result) << c.what;
        EXPECT_EQ(mixer, nullptr) << c.what;
    }
    // A 48 kHz file with the channel asked for is taken.
    bbsim_mixer_config config;
    bbsim_mixer_config_init(&config);
    const std::string wav = WriteWav("ok.wav", 48000, 2, 480);
    config.sources[3].kind = BBSIM_SOURCE_FILE;
    config.sources[3].file_path = wav.c_str();
    config.sources[3].file_channel = 2;
    bbsim_mixer* mixer = nullptr;
    EXPECT_EQ(bbsim_mixer_plug(machine_, &config, &mixer), BBSIM_E_INVALID);
    config.sources[3].file_channel = 1;
    EXPECT_EQ(bbsim_mixer_plug(machine_, &config, &mixer), BBSIM_OK) << bbsim_last_error();
}

TEST_F(BrindleboxSimTest, FirmwareImagesAndHalfWrittenFlash) {
    size_t size = 0;
    ASSERT_EQ(bbsim_build_firmware_image(3, 4, 5, 4096, nullptr, 0, &size), BBSIM_OK);
    std::vector<std::uint8_t> image(size);
    EXPECT_EQ(bbsim_build_firmware_image(3, 4, 5, 4096, image.data(), size - 1, &size),
              BBSIM_E_INVALID);
    ASSERT_EQ(bbsim_build_firmware_image(3, 4, 5, 4096, image.data(), size, &size), BBSIM_OK);
    std::uint8_t major = 0, minor = 0;
    std::uint32_t build = 0;
    EXPECT_EQ(bbsim_check_firmware_image(image.data(), size, &major, &minor, &build), BBSIM_OK);
    EXPECT_EQ(std::tuple(major, minor, build), std::tuple(3, 4, 5u));
    for (const std::size_t at : {std::size_t{0}, std::size_t{33}, size - 1}) {
        std::vector<std::uint8_t> spoilt = image;
        spoilt[at] ^= 0x01;
        EXPECT_EQ(bbsim_check_firmware_image(spoilt.data(), size, nullptr, nullptr, nullptr),
                  BBSIM_E_IMAGE)
            << at;
        EXPECT_STRNE(bbsim_last_error(), "");
    }
    EXPECT_EQ(bbsim_check_firmware_image(image.data(), 0, nullptr, nullptr, nullptr),
              BBSIM_E_IMAGE);

    bbsim_mixer_config config;
    bbsim_mixer_config_init(&config);
    config.firmware_image = image.data();
    config.firmware_image_size = image.size();
    bbsim_mixer* whole = Plug(config);
    ASSERT_TRUE(whole);
    bbsim_mixer_state s = State(whole);
    EXPECT_FALSE(s.boot_device);
    EXPECT_EQ(s.firmware.major, 3);
    EXPECT_EQ(s.firmware.minor, 4);
    EXPECT_EQ(s.firmware.build, 5u);
    std::uint8_t table[8];
    ASSERT_EQ(bbsim_mixer_read_flash(whole, 0x4000, table, sizeof table), BBSIM_OK);
    EXPECT_EQ(table[1], 0x40);  // entry 0 names the table's own address
    EXPECT_EQ(bbsim_mixer_read_flash(whole, 0xFFFF0, table, 32), BBSIM_E_INVALID);

    config.usb_port = 1;
    config.firmware_written_bytes = 2000;
    bbsim_mixer* half = Plug(config);
    ASSERT_TRUE(half);
    s = State(half);
    EXPECT_TRUE(s.boot_device);
    EXPECT_EQ(s.firmware.major, 0);
    EXPECT_EQ(bbsim_mixer_start_beat_clock(half, 120), BBSIM_E_STATE);
}

// Through the C interface: the flash file outlives the mixer (a released mixer's flash is what
// the next one plugged with the file starts with, whatever its firmware fields say), and a file
// that is no flash fails the plug with BBSIM_E_FILE and leaves nothing plugged.
TEST_F(BrindleboxSimTest, TheFlashFileOutlivesTheMixer) {
    const std::string file = rootText_ + "/flash.bin";
    bbsim_mixer_config config;
    bbsim_mixer_config_init(&config);
    config.flash_file = file.c_str();
    config.firmware_minor = 9;
    bbsim_mixer* first = Plug(config);
    ASSERT_TRUE(first);
    EXPECT_EQ(State(first).firmware.minor, 9);
    EXPECT_EQ(bbsim_mixer_save_flash(first), BBSIM_OK) << bbsim_last_error();
    ASSERT_EQ(bbsim_mixer_release(first), BBSIM_OK);

    config.firmware_minor = 1;
    bbsim_mixer* second = Plug(config);
    ASSERT_TRUE(second);
    EXPECT_EQ(State(second).firmware.minor, 9) << "the file's flash, not the fields'";
    ASSERT_EQ(bbsim_mixer_release(second), BBSIM_OK);
    config.flash_file_replace = 1;
    bbsim_mixer* third = Plug(config);
    ASSERT_TRUE(third);
    EXPECT_EQ(State(third).firmware.minor, 1);
    ASSERT_EQ(bbsim_mixer_release(third), BBSIM_OK);

    std::filesystem::resize_file(file, 4096);
    config.flash_file_replace = 0;
    bbsim_mixer* refused = nullptr;
    EXPECT_EQ(bbsim_mixer_plug(machine_, &config, &refused), BBSIM_E_FILE);
    EXPECT_NE(std::string(bbsim_last_error()).find(file), std::string::npos) << bbsim_last_error();
    EXPECT_EQ(std::filesystem::file_size(file), 4096u);
    // The port is free again: a mixer with a new flash takes it.
    config.flash_file_replace = 1;
    EXPECT_TRUE(Plug(config));
}

TEST_F(BrindleboxSimTest, WaitingRunsMachineTime) {
    bbsim_mixer* mixer = Plug();
    ASSERT_TRUE(mixer);
    ASSERT_EQ(bbsim_mixer_start_beat_clock(mixer, 120.0), BBSIM_OK);
    const std::uint64_t start = bbsim_now_us(machine_);
    auto tenPackets = [](void* m) -> int {
        bbsim_mixer_state s{};
        return bbsim_mixer_get_state(static_cast<bbsim_mixer*>(m), &s) == BBSIM_OK &&
               s.mixer_packets >= 10;
    };
    ASSERT_EQ(bbsim_wait(machine_, tenPackets, mixer, 1000), BBSIM_OK);
    // The start and nine clock bytes, 20.8 ms apart.
    EXPECT_NEAR(static_cast<double>(bbsim_now_us(machine_) - start), 9 * 20833.3, 1000.0);
    EXPECT_EQ(State(mixer).unqueued_packets, 10u) << "nobody configured the mixer";

    auto never = [](void*) -> int { return 0; };
    const std::uint64_t before = bbsim_now_us(machine_);
    EXPECT_EQ(bbsim_wait(machine_, never, nullptr, 250), BBSIM_E_TIMEOUT);
    EXPECT_EQ(bbsim_now_us(machine_) - before, 250000u);
    ASSERT_EQ(bbsim_run_for(machine_, 40), BBSIM_OK);
    EXPECT_EQ(bbsim_now_us(machine_) - before, 290000u);

    bbsim_packet packets[4];
    size_t count = 0;
    ASSERT_EQ(bbsim_mixer_read_mixer_packets(mixer, 0, packets, 4, &count), BBSIM_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(packets[0].bytes[0], 0x40);
    EXPECT_EQ(packets[0].bytes[6], 0xFA);
    EXPECT_EQ(packets[1].bytes[6], 0xF8);
    EXPECT_TRUE(packets[1].flags & BBSIM_PACKET_UNQUEUED);
    EXPECT_EQ(bbsim_mixer_wait_host_packet(mixer, 0x41, 0, 5, nullptr), BBSIM_E_TIMEOUT);
}

TEST_F(BrindleboxSimTest, PowerCycleComesBackOnTheBus) {
    bbsim_mixer* mixer = Plug();
    ASSERT_TRUE(mixer);
    ASSERT_EQ(bbsim_mixer_power_cycle(mixer), BBSIM_OK);
    auto back = [](void* m) -> int {
        bbsim_mixer_state s{};
        bbsim_mixer_get_state(static_cast<bbsim_mixer*>(m), &s);
        return s.attached && s.enumerations == 2;
    };
    const std::uint64_t start = bbsim_now_us(machine_);
    ASSERT_EQ(bbsim_wait(machine_, back, mixer, 5000), BBSIM_OK);
    EXPECT_GE(bbsim_now_us(machine_) - start, 2000000u);
    EXPECT_EQ(State(mixer).restarts, 1u);
}

TEST_F(BrindleboxSimTest, ActionsAndFaultsCheckTheirArguments) {
    bbsim_mixer* mixer = Plug();
    ASSERT_TRUE(mixer);
    bbsim_source sine{};
    sine.kind = BBSIM_SOURCE_SINE;
    sine.frequency = 440;
    sine.amplitude = 0.5;
    const std::uint8_t message[] = {0xB0, 22, 1};
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const std::vector<Case> cases = {
        {"control", bbsim_mixer_move_control(mixer, 50, 1), BBSIM_E_INVALID},
        {"control value", bbsim_mixer_move_control(mixer, 21, 16), BBSIM_E_INVALID},
        {"good control", bbsim_mixer_move_control(mixer, 21, 15), BBSIM_OK},
        {"note", bbsim_mixer_press_button(mixer, 128), BBSIM_E_INVALID},
        {"deck", bbsim_mixer_set_deck_input(mixer, 4, BBSIM_INPUT_LINE), BBSIM_E_INVALID},
        {"input", bbsim_mixer_set_deck_input(mixer, 0, 7), BBSIM_E_INVALID},
        {"good input", bbsim_mixer_set_deck_input(mixer, 3, BBSIM_INPUT_LINE), BBSIM_OK},
        {"point", bbsim_mixer_select_control_point(mixer, 2), BBSIM_E_INVALID},
        {"tempo", bbsim_mixer_start_beat_clock(mixer, 10), BBSIM_E_INVALID},
        {"c packet", bbsim_mixer_send_c_packet(mixer, message, 60), BBSIM_E_INVALID},
        {"hidi", bbsim_mixer_send_hidi(mixer, message, 0), BBSIM_E_INVALID},
        {"good hidi", bbsim_mixer_send_hidi(mixer, message, 3), BBSIM_OK},
        {"channel", bbsim_mixer_set_source(mixer, 12, &sine), BBSIM_E_INVALID},
        {"good source", bbsim_mixer_set_source(mixer, 11, &sine), BBSIM_OK},
        {"drift", bbsim_mixer_set_drift(mixer, -200000), BBSIM_E_INVALID},
        {"reply kind", bbsim_fault_reply(mixer, 256, BBSIM_REPLY_DROP, 0, 1), BBSIM_E_INVALID},
        {"reply fault", bbsim_fault_reply(mixer, 0x01, 9, 0, 1), BBSIM_E_INVALID},
        {"good reply fault", bbsim_fault_reply(mixer, BBSIM_ANY_KIND, BBSIM_REPLY_LATE_MS, 5, 1),
         BBSIM_OK},
        {"capture fault", bbsim_fault_capture(mixer, 5, 1), BBSIM_E_INVALID},
        {"stream", bbsim_fault_transfer_error(mixer, 2, 1), BBSIM_E_INVALID},
        {"write fault", bbsim_fault_hidi_write(mixer, 3, 1), BBSIM_E_INVALID},
        {"speed", bbsim_fault_speed(mixer, 2), BBSIM_E_INVALID},
        {"configuration", bbsim_fault_configuration(mixer, 2), BBSIM_E_INVALID},
        {"null mixer", bbsim_mixer_power_cycle(nullptr), BBSIM_E_INVALID},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    unsigned value = 0;
    ASSERT_EQ(bbsim_mixer_get_control(mixer, 115, &value), BBSIM_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(bbsim_mixer_get_control(mixer, 50, &value), BBSIM_E_INVALID);
}

}  // namespace
