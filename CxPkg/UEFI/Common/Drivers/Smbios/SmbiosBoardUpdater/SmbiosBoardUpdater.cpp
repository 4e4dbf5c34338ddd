/** @file
  The type 2 (Baseboard Information) record: Manufacturer, Product, Serial
  Number and Asset Tag from the DMI region or SmbiosDmiData, the Version
  from the board-ID pins on every boot.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/KeyStringLib.h>
#include <Library/PlatformLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>

// Indexed by the board ID, so the order is fixed by the pins: 0 gives VER.C and 3 gives VER.F. A
// new version can only be added at the end.
STATIC CONST CHAR8  *CONST  mBoardVersions[] = { "VER.C", "VER.D", "VER.E", "VER.F" };

// Returns a pointer to constant storage with the const cast away, as UpdateString takes a plain
// CHAR8 pointer. Callers must neither write to the string nor free it.
CHAR8 *
EFIAPI
GetBoardVersionString (
  VOID
  )
{
  UINT32  BoardId;

  BoardId = ReadBoardId ();
  DEBUG ((DEBUG_INFO, "BoardID=%d \n", BoardId));
  // BoardId is unsigned, so this one comparison covers the whole range. An ID of 4 or more gets
  // the placeholder.
  if (BoardId < ARRAY_SIZE (mBoardVersions)) {
    return (CHAR8 *)mBoardVersions[BoardId];
  }

  return (CHAR8 *)"XXXX";
}

// Replaces the string that StringNumber selects in the record behind Handle. A failure is logged
// here, so a caller may ignore the status.
EFI_STATUS
EFIAPI
R580K_UpdateType2Version (
  IN EFI_SMBIOS_PROTOCOL  *Smbios,
  IN EFI_SMBIOS_HANDLE    *Handle,
  IN UINTN                *StringNumber
  )
{
  EFI_STATUS  Status;

  DEBUG ((DEBUG_INFO, "R580K Update Type2 Version\n"));
  Status = Smbios->UpdateString (Smbios, Handle, StringNumber, GetBoardVersionString ());
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateString3 Failed. Status: %r\n", __func__, __LINE__, Status));
  }

  return Status;
}

// Defines the updater functions that the two tables below refer to by name, so these lines must
// come before them.
DEFINE_DMI_FIELD_UPDATER (UpdateType2Manufacturer, Type2_Manufacturer, "Type2 Manufacturer")
DEFINE_DMI_FIELD_UPDATER (UpdateType2ProductName, Type2_ProductName, "Type2 ProductName")
DEFINE_DMI_FIELD_UPDATER (UpdateType2SerialNumber, Type2_SerialNumber, "Type2 SerialNumber")
DEFINE_DMI_FIELD_UPDATER (UpdateType2AssetTag, Type2_AssetTag, "Type2 AssetTag")

// String 3, the version, comes between them from the board-ID pins.
STATIC CONST DMI_FIELD_UPDATE  mType2UpdatesBeforeVersion[] = {
  { UpdateType2Manufacturer, 1, 0 },
  { UpdateType2ProductName,  2, 1 },
};
STATIC CONST DMI_FIELD_UPDATE  mType2UpdatesAfterVersion[] = {
  { UpdateType2SerialNumber, 4, 3 },
  { UpdateType2AssetTag,     5, 4 },
};

// Fills strings 1 and 2, then 3, then 4 and 5 of the baseboard record. The status returned is that
// of finding the record; a version update that fails is only logged.
EFI_STATUS
EFIAPI
SmbiosBoardUpdaterFromDmi (
  VOID
  )
{
  EFI_STATUS               Status;
  CfgPara                  Table;
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_SMBIOS_HANDLE        Handle;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  UINT8                    Buffer[SMBIOS_DMI_DATA_SIZE];
  UINTN                    StringNumber;

  // A failed read of the strings is logged but does not end the function, so the table must hold
  // zeros and not stack contents when the fields are updated.
  ZeroMem (&Table, sizeof (Table));
  Status = UpdateType2StringInfoTables (&Table);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateType2StringInfoTables Status : %r\n", __func__, __LINE__, Status));
  }

  Status = LocateSmbiosRecord (
             EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION,
             __func__,
             "[%a]:[%dL] Smbios->GetNext Failed. Status: %r\n",
             &Smbios,
             &Handle,
             &Record
             );
  // Without the record there is no valid handle for the updates below.
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UpdateDmiFields (Buffer, Smbios, &Handle, &Table, mType2UpdatesBeforeVersion, ARRAY_SIZE (mType2UpdatesBeforeVersion));
  StringNumber = 3;
  R580K_UpdateType2Version (Smbios, &Handle, &StringNumber);
  UpdateDmiFields (Buffer, Smbios, &Handle, &Table, mType2UpdatesAfterVersion, ARRAY_SIZE (mType2UpdatesAfterVersion));
  return Status;
}

EFI_STATUS
EFIAPI
SmbiosBoardUpdaterEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = SmbiosBoardUpdaterFromDmi ();
  // Logs any status other than EFI_SUCCESS, warnings included, and passes it on. An error returned
  // from the entry point makes the DXE core unload the driver.
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SmbiosBoardUpdaterFromDmi Failed.Status: %r\n", __func__, __LINE__, Status));
  }

  return Status;
}
