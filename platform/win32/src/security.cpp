// Object security on the simulated machine: owners, groups and access-control lists made from
// the host file's owner, group and permission bits, and the process's user.
#include "platform/win32/security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock/objects.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/src/handles.h"
#include "platform/win32/sync.h"

namespace {

constexpr DWORD kSynchronize = 0x00100000u;

// The machine's own domain: the sub-authorities that precede a local account's number.
constexpr DWORD kDomain[3] = {0x2B8E4A61u, 0x71C30F92u, 0x0D5A63E7u};
constexpr DWORD kBuiltInAdministratorAccount = 500;
constexpr DWORD kUserBase = 1000;
constexpr DWORD kGroupBase = 0x40000000u;

using SidBytes = std::vector<BYTE>;

SidBytes MakeSid(BYTE authority, std::initializer_list<DWORD> subAuthorities) {
    SidBytes sid(8 + 4 * subAuthorities.size(), 0);
    sid[0] = 1;  // revision
    sid[1] = static_cast<BYTE>(subAuthorities.size());
    sid[7] = authority;
    std::size_t offset = 8;
    for (DWORD sub : subAuthorities) {
        std::memcpy(&sid[offset], &sub, 4);
        offset += 4;
    }
    return sid;
}

SidBytes Administrators() {
    return MakeSid(5, {32, 544});
}
SidBytes LocalAccount(DWORD rid) {
    return MakeSid(5, {21, kDomain[0], kDomain[1], kDomain[2], rid});
}
// The superuser and its group are the administrators.
SidBytes OwnerOf(uid_t uid) {
    return uid == 0 ? Administrators() : LocalAccount(kUserBase + uid);
}
SidBytes GroupOf(gid_t gid) {
    return gid == 0 ? Administrators() : LocalAccount(kGroupBase + gid);
}
SidBytes ProcessUser() {
    const uid_t uid = ::geteuid();
    return LocalAccount(uid == 0 ? kBuiltInAdministratorAccount : kUserBase + uid);
}

DWORD SidLength(const void* sid) {
    return 8 + 4 * static_cast<const BYTE*>(sid)[1];
}

// The rights three permission bits give.
DWORD RightsOf(unsigned bits, bool folder) {
    DWORD rights = 0;
    if (bits & 4) rights |= FILE_GENERIC_READ;
    if (bits & 2) rights |= FILE_GENERIC_WRITE | DELETE | (folder ? FILE_DELETE_CHILD : 0u);
    if (bits & 1) rights |= FILE_GENERIC_EXECUTE;
    return rights;
}

struct Entry {
    SidBytes sid;
    DWORD mask;
};

class Token final : public machine::Object {
public:
    Token() : machine::Object(machine::ObjectType::Other), user(ProcessUser()) {}
    const SidBytes user;
};

}  // namespace

