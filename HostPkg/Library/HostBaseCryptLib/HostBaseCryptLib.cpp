/** @file
  The host build's cryptographic library: SHA-256 of the host's OpenSSL
  (libcrypto), which the image links, and random bytes from the board's
  generator.

  The SHA-256 context is OpenSSL's own SHA256_CTX, kept in the caller's
  memory like any other context of this library, so nothing is left for
  a caller to release besides that memory.

  Random bytes come from the board through the host services table, as
  the board build's come from the platform's generator: the simulator
  seeds it, so two runs of one board draw the same bytes. Code run
  outside the host platform (a test that links this library alone, with
  no services table) gets OpenSSL's generator instead.
**/
#include <Uefi.h>
#include <Library/BaseCryptLib.h>
#include <Library/HostServicesLib.h>

// The context-in-caller's-memory functions of SHA-256 are deprecated in
// OpenSSL 3 in favour of EVP objects that OpenSSL allocates itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>
#include <openssl/sha.h>

static_assert (SHA256_DIGEST_LENGTH == SHA256_DIGEST_SIZE, "digest size");

UINTN
EFIAPI
Sha256GetContextSize (
  VOID
  )
{
  return sizeof (SHA256_CTX);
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

  return SHA256_Init ((SHA256_CTX *)Sha256Context) == 1;
}

BOOLEAN
EFIAPI
Sha256Update (
  IN OUT VOID        *Sha256Context,
  IN     CONST VOID  *Data,
  IN     UINTN       DataSize
  )
{
  if ((Sha256Context == NULL) || ((Data == NULL) && (DataSize != 0))) {
    return FALSE;
  }

  return SHA256_Update ((SHA256_CTX *)Sha256Context, Data, DataSize) == 1;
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

  return SHA256_Final (HashValue, (SHA256_CTX *)Sha256Context) == 1;
}

BOOLEAN
EFIAPI
Sha256HashAll (
  IN  CONST VOID  *Data,
  IN  UINTN       DataSize,
  OUT UINT8       *HashValue
  )
{
  if (((Data == NULL) && (DataSize != 0)) || (HashValue == NULL)) {
    return FALSE;
  }

  return SHA256 ((CONST UINT8 *)Data, DataSize, HashValue) != NULL;
}

STATIC
BOOLEAN
BoardGenerator (
  VOID
  )
{
  return (gZvHost != NULL) && (gZvHost->Revision >= 3) && (gZvHost->RandomBytes != NULL);
}

BOOLEAN
EFIAPI
RandomSeed (
  IN CONST UINT8  *Seed  OPTIONAL,
  IN UINTN        SeedSize
  )
{
  //
  // The board's generator is seeded by the simulator; as the platform's
  // generator of the board build, it has no use for a seed the caller
  // gives. OpenSSL's seeds itself from the host and adds a given seed as
  // extra input.
  //
  if (BoardGenerator ()) {
    return TRUE;
  }

  if ((Seed != NULL) && (SeedSize > 0)) {
    if (SeedSize > (UINTN)MAX_INT32) {
      return FALSE;
    }

    RAND_seed (Seed, (int)SeedSize);
  }

  return RAND_status () == 1;
}

BOOLEAN
EFIAPI
RandomBytes (
  OUT UINT8  *Output,
  IN  UINTN  Size
  )
{
  if (Output == NULL) {
    return FALSE;
  }

  if (BoardGenerator ()) {
    gZvHost->RandomBytes (Output, Size);
    return TRUE;
  }

  if (Size > (UINTN)MAX_INT32) {
    return FALSE;
  }

  return RAND_bytes (Output, (int)Size) == 1;
}
