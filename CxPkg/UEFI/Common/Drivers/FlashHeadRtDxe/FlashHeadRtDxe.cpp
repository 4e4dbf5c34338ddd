/** @file
  Flash header repair. After an update that left the variable store or the
  fault-tolerant-write working block erased, the headers at their starts
  are rebuilt through ZorvSpiFlashProtocol as soon as the protocol is
  present, and the machine cold-resets so that the variable driver starts
  over a well-formed store.

  The working-block header is programmed without an erase; it is read back
  and the reset happens only when all of it reads as written, so a block
  that cannot be programmed (bits already cleared, a cell that does not
  program) costs one message per boot instead of a reset loop or a header
  that the next boot would take as valid.
**/
#include "FlashHeadRtDxe.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define FLASH_HEAD_SETTLE_US  50

STATIC VOID  *mFlashHeadRegistration;

//
// A written header starts with the firmware volume's zero vector; an erased
// store reads 0xFF there.
//
STATIC CONST UINT8  mValidHeaderReference[16] = { 0 };

EFI_STATUS
CxInitializeFvAndVariableStoreHeaders (
  IN ZORV_SPI_FLASH_PROTOCOL  *Flash
  )
{
  EFI_STATUS                               Status;
  FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER  *Current;
  FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER  *Header;

  Current = (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER *)AllocateZeroPool (sizeof (*Current));
  if (Current == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Status : %r\n", __func__, __LINE__, EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }

  Status = Flash->Read (Flash, FLASH_VARIABLE_STORE_OFFSET, (UINT8 *)Current, sizeof (*Current));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SpiFlash Read Error Status=%r\n", __func__, __LINE__, Status));
    FreePool (Current);
    return Status;
  }

  if (CompareMem (Current->ZeroVector, mValidHeaderReference, sizeof (mValidHeaderReference)) == 0) {
    DEBUG ((DEBUG_INFO, "[%a]:[%dL] The header is Valid !!!\n", __func__, __LINE__));
    FreePool (Current);
    return EFI_SUCCESS;
  }

  FreePool (Current);

  Header = (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER *)AllocateZeroPool (sizeof (*Header));
  if (Header == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Status : %r\n", __func__, __LINE__, EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }

  CopyGuid (&Header->FileSystemGuid, &gEfiSystemNvDataFvGuid);
  Header->FvLength             = FLASH_HEAD_FV_LENGTH;
  Header->Signature            = FLASH_HEAD_FVH_SIGNATURE;
  Header->Attributes           = FLASH_HEAD_FV_ATTRIBUTES;
  Header->HeaderLength         = FLASH_HEAD_FV_HEADER_LENGTH;
  Header->ExtHeaderOffset      = 0;
  Header->Revision             = FLASH_HEAD_FV_REVISION;
  Header->BlockMap[0].NumBlocks = FLASH_HEAD_FV_BLOCKS;
  Header->BlockMap[0].Length    = FLASH_BLOCK_SIZE;
  Header->Checksum             = CalculateCheckSum16 ((UINT16 *)Header, FLASH_HEAD_FV_HEADER_LENGTH);
  CopyGuid (&Header->StoreSignature, &gEfiVariableGuid);
  Header->StoreSize   = FLASH_HEAD_VARIABLE_STORE_SIZE;
  Header->StoreFormat = FLASH_HEAD_VARIABLE_FORMATTED;
  Header->StoreState  = FLASH_HEAD_VARIABLE_HEALTHY;

  //
  // The erase takes the whole 64 KiB block: the variable store and the
  // working block behind it.
  //
  Status = Flash->Erase (Flash, FLASH_VARIABLE_STORE_OFFSET, FLASH_BLOCK_SIZE);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "\n[%a]:[%dL] SpiFlash Erase Error Status=%r\n", __func__, __LINE__, Status));
    FreePool (Header);
    return Status;
  }

  MicroSecondDelay (FLASH_HEAD_SETTLE_US);
  Status = Flash->Write (Flash, FLASH_VARIABLE_STORE_OFFSET, (UINT8 *)Header, sizeof (*Header));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "\n[%a]:[%dL] SpiFlash Write Error Status=%r\n", __func__, __LINE__, Status));
    FreePool (Header);
    return Status;
  }

  MicroSecondDelay (FLASH_HEAD_SETTLE_US);
  DEBUG ((DEBUG_INFO, "\n[%a]:[%dL]end\n", __func__, __LINE__));
  FreePool (Header);
  return Status;
}

