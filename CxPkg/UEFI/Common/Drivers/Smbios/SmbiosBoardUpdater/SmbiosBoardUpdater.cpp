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

STATIC CONST CHAR8  *CONST  mBoardVersions[] = { "VER.C", "VER.D", "VER.E", "VER.F" };

CHAR8 *
EFIAPI
GetBoardVersionString (
  VOID
  )
{
  UINT32  BoardId;

  BoardId = ReadBoardId ();
  DEBUG ((DEBUG_INFO, "BoardID=%d \n", BoardId));
  if (BoardId < ARRAY_SIZE (mBoardVersions)) {
    return (CHAR8 *)mBoardVersions[BoardId];
  }

  return (CHAR8 *)"XXXX";
}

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

DEFINE_DMI_FIELD_UPDATER (UpdateType2Manufacturer, Type2_Manufacturer, "Type2 Manufacturer")
DEFINE_DMI_FIELD_UPDATER (UpdateType2ProductName, Type2_ProductName, "Type2 ProductName")
DEFINE_DMI_FIELD_UPDATER (UpdateType2SerialNumber, Type2_SerialNumber, "Type2 SerialNumber")
DEFINE_DMI_FIELD_UPDATER (UpdateType2AssetTag, Type2_AssetTag, "Type2 AssetTag")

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
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  UINT8                    Buffer[SMBIOS_DMI_DATA_SIZE];
  UINTN                    StringNumber;

  ZeroMem (&Table, sizeof (Table));
  Status = UpdateType2StringInfoTables (&Table);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateType2StringInfoTables Status : %r\n", __func__, __LINE__, Status));
  }

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] LocateProtocol Failed. Status: %r\n", __func__, __LINE__, Status));
    return Status;
  }

  Handle = SMBIOS_HANDLE_PI_RESERVED;
  Type   = EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION;
  Status = Smbios->GetNext (Smbios, &Handle, &Type, &Record, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Smbios->GetNext Failed. Status: %r\n", __func__, __LINE__, Status));
    return Status;
  }

  StringNumber = 1;
  UpdateType2Manufacturer (Buffer, Smbios, &Handle, &StringNumber, Table.Type2_Manufacturer);
  StringNumber = 2;
  UpdateType2ProductName (Buffer, Smbios, &Handle, &StringNumber, Table.Type2_Product);
  StringNumber = 3;
  R580K_UpdateType2Version (Smbios, &Handle, &StringNumber);
  StringNumber = 4;
  UpdateType2SerialNumber (Buffer, Smbios, &Handle, &StringNumber, Table.Type2_SerialNumber);
  StringNumber = 5;
  UpdateType2AssetTag (Buffer, Smbios, &Handle, &StringNumber, Table.Type2_AssetTag);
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
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SmbiosBoardUpdaterFromDmi Failed.Status: %r\n", __func__, __LINE__, Status));
  }

  return Status;
}
