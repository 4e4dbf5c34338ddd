/** @file
  SHA-256 of the board build: the library's own FIPS 180-4 code.
**/
#include <Uefi.h>
#include <Library/BaseCryptLib.h>

#include "Sha256Core.h"

// Wraps the hash core in a calling interface that checks pointers and reports failure as FALSE. A
// caller allocates Sha256GetContextSize bytes, then calls Init, Update as often as needed and
// Final; Sha256HashAll does the same with a context on the stack.
static_assert (SHA256_CORE_DIGEST_SIZE == SHA256_DIGEST_SIZE, "digest size");

UINTN
EFIAPI
Sha256GetContextSize (
  VOID
  )
{
  return sizeof (SHA256_CORE_CONTEXT);
}

BOOLEAN
EFIAPI
Sha256Init (
  OUT VOID  *Sha256Context
  )
{
  if (Sha256Context == NULL) {
    return FALSE;
  }

  InternalSha256Init ((SHA256_CORE_CONTEXT *)Sha256Context);
  return TRUE;
}

BOOLEAN
EFIAPI
Sha256Update (
  IN OUT VOID        *Sha256Context,
  IN     CONST VOID  *Data,
  IN     UINTN       DataSize
  )
{
  // NULL data is accepted with size zero, so an empty message can be hashed.
  if ((Sha256Context == NULL) || ((Data == NULL) && (DataSize != 0))) {
    return FALSE;
  }

  InternalSha256Update ((SHA256_CORE_CONTEXT *)Sha256Context, (CONST UINT8 *)Data, DataSize);
  return TRUE;
}

BOOLEAN
EFIAPI
Sha256Final (
  IN OUT VOID   *Sha256Context,
  OUT    UINT8  *HashValue
  )
{
  if ((Sha256Context == NULL) || (HashValue == NULL)) {
    return FALSE;
  }

  // The core clears the context here, so another hash needs Sha256Init first.
  InternalSha256Final ((SHA256_CORE_CONTEXT *)Sha256Context, HashValue);
  return TRUE;
}

BOOLEAN
EFIAPI
Sha256HashAll (
  IN  CONST VOID  *Data,
  IN  UINTN       DataSize,
  OUT UINT8       *HashValue
  )
{
  SHA256_CORE_CONTEXT  Context;

  if (((Data == NULL) && (DataSize != 0)) || (HashValue == NULL)) {
    return FALSE;
  }

  // The context needs no cleanup here, as the final step clears it.
  InternalSha256Init (&Context);
  InternalSha256Update (&Context, (CONST UINT8 *)Data, DataSize);
  InternalSha256Final (&Context, HashValue);
  return TRUE;
}
