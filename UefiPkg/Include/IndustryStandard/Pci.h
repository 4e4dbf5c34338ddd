/** @file
  PCI configuration space: the common header, the type 0 (device) and
  type 1 (bridge) headers, register offsets, command and status bits,
  and the class codes the firmware matches.
**/
#ifndef INDUSTRY_STANDARD_PCI_H_
#define INDUSTRY_STANDARD_PCI_H_

#include <Base.h>

#pragma pack(push, 1)

// First 16 bytes of configuration space, identical for every header type. Read this part first:
// HeaderType decides whether the remaining 48 bytes are a PCI_DEVICE_HEADER_TYPE_REGION or a
// PCI_BRIDGE_CONTROL_REGISTER.
typedef struct {
  // Reads as 0xFFFF when no function responds at the address, so check it before trusting any
  // other register.
  UINT16  VendorId;
  UINT16  DeviceId;
  UINT16  Command;
  UINT16  Status;
  UINT8   RevisionID;
  // Three bytes because the field starts at odd offset 9, where a wider integer does not fit. An
  // AHCI controller shows { 0x01, 0x06, 0x01 }, the reverse of the order in which class codes are
  // usually written.
  UINT8   ClassCode[3];      // [0] programming interface, [1] sub-class, [2] base class
  UINT8   CacheLineSize;
  UINT8   LatencyTimer;
  // Holds the layout code in bits 6:0 and the multi-function flag in bit 7, so mask with
  // HEADER_LAYOUT_CODE before comparing.
  UINT8   HeaderType;
  UINT8   BIST;
} PCI_DEVICE_INDEPENDENT_REGION;

typedef struct {
  // A 64-bit memory BAR takes two consecutive entries, the second being the upper address half. A
  // loop over the array must then skip that entry rather than decode it as a BAR of its own.
  UINT32  Bar[6];
  UINT32  CISPtr;
  UINT16  SubsystemVendorID;
  UINT16  SubsystemID;
  UINT32  ExpansionRomBar;
  // Valid only when EFI_PCI_STATUS_CAPABILITY is set in the status register. It is a byte offset
  // in configuration space, with the two low bits to be masked off.
  UINT8   CapabilityPtr;
  UINT8   Reserved1[3];
  UINT32  Reserved2;
  UINT8   InterruptLine;
  UINT8   InterruptPin;
  UINT8   MinGnt;
  UINT8   MaxLat;
} PCI_DEVICE_HEADER_TYPE_REGION;

// Common header plus device part: 16 + 48 = 64 bytes, the standardised start of configuration
// space.
typedef struct {
  PCI_DEVICE_INDEPENDENT_REGION  Hdr;
  PCI_DEVICE_HEADER_TYPE_REGION  Device;
} PCI_TYPE00;

typedef struct {
  UINT32  Bar[2];
  UINT8   PrimaryBus;
  // Bus directly behind the bridge; SubordinateBus is the highest one reachable through it.
  // Configuration cycles for buses from SecondaryBus to SubordinateBus inclusive are forwarded
  // downstream.
  UINT8   SecondaryBus;
  UINT8   SubordinateBus;
  UINT8   SecondaryLatencyTimer;
  // Bits 7:4 are address bits 15:12, giving 4 KiB steps. Bits 3:0 tell whether the upper 16-bit
  // registers are implemented.
  UINT8   IoBase;
  UINT8   IoLimit;
  UINT16  SecondaryStatus;
  // Bits 15:4 are address bits 31:20, giving 1 MiB steps, and the limit is inclusive. Base 0xE000
  // with limit 0xE010 forwards 0xE0000000 to 0xE01FFFFF. A limit below the base closes the window.
  UINT16  MemoryBase;
  UINT16  MemoryLimit;
  UINT16  PrefetchableMemoryBase;
  UINT16  PrefetchableMemoryLimit;
  // Upper halves of the prefetchable window, used when the low bits of PrefetchableMemoryBase and
  // PrefetchableMemoryLimit report 64-bit decoding.
  UINT32  PrefetchableBaseUpper32;
  UINT32  PrefetchableLimitUpper32;
  UINT16  IoBaseUpper16;
  UINT16  IoLimitUpper16;
  UINT8   CapabilityPtr;
  UINT8   Reserved[3];
  // Sits at 0x38 here but at 0x30 in a type 0 header, so the ROM register offset depends on the
  // header layout.
  UINT32  ExpansionRomBAR;
  UINT8   InterruptLine;
  UINT8   InterruptPin;
  UINT16  BridgeControl;
} PCI_BRIDGE_CONTROL_REGISTER;

typedef struct {
  PCI_DEVICE_INDEPENDENT_REGION  Hdr;
  PCI_BRIDGE_CONTROL_REGISTER    Bridge;
} PCI_TYPE01;

#pragma pack(pop)

