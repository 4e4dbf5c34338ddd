/** @file
  The stored form of a password: the salt from SysPd, SHA-256 of the
  password, SHA-256 of salt and that inner digest, cut to 12 bytes.

  Every buffer that holds the password or a digest of it is cleared before
  it is freed.
**/
#include <Uefi.h>
#include <Guid/SysPdVariable.h>
#include <Library/SysPassGuardLib.h>
#include <Library/BaseCryptLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

//
// The work buffer of EncodePassword: the salt, then the inner digest.
//
#define ENCODE_WORK_SIZE      64
#define ENCODE_INNER_OFFSET   PASSWORD_SALT_SIZE
#define ENCODE_OUTER_LENGTH   (PASSWORD_SALT_SIZE + SHA256_DIGEST_SIZE)

// GetPasswordSalt copies PASSWORD_SALT_SIZE bytes from this string, so a shorter one would be read
// past its end; the extra 1 is the terminator.
static_assert (sizeof (FixedPcdGetPtr (PcdSysPasswordFallbackSalt)) == PASSWORD_SALT_SIZE + 1,
               "the fallback salt is 8 characters");

// Size must be the allocated size, not the used length: a 12-byte digest is released with 13. NULL
// is ignored, which lets error paths pass buffers that were never allocated.
VOID
EFIAPI
FreePasswordBuffer (
  IN VOID   *Buffer,
  IN UINTN  Size
  )
{
  if (Buffer != NULL) {
    ZeroMem (Buffer, Size);
    FreePool (Buffer);
  }
}

