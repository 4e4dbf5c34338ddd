/** @file
  USB 2.0 standard descriptors and requests (chapter 9 of the USB 2.0
  specification) and the HID class codes of the Device Class Definition for
  HID 1.11.
**/
#ifndef INDUSTRY_STANDARD_USB_H_
#define INDUSTRY_STANDARD_USB_H_

#include <Uefi.h>

#define USB_DESC_TYPE_DEVICE     0x01
#define USB_DESC_TYPE_CONFIG     0x02
#define USB_DESC_TYPE_INTERFACE  0x04
#define USB_DESC_TYPE_ENDPOINT   0x05
#define USB_DESC_TYPE_HID        0x21
#define USB_DESC_TYPE_REPORT     0x22

#define USB_REQ_GET_DESCRIPTOR  0x06

#define USB_ENDPOINT_DIR_IN          0x80
#define USB_ENDPOINT_TYPE_MASK       0x03
#define USB_ENDPOINT_INTERRUPT       0x03

#define CLASS_HID                 0x03
#define HID_REQ_SET_IDLE          0x0A
// bmRequestType of a class request to an interface, host to device, and of
// a standard request for an interface's descriptor, device to host.
#define USB_REQ_TYPE_CLASS_INTERFACE_OUT     0x21
#define USB_REQ_TYPE_STANDARD_INTERFACE_IN   0x81
#define USB_REQ_TYPE_STANDARD_DEVICE_IN      0x80

#pragma pack(push, 1)

typedef struct {
  UINT8   RequestType;
  UINT8   Request;
  UINT16  Value;
  UINT16  Index;
  UINT16  Length;
} EFI_USB_DEVICE_REQUEST;

typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  UINT16  BcdUSB;
  UINT8   DeviceClass;
  UINT8   DeviceSubClass;
  UINT8   DeviceProtocol;
  UINT8   MaxPacketSize0;
  UINT16  IdVendor;
  UINT16  IdProduct;
  UINT16  BcdDevice;
  UINT8   StrManufacturer;
  UINT8   StrProduct;
  UINT8   StrSerialNumber;
  UINT8   NumConfigurations;
} EFI_USB_DEVICE_DESCRIPTOR;

typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  UINT16  TotalLength;
  UINT8   NumInterfaces;
  UINT8   ConfigurationValue;
  UINT8   Configuration;
  UINT8   Attributes;
  UINT8   MaxPower;
} EFI_USB_CONFIG_DESCRIPTOR;

typedef struct {
  UINT8  Length;
  UINT8  DescriptorType;
  UINT8  InterfaceNumber;
  UINT8  AlternateSetting;
  UINT8  NumEndpoints;
  UINT8  InterfaceClass;
  UINT8  InterfaceSubClass;
  UINT8  InterfaceProtocol;
  UINT8  Interface;
} EFI_USB_INTERFACE_DESCRIPTOR;

typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  UINT8   EndpointAddress;
  UINT8   Attributes;
  UINT16  MaxPacketSize;
  UINT8   Interval;
} EFI_USB_ENDPOINT_DESCRIPTOR;

// The HID descriptor with its first class descriptor (the report
// descriptor's type and length).
typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  UINT16  BcdHID;
  UINT8   CountryCode;
  UINT8   NumDescriptors;
  UINT8   ClassDescriptorType;
  UINT16  ClassDescriptorLength;
} EFI_USB_HID_DESCRIPTOR;

#pragma pack(pop)

static_assert (sizeof (EFI_USB_DEVICE_REQUEST) == 8, "USB device request");
static_assert (sizeof (EFI_USB_DEVICE_DESCRIPTOR) == 18, "USB device descriptor");
static_assert (sizeof (EFI_USB_CONFIG_DESCRIPTOR) == 9, "USB configuration descriptor");
static_assert (sizeof (EFI_USB_INTERFACE_DESCRIPTOR) == 9, "USB interface descriptor");
static_assert (sizeof (EFI_USB_ENDPOINT_DESCRIPTOR) == 7, "USB endpoint descriptor");
static_assert (sizeof (EFI_USB_HID_DESCRIPTOR) == 9, "HID descriptor");

#endif
