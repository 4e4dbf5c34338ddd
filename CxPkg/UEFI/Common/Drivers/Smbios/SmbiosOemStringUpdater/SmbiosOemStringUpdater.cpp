/** @file
  Adds the type 11 (OEM Strings) record with three strings from the DMI
  region or SmbiosDmiData (the template's own while the variable does not
  exist).
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/KeyStringLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>

// Publishes an OEM strings record and then fills it with the machine's own values. The region is
// read into a CfgPara, a copy of the template is added to the SMBIOS table, and UpdateDmiFields
// replaces its three strings through the handle that Add returned. The order matters: a string can
// be updated only in a record the service already holds.
#define TYPE11_TEMPLATE_SIZE  39

// Five formatted bytes (type, length, a two-byte handle, string count 3), then the strings, each
// with its NUL, and one more NUL that ends the record.
STATIC CONST UINT8  mType11Template[TYPE11_TEMPLATE_SIZE] = {
  EFI_SMBIOS_TYPE_OEM_STRINGS, sizeof (SMBIOS_TABLE_TYPE11), 0x00, 0x00, 3,
  '$', 'X', 'X', 'X', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0,
  '$', 'X', 'X', 'X', '0', '0', '0', '0', 0,
  '$', 'X', 'X', 'X', '0', '0', '0', '0', 0,
  0
};

static_assert (sizeof (SMBIOS_TABLE_TYPE11) == 5, "type 11 formatted part");
// 5 formatted bytes + 15 + 9 + 9 for the strings with their NULs + 1 final NUL = 39. A string of
// another length changes this sum and TYPE11_TEMPLATE_SIZE with it.
static_assert (sizeof (mType11Template) == 39, "type 11 template");

DEFINE_DMI_FIELD_UPDATER (UpdateType11String1, Type11_String1, "Type11 String1")
DEFINE_DMI_FIELD_UPDATER (UpdateType11String2, Type11_String2, "Type11 String2")
DEFINE_DMI_FIELD_UPDATER (UpdateType11String3, Type11_String3, "Type11 String3")

STATIC CONST DMI_FIELD_UPDATE  mType11Updates[] = {
  { UpdateType11String1, 1, 0 },
  { UpdateType11String2, 2, 1 },
  { UpdateType11String3, 3, 2 },
};

EFI_STATUS
EFIAPI
UpdateType11StringInfoTables (
  VOID
  )
{
  EFI_STATUS               Status;
  UINT8                    Record[TYPE11_TEMPLATE_SIZE];
  CfgPara                  Table;
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_SMBIOS_HANDLE        Handle;
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Found;
  UINT8                    Buffer[SMBIOS_DMI_DATA_SIZE];

  CopyMem (Record, mType11Template, sizeof (Record));
  Handle = 0;

  ZeroMem (&Table, sizeof (Table));
  Status = Type11GetDateFromDmi (&Table);
  // A failed read does not stop the record from being added; Table stays zeroed where nothing was
  // filled in.
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Type11GetDateFromDmi fail. Status : %r\n", __func__, __LINE__, Status));
  }

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] LocateProtocol Failed.Status : %r\n", __func__, __LINE__, Status));
    return Status;
  }

  //
  // The service leaves 0xFFFE when no type 11 record follows handle 0, so
  // that Add picks a free handle; a type 11 record already there makes Add
  // refuse its handle.
  //
  Type   = EFI_SMBIOS_TYPE_OEM_STRINGS;
  // Made for its effect on Handle, so the status is only logged. Without it Add would be asked for
  // handle 0 itself.
  Status = Smbios->GetNext (Smbios, &Handle, &Type, &Found, NULL);
  DEBUG ((DEBUG_INFO, "[%a]:[%dL] Test usage,no function.Status: %r\n", __func__, __LINE__, Status));

  Status = Smbios->Add (Smbios, NULL, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Record);
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] AddSmbios11 Failed.Status: %r\n", __func__, __LINE__, Status));
    return Status;
  }

  UpdateDmiFields (Buffer, Smbios, &Handle, &Table, mType11Updates, ARRAY_SIZE (mType11Updates));
  // This is the status of Add; the string updates do not change it.
  return Status;
}

EFI_STATUS
EFIAPI
SmbiosOemStringUpdaterEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = UpdateType11StringInfoTables ();
  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateType11StringInfoTables Failed.Status: %r\n", __func__, __LINE__, Status));
  }

  return Status;
}
