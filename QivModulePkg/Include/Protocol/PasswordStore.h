/** @file
  PasswordStoreProtocol: the system passwords (0 and 1) kept in SysPd, for
  the platform's setup and boot-time password screens. Eleven functions,
  none with a This argument, in this order.

  Which is a password number, 0 or 1 (ClearPassword also takes 2: both).
**/
#ifndef PROTOCOL_PASSWORD_STORE_H_
#define PROTOCOL_PASSWORD_STORE_H_

#include <Uefi.h>

#define PASSWORD_STORE_PROTOCOL_GUID \
  { 0xa062211f, 0x7afd, 0x4724, { 0xba, 0xc7, 0xaf, 0x91, 0xbc, 0x7d, 0x8f, 0x6f } }

inline EFI_GUID gPasswordStoreProtocolGuid = PASSWORD_STORE_PROTOCOL_GUID;

#define PASSWORD_BOTH  2   // ClearPassword: both passwords

//
// Retry modes: how failed verifications are counted.
//
#define PASSWORD_RETRY_SHARED       0   // one counter for both passwords
#define PASSWORD_RETRY_SHARED_ALT   1   // the same as 0
#define PASSWORD_RETRY_PER_PASSWORD 2   // one counter per password
#define PASSWORD_RETRY_NONE         3   // nothing counted, no reset
#define PASSWORD_RETRY_UNSET        4   // no mode chosen yet: counters not ready

//
// A counting mode resets the machine at this many failures in a row.
//
#define PASSWORD_RETRY_LIMIT  3

//
// UpdateRetryCount actions.
//
#define PASSWORD_RETRY_COUNT_FAILURE  0
#define PASSWORD_RETRY_TAKE_BACK      1
#define PASSWORD_RETRY_RESET          2

//
// The entry field holds at most this many characters (the caller's buffer
// has one more cell for the terminator).
//
#define PASSWORD_MAX_LENGTH  20

//
// GetRetryCount when there is no counter to read; GetPasswordStatusFlag
// when SysPd cannot be read.
//
#define PASSWORD_RETRY_COUNT_UNKNOWN  0xFF
#define PASSWORD_STATUS_UNKNOWN       2

/** A new 12-byte pool copy of the stored digest in *Digest (the caller frees it). **/
typedef EFI_STATUS (EFIAPI *PASSWORD_GET_DIGEST)(UINT32 Which, UINT8 **Digest);
/** Stores the password (an empty one clears it) with today's date. **/
typedef EFI_STATUS (EFIAPI *PASSWORD_SET)(UINT32 Which, CHAR16 *Password);
typedef BOOLEAN (EFIAPI *PASSWORD_IS_SET)(UINT32 Which);
/** TRUE on a match; a mismatch is counted in a counting retry mode. **/
typedef BOOLEAN (EFIAPI *PASSWORD_VERIFY)(UINT32 Which, CHAR16 *Password);
typedef EFI_STATUS (EFIAPI *PASSWORD_CLEAR)(UINT32 Which);
/** The masked entry field at (Column, Row); Buffer has 21 cells. **/
typedef EFI_STATUS (EFIAPI *PASSWORD_READ)(UINTN Column, UINTN Row, CHAR16 *Buffer);
typedef EFI_STATUS (EFIAPI *PASSWORD_SET_RETRY_MODE)(UINT32 Mode);
typedef EFI_STATUS (EFIAPI *PASSWORD_UPDATE_RETRY_COUNT)(UINT32 Which, UINT32 Action);
typedef UINT8 (EFIAPI *PASSWORD_GET_RETRY_COUNT)(UINT32 Which);
typedef BOOLEAN (EFIAPI *PASSWORD_IS_VERIFIED)(VOID);
typedef UINT8 (EFIAPI *PASSWORD_GET_STATUS_FLAG)(VOID);

typedef struct {
  PASSWORD_GET_DIGEST           GetPasswordDigest;
  PASSWORD_SET                  SetPassword;
  PASSWORD_IS_SET               IsPasswordSet;
  PASSWORD_VERIFY               VerifyPassword;
  PASSWORD_CLEAR                ClearPassword;
  PASSWORD_READ                 ReadPassword;
  PASSWORD_SET_RETRY_MODE       SetRetryMode;
  PASSWORD_UPDATE_RETRY_COUNT   UpdateRetryCount;
  PASSWORD_GET_RETRY_COUNT      GetRetryCount;
  PASSWORD_IS_VERIFIED          IsPasswordVerified;
  PASSWORD_GET_STATUS_FLAG      GetPasswordStatusFlag;
} PASSWORD_STORE_PROTOCOL;

static_assert (sizeof (PASSWORD_STORE_PROTOCOL) == 11 * sizeof (VOID *), "eleven slots");
static_assert (OFFSET_OF (PASSWORD_STORE_PROTOCOL, ReadPassword) == 5 * sizeof (VOID *), "slot order");
static_assert (OFFSET_OF (PASSWORD_STORE_PROTOCOL, GetPasswordStatusFlag) == 10 * sizeof (VOID *), "slot order");

#endif
