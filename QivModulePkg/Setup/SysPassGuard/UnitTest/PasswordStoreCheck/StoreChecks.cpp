/** @file
  PasswordStoreCheck: the password store through its protocol, with
  nothing that needs a person at the keyboard (no counting retry mode, no
  validity period).
**/
#include "PasswordStoreCheck.h"
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SerialPortLib.h>
#include <Library/TestPrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/BaseCryptLib.h>
#include <Guid/SysPdVariable.h>

// Reports numbered checks on the serial port and runs the basic store checks that both test
// applications use. Each application calls LocatePasswordStore first, because that call also
// prepares the serial port, then RunStoreChecks, and ends with ChecksDone. The checks run in
// sequence on one stored record and build on each other, so moving one changes what later ones
// see. They expect a system without passwords or a chosen retry mode, and end with password 1 set
// and password 0 cleared.
#define PASSWORD_SALT_BYTES  8

// Starts at 0 whenever the image is loaded, so the boot after a reset reports its own total and
// not a running one.
STATIC UINTN  mChecks = 0;

BOOLEAN
Check (
  IN CONST CHAR8  *Name,
  IN BOOLEAN      Passed,
  IN CONST CHAR8  *Detail  OPTIONAL
  )
{
  // Counted before the verdict, so failed checks are part of the total too.
  mChecks++;
  if (Passed) {
    TestPrint ("CHECK %a PASS\n", Name);
  } else {
    TestPrint ("CHECK %a FAIL %a\n", Name, (Detail != NULL) ? Detail : "");
  }

  return Passed;
}

VOID
ChecksDone (
  VOID
  )
{
  TestPrint ("CHECKS DONE %d\n", mChecks);
}

PASSWORD_STORE_PROTOCOL *
LocatePasswordStore (
  VOID
  )
{
  PASSWORD_STORE_PROTOCOL  *Store;

  // Must come before the first Check, whose line goes out through this port.
  SerialPortInitialize ();
  Store = NULL;
  if (EFI_ERROR (gBS->LocateProtocol (&gPasswordStoreProtocolGuid, NULL, (VOID **)&Store))) {
    // A failed lookup always ends as NULL, so callers need to test just the pointer.
    Store = NULL;
  }

  Check ("Located", Store != NULL, "PasswordStoreProtocol is not installed");
  return Store;
}

/**
  The image's SHA-256 against the example of FIPS 180-4 ("abc").
**/
STATIC
BOOLEAN
Sha256KnownAnswer (
  VOID
  )
{
  STATIC CONST UINT8  Expected[SHA256_DIGEST_SIZE] = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad
  };
  UINT8  Digest[SHA256_DIGEST_SIZE];

  return Sha256HashAll ("abc", 3, Digest) && (CompareMem (Digest, Expected, sizeof (Digest)) == 0);
}

/**
  The stored digest of password Which as the platform's password screens
  compute it: the first 12 bytes of SHA-256 (salt, SHA-256 (password)),
  the salt from the record's salt material.
**/
STATIC
BOOLEAN
StoredDigestIs (
  IN UINT32       Which,
  IN CONST CHAR8  *Password
  )
{
  SYS_PD  Record;
  UINTN   Size;
  UINT8   Outer[PASSWORD_SALT_BYTES + SHA256_DIGEST_SIZE];
  UINT8   Digest[SHA256_DIGEST_SIZE];

  // Size goes in as the buffer's capacity and comes back as the stored length; a shorter record is
  // rejected below.
  Size = sizeof (Record);
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)SYS_PD_VARIABLE_NAME, &gSysPdVariableGuid, NULL, &Size, &Record)) ||
      (Size != sizeof (Record)))
  {
    return FALSE;
  }

  // The salt takes the even-numbered bytes 0 to 14 of both arrays and adds them modulo 256: 0xF0
  // and 0x20 give 0x10, not 0x110.
  for (UINTN Index = 0; Index < PASSWORD_SALT_BYTES; Index++) {
    Outer[Index] = (UINT8)(Record.SaltMaterialA[2 * Index] + Record.SaltMaterialB[2 * Index]);
  }

  // The inner digest lands right behind the 8 salt bytes, making the 40 bytes that the outer hash
  // covers. The terminator is not hashed: "guard-me" contributes 8 bytes.
  if (!Sha256HashAll (Password, AsciiStrLen (Password), Outer + PASSWORD_SALT_BYTES) ||
      !Sha256HashAll (Outer, sizeof (Outer), Digest))
  {
    return FALSE;
  }

  return CompareMem (Digest, (Which == 0) ? Record.Digest0 : Record.Digest1, SYS_PD_DIGEST_SIZE) == 0;
}

