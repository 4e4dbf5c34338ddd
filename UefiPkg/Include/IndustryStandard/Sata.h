/** @file
  SATA (revision 3): the Register FIS layouts, host to device (type 27h)
  and device to host (type 34h), 20 bytes each, as a SATA host or an STP
  initiator sends and receives them.
**/
#ifndef INDUSTRY_STANDARD_SATA_H_
#define INDUSTRY_STANDARD_SATA_H_

#include <Base.h>

// Register - Host to Device FIS.
typedef struct {
  UINT8  FisType;           // 27h
  UINT8  PmPortC;           // bit 7: command (C), bits 3:0 port multiplier port
  UINT8  Command;
  UINT8  Features;
  UINT8  LbaLow;
  UINT8  LbaMid;
  UINT8  LbaHigh;
  UINT8  Device;
  UINT8  LbaLowExp;
  UINT8  LbaMidExp;
  UINT8  LbaHighExp;
  UINT8  FeaturesExp;
  UINT8  SectorCount;
  UINT8  SectorCountExp;
  UINT8  Icc;
  UINT8  Control;
  UINT8  Reserved[4];
} SATA_FIS_REG_H2D;

// Register - Device to Host FIS.
typedef struct {
  UINT8  FisType;           // 34h
  UINT8  PmPortI;           // bit 6: interrupt (I), bits 3:0 port multiplier port
  UINT8  Status;
  UINT8  Error;
  UINT8  LbaLow;
  UINT8  LbaMid;
  UINT8  LbaHigh;
  UINT8  Device;
  UINT8  LbaLowExp;
  UINT8  LbaMidExp;
  UINT8  LbaHighExp;
  UINT8  Reserved0;
  UINT8  SectorCount;
  UINT8  SectorCountExp;
  UINT8  Reserved1[6];
} SATA_FIS_REG_D2H;

static_assert (sizeof (SATA_FIS_REG_H2D) == 20, "the H2D register FIS is 20 bytes");
static_assert (sizeof (SATA_FIS_REG_D2H) == 20, "the D2H register FIS is 20 bytes");
static_assert (OFFSET_OF (SATA_FIS_REG_H2D, Command) == 2, "command at byte 2");
static_assert (OFFSET_OF (SATA_FIS_REG_H2D, Device) == 7, "device at byte 7");
static_assert (OFFSET_OF (SATA_FIS_REG_H2D, SectorCount) == 12, "count at byte 12");
static_assert (OFFSET_OF (SATA_FIS_REG_D2H, SectorCount) == 12, "count at byte 12");

#define SATA_FIS_TYPE_H2D  0x27
#define SATA_FIS_TYPE_D2H  0x34

#endif
