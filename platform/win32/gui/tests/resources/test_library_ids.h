// Names of the test library's resources, shared by its script and the tests.
#pragma once

#define IDD_PANEL 101
#define IDD_CONTROLS 102
#define IDI_APP 115
#define IDI_MASKED (IDI_APP + 1)
#define IDB_PATTERN 200
#define IDC_LEVEL 1001
#define IDC_KNOB 1002

#ifndef RC_INVOKED
// The resources named by text rather than number (the scripts cannot read C++).
inline constexpr char kLogoName[] = "LOGO";
inline constexpr char kKnobImageType[] = "KNOB";
#endif
