/** @file
  The type 3 (System Enclosure) record: Version, Serial Number, Asset Tag
  and SKU Number from the DMI region or SmbiosDmiData.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/KeyStringLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>

// Refreshes strings of the enclosure record that is already in the SMBIOS table; no record is
// added here. The entry point makes one pass: the region's values go into a zeroed CfgPara, the
// live record is located, and UpdateDmiFields applies mType3Updates to it. The middle number of
// each row is the string's number in the record, so string 1 is not touched.
DEFINE_DMI_FIELD_UPDATER (UpdateType3Version, Type3_Version, "Type3 Version")
DEFINE_DMI_FIELD_UPDATER (UpdateType3SerialNumber, Type3_SerialNumber, "Type3 SerialNumber")
DEFINE_DMI_FIELD_UPDATER (UpdateType3AssetTag, Type3_AssetTag, "Type3 AssetTag")
DEFINE_DMI_FIELD_UPDATER (UpdateType3SKUNumber, Type3_SKUNumber, "Type3 SKUNumber")

STATIC CONST DMI_FIELD_UPDATE  mType3Updates[] = {
  { UpdateType3Version,      2, 2 },
  { UpdateType3SerialNumber, 3, 3 },
  { UpdateType3AssetTag,     4, 4 },
  { UpdateType3SKUNumber,    5, 6 },
};

EFI_STATUS
EFIAPI
SmbiosChassisUpdaterFromDmi (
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
  Status = UpdateType3StringInfoTables (&Table);
  // Not fatal: Table was zeroed first, so a field that was not filled is an empty text, for which
  // the value kept in SmbiosDmiData is used.
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateType3 failed.Status : %r\n", __func__, __LINE__, Status));
  }

  Status = LocateSmbiosRecord (
             EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE,
             __func__,
             "[%a]:[%dL] Smbios->GetNext Failed.Status : %r\n",
             &Smbios,
             &Handle,
             &Record
             );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UpdateDmiFields (Buffer, Smbios, &Handle, &Table, mType3Updates, ARRAY_SIZE (mType3Updates));
  // Status still holds the result of LocateSmbiosRecord, so the outcome of the field updates does
  // not reach the entry point.
  return Status;
}

EFI_STATUS
EFIAPI
SmbiosChassisUpdaterEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = SmbiosChassisUpdaterFromDmi ();
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SmbiosChassisUpdaterFromDmi Failed.Status: %r\n", __func__, __LINE__, Status));
  }

  return Status;
}
