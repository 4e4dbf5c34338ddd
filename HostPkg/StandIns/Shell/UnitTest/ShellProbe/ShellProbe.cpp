/** @file
  A test application of the shell: what an application started from the
  shell can rely on, written to a file the test reads back.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// Bytes in the single report buffer, terminator included. The whole report is collected in memory
// and goes to the file in one write near the end.
#define PROBE_OUTPUT_SIZE  2048

// Adds formatted text at the end of the report. The end is found by string length, so Output must
// already hold a terminated string, which the zeroed allocation provides. Text that does not fit
// is cut off: once 2047 characters are used, one byte remains and only the terminator is written.
STATIC
VOID
Append (
  IN OUT CHAR8        *Output,
  IN     CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Used;

  Used = AsciiStrLen (Output);
  VA_START (Marker, Format);
  AsciiVSPrint (Output + Used, PROBE_OUTPUT_SIZE - Used, Format, Marker);
  VA_END (Marker);
}

EFI_STATUS
EFIAPI
ShellProbeMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                     Status;
  EFI_SHELL_PARAMETERS_PROTOCOL  *Parameters;
  EFI_SHELL_INTERFACE            *Interface;
  EFI_SHELL_PROTOCOL             *Shell;
  EFI_DEVICE_PATH_PROTOCOL       *ImagePath;
  CHAR16                         **Argv;
  UINTN                          Argc;
  UINTN                          Index;
  CHAR8                          *Output;
  SHELL_FILE_HANDLE              File;
  UINT64                         Size;
  CHAR8                          Input[64];
  UINTN                          ReadSize;
  CHAR16                         *ImageFile;
  UINTN                          Result;

  Output = (CHAR8 *)AllocateZeroPool (PROBE_OUTPUT_SIZE);
  if (Output == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Stays NULL and 0 when neither protocol is on the image handle, so the argument loop and the
  // later Argc checks skip every Argv access.
  Argv = NULL;
  Argc = 0;
  Status = gBS->OpenProtocol (ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters, ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR (Status)) {
    Argv = Parameters->Argv;
    Argc = Parameters->Argc;
    Append (Output, "via=parameters\n");
  } else {
    // Tried only when the parameters protocol is absent, so the "via=" line tells which of the two
    // supplied the arguments.
    Status = gBS->OpenProtocol (ImageHandle, &gEfiShellInterfaceGuid, (VOID **)&Interface, ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR (Status)) {
      Argv = Interface->Argv;
      Argc = Interface->Argc;
      Append (Output, "via=interface\n");
    }
  }

  Append (Output, "argc=%d\n", Argc);
  for (Index = 0; Index < Argc; Index++) {
    Append (Output, "argv%d=%s\n", Index, Argv[Index]);
  }

  Status = gBS->LocateProtocol (&gEfiShellProtocolGuid, NULL, (VOID **)&Shell);
  if (EFI_ERROR (Status)) {
    FreePool (Output);
    return EFI_NOT_FOUND;
  }

  Append (Output, "cwd=%s\n", Shell->GetCurDir (NULL));
  Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageDevicePathProtocolGuid, (VOID **)&ImagePath);
  if (!EFI_ERROR (Status)) {
    ImageFile = Shell->GetFilePathFromDevicePath (ImagePath);
    if (ImageFile != NULL) {
      Append (Output, "image=%s\n", ImageFile);
      FreePool (ImageFile);
    }
  }

  if (Argc > 1) {
    Status = Shell->OpenFileByName (Argv[1], &File, EFI_FILE_MODE_READ);
    Append (Output, "open=%r\n", Status);
    if (!EFI_ERROR (Status)) {
      Shell->GetFileSize (File, &Size);
      ZeroMem (Input, sizeof (Input));
      // Leaves at least one zero byte after the data, so "%a" finds a terminator. At most 63 bytes
      // are shown, while "size=" gives the length of the whole file.
      ReadSize = sizeof (Input) - 1;
      Status = Shell->ReadFile (File, &ReadSize, Input);
      Append (Output, "size=%ld read=%r input=%a\n", Size, Status, Input);
      Shell->CloseFile (File);
    }
  }

  // A relative name, so the report lands in the shell's current directory, not beside the image.
  Status = Shell->CreateFile (u"probe-out.txt", 0, &File);
  if (!EFI_ERROR (Status)) {
    Size = AsciiStrLen (Output);
    ReadSize = (UINTN)Size;
    Shell->WriteFile (File, &ReadSize, Output);
    Shell->CloseFile (File);
  }

  FreePool (Output);
  // The second argument is read as hexadecimal and becomes the exit status: "8000000000000005"
  // sets the error bit plus code 5, EFI_BUFFER_TOO_SMALL. Without it the result is 0, EFI_SUCCESS,
  // even when opening the input failed.
  Result = (Argc > 2) ? StrHexToUintn (Argv[2]) : 0;
  return (EFI_STATUS)Result;
}
