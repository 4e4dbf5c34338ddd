/** @file
  The board's hooks of the I2C library: the controller base from the
  platform's port map, and pin set-up, which this board does not need.
  The bus recovery hook is the platform library's own.
**/
#include <Uefi.h>
#include <Library/I2cLib.h>
#include <Library/PlatformLib.h>

UINT64
EFIAPI
I2cGetBaseHook (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  return PlatformGetI2cBase (Socket, (UINT8)Port);
}

EFI_STATUS
EFIAPI
I2cPinConfigHook (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  return EFI_SUCCESS;
}
