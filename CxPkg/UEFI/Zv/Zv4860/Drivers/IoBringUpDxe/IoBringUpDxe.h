/** @file
  The I/O bring-up driver's routines, its fixed addresses and the board's
  hooks it calls.
**/
#ifndef IO_BRING_UP_DXE_H_
#define IO_BRING_UP_DXE_H_

#include <Uefi.h>

//
// Management controller (M7) hand-over.
//
#define M7_CONTROL_WORD0_OFFSET  0x20440
#define M7_CONTROL_WORD1_OFFSET  0x20448
#define M7_CONTROL_VALUE         0x40404001u
#define M7_FIRMWARE_SOURCE       0x204400000ULL
#define M7_FIRMWARE_SIZE         0x80000
#define M7_BUFFER_PAGES          128
#define NCL_CONFIG_SOURCE        0x204480000ULL
#define NCL_CONFIG_SIZE          0x10000
#define NCL_BUFFER_PAGES         16
#define M7_BUFFER_ALIGNMENT      0x10000
#define NCL_MAC_OFFSET(Port)     (216 + 32 * (Port))
#define NCL_MAC_SIZE             6

//
// RoCE congestion control: the base is the low 32 bits of the M7 buffer's
// address + 0x60000, so the buffer is wanted below 4 GiB.
//
#define ROCE_BASE_WORD_OFFSET    0x10007FF04ULL
#define ROCE_BASE_BUFFER_OFFSET  0x60000
#define ROCE_BASE_LIMIT          0xFFFFFFFFULL

#define USB_CONTROLLER_WORD      0x20C00C12CULL
#define USB_CONTROLLER_BITS      0x600u

#define SATA_AHCI_SOCKET0        0xA2010000ULL
#define SATA_AHCI_SOCKET1        0xA3010000ULL
#define SATA_PORT_VENDOR0        0x144
#define SATA_PORT_VENDOR1        0x1C4
#define SATA_PORT_VENDOR_KEEP    0xDFFFBFFFu
#define SATA_DEVICE_NUMBER       3
#define SATA_BUS_HOOK_ENTRIES    4

#define IO_INIT_FINISH_WORD      0x9401FF00ULL
#define IO_INIT_FINISH_VALUE     0x5555AAAAu

#define UNUSED_DEVICE_WORD_OFFSET  0x1400300DCULL
#define UNUSED_DEVICE_KEEP         0xFFFFFFF3u

#define M7_SECURE_SMC_FUNCTION   0x83000200ULL

VOID EFIAPI M7Config (VOID);
UINT32 EFIAPI GetM7SecureConfigEnable (VOID);
VOID EFIAPI ConfigRoceeDcqcn (UINT32 Socket, VOID *M7Buffer, VOID *NclBuffer);
VOID EFIAPI ConfigM7Secure (VOID *M7Buffer, VOID *NclBuffer);
VOID EFIAPI UsbControllerNotify (EFI_EVENT Event, VOID *Context);
VOID EFIAPI SataControllerPciIoNotify (EFI_EVENT Event, VOID *Context);
VOID EFIAPI WriteIoInitFinishWord (VOID);
VOID EFIAPI InstallIoInitFinishProtocol (EFI_HANDLE ImageHandle);

//
// The board's hooks (values of this board).
//
BOOLEAN EFIAPI BoardIsNclConfigEnabled (UINT32 Socket);
UINT64 EFIAPI BoardSelectNclSource (UINT32 Socket);
UINT32 EFIAPI BoardGetMacPortCount (UINT32 Socket);
BOOLEAN EFIAPI BoardIsDisableUnusedDeviceEnabled (VOID);
UINT32 EFIAPI BoardGetSataBusNumber (UINT32 Index);

#endif
