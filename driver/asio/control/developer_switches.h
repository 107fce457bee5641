// Developer switches: flag files in c:\temp that the status monitor reads once in the life of
// the process, on its first complete pass. Normal use needs none of them.
//
//  - MarlOverrideSchedulingParams.flag: up to three 32-bit words for the kernel's scheduling
//    overrides; read, deleted, and applied by restarting the stream.
//  - MarlKernelLoopback.flag, MarlEraseBuffers.flag, MarlAsioNotifyTiming.flag: the
//    diagnostic switches of the shared block.
//  - MarlAutoLaunchLog.flag: starts the developer's monitor script with the log file's path,
//    but only a script that nobody else could have put there or changed: the script and its
//    folder must be owned by the current user or by the administrators and must not be
//    writable by anyone else.
//  - without MarlEnableDebugLog.flag the log threshold drops to 0.
#pragma once

#include "driver/asio/control/device_wrapper.h"

inline constexpr char kOverrideSchedulingFlag[] = "c:\\temp\\MarlOverrideSchedulingParams.flag";
inline constexpr char kKernelLoopbackFlag[] = "c:\\temp\\MarlKernelLoopback.flag";
inline constexpr char kEraseBuffersFlag[] = "c:\\temp\\MarlEraseBuffers.flag";
inline constexpr char kAsioNotifyTimingFlag[] = "c:\\temp\\MarlAsioNotifyTiming.flag";
inline constexpr char kAutoLaunchLogFlag[] = "c:\\temp\\MarlAutoLaunchLog.flag";
inline constexpr char kMonitorScriptPath[] = "c:\\temp\\monitor\\monitor.bat";
inline constexpr char kMonitorScriptFolder[] = "c:\\temp\\monitor";

// Applies every switch through the monitor's wrapper (the caller runs it once per process).
void uApplyDeveloperSwitches(DeviceWrapper* monitorWrapper);

// Whether a file or folder is owned by the current user or the administrators and grants
// write access to nobody but them (and the system).
bool uIsTrustedDeveloperFile(const char* path);
