#include "driver/asio/control/developer_switches.h"

#include <cstring>

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/settings.h"
#include "platform/win32/files.h"
#include "platform/win32/security.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

namespace {

// Rights that let their holder change a file or what a folder holds.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                               FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool FileExists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// A well-known identity into a caller's buffer.
bool WellKnown(WELL_KNOWN_SID_TYPE type, BYTE (&buffer)[SECURITY_MAX_SID_SIZE]) {
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) != FALSE;
}

// The identities that may own or write a trusted file: the process's user, the
// administrators and the system itself.
struct TrustedIdentities {
    BYTE userToken[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    PSID user = nullptr;
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
    BYTE system[SECURITY_MAX_SID_SIZE] = {};

    bool Load() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD length = 0;
        const BOOL ok = GetTokenInformation(token, TokenUser, userToken, sizeof userToken, &length);
        CloseHandle(token);
        if (!ok) return false;
        user = reinterpret_cast<TOKEN_USER*>(userToken)->User.Sid;
        return WellKnown(WinBuiltinAdministratorsSid, administrators) &&
               WellKnown(WinLocalSystemSid, system);
    }
    bool MayOwn(PSID sid) { return EqualSid(sid, user) || EqualSid(sid, administrators); }
    bool MayWrite(PSID sid) { return MayOwn(sid) || EqualSid(sid, system); }
};

void ApplySchedulingOverride(DeviceWrapper* monitorWrapper, AsioInfoView& info) {
    HANDLE file = CreateFileA(kOverrideSchedulingFlag, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        std::uint8_t bytes[isopump::kSchedulingOverrides * 4] = {};
        DWORD read = 0;
        if (!ReadFile(file, bytes, sizeof bytes, &read, nullptr)) read = 0;
        CloseHandle(file);
        for (DWORD word = 0; word < read / 4; ++word) {
            std::int32_t value;
            std::memcpy(&value, bytes + 4 * word, sizeof value);
            SharedView(info)->schedulingOverride[word] = value;
        }
    }
    DeleteFileA(kOverrideSchedulingFlag);
    info.reset();  // the restart may re-open the handle
    // Restart the stream so that the kernel takes the new parameters; the setting ends where it
    // was.
    const auto millisecs = static_cast<std::int32_t>(uGetBufferSizeMillisecs());
    uSetKernelBufferMillisecs(monitorWrapper, millisecs + 1);
    uSetKernelBufferMillisecs(monitorWrapper, millisecs);
}

}  // namespace

bool uIsTrustedDeveloperFile(const char* path) {
    TrustedIdentities trusted;
    if (!trusted.Load()) return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // No DACL at all grants everyone everything.
    bool ok = owner && dacl && trusted.MayOwn(owner);
    ACL_SIZE_INFORMATION size{};
    if (ok && !GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) ok = false;
    for (DWORD i = 0; ok && i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            ok = false;
            break;
        }
        ACE_HEADER header;
        std::memcpy(&header, ace, sizeof header);
        if (header.AceFlags & INHERIT_ONLY_ACE) continue;  // applies to children only
        if (header.AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ok = false;  // a kind of grant this check does not read
            break;
        }
        DWORD mask;
        std::memcpy(&mask, static_cast<BYTE*>(ace) + sizeof(ACE_HEADER), sizeof mask);
        PSID sid = static_cast<BYTE*>(ace) + sizeof(ACE_HEADER) + sizeof(DWORD);
        if ((mask & kWriteRights) != 0 && !trusted.MayWrite(sid)) ok = false;
    }
    LocalFree(descriptor);
    return ok;
}

void uApplyDeveloperSwitches(DeviceWrapper* monitorWrapper) {
    AsioInfoView info = GetAsioInfo(monitorWrapper);
    if (!info) return;
    if (FileExists(kOverrideSchedulingFlag)) {
        ApplySchedulingOverride(monitorWrapper, info);
        info = GetAsioInfo(monitorWrapper);  // the restart may have re-opened the handle
        if (!info) return;
    }

    SharedView(info)->kernelLoopback = FileExists(kKernelLoopbackFlag) ? 1 : 0;
    SharedView(info)->eraseBuffers = FileExists(kEraseBuffersFlag) ? 1 : 0;
    SharedView(info)->asioNotifyTiming = FileExists(kAsioNotifyTimingFlag) ? 1 : 0;

    if (FileExists(kAutoLaunchLogFlag)) {
        if (uIsTrustedDeveloperFile(kMonitorScriptPath) &&
            uIsTrustedDeveloperFile(kMonitorScriptFolder)) {
            ShellExecuteA(nullptr, nullptr, kMonitorScriptPath, uCurrentLogPath(),
                          kMonitorScriptFolder, SW_SHOWNORMAL);
        } else {
            uDebugLog(1,
                      "Not starting %s: it or its folder is not owned by this user or the "
                      "administrators, or others may change it",
                      kMonitorScriptPath);
        }
    }

    if (!FileExists(kDebugLogFlagPath)) uSetLogThreshold(0);
}
