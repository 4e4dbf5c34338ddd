/** @file
  The type 1 (System Information) record: Manufacturer, Product Name,
  Version, Serial Number and SKU Number strings and the UUID, from the DMI
  region of the flash or, where the region has no value, from SmbiosDmiData,
  which this driver creates on the first boot that cannot read it.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/KeyStringLib.h>
#include <Library/SafeMemLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Smbios.h>

// Bytes 8 to 23 of the record: the UUID, present from the 2.1 layout on.
#define TYPE1_UUID_END  (OFFSET_OF (SMBIOS_TABLE_TYPE1, Uuid) + sizeof (GUID))

//
// The text fields each part of the variable is created with.
//
STATIC CONST UINT16  mType1Fields[] = {
  OFFSET_OF (SMBIOS_DMI_DATA, Type1_Manufacturer), OFFSET_OF (SMBIOS_DMI_DATA, Type1_ProductName),
  OFFSET_OF (SMBIOS_DMI_DATA, Type1_Version),      OFFSET_OF (SMBIOS_DMI_DATA, Type1_SerialNumber),
  OFFSET_OF (SMBIOS_DMI_DATA, Type1_SKUNumber),
};
// These type 2, 3 and 11 lists serve only the creation of the variable: this driver gives every
// part its defaults, though it updates only the type 1 record.
STATIC CONST UINT16  mType2Fields[] = {
  OFFSET_OF (SMBIOS_DMI_DATA, Type2_Manufacturer), OFFSET_OF (SMBIOS_DMI_DATA, Type2_ProductName),
  OFFSET_OF (SMBIOS_DMI_DATA, Type2_Version),      OFFSET_OF (SMBIOS_DMI_DATA, Type2_SerialNumber),
  OFFSET_OF (SMBIOS_DMI_DATA, Type2_AssetTag),
};
STATIC CONST UINT16  mType3Fields[] = {
  OFFSET_OF (SMBIOS_DMI_DATA, Type3_Version),  OFFSET_OF (SMBIOS_DMI_DATA, Type3_SerialNumber),
  OFFSET_OF (SMBIOS_DMI_DATA, Type3_AssetTag), OFFSET_OF (SMBIOS_DMI_DATA, Type3_SKUNumber),
};
STATIC CONST UINT16  mType11Fields[] = {
  OFFSET_OF (SMBIOS_DMI_DATA, Type11_String1), OFFSET_OF (SMBIOS_DMI_DATA, Type11_String2),
  OFFSET_OF (SMBIOS_DMI_DATA, Type11_String3),
};

// Copies Default to each listed byte offset of Buffer. The length passed leaves out the NUL, so
// Buffer must be zeroed beforehand for the text to end properly. A text that does not fit
// DMI_FIELD_SIZE is logged and the loop goes on with the next field.
STATIC
VOID
InitializeFields (
  IN OUT UINT8         *Buffer,
  IN     CONST UINT16  *Offsets,
  IN     UINTN         Count,
  IN     CONST CHAR8   *Default
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    if (EFI_ERROR (MemCpyS (Buffer + Offsets[Index], DMI_FIELD_SIZE, Default, AsciiStrLen (Default)))) {
      DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", __func__, __LINE__));
    }
  }
}

EFI_STATUS
EFIAPI
InitializeType1 (
  IN OUT UINT8        *Buffer,
  IN     CONST CHAR8  *Default
  )
{
  InitializeFields (Buffer, mType1Fields, ARRAY_SIZE (mType1Fields), Default);
  // In SMBIOS a UUID of all 0xFF means one that is not present but can be set. UpdateType1Uuid
  // copies these bytes into the record as long as the region gives no UUID.
  if (EFI_ERROR (MemSetS (Buffer + OFFSET_OF (SMBIOS_DMI_DATA, Type1_Uuid), DMI_UUID_SIZE, 0xFF, DMI_UUID_SIZE))) {
    DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", __func__, __LINE__));
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
InitializeType2 (
  IN OUT UINT8        *Buffer,
  IN     CONST CHAR8  *Default
  )
{
  InitializeFields (Buffer, mType2Fields, ARRAY_SIZE (mType2Fields), Default);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
InitializeType3 (
  IN OUT UINT8        *Buffer,
  IN     CONST CHAR8  *Default
  )
{
  InitializeFields (Buffer, mType3Fields, ARRAY_SIZE (mType3Fields), Default);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
InitializeType11 (
  IN OUT UINT8        *Buffer,
  IN     CONST CHAR8  *Default
  )
{
  InitializeFields (Buffer, mType11Fields, ARRAY_SIZE (mType11Fields), Default);
  return EFI_SUCCESS;
}

/**
  Creates SmbiosDmiData with its defaults when it cannot be read. An
  existing variable is never reset; one larger than 1004 bytes cannot be
  read and is replaced.
**/
EFI_STATUS
EFIAPI
VariableInitialization (
  IN OUT UINT8  *Buffer
  )
{
  EFI_STATUS  Status;
  UINTN       Size;

  Status = ReadSmbiosDmiData (Buffer, &Size);
  if (!EFI_ERROR (Status)) {
    return EFI_SUCCESS;
  }

  DEBUG ((DEBUG_INFO, "initialize DmiData Variable,Starting..\n"));
  // Must come before the InitializeType calls: the caller's buffer is unset stack memory, and the
  // default texts are copied without their NULs.
  if (EFI_ERROR (MemSetS (Buffer, SMBIOS_DMI_DATA_SIZE, 0, SMBIOS_DMI_DATA_SIZE))) {
    DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", __func__, __LINE__));
  }

  InitializeType1 (Buffer, DMI_DATA_DEFAULT_STRING);
  InitializeType2 (Buffer, DMI_DATA_DEFAULT_STRING);
  InitializeType3 (Buffer, DMI_DATA_DEFAULT_STRING);
  InitializeType11 (Buffer, DMI_DATA_DEFAULT_STRING);

  // Written at full size, so that every field lies inside the variable when it is read later.
  Status = WriteSmbiosDmiData (Buffer, SMBIOS_DMI_DATA_SIZE);
  DEBUG ((DEBUG_INFO, "initialize DmiData Variable,Finished..\n"));
  return Status;
}

