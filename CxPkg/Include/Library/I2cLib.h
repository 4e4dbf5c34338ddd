/** @file
  Polled I2C bus master over the SoC's I2C controllers: bring a controller
  up at a speed, write a register address and data to a target, or write a
  register address and read data back. The library keeps no state: every
  call works on the controller's registers.
**/
#ifndef I2C_LIB_H_
#define I2C_LIB_H_

#include <Uefi.h>

//
// The target of a transfer.
//
typedef struct {
  UINT32  Socket;               // 0 or 1
  UINT32  Port;                 // controller 0 to 9
  UINT32  DeviceType;           // 0: one-byte register address; else two bytes, high first
  UINT32  SlaveDeviceAddress;   // 7-bit target address
} I2C_DEVICE;

#ifdef __cplusplus
static_assert (sizeof (I2C_DEVICE) == 16, "I2C_DEVICE is four UINT32");
static_assert (__builtin_offsetof (I2C_DEVICE, Socket) == 0, "I2C_DEVICE.Socket");
static_assert (__builtin_offsetof (I2C_DEVICE, Port) == 4, "I2C_DEVICE.Port");
static_assert (__builtin_offsetof (I2C_DEVICE, DeviceType) == 8, "I2C_DEVICE.DeviceType");
static_assert (__builtin_offsetof (I2C_DEVICE, SlaveDeviceAddress) == 12, "I2C_DEVICE.SlaveDeviceAddress");
#endif

#define I2C_SPEED_STANDARD  0
#define I2C_SPEED_FAST      1

//
// Controller registers, as offsets from the controller base.
//
#define I2C_REG_CONTROL          0x00   // bit 0 master, bits 1-2 speed, bit 5 restart, bit 6 slave disable
#define I2C_REG_TARGET           0x04   // bits 0-9 target address
#define I2C_REG_DATA_CMD         0x10   // bits 0-7 data, bit 8 read, bit 9 stop
#define I2C_REG_SS_SCL_HCNT      0x14
#define I2C_REG_SS_SCL_LCNT      0x18
#define I2C_REG_FS_SCL_HCNT      0x1C
#define I2C_REG_FS_SCL_LCNT      0x20
#define I2C_REG_INTR_MASK        0x30
#define I2C_REG_RAW_INTR_STAT    0x34   // bit 6 transmit abort, bit 9 stop detected
#define I2C_REG_CLR_TX_ABRT      0x54   // read: clears the transmit abort
#define I2C_REG_RX_TL            0x38
#define I2C_REG_TX_TL            0x3C
#define I2C_REG_ENABLE           0x6C   // bit 0
#define I2C_REG_STATUS           0x70   // bit 0 activity
#define I2C_REG_TXFLR            0x74
#define I2C_REG_RXFLR            0x78
#define I2C_REG_SDA_HOLD         0x7C
#define I2C_REG_ENABLE_STATUS    0x9C   // bit 0

#define I2C_INTR_TX_ABRT  BIT6

#define I2C_CMD_READ  BIT8
#define I2C_CMD_STOP  BIT9

#define I2C_FIFO_DEPTH  8

EFI_STATUS
EFIAPI
I2CInit (
  IN UINT32  Socket,
  IN UINT32  Port,
  IN UINT32  Speed
  );

EFI_STATUS
EFIAPI
I2cWrite (
  IN I2C_DEVICE  *Dev,
  IN UINT16      Offset,
  IN UINT32      Count,
  IN UINT8       *Buffer
  );

EFI_STATUS
EFIAPI
I2cRead (
  IN  I2C_DEVICE  *Dev,
  IN  UINT16      Offset,
  IN  UINT32      Count,
  OUT UINT8       *Buffer
  );

//
// Platform hooks: the controller base, the bus recovery before bring-up,
// and the pin set-up (nothing to do on this board).
//
UINT64
EFIAPI
I2cGetBaseHook (
  IN UINT32  Socket,
  IN UINT32  Port
  );

EFI_STATUS
EFIAPI
I2cPinConfigHook (
  IN UINT32  Socket,
  IN UINT32  Port
  );

#endif
