// Readable test output for the panel model's actions and drawings.
#pragma once

#include <ostream>

#include "driver/asio/panel/panel_actions.h"
#include "driver/asio/panel/panel_picture.h"

inline std::ostream& operator<<(std::ostream& os, const PanelRect& r) {
    return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

inline void PrintTo(const PanelAction& action, std::ostream* os) {
    struct Printer {
        std::ostream& os;
        void operator()(const PanelSendControlChange& a) {
            os << "SendControlChange(" << a.controller << ", " << a.value << ")";
        }
        void operator()(const PanelSetControlValue& a) {
            os << "SetControlValue(" << int{a.controller} << ", " << int{a.value} << ")";
        }
        void operator()(const PanelSetLevelValue& a) {
            os << "SetLevelValue(" << a.level << ", " << a.value << ")";
        }
        void operator()(const PanelSetPage& a) { os << "SetPage(" << a.page << ")"; }
        void operator()(const PanelOpenDropdown& a) { os << "OpenDropdown(" << a.column << ")"; }
        void operator()(const PanelStoreBeatClockReceive& a) {
            os << "StoreBeatClockReceive(" << a.on << ")";
        }
        void operator()(const PanelStoreBeatClockSend& a) {
            os << "StoreBeatClockSend(" << a.on << ")";
        }
        void operator()(const PanelStartFirmwareUpdate&) { os << "StartFirmwareUpdate"; }
        void operator()(const PanelApplyFadersNow&) { os << "ApplyFadersNow"; }
        void operator()(const PanelStartFaderTimer& a) {
            os << "StartFaderTimer(" << a.periodMs << ")";
        }
        void operator()(const PanelStopFaderTimer&) { os << "StopFaderTimer"; }
        void operator()(const PanelSetBufferMillisecs& a) {
            os << "SetBufferMillisecs(" << a.milliseconds << ")";
        }
        void operator()(const PanelStoreBufferSize& a) {
            os << "StoreBufferSize(" << a.milliseconds << ")";
        }
        void operator()(const PanelInvalidateRect& a) { os << "InvalidateRect" << a.rect; }
        void operator()(const PanelInvalidateWindow&) { os << "InvalidateWindow"; }
        void operator()(const PanelLog& a) { os << "Log(" << a.level << ", \"" << a.text << "\")"; }
    };
    std::visit(Printer{*os}, action);
}

inline void PrintTo(const PanelDrawing& drawing, std::ostream* os) {
    struct Printer {
        std::ostream& os;
        void operator()(const PanelDrawImage& d) {
            os << "Image(" << static_cast<int>(d.image) << " at " << d.x << "," << d.y << ")";
        }
        void operator()(const PanelDrawText& d) {
            os << "Text(\"" << d.text << "\" at " << d.x << "," << d.y << ")";
        }
        void operator()(const PanelDrawLine& d) {
            os << "Line(" << d.x0 << "," << d.y0 << " to " << d.x1 << "," << d.y1 << ")";
        }
        void operator()(const PanelFillRect& d) {
            os << "Fill(" << d.x << "," << d.y << " " << d.width << "x" << d.height << ")";
        }
    };
    std::visit(Printer{*os}, drawing);
}