// Register offsets of the common header.
#define PCI_VENDOR_ID_OFFSET         0x00
#define PCI_DEVICE_ID_OFFSET         0x02
#define PCI_COMMAND_OFFSET           0x04
#define PCI_PRIMARY_STATUS_OFFSET    0x06
#define PCI_REVISION_ID_OFFSET       0x08
#define PCI_CLASSCODE_OFFSET         0x09
// Same offset as PCI_CLASSCODE_OFFSET, since the programming interface is the lowest byte of the
// class code.
#define PCI_PROGRAMMING_INTERFACE_OFFSET  0x09
#define PCI_SUBCLASSCODE_OFFSET      0x0A
#define PCI_BASE_CLASSCODE_OFFSET    0x0B
#define PCI_CACHELINE_SIZE_OFFSET    0x0C
#define PCI_LATENCY_TIMER_OFFSET     0x0D
#define PCI_HEADER_TYPE_OFFSET       0x0E
#define PCI_BIST_OFFSET              0x0F
#define PCI_BASE_ADDRESSREG_OFFSET   0x10
#define PCI_CAPBILITY_POINTER_OFFSET 0x34

// Type 0 header.
#define PCI_CARDBUS_CIS_OFFSET          0x28
#define PCI_SUBSYSTEM_VENDOR_ID_OFFSET  0x2C
#define PCI_SUBSYSTEM_ID_OFFSET         0x2E
#define PCI_EXPANSION_ROM_BASE          0x30
#define PCI_INT_LINE_OFFSET             0x3C
#define PCI_INT_PIN_OFFSET              0x3D
#define PCI_MAXGNT_OFFSET               0x3E
#define PCI_MAXLAT_OFFSET               0x3F

// Type 1 header.
#define PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET      0x18
#define PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET    0x19
#define PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET  0x1A
#define PCI_BRIDGE_ROMBAR                           0x38
#define PCI_BRIDGE_CONTROL_REGISTER_OFFSET          0x3E

// A count, so loops use "<". The three limits after it are highest valid numbers, so loops over
// them use "<=": 32 devices, 8 functions, 256 buses.
#define PCI_MAX_BAR        6
#define PCI_MAX_DEVICE     31
#define PCI_MAX_FUNC       7
#define PCI_MAX_BUS        255

#define HEADER_TYPE_DEVICE           0x00
#define HEADER_TYPE_PCI_TO_PCI_BRIDGE  0x01
#define HEADER_TYPE_CARDBUS_BRIDGE   0x02
// A flag on top of the layout code: 0x81 is a multi-function PCI-to-PCI bridge. If function 0 does
// not have it, functions 1 to 7 need not be probed.
#define HEADER_TYPE_MULTI_FUNCTION   0x80
#define HEADER_LAYOUT_CODE           0x7F

// Command register.
#define EFI_PCI_COMMAND_IO_SPACE                     BIT0
#define EFI_PCI_COMMAND_MEMORY_SPACE                 BIT1
// Lets the device start DMA. Memory or I/O decoding alone is not enough for a controller that
// fetches its own commands.
#define EFI_PCI_COMMAND_BUS_MASTER                   BIT2
#define EFI_PCI_COMMAND_SPECIAL_CYCLE                BIT3
#define EFI_PCI_COMMAND_MEMORY_WRITE_AND_INVALIDATE  BIT4
#define EFI_PCI_COMMAND_VGA_PALETTE_SNOOP            BIT5
#define EFI_PCI_COMMAND_PARITY_ERROR_RESPOND         BIT6
#define EFI_PCI_COMMAND_STEPPING_CONTROL             BIT7
#define EFI_PCI_COMMAND_SERR                         BIT8
#define EFI_PCI_COMMAND_FAST_BACK_TO_BACK            BIT9
#define EFI_PCI_COMMAND_INTERRUPT_DISABLE            BIT10

// Status register.
#define EFI_PCI_STATUS_CAPABILITY  BIT4

// Base address registers.
#define PCI_BAR_IO_SPACE        BIT0
// Memory BARs only. In an I/O BAR these bits do not describe a type, so test PCI_BAR_IO_SPACE
// first.
#define PCI_BAR_MEM_TYPE_MASK   (BIT1 | BIT2)
#define PCI_BAR_MEM_TYPE_64     BIT2
#define PCI_BAR_PREFETCHABLE    BIT3
// Strips the flag bits: 0xE000000C is a 64-bit prefetchable BAR at 0xE0000000. The mask is 32 bits
// wide, so apply it to the low half before joining the upper half; used on a 64-bit value it would
// clear the high address bits.
#define PCI_BAR_MEM_MASK        0xFFFFFFF0u
#define PCI_BAR_IO_MASK         0xFFFFFFFCu

