# The files the panel's artwork program writes, in the order of its image table, and the icon.
# driver/asio names them as the outputs of the step that draws them, and panel.rc lists them.
set(MARL_PANEL_ARTWORK_FILES
    preferences.png
    deck_inputs.png
    effects.png
    midi.png
    not_connected.png
    strip_overlay.png
    updating_overlay.png
    phono.png
    line.png
    radio_off.png
    radio_on.png
    lamp_off.png
    lamp_green.png
    lamp_blue.png
    dropdown_arrow.png
    vertical_knob.png
    horizontal_knob.png
    firmware_no_update.png
    firmware_updating.png
    firmware_available.png
    checkbox_on.png
    checkbox_off.png
    usb.png
    panel.ico)
