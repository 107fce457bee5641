// The route from user mode into the kernel: present device interfaces, opening one (a file
// object per open), device controls and the cleanup of a connection. The user-mode system
// layer builds CreateFile, DeviceIoControl and CloseHandle on these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/win32/types.h"

namespace kernel::io {

class Connection;

// Paths of the present (started, not removed) interfaces of a class, in arrival order.
std::vector<std::string> PresentInterfaces(const GUID& interfaceClass);

// Opens an interface path: the driver's file create callback runs on the calling thread.
NTSTATUS OpenInterface(const std::string& path, std::shared_ptr<Connection>* connection);

// A device control on the connection, buffered: the driver sees one system buffer holding the
// input, and what it returns is copied back to `output` when the request succeeds.
NTSTATUS DeviceControl(const std::shared_ptr<Connection>& connection, ULONG code,
                       const void* input, ULONG inputLength, void* output, ULONG outputLength,
                       ULONG* bytesReturned);

// The last handle to the connection closed: the driver's file cleanup runs now; the file
// object goes once no request on it is in progress any more.
void CleanupConnection(const std::shared_ptr<Connection>& connection);

}  // namespace kernel::io
