/** @file
  The type 13 (BIOS Language Information) record, rebuilt with the setup's
  two languages, English and Simplified Chinese, the one chosen in setup
  (OemConfig) marked current.

  The new record is built whole in pool before the live one changes: a
  failure on the way leaves the live record as it was, and a live record
  shorter than the new one is replaced through the protocol (Remove, then
  Add under the same handle) instead of being written past its end. A
  record edited in place is handed to the service again (UpdateString of
  the current language) so that the published table shows it.
**/
#include <Uefi.h>
#include <OemConfig.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/KeyStringLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Smbios.h>

#define TYPE13_FORMATTED_SIZE   sizeof (SMBIOS_TABLE_TYPE13)
#define TYPE13_STRING_AREA_SIZE  65
#define TYPE13_LANGUAGE_COUNT    2
#define TYPE13_FLAG_ABBREVIATED  BIT0

STATIC CONST CHAR8  *CONST  mLongLanguages[TYPE13_LANGUAGE_COUNT]        = { "en|US|iso8859-1,0", "zh|CN|unicode,0" };
STATIC CONST CHAR8  *CONST  mAbbreviatedLanguages[TYPE13_LANGUAGE_COUNT] = { "enUS", "zhCN" };

static_assert (TYPE13_FORMATTED_SIZE == 22, "type 13 formatted part");

/**
  The size of a record: its formatted part, its strings and the NUL that
  ends them.
**/
STATIC
UINTN
SmbiosRecordSize (
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record
  )
{
  CONST CHAR8  *Strings;
  UINTN        Index;

  Strings = (CONST CHAR8 *)Record + Record->Length;
  Index   = 0;
  if ((Strings[0] == '\0') && (Strings[1] == '\0')) {
    return Record->Length + 2;
  }

  while ((Strings[Index] != '\0') || (Strings[Index + 1] != '\0')) {
    Index++;
  }

  return Record->Length + Index + 2;
}

/**
  OemConfig's setup language: 1 for Chinese. A variable that cannot be
  read, or is too short to hold the byte, means English.
**/
STATIC
EFI_STATUS
ReadSetupLanguage (
  OUT UINT8  *SetupLanguage
  )
{
  EFI_STATUS  Status;
  OEM_CONFIG  *Config;
  UINTN       Size;

  *SetupLanguage = 0;
  Config         = (OEM_CONFIG *)AllocateZeroPool (sizeof (OEM_CONFIG));
  if (Config == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Size   = sizeof (OEM_CONFIG);
  Status = gRT->GetVariable ((CHAR16 *)OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, NULL, &Size, Config);
  if (EFI_ERROR (Status) || (Size <= OEM_CONFIG_SETUP_LANGUAGE)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] OemConfig not usable (%r, %d bytes): English\n", __func__, __LINE__, Status, Size));
  } else {
    *SetupLanguage = Config->Bytes[OEM_CONFIG_SETUP_LANGUAGE];
  }

  FreePool (Config);
  return Status;
}

/**
  Puts the new record in the table: over the live one when it is as long at
  least, else in its place through the protocol under the same handle.
**/
STATIC
EFI_STATUS
ReplaceRecord (
  IN EFI_SMBIOS_PROTOCOL      *Smbios,
  IN EFI_SMBIOS_HANDLE        Handle,
  IN EFI_SMBIOS_TABLE_HEADER  *Live,
  IN EFI_SMBIOS_TABLE_HEADER  *New,
  IN UINTN                    NewSize
  )
{
  EFI_STATUS               Status;
  UINTN                    LiveSize;
  EFI_SMBIOS_TABLE_HEADER  *Saved;
  EFI_SMBIOS_HANDLE        AddHandle;
  EFI_STATUS               PublishStatus;
  UINTN                    StringNumber;
  UINTN                    Index;
  CHAR8                    *String;

  LiveSize = SmbiosRecordSize (Live);
  if (LiveSize >= NewSize) {
    Status = MemCpyS (Live, LiveSize, New, NewSize);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", __func__, __LINE__));
      return Status;
    }

    //
    // The service publishes its table when a record changes through it;
    // bytes written in place would wait for the next such change, which may
    // never come. Giving the current language its own string again is that
    // change, now.
    //
    StringNumber = ((SMBIOS_TABLE_TYPE13 *)New)->CurrentLanguages;
    String       = (CHAR8 *)New + TYPE13_FORMATTED_SIZE;
    for (Index = 1; Index < StringNumber; Index++) {
      String += AsciiStrSize (String);
    }

    PublishStatus = Smbios->UpdateString (Smbios, &Handle, &StringNumber, String);
    if (EFI_ERROR (PublishStatus)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateString Type13 Failed. Status : %r\n", __func__, __LINE__, PublishStatus));
    }

    return Status;
  }

  Saved = (EFI_SMBIOS_TABLE_HEADER *)AllocateCopyPool (LiveSize, Live);
  if (Saved == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Failed. Status : EFI_OUT_OF_RESOURCES!\n", __func__, __LINE__));
    return EFI_OUT_OF_RESOURCES;
  }

  Status = Smbios->Remove (Smbios, Handle);
  if (!EFI_ERROR (Status)) {
    AddHandle = Handle;
    Status    = Smbios->Add (Smbios, NULL, &AddHandle, New);
    if (EFI_ERROR (Status)) {
      // Put the old record back rather than leave none.
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Add Type13 Failed. Status : %r\n", __func__, __LINE__, Status));
      AddHandle = Handle;
      Smbios->Add (Smbios, NULL, &AddHandle, Saved);
    }
  } else {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Remove Type13 Failed. Status : %r\n", __func__, __LINE__, Status));
  }

  FreePool (Saved);
  return Status;
}

