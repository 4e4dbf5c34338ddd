/** @file
  The SHA-256 compression and padding of FIPS 180-4, without any firmware
  service: the board's BaseCryptLib wraps it, and the host tests hash with
  it side by side with the host build's library.
**/
#ifndef SHA256_CORE_H_
#define SHA256_CORE_H_

#include <Base.h>

#define SHA256_CORE_BLOCK_SIZE   64
#define SHA256_CORE_DIGEST_SIZE  32

typedef struct {
  UINT32  State[8];
  UINT64  Length;                          // bytes hashed so far
  UINT8   Block[SHA256_CORE_BLOCK_SIZE];   // the partial block
  UINT32  BlockUsed;                       // bytes in Block
} SHA256_CORE_CONTEXT;

VOID
InternalSha256Init (
  OUT SHA256_CORE_CONTEXT  *Context
  );

VOID
InternalSha256Update (
  IN OUT SHA256_CORE_CONTEXT  *Context,
  IN     CONST UINT8          *Data,
  IN     UINTN                DataSize
  );

/** Pads, writes the digest (big-endian words) and clears the context. **/
VOID
InternalSha256Final (
  IN OUT SHA256_CORE_CONTEXT  *Context,
  OUT    UINT8                *Digest
  );

#endif
