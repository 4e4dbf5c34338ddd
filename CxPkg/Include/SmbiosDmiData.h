/** @file
  SmbiosDmiData: the strings the SMBIOS updaters last took from the DMI
  region of the flash, kept so that a value survives when the region later
  loses it. Created with placeholder values by SmbiosSystemUpdater; read and
  rewritten field by field by the system, board, chassis and OEM-string
  updaters.
**/
#ifndef SMBIOS_DMI_DATA_H_
#define SMBIOS_DMI_DATA_H_

#include <Uefi.h>

// {6D30A9A3-41C6-477D-975B-2AC5BEF4B4C5}
inline EFI_GUID gSmbiosDmiDataGuid = { 0x6d30a9a3, 0x41c6, 0x477d, { 0x97, 0x5b, 0x2a, 0xc5, 0xbe, 0xf4, 0xb4, 0xc5 } };

#define SMBIOS_DMI_DATA_VARIABLE_NAME  u"SmbiosDmiData"
#define SMBIOS_DMI_DATA_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// A text field: at most 37 characters, NUL-terminated, the rest zero.
#define DMI_FIELD_SIZE  38
#define DMI_UUID_SIZE   16

// The value every text field gets when the variable is created.
#define DMI_DATA_DEFAULT_STRING  "XXXX"

typedef struct {
  CHAR8  Type1_Manufacturer[DMI_FIELD_SIZE];
  CHAR8  Type1_ProductName[DMI_FIELD_SIZE];
  CHAR8  Type1_Version[DMI_FIELD_SIZE];
  CHAR8  Type1_SerialNumber[DMI_FIELD_SIZE];
  UINT8  Type1_Uuid[DMI_UUID_SIZE];          // SMBIOS byte order, as type 1 bytes 8 to 23
  CHAR8  Reserved168[DMI_FIELD_SIZE];
  CHAR8  Type1_SKUNumber[DMI_FIELD_SIZE];
  CHAR8  Type2_Manufacturer[DMI_FIELD_SIZE];
  CHAR8  Type2_ProductName[DMI_FIELD_SIZE];
  CHAR8  Type2_Version[DMI_FIELD_SIZE];      // written at creation only
  CHAR8  Type2_SerialNumber[DMI_FIELD_SIZE];
  CHAR8  Type2_AssetTag[DMI_FIELD_SIZE];
  CHAR8  Reserved434[5 * DMI_FIELD_SIZE];
  CHAR8  Type3_Version[DMI_FIELD_SIZE];
  CHAR8  Type3_SerialNumber[DMI_FIELD_SIZE];
  CHAR8  Type3_AssetTag[DMI_FIELD_SIZE];
  CHAR8  Reserved738[DMI_FIELD_SIZE];
  CHAR8  Type3_SKUNumber[DMI_FIELD_SIZE];
  CHAR8  Reserved814[DMI_FIELD_SIZE];
  CHAR8  Type11_String1[DMI_FIELD_SIZE];
  CHAR8  Type11_String2[DMI_FIELD_SIZE];
  CHAR8  Type11_String3[DMI_FIELD_SIZE];
  CHAR8  Reserved966[DMI_FIELD_SIZE];
} SMBIOS_DMI_DATA;

#define SMBIOS_DMI_DATA_SIZE  1004

static_assert (sizeof (SMBIOS_DMI_DATA) == SMBIOS_DMI_DATA_SIZE, "SmbiosDmiData size");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type1_ProductName) == 38, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type1_Version) == 76, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type1_SerialNumber) == 114, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type1_Uuid) == 152, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type1_SKUNumber) == 206, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type2_Manufacturer) == 244, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type2_ProductName) == 282, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type2_Version) == 320, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type2_SerialNumber) == 358, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type2_AssetTag) == 396, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type3_Version) == 624, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type3_SerialNumber) == 662, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type3_AssetTag) == 700, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type3_SKUNumber) == 776, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type11_String1) == 852, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type11_String2) == 890, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Type11_String3) == 928, "SmbiosDmiData");
static_assert (OFFSET_OF (SMBIOS_DMI_DATA, Reserved966) == 966, "SmbiosDmiData");

#endif
