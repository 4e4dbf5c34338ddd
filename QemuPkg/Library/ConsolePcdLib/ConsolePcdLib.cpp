/** @file
  PcdLib over a small table of this image's own, writes printed on the
  console (see ConsolePcdLib.inf).
**/
#include <Uefi.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>

// Keeps PCD values in a fixed table that lives as long as the image. The typed LibPcdGet and
// LibPcdSet functions are thin wrappers over Get and Set, which search the used slots by token
// number. Widths are not recorded, so a token may be set at one width and read at another.
#define CONSOLE_PCD_SLOTS  16

typedef struct {
  UINTN   Token;
  UINT64  Value;
} CONSOLE_PCD;

STATIC CONSOLE_PCD  mPcds[CONSOLE_PCD_SLOTS];
STATIC UINTN        mPcdCount = 0;

STATIC
UINT64
Get (
  IN UINTN  TokenNumber
  )
{
  UINTN  Index;

  for (Index = 0; Index < mPcdCount; Index++) {
    if (mPcds[Index].Token == TokenNumber) {
      return mPcds[Index].Value;
    }
  }

  // A token that was never set reads as 0, just like one set to 0.
  return 0;
}

STATIC
RETURN_STATUS
Set (
  IN UINTN   TokenNumber,
  IN UINT64  Value
  )
{
  UINTN  Index;

  // Printed before the table is touched, so a set that then fails still shows on the console.
  Print (u"PCD set token %u = 0x%lx\n", TokenNumber, Value);
  for (Index = 0; Index < mPcdCount; Index++) {
    if (mPcds[Index].Token == TokenNumber) {
      mPcds[Index].Value = Value;
      return RETURN_SUCCESS;
    }
  }

  // Only a new token can fail here; with 16 tokens stored, those 16 can still be updated.
  if (mPcdCount == CONSOLE_PCD_SLOTS) {
    return RETURN_OUT_OF_RESOURCES;
  }

  mPcds[mPcdCount].Token = TokenNumber;
  mPcds[mPcdCount].Value = Value;
  mPcdCount++;
  return RETURN_SUCCESS;
}

// The narrower getters keep the low bits: 0x1FF reads as 0xFF here.
UINT8 EFIAPI LibPcdGet8 (UINTN TokenNumber)     { return (UINT8)Get (TokenNumber); }
UINT16 EFIAPI LibPcdGet16 (UINTN TokenNumber)   { return (UINT16)Get (TokenNumber); }
UINT32 EFIAPI LibPcdGet32 (UINTN TokenNumber)   { return (UINT32)Get (TokenNumber); }
UINT64 EFIAPI LibPcdGet64 (UINTN TokenNumber)   { return Get (TokenNumber); }
BOOLEAN EFIAPI LibPcdGetBool (UINTN TokenNumber) { return (BOOLEAN)(Get (TokenNumber) != 0); }

RETURN_STATUS EFIAPI LibPcdSet8S (UINTN TokenNumber, UINT8 Value)     { return Set (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet16S (UINTN TokenNumber, UINT16 Value)   { return Set (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet32S (UINTN TokenNumber, UINT32 Value)   { return Set (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet64S (UINTN TokenNumber, UINT64 Value)   { return Set (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSetBoolS (UINTN TokenNumber, BOOLEAN Value) { return Set (TokenNumber, Value); }
