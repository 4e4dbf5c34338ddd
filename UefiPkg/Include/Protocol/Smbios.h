/** @file
  SMBIOS protocol of the PI specification: add, update, remove and walk the
  records of the SMBIOS table the platform publishes.
**/
#ifndef PROTOCOL_SMBIOS_H_
#define PROTOCOL_SMBIOS_H_

#include <Uefi.h>
#include <IndustryStandard/SmBios.h>

inline EFI_GUID gEfiSmbiosProtocolGuid = { 0x03583ff6, 0xcb36, 0x4940, { 0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7 } };

#define EFI_SMBIOS_TYPE_BIOS_INFORMATION              SMBIOS_TYPE_BIOS_INFORMATION
#define EFI_SMBIOS_TYPE_SYSTEM_INFORMATION            SMBIOS_TYPE_SYSTEM_INFORMATION
#define EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION         SMBIOS_TYPE_BASEBOARD_INFORMATION
#define EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE              SMBIOS_TYPE_SYSTEM_ENCLOSURE
#define EFI_SMBIOS_TYPE_PROCESSOR_INFORMATION         SMBIOS_TYPE_PROCESSOR_INFORMATION
#define EFI_SMBIOS_TYPE_OEM_STRINGS                   SMBIOS_TYPE_OEM_STRINGS
#define EFI_SMBIOS_TYPE_SYSTEM_CONFIGURATION_OPTIONS  SMBIOS_TYPE_SYSTEM_CONFIGURATION_OPTIONS
#define EFI_SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION     SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION
#define EFI_SMBIOS_TYPE_END_OF_TABLE                  SMBIOS_TYPE_END_OF_TABLE

// Add: let the protocol choose the handle. GetNext: start from the first
// record.
#define SMBIOS_HANDLE_PI_RESERVED  0xFFFE

#define EFI_SMBIOS_STRING_MAX_LENGTH  64

typedef SMBIOS_HANDLE     EFI_SMBIOS_HANDLE;
typedef SMBIOS_STRUCTURE  EFI_SMBIOS_TABLE_HEADER;

typedef struct _EFI_SMBIOS_PROTOCOL EFI_SMBIOS_PROTOCOL;

// Record: the formatted part followed by its string set (double NUL).
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_ADD)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle OPTIONAL, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
// StringNumber is the 1-based number of the record's string to replace.
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_UPDATE_STRING)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber, CHAR8 *String);
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_REMOVE)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
// SmbiosHandle: in, the record to search after (SMBIOS_HANDLE_PI_RESERVED
// for the start); out, the record found.
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_GET_NEXT)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type OPTIONAL, EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle OPTIONAL);

struct _EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD            Add;
  EFI_SMBIOS_UPDATE_STRING  UpdateString;
  EFI_SMBIOS_REMOVE         Remove;
  EFI_SMBIOS_GET_NEXT       GetNext;
  UINT8                     MajorVersion;
  UINT8                     MinorVersion;
};

static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, GetNext) == 24, "SMBIOS protocol");
static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, MajorVersion) == 32, "SMBIOS protocol");
static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, MinorVersion) == 33, "SMBIOS protocol");
static_assert (sizeof (EFI_SMBIOS_PROTOCOL) == 40, "SMBIOS protocol");

#endif
