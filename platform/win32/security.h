// Object security: the owner and access-control list of a file or folder, the calling
// process's user, and well-known identities.
//
// On the simulated machine a file's owner and rights come from its host file: the owning
// user and group and the permission bits. The superuser and its group appear as the
// administrators; other users and groups have identities of their own; the "other" bits are
// granted to Everyone. Owner, group and Everyone each get one access-allowed entry carrying the
// rights their bits give (none when they give none).
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <aclapi.h>  // needs windows.h first
// clang-format on
#else

#include "platform/win32/access.h"
#include "platform/win32/errors.h"
#include "platform/win32/types.h"

using PSID = void*;
using PSECURITY_DESCRIPTOR = void*;
using HLOCAL = void*;
using SECURITY_INFORMATION = DWORD;

#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;
#define ACL_REVISION 2

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1
#define INHERIT_ONLY_ACE 0x08

struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    DWORD Mask;
    DWORD SidStart;  // the identity follows in place
};
using PACCESS_ALLOWED_ACE = ACCESS_ALLOWED_ACE*;

enum ACL_INFORMATION_CLASS { AclRevisionInformation = 1, AclSizeInformation = 2 };
struct ACL_SIZE_INFORMATION {
    DWORD AceCount;
    DWORD AclBytesInUse;
    DWORD AclBytesFree;
};

enum WELL_KNOWN_SID_TYPE {
    WinWorldSid = 1,
    WinLocalSystemSid = 22,
    WinBuiltinAdministratorsSid = 26,
};
#define SECURITY_MAX_SID_SIZE 68

#define TOKEN_QUERY 0x0008u
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

// File and folder rights.
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_ADD_FILE 0x0002u
#define FILE_ADD_SUBDIRECTORY 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
#define FILE_TRAVERSE 0x0020u
#define FILE_DELETE_CHILD 0x0040u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define FILE_GENERIC_READ \
    (READ_CONTROL | 0x0001u | FILE_READ_ATTRIBUTES | FILE_READ_EA | 0x00100000u)
#define FILE_GENERIC_WRITE \
    (READ_CONTROL | 0x0002u | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | 0x0004u | 0x00100000u)
#define FILE_GENERIC_EXECUTE (READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_EXECUTE | 0x00100000u)

extern "C" {

// The owner, group and DACL of a file or folder at a Windows path. The pointers point into one
// descriptor that the caller frees with LocalFree. Returns a Win32 error code.
DWORD WINAPI GetNamedSecurityInfoA(LPCSTR objectName, SE_OBJECT_TYPE objectType,
                                   SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                                   PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
HLOCAL WINAPI LocalFree(HLOCAL memory);

// The calling process's access token (TOKEN_QUERY) and its user (TokenUser).
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                                LPVOID information, DWORD length, PDWORD returnLength);

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size);
BOOL WINAPI IsValidSid(PSID sid);
BOOL WINAPI EqualSid(PSID first, PSID second);
DWORD WINAPI GetLengthSid(PSID sid);

BOOL WINAPI GetAclInformation(PACL acl, LPVOID information, DWORD length,
                              ACL_INFORMATION_CLASS informationClass);
BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace);

}  // extern "C"

#define GetNamedSecurityInfo GetNamedSecurityInfoA

#endif  // !_WIN32
