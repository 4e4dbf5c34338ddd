/** @file
  A test driver of the board routines, for zvsim runs: it enables the SATA
  function's memory decoding (as the platform's PCI bus would for its
  driver), runs the optical-drive wait at TPL_CALLBACK, prints the PCIe port
  list of the board, and moves the CPU-die PLL to its I/O-init word.
**/
#include <Uefi.h>
#include <Library/BoardMiscLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PCI_COMMAND_MEMORY  0x2

EFI_STATUS
EFIAPI
BoardMiscProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_TPL  OldTpl;
  UINT32   Ports[8];
  UINT32   Configs[8];
  UINTN    Index;

  MmioOr16 ((UINTN)SATA_STRAP_WORD, PCI_COMMAND_MEMORY);

  OldTpl = gBS->RaiseTPL (TPL_CALLBACK);
  DriveCdIdentifyStart ();
  gBS->RestoreTPL (OldTpl);

  for (Index = 0; Index < 8; Index++) {
    Ports[Index]   = 0xFFFFFFFFu;
    Configs[Index] = 0xFFFFFFFFu;
  }
  BoardGetPciePortMap (Ports, Configs, 1);
  for (Index = 0; Index < 8 && Ports[Index] != 0xFFFFFFFFu; Index++) {
    DEBUG ((DEBUG_ERROR, "BoardMiscProbe: port %u configuration %u\n", Ports[Index], Configs[Index]));
  }

  setBrennaFreq (PLL_WORD_IO_INIT);
  return EFI_SUCCESS;
}
