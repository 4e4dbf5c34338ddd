/** @file
  SAT, the SCSI-to-ATA translation: the Register FIS layouts (SATA) and the
  translation record each STP message carries in its protocol area.
**/
#ifndef SAT_H_
#define SAT_H_

#include "Sal.h"

// Register - Host to Device FIS (type 0x27).
typedef struct {
  UINT8  FisType;
  UINT8  PmPortC;           // bit 7: command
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

// Register - Device to Host FIS (type 0x34).
typedef struct {
  UINT8  FisType;
  UINT8  PmPortI;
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

#define SATA_FIS_TYPE_H2D  0x27
#define SATA_FIS_TYPE_D2H  0x34
#define SATA_STATUS_ERR    0x01

struct SAT_STP_REQ;

// The translation record in an STP message's protocol area.
typedef struct SAT_STP_REQ {
  SAS_LIST_HEAD     Link;
  SATA_FIS_REG_H2D  H2dFis;
  SATA_FIS_REG_D2H  D2hFis;
  UINT32            D2hValid;
  UINT8             ScsiCmd[64];
  SAL_SATA_DEV      *SataDev;
  SAS_LIST_HEAD     Link2;
  UINT32            (*pfnCompletion)(struct SAT_STP_REQ *Req, UINT32 Status);
  SAL_MSG           *pvUpperMsg;
  VOID              *ReqBuf;
  UINT32            ReqBufPages;
  UINT32            ReqBufBytes;
  UINT32            BufferCount;
} SAT_STP_REQ;

static_assert (sizeof (SAT_STP_REQ) <= SAL_PROTO_AREA_SIZE, "the SAT request fits the protocol area");

static inline SAT_STP_REQ *
SAT_ReqOf (SAL_MSG *Msg)
{
  return (SAT_STP_REQ *)(VOID *)Msg->Proto.Raw;
}

#endif
