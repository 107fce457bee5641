# The sources of the panel's artwork program, relative to the tree's root: its drawing, and the
# parts of the panel's model it takes its positions and sizes from (plain functions over plain
# records, which build on any machine). The tree's own build (tools/panel-artwork) and the
# build-machine project that the Windows build runs (tools/panel-artwork/host) both use them.
set(MARL_PANEL_ARTWORK_DRAWING_SOURCES
    tools/panel-artwork/artwork.cpp
    tools/panel-artwork/artwork_draw.cpp
    tools/panel-artwork/artwork_layout.cpp
    tools/panel-artwork/backgrounds.cpp
    tools/panel-artwork/widgets.cpp
    tools/panel-artwork/icon.cpp)
set(MARL_PANEL_ARTWORK_MODEL_SOURCES
    driver/asio/panel/src/panel_state.cpp
    driver/asio/panel/src/panel_layout.cpp
    driver/asio/panel/src/panel_texts.cpp
    driver/asio/panel/src/panel_picture.cpp)
