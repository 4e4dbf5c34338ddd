/** @file
  ATA Pass Thru protocol: raw ATA commands to the devices behind an ATA
  controller, addressed by port and port multiplier port.
**/
#ifndef PROTOCOL_ATA_PASS_THRU_H_
#define PROTOCOL_ATA_PASS_THRU_H_

#include <Uefi.h>

inline EFI_GUID gEfiAtaPassThruProtocolGuid = { 0x1d3de7f0, 0x0807, 0x424f, { 0xaa, 0x69, 0x11, 0xa5, 0x4e, 0x19, 0xa4, 0x6f } };

typedef struct _EFI_ATA_PASS_THRU_PROTOCOL EFI_ATA_PASS_THRU_PROTOCOL;

typedef struct {
  UINT32  Attributes;
  UINT32  IoAlign;          // buffer alignment in bytes; 0 and 1 mean none
} EFI_ATA_PASS_THRU_MODE;

#define EFI_ATA_PASS_THRU_ATTRIBUTES_PHYSICAL    0x0001
#define EFI_ATA_PASS_THRU_ATTRIBUTES_LOGICAL     0x0002
#define EFI_ATA_PASS_THRU_ATTRIBUTES_NONBLOCKIO  0x0004

// The task-file registers to send; Exp fields are the 48-bit high bytes.
typedef struct {
  UINT8  Reserved1[2];
  UINT8  AtaCommand;
  UINT8  AtaFeatures;
  UINT8  AtaSectorNumber;
  UINT8  AtaCylinderLow;
  UINT8  AtaCylinderHigh;
  UINT8  AtaDeviceHead;
  UINT8  AtaSectorNumberExp;
  UINT8  AtaCylinderLowExp;
  UINT8  AtaCylinderHighExp;
  UINT8  AtaFeaturesExp;
  UINT8  AtaSectorCount;
  UINT8  AtaSectorCountExp;
  UINT8  Reserved2[6];
} EFI_ATA_COMMAND_BLOCK;

// The task-file registers as the device left them.
typedef struct {
  UINT8  Reserved1[2];
  UINT8  AtaStatus;
  UINT8  AtaError;
  UINT8  AtaSectorNumber;
  UINT8  AtaCylinderLow;
  UINT8  AtaCylinderHigh;
  UINT8  AtaDeviceHead;
  UINT8  AtaSectorNumberExp;
  UINT8  AtaCylinderLowExp;
  UINT8  AtaCylinderHighExp;
  UINT8  Reserved2;
  UINT8  AtaSectorCount;
  UINT8  AtaSectorCountExp;
  UINT8  Reserved3[6];
} EFI_ATA_STATUS_BLOCK;

typedef UINT8 EFI_ATA_PASS_THRU_CMD_PROTOCOL;

#define EFI_ATA_PASS_THRU_PROTOCOL_ATA_HARDWARE_RESET  0x00
#define EFI_ATA_PASS_THRU_PROTOCOL_ATA_SOFTWARE_RESET  0x01
#define EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA        0x02
#define EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN         0x04
#define EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT        0x05
#define EFI_ATA_PASS_THRU_PROTOCOL_DMA                 0x06
#define EFI_ATA_PASS_THRU_PROTOCOL_DMA_QUEUED          0x07
#define EFI_ATA_PASS_THRU_PROTOCOL_DEVICE_DIAGNOSTIC   0x08
#define EFI_ATA_PASS_THRU_PROTOCOL_DEVICE_RESET        0x09
#define EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN        0x0A
#define EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT       0x0B
#define EFI_ATA_PASS_THRU_PROTOCOL_FPDMA               0x0C
#define EFI_ATA_PASS_THRU_PROTOCOL_RETURN_RESPONSE     0xFF

// How the transfer length is given: BYTES (else in blocks) ORed with the
// register that carries it (or NO_DATA_TRANSFER); COUNT is the block size
// as a power of two for the block form.
typedef UINT8 EFI_ATA_PASS_THRU_LENGTH;

