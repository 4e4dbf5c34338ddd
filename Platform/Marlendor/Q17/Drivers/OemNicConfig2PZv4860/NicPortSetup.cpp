/** @file
  NicPortSetup: publishes NicMacAddressProtocol on its image handle. Both
  functions go to the per-port MAC records in the board EEPROM, the records
  the I/O bring-up driver hands to the management controller.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/MacAddrLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "NicPortSetup.h"

EFI_STATUS
EFIAPI
OemSetMac (
  IN CONST UINT8  *Mac,
  IN UINTN        Port
  )
{
  EFI_STATUS  Status;

  if (Mac == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Mac buffer is null!\n", __func__, __LINE__));
    return EFI_INVALID_PARAMETER;
  }

  //
  // Port is checked against the record area by the record library.
  //
  Status = SetMacE2prom ((Port > MAX_UINT32) ? MAX_UINT32 : (UINT32)Port, Mac);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Set mac failed!\n", __func__, __LINE__));
    return Status;
  }

  return EFI_SUCCESS;
}

/**
  The port's address: the stored one, or one made and stored first. Mac is
  filled whenever it is not NULL; the status tells whether the address is
  the port's stored one.
**/
EFI_STATUS
EFIAPI
GetMac (
  OUT UINT8  *Mac,
  IN  UINTN  Port
  )
{
  return GetMacAddr (Mac, Port);
}

EFI_STATUS
EFIAPI
SetMac (
  IN UINT8  *Mac,
  IN UINTN  Port
  )
{
  return OemSetMac (Mac, Port);
}

NIC_MAC_ADDRESS_PROTOCOL  mNicMacAddressProtocol = { GetMac, SetMac };

EFI_STATUS
EFIAPI
NicPortSetupEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = gBS->InstallProtocolInterface (
                  &ImageHandle,
                  &gNicMacAddressProtocolGuid,
                  EFI_NATIVE_INTERFACE,
                  &mNicMacAddressProtocol
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Install Protocol failed %r\n", __func__, __LINE__, Status));
    return Status;
  }

  return EFI_SUCCESS;
}
