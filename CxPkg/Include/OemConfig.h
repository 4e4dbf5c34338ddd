/** @file
  The platform setup record in the OemConfig variable and the settings
  saved across a firmware update in OEMBackupConfig.

  Both variables are created outside this firmware (the setup, and the tool
  that prepares an update). Only the byte offsets below are read or written
  here; every other byte is carried unchanged.
**/
#ifndef OEM_CONFIG_H_
#define OEM_CONFIG_H_

#include <Uefi.h>

// {42927B59-58FC-41BE-8F59-D17C021A7013}
inline EFI_GUID gOemConfigGuid = { 0x42927b59, 0x58fc, 0x41be, { 0x8f, 0x59, 0xd1, 0x7c, 0x02, 0x1a, 0x70, 0x13 } };
// {B5D3496E-DF12-426D-9029-6CF47ED10228}
inline EFI_GUID gOemBackupConfigGuid = { 0xb5d3496e, 0xdf12, 0x426d, { 0x90, 0x29, 0x6c, 0xf4, 0x7e, 0xd1, 0x02, 0x28 } };

#define OEM_CONFIG_VARIABLE_NAME         u"OemConfig"
#define OEM_BACKUP_CONFIG_VARIABLE_NAME  u"OEMBackupConfig"

#define OEM_CONFIG_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

//
// OEM_CONFIG. Every reader passes a buffer of this size, so a larger
// variable reads as unavailable.
//
#define OEM_CONFIG_SIZE  1023

typedef struct {
  UINT8  Bytes[OEM_CONFIG_SIZE];
} OEM_CONFIG;

static_assert (sizeof (OEM_CONFIG) == OEM_CONFIG_SIZE, "OEM_CONFIG size");

// Byte offsets in the variable data.
#define OEM_CONFIG_PRESERVED_SETTING_0B7    0x0B7  // UINT8, carried over an update
#define OEM_CONFIG_SETUP_LANGUAGE           0x399  // UINT8, 1 = Chinese, else English
#define OEM_CONFIG_PRESERVED_SETTINGS_39C   0x39C  // UINT8[5], carried over an update
#define OEM_CONFIG_PRESERVED_SETTINGS_3A1   0x3A1  // UINT8[2], carried over an update
#define OEM_CONFIG_VERSION_CHECK_ENABLE     0x3A3  // UINT8, 1 = version check for mode 2 images
#define OEM_CONFIG_PRESERVED_SETTINGS_3A4   0x3A4  // UINT8[8], carried over an update
#define OEM_CONFIG_PRESERVED_SETTING_3AF    0x3AF  // UINT8, carried over an update
#define OEM_CONFIG_M7_SECURE_CONFIG_ENABLE  0x3B2  // UINT8, 1 = buffers to the secure firmware

#define OEM_CONFIG_SETUP_LANGUAGE_CHINESE  1

//
// OEM_BACKUP_CONFIG: 32 bytes; bytes 0 to 18 hold saved OEM_CONFIG bytes,
// 19 to 31 are not read.
//
#define OEM_BACKUP_CONFIG_SIZE        32
#define OEM_BACKUP_CONFIG_USED_BYTES  19

typedef struct {
  UINT8  Setting0B7;         // byte 0  -> 0x0B7
  UINT8  SetupLanguage;      // byte 1  -> 0x399
  UINT8  Settings39C[5];     // bytes 2-6 -> 0x39C-0x3A0
  UINT8  Setting3AF;         // byte 7  -> 0x3AF
  UINT8  Settings3A1[2];     // bytes 8-9 -> 0x3A1-0x3A2
  UINT8  VersionCheckEnable; // byte 10 -> 0x3A3
  UINT8  Settings3A4[8];     // bytes 11-18 -> 0x3A4-0x3AB
  UINT8  Reserved[13];       // bytes 19-31
} OEM_BACKUP_CONFIG;

static_assert (sizeof (OEM_BACKUP_CONFIG) == OEM_BACKUP_CONFIG_SIZE, "OEM_BACKUP_CONFIG size");
static_assert (OFFSET_OF (OEM_BACKUP_CONFIG, SetupLanguage) == 1, "OEM_BACKUP_CONFIG layout");
static_assert (OFFSET_OF (OEM_BACKUP_CONFIG, Settings39C) == 2, "OEM_BACKUP_CONFIG layout");
static_assert (OFFSET_OF (OEM_BACKUP_CONFIG, Setting3AF) == 7, "OEM_BACKUP_CONFIG layout");
static_assert (OFFSET_OF (OEM_BACKUP_CONFIG, Settings3A1) == 8, "OEM_BACKUP_CONFIG layout");
static_assert (OFFSET_OF (OEM_BACKUP_CONFIG, VersionCheckEnable) == 10, "OEM_BACKUP_CONFIG layout");
static_assert (OFFSET_OF (OEM_BACKUP_CONFIG, Settings3A4) == 11, "OEM_BACKUP_CONFIG layout");
static_assert (OFFSET_OF (OEM_BACKUP_CONFIG, Reserved) == OEM_BACKUP_CONFIG_USED_BYTES, "OEM_BACKUP_CONFIG layout");

//
// Where each saved byte goes back: a run of Count backup bytes starting at
// BackupOffset is restored to OEM_CONFIG from ConfigOffset on.
//
typedef struct {
  UINT8   BackupOffset;
  UINT8   Count;
  UINT16  ConfigOffset;
} OEM_BACKUP_RESTORE_RUN;

inline constexpr OEM_BACKUP_RESTORE_RUN  gOemBackupRestoreRuns[] = {
  { OFFSET_OF (OEM_BACKUP_CONFIG, Setting0B7),         1, OEM_CONFIG_PRESERVED_SETTING_0B7  },
  { OFFSET_OF (OEM_BACKUP_CONFIG, SetupLanguage),      1, OEM_CONFIG_SETUP_LANGUAGE         },
  { OFFSET_OF (OEM_BACKUP_CONFIG, Settings39C),        5, OEM_CONFIG_PRESERVED_SETTINGS_39C },
  { OFFSET_OF (OEM_BACKUP_CONFIG, Setting3AF),         1, OEM_CONFIG_PRESERVED_SETTING_3AF  },
  { OFFSET_OF (OEM_BACKUP_CONFIG, Settings3A1),        2, OEM_CONFIG_PRESERVED_SETTINGS_3A1 },
  { OFFSET_OF (OEM_BACKUP_CONFIG, VersionCheckEnable), 1, OEM_CONFIG_VERSION_CHECK_ENABLE   },
  { OFFSET_OF (OEM_BACKUP_CONFIG, Settings3A4),        8, OEM_CONFIG_PRESERVED_SETTINGS_3A4 },
};

#endif