// Gives 0 to 15 for a hexadecimal digit and 0 for anything else, so a malformed UUID text still
// converts, with zeros in the bad places.
STATIC
UINT8
HexDigitValue (
  IN CHAR8  Digit
  )
{
  if ((Digit >= '0') && (Digit <= '9')) {
    return (UINT8)(Digit - '0');
  }

  if ((Digit >= 'A') && (Digit <= 'F')) {
    return (UINT8)(Digit - 'A' + 10);
  }

  if ((Digit >= 'a') && (Digit <= 'f')) {
    return (UINT8)(Digit - 'a' + 10);
  }

  DEBUG ((DEBUG_INFO, "Out ouf scope:Other type1_Uuid[i] : %a,filled with 0\n", (Digit == '\0') ? "NUL" : "-"));
  return 0;
}

/**
  The record's UUID from the text "8-4-4-4-12" (hexadecimal digits, either
  case), or from the remembered bytes when the region has none. Only a
  record whose Length covers bytes 8 to 23 is written.
**/
EFI_STATUS
EFIAPI
UpdateType1Uuid (
  IN OUT UINT8               *Buffer,
  IN     CfgPara             *Table,
  IN OUT SMBIOS_TABLE_TYPE1  *Record,
  IN     CHAR8               *UuidText
  )
{
  EFI_STATUS  Status;
  UINTN       Size;
  UINT8       Digit[CFG_PARA_FIELD_SIZE];
  UINT8       Uuid[DMI_UUID_SIZE];
  UINTN       Index;
  BOOLEAN     RecordHasUuid;

  (VOID)Table;
  // Read first because the whole variable is written back at the end, with only the UUID changed.
  // If it cannot be read, the record is left alone too, even when the region has a UUID.
  Status = ReadSmbiosDmiData (Buffer, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  DEBUG ((DEBUG_INFO, "Update Type1 Uuid\n"));
  if (UuidText == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]Invalid parameter\n", __func__, __LINE__));
    return EFI_INVALID_PARAMETER;
  }

  // TYPE1_UUID_END is 24, so a Length of 25 or more is asked for, which also covers the byte after
  // the UUID. In a shorter record, such as the 8-byte 2.0 layout, the copy would run over the
  // strings that follow the formatted part.
  RecordHasUuid = (BOOLEAN)(Record->Hdr.Length >= TYPE1_UUID_END + 1);
  if (!RecordHasUuid) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Type 1 record of %d bytes has no UUID\n", __func__, __LINE__, Record->Hdr.Length));
  }

  // No UUID in the region: the remembered bytes go to the record and the variable is not
  // rewritten.
  if (*UuidText == '\0') {
    if (RecordHasUuid) {
      CopyMem (&Record->Uuid, Buffer + OFFSET_OF (SMBIOS_DMI_DATA, Type1_Uuid), DMI_UUID_SIZE);
    }

    return EFI_SUCCESS;
  }

  // Digit keeps the positions of the text. The dashes at 8, 13, 18 and 23 become 0 and are skipped
  // by the indexes below. A short text counts as padded with zeros: "12AB" gives 1, 2, 10, 11 and
  // then zeros.
  for (Index = 0; Index < CFG_PARA_FIELD_SIZE; Index++) {
    Digit[Index] = HexDigitValue (UuidText[Index]);
    if (UuidText[Index] == '\0') {
      // The rest of the slot is zero.
      SetMem (&Digit[Index], CFG_PARA_FIELD_SIZE - Index, 0);
      break;
    }
  }

  // Data1, Data2 and Data3 little-endian, the last eight bytes in order.
  for (Index = 0; Index < 4; Index++) {
    // For a text starting "12345678-9ABC", this loop stores 78 56 34 12 in bytes 0 to 3, and the
    // next two lines store BC 9A in bytes 4 and 5.
    Uuid[3 - Index] = (UINT8)((Digit[2 * Index] << 4) | Digit[2 * Index + 1]);
  }

  Uuid[5]  = (UINT8)((Digit[9] << 4) | Digit[10]);
  Uuid[4]  = (UINT8)((Digit[11] << 4) | Digit[12]);
  Uuid[7]  = (UINT8)((Digit[14] << 4) | Digit[15]);
  Uuid[6]  = (UINT8)((Digit[16] << 4) | Digit[17]);
  Uuid[8]  = (UINT8)((Digit[19] << 4) | Digit[20]);
  Uuid[9]  = (UINT8)((Digit[21] << 4) | Digit[22]);
  // Text positions 24 to 35, two digits a byte, fill bytes 10 to 15.
  for (Index = 0; Index < 6; Index++) {
    Uuid[10 + Index] = (UINT8)((Digit[24 + 2 * Index] << 4) | Digit[25 + 2 * Index]);
  }

  if (RecordHasUuid) {
    CopyMem (&Record->Uuid, Uuid, DMI_UUID_SIZE);
  }

  // Remembered even when the record has no room for it, so a later boot with an empty region text
  // can use it.
  CopyMem (Buffer + OFFSET_OF (SMBIOS_DMI_DATA, Type1_Uuid), Uuid, DMI_UUID_SIZE);
  // Size is what the read returned, so the variable keeps its length.
  return WriteSmbiosDmiData (Buffer, Size);
}