extern "C" {

DWORD WINAPI GetNamedSecurityInfoA(LPCSTR objectName, SE_OBJECT_TYPE objectType,
                                   SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                                   PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    if (!objectName || objectType != SE_FILE_OBJECT || !descriptor || sacl) {
        return ERROR_INVALID_PARAMETER;
    }
    win32sim::HostPath host;
    if (DWORD error = win32sim::MapWindowsPath(objectName, &host); error != ERROR_SUCCESS)
        return error;
    struct stat st;
    if (::stat(host.path.c_str(), &st) != 0) return win32sim::ErrorFromErrno(errno, host);

    const bool folder = S_ISDIR(st.st_mode);
    const SidBytes ownerSid = OwnerOf(st.st_uid);
    const SidBytes groupSid = GroupOf(st.st_gid);
    std::vector<Entry> entries;
    auto add = [&](const SidBytes& sid, DWORD mask) {
        if (mask) entries.push_back({sid, mask});
    };
    add(ownerSid, RightsOf((st.st_mode >> 6) & 7, folder) | READ_CONTROL | WRITE_DAC | WRITE_OWNER |
                      kSynchronize);
    add(groupSid, RightsOf((st.st_mode >> 3) & 7, folder));
    add(MakeSid(1, {0}), RightsOf(st.st_mode & 7, folder));  // Everyone

    std::size_t aclBytes = sizeof(ACL);
    for (const Entry& entry : entries) aclBytes += 8 + 4 + entry.sid.size();
    const std::size_t total = ownerSid.size() + groupSid.size() + aclBytes;
    auto* block = static_cast<BYTE*>(std::calloc(1, total));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;

    BYTE* ownerAt = block;
    std::memcpy(ownerAt, ownerSid.data(), ownerSid.size());
    BYTE* groupAt = ownerAt + ownerSid.size();
    std::memcpy(groupAt, groupSid.data(), groupSid.size());
    auto* acl = reinterpret_cast<ACL*>(groupAt + groupSid.size());
    acl->AclRevision = ACL_REVISION;
    acl->AclSize = static_cast<WORD>(aclBytes);
    acl->AceCount = static_cast<WORD>(entries.size());
    BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    for (const Entry& entry : entries) {
        ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(8 + 4 + entry.sid.size())};
        std::memcpy(at, &header, sizeof header);
        std::memcpy(at + 4, &entry.mask, 4);
        std::memcpy(at + 8, entry.sid.data(), entry.sid.size());
        at += header.AceSize;
    }

    if (owner) *owner = (securityInfo & OWNER_SECURITY_INFORMATION) ? ownerAt : nullptr;
    if (group) *group = (securityInfo & GROUP_SECURITY_INFORMATION) ? groupAt : nullptr;
    if (dacl) *dacl = (securityInfo & DACL_SECURITY_INFORMATION) ? acl : nullptr;
    *descriptor = block;
    return ERROR_SUCCESS;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
    if (!token || process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HANDLE handle = win32sim::InsertObject(std::make_shared<Token>(), desiredAccess);
    if (!handle) return FALSE;
    *token = handle;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS informationClass,
                                LPVOID information, DWORD length, PDWORD returnLength) {
    auto token = std::dynamic_pointer_cast<Token>(win32sim::ObjectFromHandle(tokenHandle));
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (informationClass != TokenUser) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + token->user.size());
    if (returnLength) *returnLength = needed;
    if (!information || length < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* user = static_cast<TOKEN_USER*>(information);
    BYTE* sid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
    std::memcpy(sid, token->user.data(), token->user.size());
    user->User.Sid = sid;
    user->User.Attributes = 0;
    return TRUE;
}

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
    SidBytes made;
    switch (type) {
        case WinWorldSid:
            made = MakeSid(1, {0});
            break;
        case WinLocalSystemSid:
            made = MakeSid(5, {18});
            break;
        case WinBuiltinAdministratorsSid:
            made = Administrators();
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!sid || *size < made.size()) {
        *size = static_cast<DWORD>(made.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(sid, made.data(), made.size());
    *size = static_cast<DWORD>(made.size());
    return TRUE;
}

BOOL WINAPI IsValidSid(PSID sid) {
    return sid && static_cast<const BYTE*>(sid)[0] == 1 && static_cast<const BYTE*>(sid)[1] <= 15;
}

DWORD WINAPI GetLengthSid(PSID sid) {
    return IsValidSid(sid) ? SidLength(sid) : 0;
}

BOOL WINAPI EqualSid(PSID first, PSID second) {
    if (!IsValidSid(first) || !IsValidSid(second)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD length = SidLength(first);
    SetLastError(ERROR_SUCCESS);
    return length == SidLength(second) && std::memcmp(first, second, length) == 0;
}

BOOL WINAPI GetAclInformation(PACL acl, LPVOID information, DWORD length,
                              ACL_INFORMATION_CLASS informationClass) {
    if (!acl || !information || informationClass != AclSizeInformation ||
        length < sizeof(ACL_SIZE_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* size = static_cast<ACL_SIZE_INFORMATION*>(information);
    size->AceCount = acl->AceCount;
    size->AclBytesInUse = acl->AclSize;
    size->AclBytesFree = 0;
    return TRUE;
}

BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
    if (!acl || !ace || index >= acl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    for (DWORD i = 0; i < index; ++i) {
        ACE_HEADER header;
        std::memcpy(&header, at, sizeof header);
        at += header.AceSize;
    }
    *ace = at;
    return TRUE;
}

}  // extern "C"
