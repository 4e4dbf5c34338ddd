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

DEFINE_DMI_FIELD_UPDATER (UpdateType3Version, Type3_Version, "Type3 Version")
DEFINE_DMI_FIELD_UPDATER (UpdateType3SerialNumber, Type3_SerialNumber, "Type3 SerialNumber")
DEFINE_DMI_FIELD_UPDATER (UpdateType3AssetTag, Type3_AssetTag, "Type3 AssetTag")
DEFINE_DMI_FIELD_UPDATER (UpdateType3SKUNumber, Type3_SKUNumber, "Type3 SKUNumber")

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
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  UINT8                    Buffer[SMBIOS_DMI_DATA_SIZE];
  UINTN                    StringNumber;

  ZeroMem (&Table, sizeof (Table));
  Status = UpdateType3StringInfoTables (&Table);
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateType3 failed.Status : %r\n", __func__, __LINE__, Status));
  }

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] LocateProtocol Failed.Status : %r\n", __func__, __LINE__, Status));
    return Status;
  }

  Handle = SMBIOS_HANDLE_PI_RESERVED;
  Type   = EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE;
  Status = Smbios->GetNext (Smbios, &Handle, &Type, &Record, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Smbios->GetNext Failed.Status : %r\n", __func__, __LINE__, Status));
    return Status;
  }

  StringNumber = 2;
  UpdateType3Version (Buffer, Smbios, &Handle, &StringNumber, Table.Type3_Version);
  StringNumber = 3;
  UpdateType3SerialNumber (Buffer, Smbios, &Handle, &StringNumber, Table.Type3_SerialNumber);
  StringNumber = 4;
  UpdateType3AssetTag (Buffer, Smbios, &Handle, &StringNumber, Table.Type3_AssetTag);
  StringNumber = 5;
  UpdateType3SKUNumber (Buffer, Smbios, &Handle, &StringNumber, Table.Type3_SKUNumber);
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
