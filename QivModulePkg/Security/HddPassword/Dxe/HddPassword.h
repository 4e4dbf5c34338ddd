/** @file
  DiskLockDxe: ATA drive passwords. Drives behind every ATA pass-thru
  controller are identified and listed on the "Hard Disk Password" setup
  form; a locked drive is unlocked at boot after a password prompt; the
  setup form sets, changes and removes a drive's user password; and at
  ReadyToBoot, when HPW_NV_CONF asks for it, every drive not yet frozen is
  frozen.
**/
#ifndef HDD_PASSWORD_H_
#define HDD_PASSWORD_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Guid/DrivePassword.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/MdeModuleHii.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DrivePasswordPrompt.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/PciIo.h>
#include <Protocol/SetupFormHook.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupUiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "DiskLockDxeStrDefs.h"

//
// The ATA commands of the driver.
//
#define ATA_CMD_IDENTIFY_DEVICE           0xEC
#define ATA_CMD_SECURITY_SET_PASSWORD     0xF1
#define ATA_CMD_SECURITY_UNLOCK           0xF2
#define ATA_CMD_SECURITY_FREEZE_LOCK      0xF5
#define ATA_CMD_SECURITY_DISABLE_PASSWORD 0xF6

#define ATA_IDENTIFY_SIZE        512
#define ATA_SECURITY_BLOCK_SIZE  512
#define ATA_COMMAND_TIMEOUT      30000000   // 3 s, in 100 ns units

#define ATA_USER_PASSWORD        0
#define ATA_MASTER_PASSWORD      1
#define ATA_MASTER_CAPABILITY_HIGH     0
#define ATA_MASTER_CAPABILITY_MAXIMUM  1

//
// A password as the commands and the records carry it: the low byte of each
// character, NUL padded, plus a terminator.
//
#define HDD_PASSWORD_BYTES  (HDD_PASSWORD_MAX_LENGTH + 1)

#pragma pack(push, 1)

//
// The buffer of the form's variable store 1: the drive's security state
// (IDENTIFY words 82, 92 and 128) and the storage of the password question.
//
typedef struct {
  UINT16  Supported;
  UINT16  Enabled;
  UINT16  Locked;
  UINT16  Frozen;
  UINT16  CountExpired;
  UINT16  UserStatus;
  UINT16  MasterStatus;
  CHAR16  UserPassword[96];    // the question's 0 to 32 characters; the rest reserved
} HDD_PASSWORD_CONFIG;

#pragma pack(pop)

static_assert (sizeof (HDD_PASSWORD_CONFIG) == 206, "HDD_PASSWORD_CONFIG");
static_assert (OFFSET_OF (HDD_PASSWORD_CONFIG, Enabled) == 2, "HDD_PASSWORD_CONFIG");
static_assert (OFFSET_OF (HDD_PASSWORD_CONFIG, Locked) == 4, "HDD_PASSWORD_CONFIG");
static_assert (OFFSET_OF (HDD_PASSWORD_CONFIG, Frozen) == 6, "HDD_PASSWORD_CONFIG");
static_assert (OFFSET_OF (HDD_PASSWORD_CONFIG, CountExpired) == 8, "HDD_PASSWORD_CONFIG");
static_assert (OFFSET_OF (HDD_PASSWORD_CONFIG, UserStatus) == 10, "HDD_PASSWORD_CONFIG");
static_assert (OFFSET_OF (HDD_PASSWORD_CONFIG, MasterStatus) == 12, "HDD_PASSWORD_CONFIG");
static_assert (OFFSET_OF (HDD_PASSWORD_CONFIG, UserPassword) == 14, "HDD_PASSWORD_CONFIG");

#define HDD_PASSWORD_CONFIG_STATE_SIZE  OFFSET_OF (HDD_PASSWORD_CONFIG, UserPassword)

