// Registering the driver class: the COM in-process server entries of the class and the
// entry in the ASIO driver list that hosts read.
//
//   HKEY_CLASSES_ROOT\CLSID\{class}                    (default) = description
//   HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32     (default) = library path, lower case
//                                                      ThreadingModel = threading model
//   HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<registration name>  CLSID = {class}
//                                                         Description = description
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/windows.h"
#endif

namespace marlasio {

// Errors of the registration's first steps.
inline constexpr LONG kRegisterLibraryNotLoaded = -101;
inline constexpr LONG kRegisterNoLibraryPath = -102;
inline constexpr LONG kRegisterClassIdText = -103;
inline constexpr LONG kRegisterClassIdAnsi = -104;

inline constexpr DWORD kLibraryPathChars = 360;
inline constexpr int kClassIdAnsiChars = 100;
inline constexpr char kRegisterFailedFormat[] = "Register Server failed! (%d)";
inline constexpr char kUnregisterFailedFormat[] = "Unregister Server failed! (%d)";
inline constexpr char kRegistrationCaption[] = "Marl Brindlebox ASIO Driver";

// 0 or one of the errors above. Failures of the key and value operations are not reported.
LONG RegisterAsioDriver(const CLSID& clsid, const char* libraryFileName,
                        const char* registrationName, const char* description,
                        const char* threadingModel);
LONG UnregisterAsioDriver(const CLSID& clsid, const char* libraryFileName,
                          const char* registrationName);

// Deletes a key with all its subkeys (deepest first). ERROR_SUCCESS or the registry's error.
LONG DeleteKeyTree(HKEY parent, const char* subKey);

// The COM entry points' work: 0, or -1 after the failure was shown in a message box.
HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace marlasio
