/** @file
  Shared declarations of the SysPassGuard driver: the password store
  (SysPassGuard.cpp), the masked entry field (PasswordField.cpp) and the
  expiry check with its day arithmetic (PasswordExpiry.cpp).
**/
#ifndef SYS_PASS_GUARD_H_
#define SYS_PASS_GUARD_H_

#include <Uefi.h>
#include <Guid/SysPdVariable.h>
#include <Protocol/PasswordStore.h>
#include <Protocol/SimpleTextInEx.h>
#include <Library/SysPassGuardLib.h>
#include <Library/SetupUiLib.h>
#include <Library/HiiLib.h>
#include <Library/BaseCryptLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "SysPassGuardStrDefs.h"

#define SYS_PASS_GUARD_STRING_PACKAGE_GUID \
  { 0x76297c7d, 0xbf79, 0x4f2a, { 0xb0, 0x17, 0x48, 0x73, 0x19, 0xc0, 0x83, 0xc6 } }

extern EFI_GUID  gSysPassGuardStringPackageGuid;

//
// The driver's string package, and its state for the rest of boot
// services: the retry mode (PASSWORD_RETRY_UNSET until a caller chooses
// one) and whether a password was verified since the last clear.
//
extern EFI_HII_HANDLE  gStringSysPasswordHandle;
extern UINT32          mRetryMode;
extern BOOLEAN         mPasswordVerified;

//
// The blink period of the entry field's cursor, in 100 ns units.
//
#define PASSWORD_CURSOR_BLINK_PERIOD  3000000

//
// The entry field's text attribute: white on black.
//
#define PASSWORD_FIELD_ATTRIBUTE  EFI_TEXT_ATTR (EFI_WHITE, EFI_BLACK)

//
// Control and Alt keys in EFI_KEY_STATE.KeyShiftState.
//
#define PASSWORD_CONTROL_OR_ALT \
  (EFI_RIGHT_CONTROL_PRESSED | EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_ALT_PRESSED | EFI_LEFT_ALT_PRESSED)

//
// ---------------------------------------------------------- the record
//

/**
  Reads the whole SysPd record. A record of any size other than 121 bytes
  is unreadable (EFI_BAD_BUFFER_SIZE) and never written back.
**/
EFI_STATUS
ReadSysPd (
  OUT SYS_PD  *SysPd
  );

/** The 12 digest bytes of password Which (0 or 1) in the record. **/
UINT8 *
StoredDigest (
  IN SYS_PD  *SysPd,
  IN UINT32  Which
  );

/** Writes the whole record back, NV+BS+RT, 121 bytes. **/
EFI_STATUS
WriteSysPd (
  IN SYS_PD  *SysPd
  );

//
// ------------------------------------------------ PasswordStoreProtocol
//
EFI_STATUS EFIAPI GetPasswordDigest (IN UINT32 Which, OUT UINT8 **Digest);
EFI_STATUS EFIAPI SetPassword (IN UINT32 Which, IN CHAR16 *Password);
BOOLEAN EFIAPI IsPasswordSet (IN UINT32 Which);
BOOLEAN EFIAPI VerifyPassword (IN UINT32 Which, IN CHAR16 *Password);
EFI_STATUS EFIAPI ClearPassword (IN UINT32 Which);
EFI_STATUS EFIAPI ReadPassword (IN UINTN Column, IN UINTN Row, OUT CHAR16 *Buffer);
EFI_STATUS EFIAPI SetRetryMode (IN UINT32 Mode);
EFI_STATUS EFIAPI UpdateRetryCount (IN UINT32 Which, IN UINT32 Action);
UINT8 EFIAPI GetRetryCount (IN UINT32 Which);
BOOLEAN EFIAPI IsPasswordVerified (VOID);
UINT8 EFIAPI GetPasswordStatusFlag (VOID);

/**
  In a counting retry mode, when the counter of Which has reached the
  limit: stores it as 0, shows the "mistyped three times" warning and
  warm-resets the machine (does not return). Otherwise EFI_NOT_READY, or
  EFI_NOT_FOUND when SysPd cannot be read.
**/
EFI_STATUS
CheckRetryLimit (
  IN UINT32  Which
  );

//
// ------------------------------------------------------ the entry field
//

/**
  Waits for a key with the console cursor blinking; Ctrl and Alt
  combinations come back as ScanCode 0, UnicodeChar 0. The status of the
  key read, or of finding the extended text input.
**/
EFI_STATUS
ReadKeyWithBlinkingCursor (
  OUT EFI_INPUT_KEY  *Key
  );

VOID
FillChar16 (
  OUT CHAR16  *Buffer,
  IN  UINTN   Count,
  IN  CHAR16  Character
  );

//
// -------------------------------------------------- expiry and dates
//

/**
  After a successful verification: shows the "password expired" notice
  when password Which is at least the validity period old. Shows nothing
  when the password is not set (a cleared password keeps its date), there
  is no period, SysPd or the clock cannot be read, either date
  is not a calendar date, or today lies before the set date.
**/
VOID
CheckPasswordExpiry (
  IN UINT32  Which
  );

BOOLEAN
IsLeapYear (
  IN UINT16  Year
  );

/** The days from 1 January of Year0 to 1 January of Year1 (Year0 <= Year1). **/
UINTN
DaysOverYears (
  IN UINT16  Year0,
  IN UINT16  Year1
  );

/** 1 for 1 January. **/
UINTN
DayOfYear (
  IN CONST SYS_PD_DATE  *Date
  );

/** Later minus Earlier in days; negative when Later lies before Earlier. **/
INTN
DaysBetween (
  IN CONST SYS_PD_DATE  *Earlier,
  IN CONST SYS_PD_DATE  *Later
  );

/** A date of the calendar: year 1900 to 9999, a month, a day of that month. **/
BOOLEAN
IsValidDate (
  IN CONST SYS_PD_DATE  *Date
  );

#endif