EFI_STATUS
EFIAPI
SmbiosLangUpdaterInfo (
  VOID
  )
{
  EFI_STATUS               Status;
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_SMBIOS_HANDLE        Handle;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  CONST CHAR8 *CONST       *Languages;
  CHAR8                    Area[TYPE13_STRING_AREA_SIZE];
  UINTN                    Total;
  UINTN                    Size;
  UINTN                    Index;
  UINT8                    SetupLanguage;
  CONST CHAR8              *Prefix;
  UINT8                    Current;
  CHAR8                    *String;
  UINT8                    *New;
  UINTN                    NewSize;

  Status = LocateSmbiosRecord (
             EFI_SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION,
             __func__,
             "[%a]:[%dL] Get SMBIOS Type13 Failed. Status : %r\n",
             &Smbios,
             &Handle,
             &Record
             );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // Every layout of the record has its 22 formatted bytes; a shorter one is
  // not rebuilt from (its bytes 5 and 21 are not its own).
  //
  if (Record->Length < TYPE13_FORMATTED_SIZE) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Type13 record of %d bytes is too short\n", __func__, __LINE__, Record->Length));
    return EFI_UNSUPPORTED;
  }

  //
  // The strings, one after the other, each with its NUL.
  //
  Languages = ((((SMBIOS_TABLE_TYPE13 *)Record)->Flags & TYPE13_FLAG_ABBREVIATED) != 0) ? mAbbreviatedLanguages : mLongLanguages;
  ZeroMem (Area, sizeof (Area));
  Total = 0;
  for (Index = 0; Index < TYPE13_LANGUAGE_COUNT; Index++) {
    Size   = AsciiStrSize (Languages[Index]);
    Status = AsciiStrCpyS (Area + Total, Size, Languages[Index]);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL]AsciiStrCpyS Failed. status = %r\n", __func__, __LINE__, Status));
    }

    Total += Size;
  }

  ReadSetupLanguage (&SetupLanguage);
  Prefix = (SetupLanguage == OEM_CONFIG_SETUP_LANGUAGE_CHINESE) ? "zh" : "en";

  Current = 1;
  String  = Area;
  for (Index = 0; (Index < TYPE13_LANGUAGE_COUNT) && (*String != '\0'); Index++) {
    if ((AsciiCharToUpper (String[0]) == AsciiCharToUpper (Prefix[0])) &&
        (AsciiCharToUpper (String[1]) == AsciiCharToUpper (Prefix[1])))
    {
      Current = (UINT8)(Index + 1);
      break;
    }

    String += AsciiStrSize (String);
  }

  //
  // The new record whole: formatted part, strings, the final NUL.
  //
  NewSize = TYPE13_FORMATTED_SIZE + Total + 1;
  New     = (UINT8 *)AllocateZeroPool (NewSize);
  if (New == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Failed. Status : EFI_OUT_OF_RESOURCES!\n", __func__, __LINE__));
    return EFI_OUT_OF_RESOURCES;
  }

  if (EFI_ERROR (MemCpyS (New, NewSize, Record, TYPE13_FORMATTED_SIZE)) ||
      EFI_ERROR (MemCpyS (New + TYPE13_FORMATTED_SIZE, NewSize - TYPE13_FORMATTED_SIZE, Area, Total + 1)))
  {
    DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", __func__, __LINE__));
  }

  ((SMBIOS_TABLE_TYPE13 *)New)->Hdr.Length           = TYPE13_FORMATTED_SIZE;
  ((SMBIOS_TABLE_TYPE13 *)New)->InstallableLanguages = TYPE13_LANGUAGE_COUNT;
  ((SMBIOS_TABLE_TYPE13 *)New)->CurrentLanguages     = Current;

  Status = ReplaceRecord (Smbios, Handle, Record, (EFI_SMBIOS_TABLE_HEADER *)New, NewSize);
  FreePool (New);
  return Status;
}

EFI_STATUS
EFIAPI
SmbiosLangUpdaterEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = SmbiosLangUpdaterInfo ();
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a(%d):Update Type13 fail !\n", __func__, __LINE__));
  }

  return Status;
}
