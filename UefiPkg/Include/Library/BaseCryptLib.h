/** @file
  Cryptographic primitives of the firmware: SHA-256 and random bytes.

  SHA-256 follows FIPS 180-4. A caller allocates a context of
  Sha256GetContextSize() bytes, then Sha256Init, Sha256Update (any number
  of times) and Sha256Final; Sha256HashAll does the three in one call. The
  context holds the data not yet hashed: a caller that hashes secrets
  clears it before freeing it.

  Random bytes come from a deterministic random bit generator (host build)
  or from the platform's random number generator protocol (board build).
  RandomSeed prepares the generator; Seed, when given, is mixed in where
  the generator takes additional input.

  Every function returns FALSE for a NULL buffer it needs (data may be NULL
  only with a size of 0) and when the underlying generator or hash fails.
**/
#ifndef BASE_CRYPT_LIB_H_
#define BASE_CRYPT_LIB_H_

#include <Uefi.h>

#define SHA256_DIGEST_SIZE  32

UINTN
EFIAPI
Sha256GetContextSize (
  VOID
  );

BOOLEAN
EFIAPI
Sha256Init (
  OUT VOID  *Sha256Context
  );

BOOLEAN
EFIAPI
Sha256Update (
  IN OUT VOID        *Sha256Context,
  IN     CONST VOID  *Data,
  IN     UINTN       DataSize
  );

/** Writes the SHA256_DIGEST_SIZE-byte digest; the context is then spent. **/
BOOLEAN
EFIAPI
Sha256Final (
  IN OUT VOID   *Sha256Context,
  OUT    UINT8  *HashValue
  );

BOOLEAN
EFIAPI
Sha256HashAll (
  IN  CONST VOID  *Data,
  IN  UINTN       DataSize,
  OUT UINT8       *HashValue
  );

BOOLEAN
EFIAPI
RandomSeed (
  IN CONST UINT8  *Seed  OPTIONAL,
  IN UINTN        SeedSize
  );

BOOLEAN
EFIAPI
RandomBytes (
  OUT UINT8  *Output,
  IN  UINTN  Size
  );

#endif
