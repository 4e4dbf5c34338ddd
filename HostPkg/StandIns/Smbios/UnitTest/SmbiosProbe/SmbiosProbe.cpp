/** @file
  A test driver of the host platform: adds an SMBIOS type 0 and a type 1
  record through the SMBIOS protocol with handles it lets the protocol
  choose, replaces the type 1 serial number with UpdateString, finds its
  type 1 record again with GetNext, and adds and removes a type 11 record.
  Logs every status.
**/
#include <Uefi.h>
#include <IndustryStandard/SmBios.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>

#pragma pack(push, 1)
// Packing puts the strings directly behind the formatted part, where Add looks for them. The array
// size counts the literal's own terminator, which serves as the closing NUL: 13 + 15 + 11 + 1 =
// 40.
typedef struct {
  SMBIOS_TABLE_TYPE0  Formatted;
  CHAR8               Strings[40];
} PROBE_TYPE0;

typedef struct {
  SMBIOS_TABLE_TYPE1  Formatted;
  CHAR8               Strings[69];
} PROBE_TYPE1;

typedef struct {
  SMBIOS_TABLE_TYPE11  Formatted;
  CHAR8                Strings[13];
} PROBE_TYPE11;
#pragma pack(pop)

STATIC PROBE_TYPE0  mType0 = {
  {
    { SMBIOS_TYPE_BIOS_INFORMATION, sizeof (SMBIOS_TABLE_TYPE0), 0 },
    1, 2, 0, 3, 0xFF,
    MISC_BIOS_CHARACTERISTICS_PCI_SUPPORTED | MISC_BIOS_CHARACTERISTICS_UPGRADEABLE,
    { 0x01, MISC_BIOS_CHARACTERISTICS_EXT2_UEFI_SUPPORTED },
    2, 0, 0xFF, 0xFF, 0x0010
  },
  "Probe Vendor\0Probe BIOS 2.0\0" "12/17/2026\0"
};

// The numbers 1 to 6 refer to the strings below in order, so the serial number is string 4. The
// handle 0 in the header is not used, as Add takes the handle from its argument.
STATIC PROBE_TYPE1  mType1 = {
  {
    { SMBIOS_TYPE_SYSTEM_INFORMATION, sizeof (SMBIOS_TABLE_TYPE1), 0 },
    1, 2, 3, 4,
    { 0x00112233, 0x4455, 0x6677, { 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF } },
    SystemWakeupTypePowerSwitch,
    5, 6
  },
  "Probe Maker\0Probe Product\0P1\0SN-PLACEHOLDER-0000\0SKU-7\0Probe Family\0"
};

STATIC PROBE_TYPE11  mType11 = {
  { { SMBIOS_TYPE_OEM_STRINGS, sizeof (SMBIOS_TABLE_TYPE11), 0 }, 2 },
  "oem-a\0oem-b\0"
};

EFI_STATUS
EFIAPI
SmbiosProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_STATUS               Status;
  EFI_SMBIOS_HANDLE        Type0Handle;
  EFI_SMBIOS_HANDLE        Type1Handle;
  EFI_SMBIOS_HANDLE        Type11Handle;
  EFI_SMBIOS_HANDLE        Found;
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  UINTN                    StringNumber;

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "SmbiosProbe: no SMBIOS protocol (%r)\n", Status));
    return Status;
  }
  DEBUG ((DEBUG_ERROR, "SmbiosProbe: SMBIOS %u.%u\n", Smbios->MajorVersion, Smbios->MinorVersion));

  // Asks for a free handle. Leaving 0 here would request handle 0 itself and be refused if it were
  // taken.
  Type0Handle = SMBIOS_HANDLE_PI_RESERVED;
  Status = Smbios->Add (Smbios, ImageHandle, &Type0Handle, &mType0.Formatted.Hdr);
  DEBUG ((DEBUG_ERROR, "SmbiosProbe: type 0 %r, handle 0x%x\n", Status, Type0Handle));
  Type1Handle = SMBIOS_HANDLE_PI_RESERVED;
  Status = Smbios->Add (Smbios, ImageHandle, &Type1Handle, &mType1.Formatted.Hdr);
  DEBUG ((DEBUG_ERROR, "SmbiosProbe: type 1 %r, handle 0x%x\n", Status, Type1Handle));

  // The new text is shorter than the old one, so the protocol has to move the two strings behind
  // it.
  StringNumber = 4;
  Status = Smbios->UpdateString (Smbios, &Type1Handle, &StringNumber, (CHAR8 *)"SN-0042");
  DEBUG ((DEBUG_ERROR, "SmbiosProbe: serial number %r\n", Status));

  // The search starts at the first record in the table, so a type 1 record added earlier, such as
  // the board's own, is returned in place of this driver's.
  Found = SMBIOS_HANDLE_PI_RESERVED;
  Type = SMBIOS_TYPE_SYSTEM_INFORMATION;
  Status = Smbios->GetNext (Smbios, &Found, &Type, &Record, NULL);
  // Record is set on success alone, so its length is read only then.
  DEBUG ((DEBUG_ERROR, "SmbiosProbe: first type 1 %r, handle 0x%x, length %u\n", Status, Found,
          EFI_ERROR (Status) ? 0 : Record->Length));

  Type11Handle = SMBIOS_HANDLE_PI_RESERVED;
  Status = Smbios->Add (Smbios, ImageHandle, &Type11Handle, &mType11.Formatted.Hdr);
  DEBUG ((DEBUG_ERROR, "SmbiosProbe: type 11 %r, handle 0x%x\n", Status, Type11Handle));
  // If the Add above was refused, the handle is still 0xFFFE, no record matches it and the log
  // shows an error here as well.
  Status = Smbios->Remove (Smbios, Type11Handle);
  DEBUG ((DEBUG_ERROR, "SmbiosProbe: remove type 11 %r\n", Status));
  // Failures after the protocol is found do not change the result; they show in the log.
  return EFI_SUCCESS;
}
