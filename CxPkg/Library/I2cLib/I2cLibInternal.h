/** @file
  The I2C library's inner steps, shared by its sources and its tests.
**/
#ifndef I2C_LIB_INTERNAL_H_
#define I2C_LIB_INTERNAL_H_

#include <Uefi.h>
#include <Library/I2cLib.h>

//
// Enable and disable: 10000 polls 100 us apart (1 s).
//
#define I2C_ENABLE_POLLS     10000
#define I2C_ENABLE_POLL_US   100

//
// FIFO waits: 501 waits, each 1000 us on port 5 (the slow clock device)
// and 2 us on the others.
//
#define I2C_FIFO_POLLS         501
#define I2C_FIFO_SLOW_PORT     5
#define I2C_FIFO_SLOW_WAIT_US  1000
#define I2C_FIFO_FAST_WAIT_US  2

#define I2C_SCL_HIGH_COUNT  0x493
#define I2C_SCL_LOW_COUNT   0x4FE
#define I2C_FIFO_THRESHOLD  7
#define I2C_SDA_HOLD_TIME   0x500050

EFI_STATUS I2cEnable (UINT32 Socket, UINT32 Port);
EFI_STATUS I2cDisable (UINT32 Socket, UINT32 Port);
VOID       I2cSetTarget (UINT32 Socket, UINT32 Port, UINT32 Address);
UINT32     I2cGetTxFifoLevel (UINT32 Socket, UINT32 Port);
UINT32     I2cGetRxFifoLevel (UINT32 Socket, UINT32 Port);
EFI_STATUS I2cWaitTxFifoEmpty (UINT32 Socket, UINT32 Port);
EFI_STATUS I2cWaitRxFifo (UINT32 Socket, UINT32 Port, BOOLEAN WaitForData);
EFI_STATUS I2cSendRegAddress (I2C_DEVICE *Dev, UINT32 Count, UINT8 *Bytes);

#endif