//
// One drive, kept for the life of the driver in discovery order. The name
// and the setup page's failure counter live here, so any number of drives
// and names of any model length are kept.
//
#define HDD_NAME_CELLS  64

typedef struct {
  LIST_ENTRY           Link;
  EFI_HANDLE           Controller;       // carries ATA pass-thru and PCI I/O
  UINT8                SubClass;
  UINT16               Port;
  UINT16               PortMultiplierPort;
  CHAR16               Name[HDD_NAME_CELLS];
  EFI_STRING_ID        NameId;
  EFI_STRING_ID        HelpId;
  HDD_PASSWORD_CONFIG  Config;
  UINT8                CachedPassword[HDD_PASSWORD_BYTES];   // scrambled
  BOOLEAN              HasCachedPassword;
  UINT64               FailureCount;     // wrong passwords on the setup page
} HDD_PASSWORD_DRIVE;

#define HDD_PASSWORD_DRIVE_FROM_LINK(a)  BASE_CR (a, HDD_PASSWORD_DRIVE, Link)

//
// The driver's private record.
//
#define HDD_PASSWORD_PRIVATE_SIGNATURE  0x50444448ULL   // 'HDDP'

typedef struct {
  UINT64                          Signature;
  EFI_HANDLE                      DriverHandle;
  EFI_HII_HANDLE                  HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL  ConfigAccess;
  HDD_PASSWORD_DRIVE              *Current;
  UINT8                           FreezeEdit;
  SETUP_FORM_HOOK_PROTOCOL        Hook;
} HDD_PASSWORD_PRIVATE;

#define HDD_PASSWORD_PRIVATE_FROM_ACCESS(a)  BASE_CR (a, HDD_PASSWORD_PRIVATE, ConfigAccess)
#define HDD_PASSWORD_PRIVATE_FROM_HOOK(a)    BASE_CR (a, HDD_PASSWORD_PRIVATE, Hook)

//
// The form set.
//
#define HDD_PASSWORD_CONFIG_VARSTORE_ID  1
#define HPW_NV_CONF_VARSTORE_ID          2
#define HDD_PASSWORD_MAIN_FORM_ID        0x3F3
#define HDD_PASSWORD_DRIVE_FORM_ID       0x3F4
#define HDD_PASSWORD_LIST_LABEL          0x1234
#define HDD_PASSWORD_LIST_END_LABEL      0xFFFF
#define HDD_PASSWORD_QUESTION_ID         0x101
#define HDD_DRIVE_QUESTION_ID_BASE       0x1000
#define HDD_PASSWORD_CONFIG_NAME         u"HDD_PASSWORD_CONFIG"

//
// Module state.
//
extern LIST_ENTRY            mHddDriveList;
extern UINT32                mNumberOfHddDevices;
extern UINT64                mHddBootTag;
extern HDD_PASSWORD_PRIVATE  *mHddPrivate;
extern UINT8                 mFreezeAtStart;
extern INTN                  mPasswordState;
extern UINT8                 HddPasswordIfrBin[];

//
// ATA security commands and stored passwords (HddPasswordAta.cpp).
//
EFI_STATUS
AtaIdentifyDevice (
  IN  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN  UINT16                      Port,
  IN  UINT16                      PortMultiplierPort,
  OUT UINT8                       *Buffer
  );

EFI_STATUS
AtaSecuritySetPassword (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort,
  IN UINT8                       Identifier,
  IN UINT8                       MasterCapability,
  IN UINT16                      MasterIdentifier,
  IN CONST CHAR16                *Password
  );

EFI_STATUS
AtaSecurityUnlock (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort,
  IN UINT8                       Identifier,
  IN CONST CHAR16                *Password
  );

EFI_STATUS
AtaSecurityDisablePassword (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort,
  IN UINT8                       Identifier,
  IN CONST CHAR16                *Password
  );

EFI_STATUS
AtaSecurityFreezeLock (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  );

VOID
GetSecurityStatus (
  IN  CONST UINT8          *IdentifyData,
  OUT HDD_PASSWORD_CONFIG  *Config
  );

