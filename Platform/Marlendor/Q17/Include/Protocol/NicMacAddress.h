/** @file
  NicMacAddressProtocol: get and set the MAC address of an on-board NIC
  port, kept in the board EEPROM. Two functions, neither with a This
  argument, in this order. Mac is a six-byte buffer; Port the NIC port
  (0 and 1 on this board).

  The GUID shares its last eight bytes with the SAS platform configuration
  protocol's; the two differ only in the first eight.
**/
#ifndef PROTOCOL_NIC_MAC_ADDRESS_H_
#define PROTOCOL_NIC_MAC_ADDRESS_H_

#include <Uefi.h>

#define NIC_MAC_ADDRESS_PROTOCOL_GUID \
  { 0xb5903955, 0x31e9, 0x4aaf, { 0xb2, 0x83, 0x07, 0x9f, 0x3c, 0xc4, 0x71, 0x66 } }

inline EFI_GUID gNicMacAddressProtocolGuid = NIC_MAC_ADDRESS_PROTOCOL_GUID;

/** The port's stored address, or one made and stored first. **/
typedef EFI_STATUS (EFIAPI *NIC_MAC_ADDRESS_GET)(UINT8 *Mac, UINTN Port);
/** Stores the address as the port's record. **/
typedef EFI_STATUS (EFIAPI *NIC_MAC_ADDRESS_SET)(UINT8 *Mac, UINTN Port);

typedef struct {
  NIC_MAC_ADDRESS_GET  GetMac;
  NIC_MAC_ADDRESS_SET  SetMac;
} NIC_MAC_ADDRESS_PROTOCOL;

#endif
