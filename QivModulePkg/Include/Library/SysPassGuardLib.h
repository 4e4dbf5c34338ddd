/** @file
  The system-password library: the salted, truncated SHA-256 digest that
  SysPd stores, and the characters a password may hold.

  Digest = the first 12 bytes of SHA-256 (salt, SHA-256 (password)), where
  the 8-byte salt comes from SysPd's salt material (or, when SysPd cannot be
  read, from the build's fallback salt) and the password is its characters'
  low bytes, folded to upper case when the build is not case-sensitive.

  Buffers returned are pool memory the caller frees; those that hold a
  password should be cleared first.
**/
#ifndef SYS_PASS_GUARD_LIB_H_
#define SYS_PASS_GUARD_LIB_H_

#include <Uefi.h>

#define PASSWORD_SALT_SIZE  8

/**
  SHA-256 of DataLen bytes at Data into Digest (DigestSize at least 32).
  EFI_INVALID_PARAMETER for NULL data or digest, DataLen 0 or a short
  digest buffer; EFI_OUT_OF_RESOURCES without memory for the context;
  EFI_ABORTED when the hash fails.
**/
EFI_STATUS
EFIAPI
Sha256Digest (
  IN  CONST VOID  *Data,
  IN  UINTN       DataLen,
  OUT UINT8       *Digest,
  IN  UINTN       DigestSize
  );

/**
  The low bytes of Password's characters in a new zeroed pool buffer one
  byte longer than the string (*Ascii). Returns the length; for an empty
  (or NULL) password, or without memory, 0 and *Ascii NULL.
**/
UINTN
EFIAPI
PasswordToAscii (
  IN  CONST CHAR16  *Password,
  OUT CHAR8         **Ascii
  );

/**
  The 8-byte salt in a new 9-byte zeroed pool buffer (*Salt): byte i is
  SysPd[2i] + SysPd[53 + 2i] (mod 256), or the build's fallback digits when
  SysPd cannot be read. Returns 8, or 0 and *Salt NULL without memory.
**/
UINTN
EFIAPI
GetPasswordSalt (
  OUT UINT8  **Salt
  );

/**
  The stored form of an ASCII password of Length bytes: a new 13-byte pool
  buffer (*Digest) whose first 12 bytes are the digest. Returns 12, or 0
  and *Digest NULL on failure (no memory, an empty password).
**/
UINTN
EFIAPI
EncodePassword (
  IN  CONST CHAR8  *Password,
  IN  UINTN        Length,
  OUT UINT8        **Digest
  );

/**
  TRUE for a key a password may hold: no scan code and a printable ASCII
  character, 0x20 (space) to 0x7E.
**/
BOOLEAN
EFIAPI
IsValidPasswordKey (
  IN CONST EFI_INPUT_KEY  *Key
  );

/** Clears Size bytes of a buffer that held a password and frees it (NULL: nothing). **/
VOID
EFIAPI
FreePasswordBuffer (
  IN VOID   *Buffer,
  IN UINTN  Size
  );

#endif
