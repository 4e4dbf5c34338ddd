/** @file
  Writes OemConfig with a chosen setup language (see SetupLanguageSet.inf).
**/
#include <Uefi.h>
#include <OemConfig.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

// Writes a whole OEM_CONFIG variable with one setup language in it, reads it back and reports both
// steps on the serial port. The language is parsed from the load options first, then stored, then
// compared with the copy read back. Each step goes through Check, which raises this counter, and
// the closing line prints the total. The entry point returns EFI_SUCCESS even when a check fails,
// so the result has to be read from the serial output.
STATIC UINTN  mChecks = 0;

STATIC
VOID
Check (
  IN CONST CHAR8  *Name,
  IN BOOLEAN      Passed,
  IN EFI_STATUS   Status
  )
{
  CHAR8  Line[96];

  mChecks++;
  AsciiSPrint (Line, sizeof (Line), "CHECK %a %a %r\n", Name, Passed ? "PASS" : "FAIL", Status);
  SerialPortWrite ((UINT8 *)Line, AsciiStrLen (Line));
}

/**
  The digit that ends the command line (the shell gives it whole as the
  load options), or 0 when there is none.
**/
STATIC
UINT8
LanguageFromCommandLine (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  CONST CHAR16               *Options;
  UINTN                      Length;

  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      (Loaded->LoadOptions == NULL))
  {
    return 0;
  }

  Options = (CONST CHAR16 *)Loaded->LoadOptions;
  Length  = Loaded->LoadOptionsSize / sizeof (CHAR16);
  // Trailing NULs and spaces are dropped first, so "Set.efi 3 " still ends in '3'. Only the last
  // character counts: "12" gives 2.
  while ((Length > 0) && ((Options[Length - 1] == L'\0') || (Options[Length - 1] == L' '))) {
    Length--;
  }

  if ((Length == 0) || (Options[Length - 1] < L'0') || (Options[Length - 1] > L'9')) {
    return 0;
  }

  return (UINT8)(Options[Length - 1] - L'0');
}

EFI_STATUS
EFIAPI
SetupLanguageSetMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  OEM_CONFIG  Config;
  OEM_CONFIG  Back;
  UINTN       Size;
  UINT8       Language;
  CHAR8       Line[64];

  Language = LanguageFromCommandLine (ImageHandle);
  // The whole structure is written, so all bytes other than the language become 0 in the stored
  // variable.
  ZeroMem (&Config, sizeof (Config));
  Config.Bytes[OEM_CONFIG_SETUP_LANGUAGE] = Language;
  Status = gRT->SetVariable (
                  (CHAR16 *)OEM_CONFIG_VARIABLE_NAME,
                  &gOemConfigGuid,
                  OEM_CONFIG_VARIABLE_ATTRIBUTES,
                  sizeof (Config),
                  &Config
                  );
  Check ("OemConfigWritten", !EFI_ERROR (Status), Status);

  Size   = sizeof (Back);
  Status = gRT->GetVariable ((CHAR16 *)OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, NULL, &Size, &Back);
  // Back is looked at only after the read succeeded with the expected size; until then it is
  // uninitialised.
  Check (
    "OemConfigReadBack",
    !EFI_ERROR (Status) && (Size == OEM_CONFIG_SIZE) && (Back.Bytes[OEM_CONFIG_SETUP_LANGUAGE] == Language),
    Status
    );

  AsciiSPrint (Line, sizeof (Line), "SetupLanguage=%d\nCHECKS DONE %d\n", Language, mChecks);
  SerialPortWrite ((UINT8 *)Line, AsciiStrLen (Line));
  return EFI_SUCCESS;
}