// Digest needs room for 32 bytes. Empty data is refused, and EFI_ABORTED stands for a failure in
// any of the three hash steps.
EFI_STATUS
EFIAPI
Sha256Digest (
  IN  CONST VOID  *Data,
  IN  UINTN       DataLen,
  OUT UINT8       *Digest,
  IN  UINTN       DigestSize
  )
{
  VOID     *Sha256Ctx;
  UINTN    CtxSize;
  BOOLEAN  Done;

  if ((Data == NULL) || (DataLen == 0) || (Digest == NULL) || (DigestSize < SHA256_DIGEST_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }

  CtxSize   = Sha256GetContextSize ();
  Sha256Ctx = AllocatePool (CtxSize);
  if (Sha256Ctx == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Done = Sha256Init (Sha256Ctx) && Sha256Update (Sha256Ctx, Data, DataLen) && Sha256Final (Sha256Ctx, Digest);

  //
  // The context keeps the last partial block of the data: a password.
  //
  FreePasswordBuffer (Sha256Ctx, CtxSize);
  return Done ? EFI_SUCCESS : EFI_ABORTED;
}

// The caller frees the result with the returned length + 1. A return of 0 covers an empty password
// as well as a failed allocation.
UINTN
EFIAPI
PasswordToAscii (
  IN  CONST CHAR16  *Password,
  OUT CHAR8         **Ascii
  )
{
  UINTN  Length;
  CHAR8  *Buffer;

  if (Ascii == NULL) {
    return 0;
  }

  *Ascii = NULL;
  Length = (Password == NULL) ? 0 : StrLen (Password);
  if (Length == 0) {
    return 0;
  }

  Buffer = (CHAR8 *)AllocateZeroPool (Length + 1);
  if (Buffer == NULL) {
    return 0;
  }

  for (UINTN Index = 0; Index < Length; Index++) {
    // Keeps only the low byte, so U+0141 becomes 0x41 and the length stays one byte per character.
    Buffer[Index] = (CHAR8)(Password[Index] & 0xFF);
  }

  *Ascii = Buffer;
  return Length;
}

// Hands out a new buffer of salt plus a zero byte, which the caller frees with PASSWORD_SALT_SIZE
// + 1; 0 means there is no buffer.
UINTN
EFIAPI
GetPasswordSalt (
  OUT UINT8  **Salt
  )
{
  EFI_STATUS   Status;
  UINT8        *Buffer;
  SYS_PD       SysPd;
  UINTN        Size;
  CONST CHAR8  *Fallback;

  if (Salt == NULL) {
    return 0;
  }

  *Salt  = NULL;
  Buffer = (UINT8 *)AllocateZeroPool (PASSWORD_SALT_SIZE + 1);
  if (Buffer == NULL) {
    return 0;
  }

  //
  // Only a whole record gives the salt; anything else is unreadable.
  //
  Size   = sizeof (SysPd);
  Status = gRT->GetVariable ((CHAR16 *)SYS_PD_VARIABLE_NAME, &gSysPdVariableGuid, NULL, &Size, &SysPd);
  if (!EFI_ERROR (Status) && (Size == sizeof (SysPd))) {
    for (UINTN Index = 0; Index < PASSWORD_SALT_SIZE; Index++) {
      // Takes bytes 0, 2 and so on up to 14 of each half; the sum wraps modulo 256, so 0xF6 + 0xE2
      // gives 0xD8.
      Buffer[Index] = (UINT8)(SysPd.SaltMaterialA[2 * Index] + SysPd.SaltMaterialB[2 * Index]);
    }
  } else {
    Fallback = FixedPcdGetPtr (PcdSysPasswordFallbackSalt);
    CopyMem (Buffer, Fallback, PASSWORD_SALT_SIZE);
  }

  *Salt = Buffer;
  return PASSWORD_SALT_SIZE;
}

// On success the caller owns 13 bytes, the digest and a zero, and frees them with that size; a
// failure returns 0.
UINTN
EFIAPI
EncodePassword (
  IN  CONST CHAR8  *Password,
  IN  UINTN        Length,
  OUT UINT8        **Digest
  )
{
  UINT8       *Work;
  UINT8       *Salt;
  CHAR8       *Folded;
  UINT8       Outer[SHA256_DIGEST_SIZE];
  UINT8       *Result;
  EFI_STATUS  Status;

  if (Digest == NULL) {
    return 0;
  }

  *Digest = NULL;
  if ((Password == NULL) || (Length == 0)) {
    return 0;
  }

  Work   = (UINT8 *)AllocateZeroPool (ENCODE_WORK_SIZE);
  Folded = (CHAR8 *)AllocateCopyPool (Length, Password);
  Result = (UINT8 *)AllocateZeroPool (SYS_PD_DIGEST_SIZE + 1);
  // GetPasswordSalt is tested last: it runs only when the other three buffers exist, and if it
  // fails there is no salt to free.
  if ((Work == NULL) || (Folded == NULL) || (Result == NULL) || (GetPasswordSalt (&Salt) != PASSWORD_SALT_SIZE)) {
    FreePasswordBuffer (Work, ENCODE_WORK_SIZE);
    FreePasswordBuffer (Folded, Length);
    FreePasswordBuffer (Result, SYS_PD_DIGEST_SIZE + 1);
    return 0;
  }

  CopyMem (Work, Salt, PASSWORD_SALT_SIZE);
  FreePasswordBuffer (Salt, PASSWORD_SALT_SIZE + 1);

  // Folding works on the private copy because Password is constant data; with it on, "secret" and
  // "SECRET" give the same digest.
  if (FixedPcdGet8 (PcdPasswordCaseSensitive) == 0) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Folded[Index] = AsciiCharToUpper (Folded[Index]);
    }
  }

  // The inner digest lands right behind the 8-byte salt, so the outer pass hashes one run of 40
  // bytes.
  Status = Sha256Digest (Folded, Length, Work + ENCODE_INNER_OFFSET, ENCODE_WORK_SIZE - ENCODE_INNER_OFFSET);
  if (!EFI_ERROR (Status)) {
    Status = Sha256Digest (Work, ENCODE_OUTER_LENGTH, Outer, sizeof (Outer));
  }

  FreePasswordBuffer (Folded, Length);
  FreePasswordBuffer (Work, ENCODE_WORK_SIZE);
  if (EFI_ERROR (Status)) {
    ZeroMem (Outer, sizeof (Outer));
    FreePasswordBuffer (Result, SYS_PD_DIGEST_SIZE + 1);
    return 0;
  }

  CopyMem (Result, Outer, SYS_PD_DIGEST_SIZE);
  ZeroMem (Outer, sizeof (Outer));
  *Digest = Result;
  return SYS_PD_DIGEST_SIZE;
}
