// brindlebox panel --snapshot DIR: the control panel on the machine, worked through the screen
// as a person would, and pictures of its client area written at each step, each checked
// against the state it should show (panel_check.h).
//
// The story the pictures tell: the panel opens while the mixer is unplugged (not-connected);
// the mixer, with firmware older than the driver's, is plugged in (update-available); the
// firmware button starts the update, pictured part way (updating); once the mixer is back at
// the built-in firmware, controls are moved on the mixer and the beat-clock boxes clicked, and
// the page button leads through the four pages (preferences, deck-inputs, effects, midi).
#pragma once

#include <string>
#include <vector>

#include "tools/brindlebox/box_machine.h"
#include "tools/brindlebox/panel_check.h"

namespace brindlebox {

struct SnapshotPicture {
    std::string file;   // "preferences.png"
    std::string path;   // where it was written ("" when it was not)
    std::string shows;  // the state it was checked against, in words
    int width = 0;
    int height = 0;
    PanelCheckResult check;
    std::string error;  // why it could not be taken or written
    bool ok() const { return error.empty() && check.ok(); }
};

struct SnapshotRun {
    std::vector<SnapshotPicture> pictures;
    std::vector<std::string> moves;  // the controls moved on the mixer, in words
    std::string error;               // a step that could not be done; "" when all were
    std::string firmwareBefore;      // the mixer's firmware before and after the update
    std::string firmwareAfter;
    std::string firmwareBuiltIn;
    bool beatClockClicksStored = false;  // the checkbox clicks reached the stored settings
    bool settingsRestored = false;       // the beat-clock settings are back as they were
    bool panelReturnedOk = false;        // controlPanel returned ASE_OK after Escape
};

// The mixer must be plugged in with firmware older than the built-in one (the default mixer).
SnapshotRun RunPanelSnapshot(BoxMachine& box, const std::string& folder);

// Writes straight RGBA pixels as a PNG file (Cairo); false with the reason.
bool WritePanelPng(const PanelImageData& image, const std::string& path, std::string* error);
// Reads the machine window's client area; false when it cannot be had in timeoutMs.
bool CapturePanel(bbsim_machine* machine, bbsim_window window, PanelImageData* image,
                  std::uint32_t timeoutMs);

}  // namespace brindlebox