// Class codes.
#define PCI_CLASS_OLD                 0x00
#define PCI_CLASS_MASS_STORAGE        0x01
// Indentation shows the level: base class, sub-class, programming interface. Inner values repeat
// between classes, 0x00 being both SCSI and Ethernet, so compare them only after the outer level
// has matched.
#define   PCI_CLASS_MASS_STORAGE_SCSI     0x00
#define   PCI_CLASS_MASS_STORAGE_IDE      0x01
#define   PCI_CLASS_MASS_STORAGE_RAID     0x04
#define   PCI_CLASS_MASS_STORAGE_SATADPA  0x06
#define     PCI_IF_MASS_STORAGE_SATA        0x00
#define     PCI_IF_MASS_STORAGE_AHCI        0x01
#define   PCI_CLASS_MASS_STORAGE_SAS      0x07
#define   PCI_CLASS_MASS_STORAGE_SOLID_STATE  0x08
#define   PCI_CLASS_MASS_STORAGE_OTHER    0x80
#define PCI_CLASS_NETWORK             0x02
#define   PCI_CLASS_NETWORK_ETHERNET      0x00
#define PCI_CLASS_DISPLAY             0x03
#define   PCI_CLASS_DISPLAY_VGA           0x00
#define     PCI_IF_VGA_VGA                  0x00
#define   PCI_CLASS_DISPLAY_3D            0x02
#define   PCI_CLASS_DISPLAY_OTHER         0x80
#define PCI_CLASS_MEDIA               0x04
#define PCI_CLASS_MEMORY_CONTROLLER   0x05
#define PCI_CLASS_BRIDGE              0x06
#define   PCI_CLASS_BRIDGE_HOST           0x00
#define   PCI_CLASS_BRIDGE_P2P            0x04
#define PCI_CLASS_SCC                 0x07
#define PCI_CLASS_SYSTEM_PERIPHERAL   0x08
#define PCI_CLASS_INPUT_DEVICE        0x09
#define PCI_CLASS_SERIAL              0x0C
#define   PCI_CLASS_SERIAL_USB            0x03
#define     PCI_IF_UHCI                     0x00
#define     PCI_IF_OHCI                     0x10
#define     PCI_IF_EHCI                     0x20
#define     PCI_IF_XHCI                     0x30
#define PCI_CLASS_WIRELESS            0x0D
#define PCI_CLASS_PROCESSOR           0x0B
#define PCI_CLASS_NOT_DEFINED         0xFF

// These checks tie the structures to the offset macros, so overlay access and register access by
// offset cannot drift apart unnoticed.
static_assert (sizeof (PCI_DEVICE_INDEPENDENT_REGION) == 16, "PCI common header");
static_assert (OFFSET_OF (PCI_DEVICE_INDEPENDENT_REGION, Command) == PCI_COMMAND_OFFSET, "PCI common header");
static_assert (OFFSET_OF (PCI_DEVICE_INDEPENDENT_REGION, ClassCode) == PCI_CLASSCODE_OFFSET, "PCI common header");
static_assert (OFFSET_OF (PCI_DEVICE_INDEPENDENT_REGION, HeaderType) == PCI_HEADER_TYPE_OFFSET, "PCI common header");
static_assert (sizeof (PCI_TYPE00) == 64, "PCI type 0 header");
static_assert (OFFSET_OF (PCI_TYPE00, Device.Bar) == PCI_BASE_ADDRESSREG_OFFSET, "PCI type 0 header");
static_assert (OFFSET_OF (PCI_TYPE00, Device.SubsystemVendorID) == PCI_SUBSYSTEM_VENDOR_ID_OFFSET, "PCI type 0 header");
static_assert (OFFSET_OF (PCI_TYPE00, Device.ExpansionRomBar) == PCI_EXPANSION_ROM_BASE, "PCI type 0 header");
static_assert (OFFSET_OF (PCI_TYPE00, Device.CapabilityPtr) == PCI_CAPBILITY_POINTER_OFFSET, "PCI type 0 header");
static_assert (OFFSET_OF (PCI_TYPE00, Device.InterruptLine) == PCI_INT_LINE_OFFSET, "PCI type 0 header");
static_assert (sizeof (PCI_TYPE01) == 64, "PCI type 1 header");
static_assert (OFFSET_OF (PCI_TYPE01, Bridge.PrimaryBus) == PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET, "PCI type 1 header");
// Compared with a literal because no offset macro is defined above for this register.
static_assert (OFFSET_OF (PCI_TYPE01, Bridge.MemoryBase) == 0x20, "PCI type 1 header");
static_assert (OFFSET_OF (PCI_TYPE01, Bridge.PrefetchableBaseUpper32) == 0x28, "PCI type 1 header");
static_assert (OFFSET_OF (PCI_TYPE01, Bridge.CapabilityPtr) == PCI_CAPBILITY_POINTER_OFFSET, "PCI type 1 header");
static_assert (OFFSET_OF (PCI_TYPE01, Bridge.ExpansionRomBAR) == PCI_BRIDGE_ROMBAR, "PCI type 1 header");
static_assert (OFFSET_OF (PCI_TYPE01, Bridge.BridgeControl) == PCI_BRIDGE_CONTROL_REGISTER_OFFSET, "PCI type 1 header");

#endif
