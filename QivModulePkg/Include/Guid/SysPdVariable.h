/** @file
  The system-password variable "SysPd": two salted password digests with
  their set dates, the validity period and the failure counters. The
  platform's setup and boot-time password screens read the same record, so
  its layout, attributes and size are fixed: NV+BS+RT, exactly 121 bytes.

  The GUID also names the password library's string package.
**/
#ifndef GUID_SYS_PD_VARIABLE_H_
#define GUID_SYS_PD_VARIABLE_H_

#include <Uefi.h>

#define SYS_PD_VARIABLE_GUID \
  { 0x7d925a5d, 0x90c2, 0x4c85, { 0x90, 0x6d, 0x01, 0x3f, 0x56, 0x5e, 0x33, 0xee } }

inline EFI_GUID gSysPdVariableGuid = SYS_PD_VARIABLE_GUID;

#define SYS_PD_VARIABLE_NAME  u"SysPd"
#define SYS_PD_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

//
// Stored digest: the first bytes of an outer SHA-256; all zero = no password.
//
#define SYS_PD_DIGEST_SIZE     12
//
// Random material written at creation: 20 two-byte values per password.
//
#define SYS_PD_SALT_MATERIAL_SIZE  40

#pragma pack(push, 1)

//
// A password's set date: the first four bytes of EFI_TIME.
//
typedef struct {
  UINT16  Year;
  UINT8   Month;
  UINT8   Day;
} SYS_PD_DATE;

typedef struct {
  UINT8        SaltMaterialA[SYS_PD_SALT_MATERIAL_SIZE];  // bytes 0, 2, ..., 14 enter the salt
  UINT8        Digest0[SYS_PD_DIGEST_SIZE];               // password 0
  UINT8        Password0Set;                              // 1 set, 0 not
  UINT8        SaltMaterialB[SYS_PD_SALT_MATERIAL_SIZE];  // bytes 0, 2, ..., 14 enter the salt
  UINT8        Digest1[SYS_PD_DIGEST_SIZE];               // password 1
  UINT8        Password1Set;
  UINT8        StatusFlag;                                // 0 written at creation and repair
  UINT8        RetryCount;                                // shared failures (retry modes 0 and 1)
  UINT8        RetryCount0;                               // failures of password 0 (retry mode 2)
  UINT8        RetryCount1;                               // failures of password 1 (retry mode 2)
  UINT8        Created;                                   // 1 at creation
  UINT8        Password0Cleared;                          // 1 at creation and after clearing password 0
  UINT8        ValidDays;                                 // validity of both passwords; 0 = never expires
  SYS_PD_DATE  SetDate0;
  SYS_PD_DATE  SetDate1;
} SYS_PD;

#pragma pack(pop)

static_assert (sizeof (SYS_PD_DATE) == 4, "SYS_PD_DATE is stored");
static_assert (sizeof (SYS_PD) == 121, "SysPd is exactly 121 bytes");
static_assert (OFFSET_OF (SYS_PD, SaltMaterialA) == 0, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, Digest0) == 40, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, Password0Set) == 52, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, SaltMaterialB) == 53, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, Digest1) == 93, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, Password1Set) == 105, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, StatusFlag) == 106, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, RetryCount) == 107, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, RetryCount0) == 108, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, RetryCount1) == 109, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, Created) == 110, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, Password0Cleared) == 111, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, ValidDays) == 112, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, SetDate0) == 113, "SysPd layout");
static_assert (OFFSET_OF (SYS_PD, SetDate1) == 117, "SysPd layout");

#endif
