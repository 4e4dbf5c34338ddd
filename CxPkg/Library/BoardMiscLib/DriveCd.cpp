/** @file
  The SATA optical-drive wait: when the ports serve an optical drive, spin
  both ports up, wait for their links, then for each linked port's device
  signature; a port without a link or with anything but an ATAPI device is
  switched off.

  It runs inside a TPL_CALLBACK notify and polls with its own timer events.
**/
#include <Uefi.h>
#include <Library/BoardMiscLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Pause between two looks at the ports (the controller needs no faster
// polling; the bounds come from the timer events).
#define DRIVE_CD_POLL_US  100

#define SATA_VENDOR_FIELD_MASK  (0x7Fu << 20)   // vendor word bits 20-26
#define SATA_VENDOR_SPIN_UP     (2u << 20)
#define SATA_VENDOR_PORT_OFF    (0x2Au << 20)
#define SATA_CMD_SPIN_UP        (1u << 1)
#define SATA_DET_MASK           0x3u
#define SATA_DET_LINK_UP        0x3u
#define SATA_SIGNATURE_NONE     0xFFFFFFFFu

STATIC
UINTN
SataPortRegister (
  IN UINT32  Port,
  IN UINT32  Offset
  )
{
  return (UINTN)(SATA_PORT_BASE (Port) + Offset);
}

/**
  A timer event armed relative to now, or an error with nothing left open.
**/
STATIC
EFI_STATUS
DriveCdArmTimer (
  IN  UINT64     Timeout,
  OUT EFI_EVENT  *Event
  )
{
  EFI_STATUS  Status;

  *Event = NULL;
  Status = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, NULL, NULL, Event);
  if (EFI_ERROR (Status)) {
    *Event = NULL;
    return Status;
  }
  Status = gBS->SetTimer (*Event, TimerRelative, Timeout);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (*Event);
    *Event = NULL;
  }
  return Status;
}

EFI_STATUS
EFIAPI
DriveCdPortOff (
  IN UINT32  Port
  )
{
  MmioAndThenOr32 (SataPortRegister (Port, SATA_PXVENDOR), ~SATA_VENDOR_FIELD_MASK, SATA_VENDOR_PORT_OFF);
  MmioAndThenOr32 (SataPortRegister (Port, SATA_PXSCTL), ~0xFu, 4);
  MmioAnd32 (SataPortRegister (Port, SATA_PXSCTL), ~0xFu);
  MmioAnd32 (SataPortRegister (Port, SATA_PXCMD), ~0xFu);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
DriverCdIdStepSig (
  IN UINT32  Port
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   SigEvent;
  UINT32      Signature;

  Status = DriveCdArmTimer (DRIVE_CD_SIGNATURE_WAIT, &SigEvent);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a,%d]Set SigEvent Fail: Status = %d\n", __func__, __LINE__, (INT32)Status));
    return Status;
  }

  do {
    Status    = gBS->CheckEvent (SigEvent);
    Signature = MmioRead32 (SataPortRegister (Port, SATA_PXSIG));
    if (Signature != SATA_SIGNATURE_NONE) {
      gBS->CloseEvent (SigEvent);
      if (Signature != SATA_ATAPI_SIGNATURE) {
        DriveCdPortOff (Port);
      }
      return EFI_SUCCESS;
    }
    if (Status == EFI_NOT_READY) {
      MicroSecondDelay (DRIVE_CD_POLL_US);
    }
  } while (Status == EFI_NOT_READY);

  gBS->CloseEvent (SigEvent);
  DEBUG ((DEBUG_ERROR, "Read Sig Timer out \n"));
  DriveCdPortOff (Port);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
DriveCdIdentify (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   SstsEvent;
  UINT32      Det0;
  UINT32      Det1;
  BOOLEAN     Linked0;
  BOOLEAN     Linked1;

  Status = DriveCdArmTimer (DRIVE_CD_LINK_WAIT, &SstsEvent);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a,%d]Set SstsEvent Fail: Status = %d\n", __func__, __LINE__, (INT32)Status));
    return Status;
  }

  do {
    Status = gBS->CheckEvent (SstsEvent);
    Det0   = MmioRead32 (SataPortRegister (0, SATA_PXSSTS)) & SATA_DET_MASK;
    Det1   = MmioRead32 (SataPortRegister (1, SATA_PXSSTS)) & SATA_DET_MASK;
    if ((Det0 == SATA_DET_LINK_UP) && (Det1 == SATA_DET_LINK_UP)) {
      break;
    }
    if (Status == EFI_NOT_READY) {
      MicroSecondDelay (DRIVE_CD_POLL_US);
    }
  } while (Status == EFI_NOT_READY);

  Linked0 = (BOOLEAN)(Det0 == SATA_DET_LINK_UP);
  Linked1 = (BOOLEAN)(Det1 == SATA_DET_LINK_UP);
  if (!Linked0) {
    DEBUG ((DEBUG_ERROR, "Read Ssts Timer out Port0 \n"));
    DriveCdPortOff (0);
  }
  if (!Linked1) {
    DEBUG ((DEBUG_ERROR, "Read Ssts Timer out Port1 \n"));
    DriveCdPortOff (1);
  }
  gBS->CloseEvent (SstsEvent);

  if (Linked0) {
    DriverCdIdStepSig (0);
  }
  if (Linked1) {
    DriverCdIdStepSig (1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
DriveCdIdentifyStart (
  VOID
  )
{
  UINT32  Strap;

  Strap = MmioRead32 ((UINTN)SATA_STRAP_WORD);
  DEBUG ((DEBUG_ERROR, "START: address_0xd7418004 [0x%08x]\n", Strap));
  if ((Strap & SATA_STRAP_OPTICAL) != SATA_STRAP_OPTICAL) {
    return EFI_SUCCESS;
  }

  MmioAndThenOr32 (SataPortRegister (0, SATA_PXVENDOR), ~SATA_VENDOR_FIELD_MASK, SATA_VENDOR_SPIN_UP);
  MmioAndThenOr32 (SataPortRegister (1, SATA_PXVENDOR), ~SATA_VENDOR_FIELD_MASK, SATA_VENDOR_SPIN_UP);
  MmioOr32 (SataPortRegister (0, SATA_PXCMD), SATA_CMD_SPIN_UP);
  MmioOr32 (SataPortRegister (1, SATA_PXCMD), SATA_CMD_SPIN_UP);
  DriveCdIdentify ();
  return EFI_SUCCESS;
}
