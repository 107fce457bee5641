#include "tools/brindlebox/panel_snapshot.h"

#include <cairo.h>

#include <cstring>
#include <filesystem>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_tables.h"
#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/panel_session.h"

namespace brindlebox {
namespace {

// Bounds on machine time for each step (in virtual time they pass in moments).
constexpr DWORD kWindowMs = 10000;
constexpr DWORD kPictureMs = 10000;
constexpr DWORD kUpdateMs = 180000;
constexpr DWORD kIdleMs = 5000;
constexpr DWORD kPollMs = 10;
// An update from the panel is refused within 10 s of the machine's start (the shared block's
// "last update" time 0 counts as recent then).
constexpr std::uint64_t kUpdateAllowedAfterUs = 10500000;
// The update is pictured once this many of its 19 lamps are green (about half way).
constexpr int kUpdatingLamps = 10;

// Controls moved on the mixer before the pages are pictured, so that they show real state.
struct Move {
    unsigned controller;
    unsigned value;
    const char* what;
};
constexpr Move kMoves[] = {
    {49, 127, "main out mono"},
    {114, 1, "Deck 2 on line input"},
    {24, 5, "Deck 1 phono sensitivity 5.0 mV"},
    {40, 64, "echo mode Hold Echo"},
    {46, 127, "user button lighting on"},
};

// The controllers the mixer has (bbsim_mixer_move_control's list).
bool MixerHasController(unsigned c) {
    return (c >= 21 && c <= 33) || (c >= 39 && c <= 43) || c == 46 || c == 47 || c == 49 ||
           (c >= 112 && c <= 115);
}

PanelPoint CentreOf(const PanelRect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class Snapshotter {
public:
    Snapshotter(BoxMachine& box, const std::string& folder)
        : box_(box), machine_(box.machine()), folder_(folder), session_(box.machine()) {}

    SnapshotRun Run() {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) return Failed("cannot create " + folder_ + ": " + ec.message());
        const Mx4Api& mx4 = box_.mx4();
        mx4.getMidiBeatClock(box_.handle(), &savedBeatClock_);
        RunSteps();
        // The beat-clock settings go back as they were, whatever happened.
        run_.settingsRestored = mx4.setMidiBeatClock(box_.handle(), &savedBeatClock_) == MX4_SUCCESS;
        return run_;
    }

private:
    SnapshotRun Failed(const std::string& error) {
        if (run_.error.empty()) run_.error = error;
        return run_;
    }

    void RunSteps() {
        const Mx4Api& mx4 = box_.mx4();
        MX4_version_t device{}, builtIn{};
        mx4.getFirmwareVersion(box_.handle(), &device);
        mx4.getFirmwareEmbeddedVersion(box_.handle(), &builtIn);
        run_.firmwareBefore = VersionText(device);
        run_.firmwareBuiltIn = VersionText(builtIn);
        const bool older = device.major < builtIn.major ||
                           (device.major == builtIn.major && device.minor < builtIn.minor);
        if (!older) {
            Failed("the mixer's firmware " + run_.firmwareBefore + " is not older than the " +
                   "built-in " + run_.firmwareBuiltIn);
            return;
        }
        // The panel opens with no mixer plugged in.
        if (box_.Unplug(false) != BBSIM_OK) {
            Failed(std::string("cannot unplug the mixer: ") + bbsim_last_error());
            return;
        }
        std::string error;
        if (!session_.Open(&error)) {
            Failed("cannot open the control panel: " + error);
            return;
        }
        if (!session_.WaitForWindow(kWindowMs)) {
            Failed("the control panel's window did not show");
            return;
        }
        window_ = session_.window();
        PanelExpected e;
        Picture("not-connected.png", "no mixer: the searching view, one green lamp", e);

        // The mixer with older firmware comes in.
        if (box_.Replug() != BBSIM_OK) {
            Failed(std::string("cannot plug the mixer in again: ") + bbsim_last_error());
            return;
        }
        e = Connected(kPagePreferences);
        e.updateAvailable = true;
        Picture("update-available.png",
                "Preferences, firmware " + run_.firmwareBefore + " with " +
                    run_.firmwareBuiltIn + " to offer: orange firmware button",
                e);
        if (!StartUpdate(e)) return;
        if (!WaitForBuiltInFirmware()) return;

        for (const Move& m : kMoves) {
            const int result = bbsim_mixer_move_control(box_.mixer(), m.controller, m.value);
            run_.moves.push_back(Format("controller %u to %u (%s)%s", m.controller, m.value,
                                        m.what, result == BBSIM_OK ? "" : ": refused"));
        }
        e = Connected(kPagePreferences);
        Picture("preferences.png", "Preferences after the update, main out mono", e);
        const char* const files[] = {"deck-inputs.png", "effects.png", "midi.png"};
        const char* const shows[] = {"Deck Inputs, Deck 2 on line input, Deck 1 at 5.0 mV",
                                     "Effects, Hold Echo",
                                     ("MIDI Configuration, both beat-clock boxes and user "
                                      "button lighting on")};
        for (int page = kPageDeckInputs; page <= kPageMidi; ++page) {
            if (!ClickAt(CentreOf(kPageButtonRect))) return;
            if (page == kPageMidi && !TickBeatClockBoxes()) return;
            e = Connected(page);
            Picture(files[page - 1], shows[page - 1], e);
        }
        if (!ClickAt(CentreOf(kPageButtonRect))) return;  // back to the first page
        if (bbsim_screen_key_press(machine_, window_, BBSIM_KEY_ESCAPE) != BBSIM_OK ||
            !session_.WaitForReturn(kWindowMs)) {
            Failed("Escape did not close the control panel");
            return;
        }
        run_.panelReturnedOk = session_.result() == ASE_OK;
        session_.End(kWindowMs);
    }

    // The state the connected panel should show on a page now.
    PanelExpected Connected(int page) {
        PanelExpected e;
        e.connected = true;
        e.page = page;
        box_.mx4().getUsbPortStatus(box_.handle(), &e.port);
        for (unsigned c = 0; c < e.controls.size(); ++c) {
            unsigned value = 0;
            if (MixerHasController(c) && bbsim_mixer_get_control(box_.mixer(), c, &value) == BBSIM_OK)
                e.controls[c] = static_cast<std::uint8_t>(value);
        }
        MX4_midi_beat_clock_t clock{};
        box_.mx4().getMidiBeatClock(box_.handle(), &clock);
        e.beatClockReceive = clock.receive != 0;
        e.beatClockSend = clock.send != 0;
        return e;
    }

    bool ClickAt(PanelPoint p) {
        if (bbsim_screen_click(machine_, window_, p.x, p.y) != BBSIM_OK) {
            Failed(Format("cannot click the panel at (%d, %d): %s", p.x, p.y, bbsim_last_error()));
            return false;
        }
        bbsim_screen_wait_until_idle(machine_, window_, kIdleMs);
        return true;
    }

    // Waits until the picture shows the expected state (a bounded number of looks) and writes
    // it; a picture that never does is written as it last looked, with its faults.
    void Picture(const std::string& file, const std::string& shows, const PanelExpected& e) {
        SnapshotPicture picture;
        picture.file = file;
        picture.shows = shows;
        PanelImageData image;
        const DWORD start = GetTickCount();
        for (;;) {
            bbsim_screen_wait_until_idle(machine_, window_, kIdleMs);
            if (CapturePanel(machine_, window_, &image, kIdleMs)) {
                picture.check = CheckPanelPicture(image, e);
                if (picture.check.ok()) break;
            }
            if (GetTickCount() - start >= kPictureMs) break;
            Sleep(kPollMs);
        }
        Keep(picture, image);
    }

    void Keep(SnapshotPicture& picture, const PanelImageData& image) {
        picture.width = image.width;
        picture.height = image.height;
        if (image.empty()) {
            picture.error = "the window's picture could not be read";
        } else {
            const std::string path = (std::filesystem::path(folder_) / picture.file).string();
            if (WritePanelPng(image, path, &picture.error)) picture.path = path;
        }
        run_.pictures.push_back(std::move(picture));
    }

    // The firmware button, once the machine is past its first seconds; the update pictured
    // when its lamps have come part way. While the command looks at the picture it waits
    // through nothing, so in virtual time the update stands still at that progress.
    bool StartUpdate(PanelExpected e) {
        const std::uint64_t now = bbsim_now_us(machine_);
        if (now < kUpdateAllowedAfterUs)
            bbsim_run_for(machine_, static_cast<std::uint32_t>((kUpdateAllowedAfterUs - now) / 1000));
        if (!ClickAt(CentreOf(FirmwareButtonRect()))) return false;
        e.updating = true;
        e.updateAvailable = false;
        SnapshotPicture picture;
        picture.file = "updating.png";
        PanelImageData image;
        const DWORD start = GetTickCount();
        bool reached = false;
        while (!reached && GetTickCount() - start < kUpdateMs) {
            // Only tries: a picture being drawn is looked at on the next look.
            if (CapturePanel(machine_, window_, &image, 0)) {
                picture.check = CheckPanelPicture(image, e);
                reached = picture.check.greenLamps >= kUpdatingLamps;
            }
            if (!reached) Sleep(kPollMs);
        }
        const int lit = picture.check.greenLamps;
        picture.shows = Format("the update from the firmware button part way: %d of 19 lamps "
                               "green (%d%% to %d%%), green firmware button",
                               lit, ((lit - 1) * 100 + 18) / 19, (lit * 100 + 18) / 19 - 1);
        if (!reached && picture.check.faults.empty())
            picture.check.faults.push_back("the update's lamps did not come part way");
        Keep(picture, image);
        if (!reached) Failed("the update from the firmware button did not come part way");
        return reached;
    }

    bool WaitForBuiltInFirmware() {
        const bool back = WaitUntil(
            [this] {
                const bbsim_mixer_state s = MixerState(box_.mixer());
                std::int32_t available = 0;
                box_.mx4().isDeviceAvailable(box_.handle(), &available);
                return s.attached && !s.restarting && !s.boot_device &&
                       Format("%u.%u.%u", s.firmware.major, s.firmware.minor, s.firmware.build) ==
                           run_.firmwareBuiltIn &&
                       available;
            },
            kUpdateMs);
        MX4_version_t after{};
        box_.mx4().getFirmwareVersion(box_.handle(), &after);
        run_.firmwareAfter = VersionText(after);
        if (!back) Failed("the mixer did not come back at the built-in firmware");
        return back;
    }

    // Clicks the beat-clock boxes that are off, and waits until the stored settings show both.
    bool TickBeatClockBoxes() {
        const PanelExpected now = Connected(kPageMidi);
        for (const PanelCheckbox& c : CheckboxTable) {
            const bool on = c.kind == PanelCheckboxKind::BeatClockReceive ? now.beatClockReceive
                            : c.kind == PanelCheckboxKind::BeatClockSend  ? now.beatClockSend
                                                                          : true;
            if (!on && !ClickAt({static_cast<std::int32_t>(kCheckboxX),
                                 static_cast<std::int32_t>(c.y)}))
                return false;
        }
        run_.beatClockClicksStored = WaitUntil(
            [this] {
                MX4_midi_beat_clock_t clock{};
                box_.mx4().getMidiBeatClock(box_.handle(), &clock);
                return clock.send != 0 && clock.receive != 0;
            },
            kIdleMs);
        return true;
    }

    BoxMachine& box_;
    bbsim_machine* machine_;
    std::string folder_;
    PanelSession session_;
    bbsim_window window_ = 0;
    MX4_midi_beat_clock_t savedBeatClock_{};
    SnapshotRun run_;
};

}  // namespace

bool CapturePanel(bbsim_machine* machine, bbsim_window window, PanelImageData* image,
                  std::uint32_t timeoutMs) {
    std::int32_t width = 0, height = 0;
    if (bbsim_screen_capture(machine, window, nullptr, 0, &width, &height, 0) != BBSIM_OK ||
        width <= 0 || height <= 0)
        return false;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    if (bbsim_screen_capture(machine, window, pixels.data(), pixels.size(), &width, &height,
                             timeoutMs) != BBSIM_OK ||
        pixels.size() != static_cast<std::size_t>(width) * height * 4)
        return false;
    image->width = width;
    image->height = height;
    image->rgba = std::move(pixels);
    return true;
}

bool WritePanelPng(const PanelImageData& image, const std::string& path, std::string* error) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        *error = "cannot make a picture of that size";
        return false;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p =
                &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            // Cairo keeps premultiplied native-endian ARGB.
            const std::uint32_t a = p[3];
            const auto pre = [a](std::uint8_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = "cannot write " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

SnapshotRun RunPanelSnapshot(BoxMachine& box, const std::string& folder) {
    return Snapshotter(box, folder).Run();
}

}  // namespace brindlebox
