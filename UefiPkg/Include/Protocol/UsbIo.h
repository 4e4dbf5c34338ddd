/** @file
  USB I/O protocol: a USB interface as the USB bus driver offers it to the
  driver of that interface (UEFI specification, USB support).
**/
#ifndef PROTOCOL_USB_IO_H_
#define PROTOCOL_USB_IO_H_

#include <Uefi.h>
#include <IndustryStandard/Usb.h>

// Declares the interface through which a USB interface driver talks to its device without handling
// the host controller itself. The descriptor functions tell the driver which endpoints exist, and
// the transfer functions then move data over them, either blocking or through a callback. Transfer
// functions report at two levels: the EFI_STATUS of the call and, where present, a Status word of
// USB error bits that tells why a transfer failed.
inline EFI_GUID gEfiUsbIoProtocolGuid = { 0x2b2f68d6, 0x0cd2, 0x44cf, { 0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75 } };

typedef struct _EFI_USB_IO_PROTOCOL EFI_USB_IO_PROTOCOL;

typedef enum {
  EfiUsbDataIn,
  EfiUsbDataOut,
  // For requests without a data stage, where Data and DataLength carry nothing.
  EfiUsbNoData
} EFI_USB_DATA_DIRECTION;

// Transfer result bits (the Status of a transfer and of its callback).
#define EFI_USB_NOERROR         0x00
// Error bits can be combined, for example 0x42 for a stall with a timeout, so each is tested with
// a mask. EFI_USB_NOERROR is zero and has to be compared for equality.
#define EFI_USB_ERR_NOTEXECUTE  0x01
#define EFI_USB_ERR_STALL       0x02
#define EFI_USB_ERR_BUFFER      0x04
#define EFI_USB_ERR_BABBLE      0x08
#define EFI_USB_ERR_NAK         0x10
#define EFI_USB_ERR_CRC         0x20
#define EFI_USB_ERR_TIMEOUT     0x40
#define EFI_USB_ERR_BITSTUFF    0x80
// Needs a ninth bit, so a result stored in a UINT8 would lose this error and look like success.
#define EFI_USB_ERR_SYSTEM      0x100

// Status should be checked before Data is used, since the callback also reports failed transfers.
// Context is the pointer given when the transfer was submitted.
typedef EFI_STATUS (EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context, UINT32 Status);

// Timeout is in milliseconds, and 0 waits without limit. DataLength is passed by value, so unlike
// the bulk call this one can't report a short transfer.
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_CONTROL_TRANSFER)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request, EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data OPTIONAL, UINTN DataLength OPTIONAL, UINT32 *Status);
// DeviceEndpoint is an endpoint address whose bit 7 gives the direction: 0x81 is endpoint 1 IN,
// 0x01 endpoint 1 OUT. DataLength is updated to the bytes moved.
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_BULK_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout, UINT32 *Status);
// IsNewTransfer FALSE cancels the endpoint's transfer.
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval OPTIONAL, UINTN DataLength OPTIONAL, EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack OPTIONAL, VOID *Context OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_SYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout, UINT32 *Status);
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength, UINT32 *Status);
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength, EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID *Context OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
// EndpointIndex is a position counted from 0 within the interface, not an endpoint address; the
// address to use for transfers comes from the returned descriptor.
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex, EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
// The string is allocated for the caller, who must release it with FreePool.
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID, CHAR16 **String);
// TableSize is in bytes, so the number of languages is half of it. The table stays the property of
// the driver and must not be freed.
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGE)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable, UINT16 *TableSize);
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_PORT_RESET)(EFI_USB_IO_PROTOCOL *This);

struct _EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER            UsbControlTransfer;
  EFI_USB_IO_BULK_TRANSFER               UsbBulkTransfer;
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER    UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER     UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER        UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER  UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR       UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR       UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR    UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR     UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR       UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE      UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET                  UsbPortReset;
};

// The table is thirteen function pointers and no data. Callers reach a function by its slot, so
// this catches an added or lost member but not two swapped ones.
static_assert (sizeof (EFI_USB_IO_PROTOCOL) == 13 * sizeof (VOID *), "USB I/O protocol");

#endif