#define EFI_ATA_PASS_THRU_LENGTH_BYTES             0x80
#define EFI_ATA_PASS_THRU_LENGTH_MASK              0x70
#define EFI_ATA_PASS_THRU_LENGTH_NO_DATA_TRANSFER  0x00
#define EFI_ATA_PASS_THRU_LENGTH_FEATURES          0x10
#define EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT      0x20
#define EFI_ATA_PASS_THRU_LENGTH_TPSIU             0x30
#define EFI_ATA_PASS_THRU_LENGTH_COUNT             0x0F

typedef struct {
  EFI_ATA_STATUS_BLOCK            *Asb;
  EFI_ATA_COMMAND_BLOCK           *Acb;
  UINT64                          Timeout;       // 100 ns units; 0 waits forever
  VOID                            *InDataBuffer;
  VOID                            *OutDataBuffer;
  UINT32                          InTransferLength;
  UINT32                          OutTransferLength;
  EFI_ATA_PASS_THRU_CMD_PROTOCOL  Protocol;
  EFI_ATA_PASS_THRU_LENGTH        Length;
} EFI_ATA_PASS_THRU_COMMAND_PACKET;

// PortMultiplierPort 0xFFFF: the device is attached directly to Port.
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_PASSTHRU)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort, EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event OPTIONAL);
// Start from 0xFFFF; EFI_NOT_FOUND after the last.
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_GET_NEXT_PORT)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 *Port);
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_GET_NEXT_DEVICE)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 *PortMultiplierPort);
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_BUILD_DEVICE_PATH)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_GET_DEVICE)(EFI_ATA_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 *Port, UINT16 *PortMultiplierPort);
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_RESET_PORT)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port);
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_RESET_DEVICE)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort);

struct _EFI_ATA_PASS_THRU_PROTOCOL {
  EFI_ATA_PASS_THRU_MODE               *Mode;
  EFI_ATA_PASS_THRU_PASSTHRU           PassThru;
  EFI_ATA_PASS_THRU_GET_NEXT_PORT      GetNextPort;
  EFI_ATA_PASS_THRU_GET_NEXT_DEVICE    GetNextDevice;
  EFI_ATA_PASS_THRU_BUILD_DEVICE_PATH  BuildDevicePath;
  EFI_ATA_PASS_THRU_GET_DEVICE         GetDevice;
  EFI_ATA_PASS_THRU_RESET_PORT         ResetPort;
  EFI_ATA_PASS_THRU_RESET_DEVICE       ResetDevice;
};

static_assert (sizeof (EFI_ATA_PASS_THRU_MODE) == 8, "ATA pass thru mode");
static_assert (sizeof (EFI_ATA_COMMAND_BLOCK) == 20, "ATA command block");
static_assert (OFFSET_OF (EFI_ATA_COMMAND_BLOCK, AtaCommand) == 2, "ATA command block");
static_assert (OFFSET_OF (EFI_ATA_COMMAND_BLOCK, AtaDeviceHead) == 7, "ATA command block");
static_assert (OFFSET_OF (EFI_ATA_COMMAND_BLOCK, AtaSectorCount) == 12, "ATA command block");
static_assert (sizeof (EFI_ATA_STATUS_BLOCK) == 20, "ATA status block");
static_assert (OFFSET_OF (EFI_ATA_STATUS_BLOCK, AtaStatus) == 2, "ATA status block");
static_assert (OFFSET_OF (EFI_ATA_STATUS_BLOCK, AtaSectorCount) == 12, "ATA status block");
static_assert (OFFSET_OF (EFI_ATA_PASS_THRU_COMMAND_PACKET, Timeout) == 16, "ATA command packet");
static_assert (OFFSET_OF (EFI_ATA_PASS_THRU_COMMAND_PACKET, InTransferLength) == 40, "ATA command packet");
static_assert (OFFSET_OF (EFI_ATA_PASS_THRU_COMMAND_PACKET, Protocol) == 48, "ATA command packet");
static_assert (OFFSET_OF (EFI_ATA_PASS_THRU_COMMAND_PACKET, Length) == 49, "ATA command packet");
static_assert (sizeof (EFI_ATA_PASS_THRU_COMMAND_PACKET) == 56, "ATA command packet");
static_assert (OFFSET_OF (EFI_ATA_PASS_THRU_PROTOCOL, PassThru) == 8, "ATA pass thru protocol");
static_assert (sizeof (EFI_ATA_PASS_THRU_PROTOCOL) == 64, "ATA pass thru protocol");

#endif
