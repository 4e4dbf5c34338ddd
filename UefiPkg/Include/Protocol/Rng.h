/** @file
  Random Number Generator protocol and the GUIDs of its algorithms.
**/
#ifndef PROTOCOL_RNG_H_
#define PROTOCOL_RNG_H_

#include <Uefi.h>

// Declares the calling contract by which a consumer finds a random number driver under its
// protocol GUID, asks which algorithms it offers and draws bytes from it. Algorithms are
// themselves named by GUID, so an entry of the list from GetInfo can be handed by address to
// GetRNG. The inline variables share one definition across every source that includes them.
inline EFI_GUID gEfiRngProtocolGuid = { 0x3152bca5, 0xeade, 0x433d, { 0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44 } };

typedef EFI_GUID EFI_RNG_ALGORITHM;

inline EFI_GUID gEfiRngAlgorithmSp80090Hash256Guid = { 0xa7af67cb, 0x603b, 0x4d42, { 0xba, 0x21, 0x70, 0xbf, 0xb6, 0x29, 0x3f, 0x96 } };
inline EFI_GUID gEfiRngAlgorithmSp80090Hmac256Guid = { 0xc5149b43, 0xae85, 0x4f53, { 0x99, 0x82, 0xb9, 0x43, 0x35, 0xd3, 0xa9, 0xe7 } };
inline EFI_GUID gEfiRngAlgorithmSp80090Ctr256Guid = { 0x44f0de6e, 0x4d8c, 0x4045, { 0xa8, 0xc7, 0x4d, 0xd1, 0x68, 0x85, 0x6b, 0x9e } };
inline EFI_GUID gEfiRngAlgorithmX9313DesGuid = { 0x63c4785a, 0xca34, 0x4012, { 0xa3, 0xc8, 0x0b, 0x6a, 0x32, 0x4f, 0x55, 0x46 } };
inline EFI_GUID gEfiRngAlgorithmX931AesGuid = { 0xacd03321, 0x777e, 0x4d3d, { 0xb1, 0xc8, 0x20, 0xcf, 0xd8, 0x88, 0x20, 0xc9 } };
inline EFI_GUID gEfiRngAlgorithmRaw = { 0xe43176d7, 0xb6e8, 0x4827, { 0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61 } };

typedef struct _EFI_RNG_PROTOCOL EFI_RNG_PROTOCOL;

// RNGAlgorithmListSize is in bytes.
typedef EFI_STATUS (EFIAPI *EFI_RNG_GET_INFO)(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize, EFI_RNG_ALGORITHM *RNGAlgorithmList);
// A NULL RNGAlgorithm selects the driver's default algorithm.
typedef EFI_STATUS (EFIAPI *EFI_RNG_GET_RNG)(EFI_RNG_PROTOCOL *This, EFI_RNG_ALGORITHM *RNGAlgorithm OPTIONAL, UINTN RNGValueLength, UINT8 *RNGValue);

struct _EFI_RNG_PROTOCOL {
  // The size is passed by pointer because it works both ways: buffer bytes in, list bytes out, at
  // 16 per algorithm, so two algorithms need 32.
  EFI_RNG_GET_INFO  GetInfo;
  EFI_RNG_GET_RNG   GetRNG;
};

static_assert (sizeof (EFI_RNG_PROTOCOL) == 16, "RNG protocol");

#endif
