/** @file
  The drive-password variables and form set.

  "HddPassword" (gDrivePasswordVariableGuid, NV+BS+RT): one 64-byte record
  per drive whose password was saved in the boot that wrote it; platform
  firmware outside the drive-lock driver reads it to unlock drives, so the
  layout and the scrambling of the password bytes (an XOR with the
  platform's fixed mask, PcdHddPasswordMask) are fixed. The scrambling only
  masks the bytes: anyone who can read the variable (the OS too, as it is
  runtime-accessible) and knows the mask has the password. That is a limit
  of this format, kept because its readers expect it.

  "HddPasswdSts" (same GUID, BS+RT, 2 bytes): byte 0 is 1 once a drive with
  security enabled was found unlocked or was unlocked at the boot prompt in
  this boot, byte 1 is 1 once a SET PASSWORD or DISABLE PASSWORD succeeded.

  The form set "Hard Disk Password" (gDrivePasswordFormSetGuid) keeps the
  freeze switch in "HPW_NV_CONF" and its user default in "HPW_NV_CONF_UD"
  (both NV+BS+RT, 1 byte, under the form set GUID).
**/
#ifndef GUID_DRIVE_PASSWORD_H_
#define GUID_DRIVE_PASSWORD_H_

#include <Uefi.h>

inline EFI_GUID  gDrivePasswordVariableGuid = { 0x5e22f4e2, 0x35ea, 0x421b, { 0x8f, 0xd1, 0xd4, 0xae, 0x85, 0x67, 0xa4, 0x51 } };
inline EFI_GUID  gDrivePasswordFormSetGuid  = { 0xd5fd1546, 0x22c5, 0x4c2e, { 0x96, 0x9f, 0x27, 0x3c, 0x00, 0x77, 0x10, 0x80 } };

//
// The variable services take names as CHAR16 *.
//
#define HDD_PASSWORD_VARIABLE_NAME    ((CHAR16 *)u"HddPassword")
#define HDD_PASSWD_STS_VARIABLE_NAME  ((CHAR16 *)u"HddPasswdSts")
#define HPW_NV_CONF_NAME              ((CHAR16 *)u"HPW_NV_CONF")
#define HPW_NV_CONF_UD_NAME           ((CHAR16 *)u"HPW_NV_CONF_UD")

#define HDD_PASSWORD_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define HDD_PASSWD_STS_ATTRIBUTES  (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

#define HDD_PASSWORD_MAX_LENGTH    32
#define HDD_NO_PORT_MULTIPLIER     0xFFFF

#pragma pack(push, 1)

//
// One record of "HddPassword". A drive is the six values from Bus to
// PortMultiplierPort; BootTag is the monotonic count the driver took in the
// boot that wrote the record.
//
typedef struct {
  UINT32  Bus;
  UINT32  Device;
  UINT32  Function;
  UINT8   SubClass;               // PCI configuration byte 0x0A of the controller
  UINT8   Reserved1;
  UINT16  Port;
  UINT16  PortMultiplierPort;     // HDD_NO_PORT_MULTIPLIER: none
  UINT8   Reserved2[6];
  UINT64  BootTag;
  UINT8   Password[HDD_PASSWORD_MAX_LENGTH];   // NUL padded, scrambled
} HDD_PASSWORD_RECORD;

#pragma pack(pop)

static_assert (sizeof (HDD_PASSWORD_RECORD) == 64, "HddPassword record");
static_assert (OFFSET_OF (HDD_PASSWORD_RECORD, SubClass) == 12, "HddPassword record");
static_assert (OFFSET_OF (HDD_PASSWORD_RECORD, Port) == 14, "HddPassword record");
static_assert (OFFSET_OF (HDD_PASSWORD_RECORD, PortMultiplierPort) == 16, "HddPassword record");
static_assert (OFFSET_OF (HDD_PASSWORD_RECORD, BootTag) == 24, "HddPassword record");
static_assert (OFFSET_OF (HDD_PASSWORD_RECORD, Password) == 32, "HddPassword record");

#endif