DEFINE_DMI_FIELD_UPDATER (UpdateType1Manufacturer, Type1_Manufacturer, "Type1 Manufacturer")
DEFINE_DMI_FIELD_UPDATER (UpdateType1ProductName, Type1_ProductName, "Type1 ProductName")
DEFINE_DMI_FIELD_UPDATER (UpdateType1Version, Type1_Version, "Type1 Version")
DEFINE_DMI_FIELD_UPDATER (UpdateType1SerialNumber, Type1_SerialNumber, "Type1 SerialNumber")
DEFINE_DMI_FIELD_UPDATER (UpdateType1SKUNumber, Type1_SKUNumber, "Type1 SKUNumber")

STATIC CONST DMI_FIELD_UPDATE  mType1Updates[] = {
  { UpdateType1Manufacturer, 1, 0 },
  { UpdateType1ProductName,  2, 1 },
  { UpdateType1Version,      3, 2 },
  { UpdateType1SerialNumber, 4, 3 },
  { UpdateType1SKUNumber,    5, 6 },
};

EFI_STATUS
EFIAPI
SmbiosSystemUpdaterFromDmi (
  VOID
  )
{
  EFI_STATUS               Status;
  CfgPara                  Table;
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_SMBIOS_HANDLE        Handle;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  UINT8                    Buffer[SMBIOS_DMI_DATA_SIZE];

  ZeroMem (&Table, sizeof (Table));
  Status = UpdateType1StringInfoTables (&Table);
  // Only logged: fields left empty in the zeroed Table fall back to the values in SmbiosDmiData.
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateType1String Failed.Status: %r\n", __func__, __LINE__, Status));
  }

  Status = LocateSmbiosRecord (
             EFI_SMBIOS_TYPE_SYSTEM_INFORMATION,
             __func__,
             "[%a]:[%dL]GetNext Failed.Status : %r\n",
             &Smbios,
             &Handle,
             &Record
             );
  // Without a type 1 record the driver stops here, before SmbiosDmiData is created.
  if (Status != EFI_SUCCESS) {
    return Status;
  }

  DEBUG ((DEBUG_INFO, "Type1StringHandle=%d\n", Handle));
  // Has to run before the two updates, which both depend on a readable variable. Its result is not
  // checked; if creation fails, UpdateType1Uuid finds that out from its own read.
  VariableInitialization (Buffer);
  // Done before the strings because it writes through Record directly: a string update can make
  // the service move the record to new memory, leaving this pointer stale. It also lets a string
  // update that follows publish the UUID bytes.
  UpdateType1Uuid (Buffer, &Table, (SMBIOS_TABLE_TYPE1 *)Record, Table.Type1_UUID);
  UpdateDmiFields (Buffer, Smbios, &Handle, &Table, mType1Updates, ARRAY_SIZE (mType1Updates));
  // Success means that the record was found; failures of the UUID or string updates are not
  // reported to the entry point.
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SmbiosSystemUpdaterEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = SmbiosSystemUpdaterFromDmi ();
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SmbiosSystemUpdaterFromDmi Failed.Status: %r\n", __func__, __LINE__, Status));
  }

  return Status;
}
