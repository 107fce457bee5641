// NTSTATUS values used by the kernel layer and the drivers on it.
#pragma once

#include <cstdint>

using NTSTATUS = std::int32_t;

// Tests the sign bit: 0x00000103 passes, while values from 0x80000000 up turn negative in the cast
// and fail.
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
// Looks at the top two bits, so only 0xC0000000 and above count. This is not the opposite of
// NT_SUCCESS: 0x80000011 shifts down to 2 and fails both tests.
#define NT_ERROR(status) ((static_cast<std::uint32_t>(status) >> 30) == 3)

#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
// Passes NT_SUCCESS, so code that must tell pending from finished has to compare with this value.
#define STATUS_PENDING static_cast<NTSTATUS>(0x00000103)
// Also passes NT_SUCCESS; a wait that ran out of time shows only by an explicit comparison.
#define STATUS_TIMEOUT static_cast<NTSTATUS>(0x00000102)
#define STATUS_UNSUCCESSFUL static_cast<NTSTATUS>(0xC0000001)
#define STATUS_NOT_IMPLEMENTED static_cast<NTSTATUS>(0xC0000002)
#define STATUS_INVALID_HANDLE static_cast<NTSTATUS>(0xC0000008)
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000D)
#define STATUS_NO_SUCH_DEVICE static_cast<NTSTATUS>(0xC000000E)
#define STATUS_INVALID_DEVICE_REQUEST static_cast<NTSTATUS>(0xC0000010)
#define STATUS_ACCESS_DENIED static_cast<NTSTATUS>(0xC0000022)
#define STATUS_BUFFER_TOO_SMALL static_cast<NTSTATUS>(0xC0000023)
#define STATUS_OBJECT_TYPE_MISMATCH static_cast<NTSTATUS>(0xC0000024)
#define STATUS_OBJECT_NAME_NOT_FOUND static_cast<NTSTATUS>(0xC0000034)
#define STATUS_DELETE_PENDING static_cast<NTSTATUS>(0xC0000056)
#define STATUS_INSUFFICIENT_RESOURCES static_cast<NTSTATUS>(0xC000009A)
#define STATUS_DEVICE_NOT_CONNECTED static_cast<NTSTATUS>(0xC000009D)
#define STATUS_IO_TIMEOUT static_cast<NTSTATUS>(0xC00000B5)
#define STATUS_NOT_SUPPORTED static_cast<NTSTATUS>(0xC00000BB)
#define STATUS_INTERNAL_ERROR static_cast<NTSTATUS>(0xC00000E5)
#define STATUS_CANCELLED static_cast<NTSTATUS>(0xC0000120)
#define STATUS_INVALID_DEVICE_STATE static_cast<NTSTATUS>(0xC0000184)
#define STATUS_DEVICE_CONFIGURATION_ERROR static_cast<NTSTATUS>(0xC0000182)
#define STATUS_DEVICE_BUSY static_cast<NTSTATUS>(0x80000011)
#define STATUS_DEVICE_REMOVED static_cast<NTSTATUS>(0xC00002B6)
#define STATUS_NOT_FOUND static_cast<NTSTATUS>(0xC0000225)
#define STATUS_DEVICE_DATA_ERROR static_cast<NTSTATUS>(0xC000009C)
// The framework: a queue that takes no more requests.
#define STATUS_WDF_BUSY static_cast<NTSTATUS>(0xC0200203)

// The Win32 error the system reports for a failed request's status.
std::uint32_t NtStatusToWin32Error(NTSTATUS status);