VOID
RunStoreChecks (
  IN PASSWORD_STORE_PROTOCOL  *Store
  )
{
  UINT8  *Digest;

  Check (
    "NewSystemHasNoPasswords",
    !Store->IsPasswordSet (0) && !Store->IsPasswordSet (1) && (Store->GetPasswordStatusFlag () == 0),
    "a password is set or the status byte is not 0"
    );
  // Has to run before the first SetRetryMode below, since a chosen mode makes the counters answer.
  Check (
    "NoRetryModeYet",
    (Store->GetRetryCount (0) == PASSWORD_RETRY_COUNT_UNKNOWN) &&
    (Store->UpdateRetryCount (0, PASSWORD_RETRY_COUNT_FAILURE) == EFI_NOT_READY),
    "the counters answer before a retry mode is chosen"
    );

  // Tests the hash by itself first, so that a failure of StoredDigestForm points to the store and
  // not to the hash.
  Check ("Sha256KnownAnswer", Sha256KnownAnswer (), "SHA-256 of \"abc\" is not the FIPS 180-4 value");
  Check ("SetPassword", Store->SetPassword (0, (CHAR16 *)u"guard-me") == EFI_SUCCESS, "SetPassword failed");
  Check ("StoredDigestForm", StoredDigestIs (0, "guard-me"), "the stored digest is not the salted SHA-256");
  Check ("OnlyThatPasswordSet", Store->IsPasswordSet (0) && !Store->IsPasswordSet (1), "IsPasswordSet");
  Check (
    "VerifySame",
    Store->VerifyPassword (0, (CHAR16 *)u"guard-me") && Store->IsPasswordVerified (),
    "the password just set does not verify"
    );
  // This mistype and the ones after it cannot add up to a reset, as no counting mode is chosen in
  // this function.
  Check ("CaseMatters", !Store->VerifyPassword (0, (CHAR16 *)u"GUARD-ME"), "upper case verified");
  Check ("EmptyAgainstSet", !Store->VerifyPassword (0, (CHAR16 *)u""), "an empty password verified");
  Check ("EmptyAgainstNone", Store->VerifyPassword (1, (CHAR16 *)u""), "an empty password 1 did not verify");
  Check ("BadPasswordNumber", !Store->VerifyPassword (2, (CHAR16 *)u"guard-me"), "password 2 verified");

  Check ("NonCountingMode", Store->SetRetryMode (PASSWORD_RETRY_NONE) == EFI_SUCCESS, "SetRetryMode 3");
  Check (
    "MistypeCountsNothing",
    !Store->VerifyPassword (0, (CHAR16 *)u"guard-you") && (Store->GetRetryCount (0) == 0),
    "a mistype in mode 3 was counted"
    );
  // The rejected mode also drops mode 3 chosen above: the count goes from 0 to unknown.
  Check (
    "BadRetryMode",
    (Store->SetRetryMode (7) == EFI_INVALID_PARAMETER) && (Store->GetRetryCount (0) == PASSWORD_RETRY_COUNT_UNKNOWN),
    "mode 7 was taken"
    );

  Digest = NULL;
  // The order of the conditions keeps IsZeroBuffer from being given a NULL pointer.
  Check (
    "DigestCopy",
    (Store->GetPasswordDigest (0, &Digest) == EFI_SUCCESS) && (Digest != NULL) && !IsZeroBuffer (Digest, 12),
    "no digest of a set password"
    );
  // The digest is an allocated copy that the caller has to free.
  if (Digest != NULL) {
    FreePool (Digest);
  }

  Check (
    "Clear",
    (Store->ClearPassword (0) == EFI_SUCCESS) && !Store->IsPasswordSet (0) && !Store->IsPasswordVerified (),
    "the password or the verified flag stayed"
    );

  //
  // Leave a password in the record for whoever looks at it next.
  //
  Check ("SetSecond", Store->SetPassword (1, (CHAR16 *)u"second one") == EFI_SUCCESS, "SetPassword 1 failed");
  Check ("VerifySecond", Store->VerifyPassword (1, (CHAR16 *)u"second one"), "password 1 does not verify");
}

EFI_STATUS
EFIAPI
PasswordStoreCheckMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PASSWORD_STORE_PROTOCOL  *Store;

  Store = LocatePasswordStore ();
  if (Store != NULL) {
    RunStoreChecks (Store);
  }

  // Runs without a store as well: the report then holds the failed Located check and a total of 1.
  // The exit status is success either way, so results are read from the serial lines.
  ChecksDone ();
  return EFI_SUCCESS;
}
