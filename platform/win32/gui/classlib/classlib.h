// The class-library stand-ins: windows with message maps, dialogs, device contexts and fonts,
// the combo box and the application object.
#pragma once

#include "platform/win32/gui/classlib/combo_box.h"
#include "platform/win32/gui/classlib/dc.h"
#include "platform/win32/gui/classlib/dialog.h"
#include "platform/win32/gui/classlib/win_app.h"
#include "platform/win32/gui/classlib/wnd.h"
