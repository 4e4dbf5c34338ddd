/** @file
  The SmbiosDmiData field update shared by the DMI-reading SMBIOS updaters,
  and the steps every updater of an existing record takes: find the record,
  run the driver's field updates.

  The variable is read afresh into a zeroed buffer before each field, so a
  short stored variable leaves the fields beyond its end zero; a remembered
  field is used only up to a NUL inside its 38 bytes, and a field that is
  empty or lies beyond the size read is never given to UpdateString.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/KeyStringLib.h>
#include <Library/SafeMemLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFI_STATUS
EFIAPI
ReadSmbiosDmiData (
  OUT UINT8  *Buffer,
  OUT UINTN  *Size
  )
{
  ZeroMem (Buffer, SMBIOS_DMI_DATA_SIZE);
  *Size = SMBIOS_DMI_DATA_SIZE;
  return gRT->GetVariable (
                (CHAR16 *)SMBIOS_DMI_DATA_VARIABLE_NAME,
                &gSmbiosDmiDataGuid,
                NULL,
                Size,
                Buffer
                );
}

EFI_STATUS
EFIAPI
UpdateDmiDataField (
  IN OUT UINT8                *Buffer,
  IN     EFI_SMBIOS_PROTOCOL  *Smbios,
  IN     EFI_SMBIOS_HANDLE    *Handle,
  IN     UINTN                *StringNumber,
  IN     CHAR8                *Value,
  IN     UINTN                FieldOffset,
  IN     CONST CHAR8          *Updater,
  IN     CONST CHAR8          *What
  )
{
  EFI_STATUS  Status;
  UINTN       Size;
  CHAR8       *Field;

  Status = ReadSmbiosDmiData (Buffer, &Size);
  if (EFI_ERROR (Status)) {
    // Before SmbiosSystemUpdater has created the variable: leave the
    // platform's string as it is.
    return Status;
  }

  DEBUG ((DEBUG_INFO, "Update %a\n", What));
  if (Value == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]Invalid parameter\n", Updater, __LINE__));
    return EFI_INVALID_PARAMETER;
  }

  Field = (CHAR8 *)Buffer + FieldOffset;
  if (*Value == '\0') {
    //
    // The region has no value: the remembered one, when there is one.
    //
    if (FieldOffset + DMI_FIELD_SIZE > Size) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] %a not remembered (SmbiosDmiData of %d bytes)\n", Updater, __LINE__, What, Size));
      return EFI_NOT_FOUND;
    }

    Field[DMI_FIELD_SIZE - 1] = '\0';
    if (*Field == '\0') {
      return EFI_NOT_FOUND;
    }

    Status = Smbios->UpdateString (Smbios, Handle, StringNumber, Field);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateString1 Failed.Status: %r\n", Updater, __LINE__, Status));
    }

    return Status;
  }

  Status = Smbios->UpdateString (Smbios, Handle, StringNumber, Value);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateString2 Failed.Status: %r\n", Updater, __LINE__, Status));
  }

  //
  // Remembered whether or not the record took it; a field beyond the
  // stored variable's end is not stored (the write keeps the size read).
  //
  if (EFI_ERROR (MemSetS (Field, DMI_FIELD_SIZE, 0, DMI_FIELD_SIZE))) {
    DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", Updater, __LINE__));
  }

  if (EFI_ERROR (MemCpyS (Field, DMI_FIELD_SIZE - 1, Value, AsciiStrLen (Value)))) {
    DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", Updater, __LINE__));
  }

  return WriteSmbiosDmiData (Buffer, Size);
}

EFI_STATUS
EFIAPI
WriteSmbiosDmiData (
  IN UINT8  *Buffer,
  IN UINTN  Size
  )
{
  EFI_STATUS  Status;

  Status = gRT->SetVariable (
                  (CHAR16 *)SMBIOS_DMI_DATA_VARIABLE_NAME,
                  &gSmbiosDmiDataGuid,
                  SMBIOS_DMI_DATA_ATTRIBUTES,
                  Size,
                  Buffer
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Set DmiData Variable:%r\n", Status));
  }

  return Status;
}

VOID
EFIAPI
UpdateDmiFields (
  IN OUT UINT8                   *Buffer,
  IN     EFI_SMBIOS_PROTOCOL     *Smbios,
  IN     EFI_SMBIOS_HANDLE       *Handle,
  IN     CfgPara                 *Table,
  IN     CONST DMI_FIELD_UPDATE  *Fields,
  IN     UINTN                   Count
  )
{
  UINTN  Index;
  UINTN  StringNumber;

  for (Index = 0; Index < Count; Index++) {
    StringNumber = Fields[Index].StringNumber;
    Fields[Index].Update (Buffer, Smbios, Handle, &StringNumber, Table->Slot[Fields[Index].Slot]);
  }
}

EFI_STATUS
EFIAPI
LocateSmbiosRecord (
  IN  EFI_SMBIOS_TYPE          Type,
  IN  CONST CHAR8              *Updater,
  IN  CONST CHAR8              *GetNextFailed,
  OUT EFI_SMBIOS_PROTOCOL      **Smbios,
  OUT EFI_SMBIOS_HANDLE        *Handle,
  OUT EFI_SMBIOS_TABLE_HEADER  **Record
  )
{
  EFI_STATUS  Status;

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)Smbios);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] LocateProtocol Failed. Status : %r\n", Updater, __LINE__, Status));
    return Status;
  }

  *Handle = SMBIOS_HANDLE_PI_RESERVED;
  Status  = (*Smbios)->GetNext (*Smbios, Handle, &Type, Record, NULL);
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, GetNextFailed, Updater, __LINE__, Status));
  }

  return Status;
}
