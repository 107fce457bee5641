// Clicks on the control panel: which drawn widget a click at a point presses, and what that
// does; and the choice made in a phono-sensitivity dropdown list.
//
// One click presses one widget. Some hit rectangles overlap (the widened fader rectangles of
// neighbouring deck columns, radio buttons of neighbouring rows, a radio button over the edge
// of an echo fader); of the widgets hit, the one whose drawn body (the track of a fader, the
// image and label of a radio button) lies nearest the point takes the click, the earlier one
// in the order below on a tie: dropdown box, checkbox, fader, page button, radio button,
// firmware button.
#pragma once

#include <cstdint>

#include "driver/asio/panel/panel_actions.h"
#include "driver/asio/panel/panel_geometry.h"
#include "driver/asio/panel/panel_state.h"

// A left-button press at p. Without a mixer nothing happens. During an update a click on any
// page but page 0 only brings page 0 forward; on page 0 only its radio buttons take clicks.
// Otherwise the widget hit is pressed: a dropdown box (page 1, phono input only) opens its
// list, a checkbox (page 3) toggles, a fader jumps to the point and follows the mouse until the
// button is let go, the page button moves to the next page, a radio button sends its control
// change, and the firmware button (page 0, update available) starts the update. The window is
// redrawn after every click.
PanelActions PanelClick(PanelWindowState& window, const PanelState& state, PanelPoint p);

// The list of the dropdown host with this identifier (300 to 303) closed with this selection
// (the list index, or a negative value for none): the deck column's phono sensitivity becomes
// the index, which is sent. With no selection nothing is sent: the list's "no selection" value
// would go out as 255, a status byte where a data byte belongs.
PanelActions PanelDropdownClosed(std::int32_t dropdownHost, std::int32_t selection);
