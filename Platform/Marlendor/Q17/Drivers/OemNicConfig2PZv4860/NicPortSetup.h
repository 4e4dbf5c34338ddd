/** @file
  The NIC MAC address provider's functions, for its tests.
**/
#ifndef NIC_PORT_SETUP_H_
#define NIC_PORT_SETUP_H_

#include <Uefi.h>
#include <Protocol/NicMacAddress.h>

EFI_STATUS EFIAPI NicPortSetupEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI GetMac (UINT8 *Mac, UINTN Port);
EFI_STATUS EFIAPI SetMac (UINT8 *Mac, UINTN Port);
EFI_STATUS EFIAPI OemSetMac (CONST UINT8 *Mac, UINTN Port);

extern NIC_MAC_ADDRESS_PROTOCOL  mNicMacAddressProtocol;

#endif