VOID
GetModelName (
  IN  CONST UINT8  *IdentifyData,
  OUT CHAR16       *ModelName
  );

EFI_STATUS
SetHddPasswdSts (
  IN UINT8  Byte0,
  IN UINT8  Byte1
  );

VOID
ScramblePassword (
  IN OUT UINT8  *Buffer,
  IN     UINTN  Size
  );

VOID
UnscramblePassword (
  IN OUT UINT8  *Buffer
  );

VOID
CachePassword (
  IN OUT HDD_PASSWORD_DRIVE  *Drive,
  IN     CONST CHAR16        *Password
  );

BOOLEAN
GetCachedPassword (
  IN  HDD_PASSWORD_DRIVE  *Drive,
  OUT CHAR16              *Password
  );

EFI_STATUS
LookupStoredPassword (
  IN  HDD_PASSWORD_DRIVE  *Drive,
  OUT CHAR16              *Password
  );

EFI_STATUS
SaveDrivePasswordRecord (
  IN     EFI_HANDLE  Controller,
  IN     UINT8       SubClass,
  IN     UINT16      Port,
  IN     UINT16      PortMultiplierPort,
  IN OUT CHAR16      *Password,
  IN     UINTN       PasswordSize
  );

//
// The drive's record in HddPassword after its password was set (Password)
// or removed (NULL) in setup: rewritten or removed; a drive without a
// record gets none; the other drives' records stay as they are.
//
EFI_STATUS
UpdateDrivePasswordRecord (
  IN HDD_PASSWORD_DRIVE  *Drive,
  IN CONST CHAR16        *Password
  );

VOID
PasswordToBytes (
  IN  CONST CHAR16  *Password,
  OUT UINT8         *Bytes
  );

//
// Drives, the boot prompt and the freeze (HddPasswordDxe.cpp).
//
VOID
EFIAPI
AtaPassThruNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

EFI_STATUS
AddDriveIfNew (
  IN EFI_HII_HANDLE              HiiHandle,
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN EFI_HANDLE                  Controller,
  IN UINT8                       SubClass,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  );

EFI_STATUS
AddDrive (
  IN EFI_HII_HANDLE              HiiHandle,
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN EFI_HANDLE                  Controller,
  IN UINT8                       SubClass,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  );

EFI_STATUS
DrivePasswordPrompt (
  IN  CONST CHAR16    *DriveName,
  OUT CHAR16          *Password,
  IN  EFI_HII_HANDLE  HiiHandle
  );

VOID
ShowNotice (
  IN CONST CHAR16    *Message,
  IN EFI_HII_HANDLE  HiiHandle
  );

VOID
ClearConsoleScreen (
  VOID
  );

HDD_PASSWORD_DRIVE *
GetDriveByIndex (
  IN UINTN  Index
  );

BOOLEAN
IsFreezeEnabled (
  VOID
  );

VOID
EFIAPI
FreezeLockAtReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

//
// The setup form (HddPasswordForm.cpp, its IFR in HddPasswordIfr.cpp).
//
VOID
BuildHddPasswordIfr (
  VOID
  );

EFI_STATUS
HddPasswordConfigFormInit (
  OUT HDD_PASSWORD_PRIVATE  **Private
  );

VOID
HddPasswordConfigFormUnload (
  IN HDD_PASSWORD_PRIVATE  *Private
  );

EFI_STATUS
UpdateDriveListForm (
  IN HDD_PASSWORD_PRIVATE  *Private
  );

EFI_STATUS
EFIAPI
HddPasswordFormCallback (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  );

EFI_STATUS
EFIAPI
HddPasswordExtractConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Request,
  OUT EFI_STRING                            *Progress,
  OUT EFI_STRING                            *Results
  );

EFI_STATUS
EFIAPI
HddPasswordRouteConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                            *Progress
  );

#endif
