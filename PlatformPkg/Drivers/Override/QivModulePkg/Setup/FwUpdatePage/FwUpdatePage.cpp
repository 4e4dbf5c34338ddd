/** @file
  FwUpdatePage: the setup screens' action that updates the firmware from a
  file the user picks. The image is checked and programmed by the platform's
  SPI flash driver (SpiFlashProtocol); this driver adds no checks of its own.
**/
#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Library/ArmLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/QivCommLib.h>
#include <Library/SetupUiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FileExplorer.h>
#include <Protocol/FwUpdateAction.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SpiFlash.h>

#include "FwUpdatePageStrDefs.h"

// {587EC55E-E2F9-41A1-956D-69225526F5B5}
EFI_GUID  gFwUpdatePageStringPackageGuid = {
  0x587ec55e, 0xe2f9, 0x41a1, { 0x95, 0x6d, 0x69, 0x22, 0x55, 0x26, 0xf5, 0xb5 }
};

#define FW_UPDATE_COUNTDOWN_SECONDS  5
#define FW_UPDATE_SECOND_US          1000000

EFI_HII_HANDLE  mFwUpdatePageHiiHandle = NULL;

VOID
EFIAPI
FwUpdatePage (
  VOID
  );

/**
  Reads the file a file explorer device path names: the volume the path
  leads to, then the file-path node that follows it.
**/
STATIC
EFI_STATUS
ReadChosenFile (
  IN  EFI_DEVICE_PATH_PROTOCOL  *FileDevicePath,
  OUT VOID                      **Buffer,
  OUT UINTN                     *Size
  )
{
  EFI_STATUS                       Status;
  EFI_DEVICE_PATH_PROTOCOL         *Remaining;
  EFI_HANDLE                       Volume;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_PROTOCOL                *Root;
  UINTN                            NodeLength;
  UINTN                            NameLength;
  CHAR16                           *Name;

  ShowDevicePath (gBS, FileDevicePath);

  Remaining = FileDevicePath;
  Status    = gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Volume);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->HandleProtocol (Volume, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (!EFI_ERROR (Status)) {
    Status = FileSystem->OpenVolume (FileSystem, &Root);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "OpenRootFile Error:%r\n", Status));
    return Status;
  }

  if ((DevicePathType (Remaining) != MEDIA_DEVICE_PATH) || (DevicePathSubType (Remaining) != MEDIA_FILEPATH_DP)) {
    Root->Close (Root);
    return EFI_UNSUPPORTED;
  }

  //
  // The node's text may sit at any alignment and need not end in a NUL
  // inside the node: take an aligned, terminated copy of it.
  //
  NodeLength = DevicePathNodeLength (Remaining);
  NameLength = (NodeLength > SIZE_OF_FILEPATH_DEVICE_PATH) ? (NodeLength - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof (CHAR16) : 0;
  Name       = (CHAR16 *)AllocateZeroPool ((NameLength + 1) * sizeof (CHAR16));
  if (Name == NULL) {
    Root->Close (Root);
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Name, ((FILEPATH_DEVICE_PATH *)Remaining)->PathName, NameLength * sizeof (CHAR16));
  Status = ReadFileToBuffer (gBS, Root, Name, Buffer, Size);
  FreePool (Name);
  Root->Close (Root);
  return Status;
}

/**
  Shows one string of the package in a dialog of the given type and
  returns the answer.
**/
STATIC
UINTN
ShowStringDialog (
  IN UINT32         Type,
  IN EFI_STRING_ID  StringId
  )
{
  CHAR16  *Text;
  UINTN   Result;

  Text   = HiiGetString (mFwUpdatePageHiiHandle, StringId, NULL);
  Result = ShowUiDialog (Type, NULL, NULL, UI_ALIGN_CENTER, Text, NULL);
  if (Text != NULL) {
    FreePool (Text);
  }

  return Result;
}

/**
  The update failed half-way: the flash may hold a broken image, so the
  machine stops here until the user powers it off.
**/
STATIC
VOID
HaltAfterFailedUpdate (
  VOID
  )
{
  gST->ConOut->SetAttribute (gST->ConOut, EFI_RED);
  Print (u"Flash Update Error!");
  Print (u"Press power button to Shutdown system...\n");
  ArmHalt ();
}

/**
  Programming succeeded: a countdown of five seconds, then the cold reset.
**/
STATIC
VOID
CountDownAndReset (
  VOID
  )
{
  INTN  Seconds;

  gST->ConOut->SetAttribute (gST->ConOut, EFI_YELLOW);
  Print (u"Flash is updated successfully!\n\n");
  for (Seconds = FW_UPDATE_COUNTDOWN_SECONDS; Seconds > 0; Seconds--) {
    Print (u"\rSystem will reset in %d second(s)", Seconds);
    gBS->Stall (FW_UPDATE_SECOND_US);
  }

  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
}

VOID
EFIAPI
FwUpdatePage (
  VOID
  )
{
  EFI_STATUS                  Status;
  EFI_FILE_EXPLORER_PROTOCOL  *Explorer;
  EFI_DEVICE_PATH_PROTOCOL    *FileDevicePath;
  SPI_FLASH_PROTOCOL          *SpiFlash;
  VOID                        *Buffer;
  UINTN                       Size;

  FileDevicePath = NULL;
  Buffer         = NULL;
  Size           = 0;

  Status = gBS->LocateProtocol (&gEfiFileExplorerProtocolGuid, NULL, (VOID **)&Explorer);
  if (!EFI_ERROR (Status)) {
    Status = Explorer->ChooseFile (NULL, (CHAR16 *)u".bin", NULL, &FileDevicePath);
  }

  if (!EFI_ERROR (Status)) {
    Status = (FileDevicePath != NULL) ? ReadChosenFile (FileDevicePath, &Buffer, &Size) : EFI_NOT_FOUND;
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->LocateProtocol (&gSpiFlashProtocolGuid, NULL, (VOID **)&SpiFlash);
  }

  if (!EFI_ERROR (Status)) {
    Status = SpiFlash->CheckImage (SpiFlash, Buffer, Size);
    if (EFI_ERROR (Status)) {
      ShowStringDialog (UI_DIALOG_WARNING, STR_FILE_NOT_MATCH);
    }
  }

  if (!EFI_ERROR (Status)) {
    if (ShowStringDialog (UI_DIALOG_YES_NO, STR_UPDATE_BIOS) != UI_DIALOG_RESULT_YES) {
      Status = EFI_ABORTED;
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = SpiFlash->UpdateImage (SpiFlash, Buffer, Size);
    if (EFI_ERROR (Status)) {
      HaltAfterFailedUpdate ();
    } else {
      CountDownAndReset ();
    }
  }

  if (FileDevicePath != NULL) {
    FreePool (FileDevicePath);
  }

  if (Buffer != NULL) {
    FreePool (Buffer);
  }

  DEBUG ((DEBUG_INFO, "%a %r\n", "FwUpdatePage", Status));
}

EFI_STATUS
EFIAPI
FwUpdatePageEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mFwUpdatePageHiiHandle = HiiAddPackages (&gFwUpdatePageStringPackageGuid, ImageHandle, FwUpdatePageStrings, NULL);
  return gBS->InstallMultipleProtocolInterfaces (
                &ImageHandle,
                &gFwUpdateActionProtocolGuid,
                (VOID *)FwUpdatePage,
                NULL
                );
}