EFI_STATUS
CxInitializeLocalWorkSpaceHeader (
  IN ZORV_SPI_FLASH_PROTOCOL  *Flash
  )
{
  EFI_STATUS                    Status;
  FLASH_HEAD_WORK_SPACE_HEADER  *Current;
  FLASH_HEAD_WORK_SPACE_HEADER  *Header;
  UINT32                        Crc;

  Current = (FLASH_HEAD_WORK_SPACE_HEADER *)AllocatePool (sizeof (*Current));
  if (Current == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Status : %r\n", __func__, __LINE__, EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }

  Status = Flash->Read (Flash, FLASH_FTW_WORKING_OFFSET, (UINT8 *)Current, sizeof (*Current));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SpiFlash Read Error Status=%r\n", __func__, __LINE__, Status));
    FreePool (Current);
    return Status;
  }

  if (CompareGuid (&Current->Signature, &gEdkiiWorkingBlockSignatureGuid)) {
    DEBUG ((DEBUG_INFO, "\n[%a]:[%dL] Guid is match!!!%r\n", __func__, __LINE__, EFI_SUCCESS));
    FreePool (Current);
    return EFI_SUCCESS;
  }

  Header = (FLASH_HEAD_WORK_SPACE_HEADER *)AllocatePool (sizeof (*Header));
  if (Header == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Status : %r\n", __func__, __LINE__, EFI_OUT_OF_RESOURCES));
    FreePool (Current);
    return EFI_OUT_OF_RESOURCES;
  }

  //
  // The CRC covers the header as it reads with the CRC field and the state
  // byte still erased; the state is set afterwards.
  //
  Status = MemSetS (Header, sizeof (*Header), 0xFF, sizeof (*Header));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]:MemSets() run failed, Status = %r\n", __func__, __LINE__, Status));
  }

  CopyGuid (&Header->Signature, &gEdkiiWorkingBlockSignatureGuid);
  Header->WriteQueueSize = FLASH_HEAD_WORK_QUEUE_SIZE;
  Status                 = gBS->CalculateCrc32 (Header, sizeof (*Header), &Crc);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "\n[%a]:[%dL] CalculateCrc32 Status=%r\n", __func__, __LINE__, Status));
    FreePool (Header);
    FreePool (Current);
    return Status;
  }

  Header->Crc   = Crc;
  Header->State = (UINT8)~FLASH_HEAD_WORK_STATE_VALID;

  Status = Flash->Write (Flash, FLASH_FTW_WORKING_OFFSET, (UINT8 *)Header, sizeof (*Header));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "\n[%a]:[%dL] SpiFlash Write Error Status=%r\n", __func__, __LINE__, Status));
    FreePool (Header);
    FreePool (Current);
    return Status;
  }

  MicroSecondDelay (FLASH_HEAD_SETTLE_US);

  //
  // Programming only clears bits: on a block that was not erased the header
  // does not come out as written. Reset only over the header as written:
  // the next boot takes any header with the signature as it is, so one
  // with a wrong CRC, state or queue size would never be repaired, and one
  // without the signature would be repaired and reset at every boot.
  //
  Status = Flash->Read (Flash, FLASH_FTW_WORKING_OFFSET, (UINT8 *)Current, sizeof (*Current));
  if (!EFI_ERROR (Status) && (CompareMem (Current, Header, sizeof (*Header)) != 0)) {
    Status = EFI_DEVICE_ERROR;
  }

  FreePool (Header);
  FreePool (Current);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "\n[%a]:[%dL] Working block header did not program, no reset. Status=%r\n", __func__, __LINE__, Status));
    return Status;
  }

  DEBUG ((DEBUG_INFO, "\n[%a]:[%dL]end\n", __func__, __LINE__));
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}

VOID
EFIAPI
CxInitializeFlashHeadHandler (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS               Status;
  ZORV_SPI_FLASH_PROTOCOL  *Flash;

  Status = gBS->LocateProtocol (&gZorvSpiFlashProtocolGuid, NULL, (VOID **)&Flash);
  if (!EFI_ERROR (Status)) {
    Status = CxInitializeFvAndVariableStoreHeaders (Flash);
  }

  if (!EFI_ERROR (Status)) {
    Status = CxInitializeLocalWorkSpaceHeader (Flash);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Status=%r\n", __func__, __LINE__, Status));
  }
}

EFI_STATUS
EFIAPI
FlashHeadRtDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  //
  // The event stays for the life of the driver: the handler runs at once
  // and again whenever another instance of the protocol is installed.
  //
  EfiCreateProtocolNotifyEvent (
    &gZorvSpiFlashProtocolGuid,
    TPL_CALLBACK,
    CxInitializeFlashHeadHandler,
    NULL,
    &mFlashHeadRegistration
    );
  return EFI_SUCCESS;
}
