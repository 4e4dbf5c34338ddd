/** @file
  The I/O bring-up's hooks of the Marlendor Q17.
**/
#include <Uefi.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>

#include "IoBringUpDxe.h"

#define NCL_SOURCE_OTHER_SOCKET  0x10000

BOOLEAN
EFIAPI
BoardIsNclConfigEnabled (
  IN UINT32  Socket
  )
{
  return TRUE;
}

/**
  Tells the management controller which NCL image to take and returns that
  image's offset from the NCL source.
**/
UINT64
EFIAPI
BoardSelectNclSource (
  IN UINT32  Socket
  )
{
  if (Socket == 0) {
    MmioWrite32 ((UINTN)SRAM_MBX_NCL_SELECT, 0);
    return 0;
  }

  MmioWrite32 ((UINTN)SRAM_MBX_NCL_SELECT_OTHER, NCL_SOURCE_OTHER_SOCKET);
  return NCL_SOURCE_OTHER_SOCKET;
}

UINT32
EFIAPI
BoardGetMacPortCount (
  IN UINT32  Socket
  )
{
  return 2;
}

BOOLEAN
EFIAPI
BoardIsDisableUnusedDeviceEnabled (
  VOID
  )
{
  return TRUE;
}

/**
  The PCI bus numbers of the SATA controllers: socket 0's, socket 1's, then
  unused entries of 0.
**/
UINT32
EFIAPI
BoardGetSataBusNumber (
  IN UINT32  Index
  )
{
  switch (Index) {
    case 0:
      return 0x74;
    case 1:
      return 0xB4;
    default:
      return 0;
  }
}
