/** @file
  The DMI region text of the flash and the SmbiosDmiData field updates that
  the SMBIOS updaters share.

  The region holds lines "<key><separator><value><CR or LF>"; each updater
  turns it into its table of values (CfgPara), then updates every SMBIOS
  string from the table or, where the table has no value, from the value
  remembered in SmbiosDmiData.
**/
#ifndef KEY_STRING_LIB_H_
#define KEY_STRING_LIB_H_

#include <Uefi.h>
#include <Protocol/Smbios.h>
#include <SmbiosDmiData.h>

#define CFG_PARA_FIELD_SIZE  38  // a value of at most 37 characters and its NUL
#define KEY_VALUE_BUFFER_SIZE  50  // GetInitKeyString's buffer: 49 characters and the NUL

//
// One driver's values, slots 0 to 6 (slot 5 is never used). Each driver
// names the slots after its keys; the union gives every name.
//
typedef union {
  CHAR8  Slot[7][CFG_PARA_FIELD_SIZE];
  struct {
    CHAR8  Type1_Manufacturer[CFG_PARA_FIELD_SIZE];
    CHAR8  Type1_ProductName[CFG_PARA_FIELD_SIZE];
    CHAR8  Type1_Version[CFG_PARA_FIELD_SIZE];
    CHAR8  Type1_SerialNumber[CFG_PARA_FIELD_SIZE];
    CHAR8  Type1_UUID[CFG_PARA_FIELD_SIZE];
    CHAR8  Reserved1[CFG_PARA_FIELD_SIZE];
    CHAR8  Type1_SKUNumber[CFG_PARA_FIELD_SIZE];
  };
  struct {
    CHAR8  Type2_Manufacturer[CFG_PARA_FIELD_SIZE];
    CHAR8  Type2_Product[CFG_PARA_FIELD_SIZE];
    CHAR8  Type2_Version[CFG_PARA_FIELD_SIZE];
    CHAR8  Type2_SerialNumber[CFG_PARA_FIELD_SIZE];
    CHAR8  Type2_AssetTag[CFG_PARA_FIELD_SIZE];
    CHAR8  Reserved2[CFG_PARA_FIELD_SIZE];
    CHAR8  Type2_SKUNumber[CFG_PARA_FIELD_SIZE];
  };
  struct {
    CHAR8  Type3_Manufacturer[CFG_PARA_FIELD_SIZE];
    CHAR8  Type3_Type[CFG_PARA_FIELD_SIZE];
    CHAR8  Type3_Version[CFG_PARA_FIELD_SIZE];
    CHAR8  Type3_SerialNumber[CFG_PARA_FIELD_SIZE];
    CHAR8  Type3_AssetTag[CFG_PARA_FIELD_SIZE];
    CHAR8  Reserved3[CFG_PARA_FIELD_SIZE];
    CHAR8  Type3_SKUNumber[CFG_PARA_FIELD_SIZE];
  };
  struct {
    CHAR8  Type11_String1[CFG_PARA_FIELD_SIZE];
    CHAR8  Type11_String2[CFG_PARA_FIELD_SIZE];
    CHAR8  Type11_String3[CFG_PARA_FIELD_SIZE];
  };
} CfgPara;

static_assert (sizeof (CfgPara) == 7 * CFG_PARA_FIELD_SIZE, "CfgPara");

/**
  Finds Key in the region's text and copies the value after it (one
  separator byte skipped, up to CR, LF or the end of the text) into Buffer
  (KEY_VALUE_BUFFER_SIZE bytes). Returns Buffer with *Length set, or NULL
  when Data is NULL, the key is absent or the value is 50 characters or
  longer.
**/
CHAR8 *EFIAPI GetInitKeyString (IN CHAR8 *Data, IN CHAR8 *Key, OUT CHAR8 *Buffer, OUT UINT32 *Length);

// The table builders, one per updater: read the DMI region and fill the
// driver's slots. Every failure leaves the slots not filled empty.
EFI_STATUS EFIAPI UpdateType1StringInfoTables (OUT CfgPara *Table);
EFI_STATUS EFIAPI UpdateType2StringInfoTables (OUT CfgPara *Table);
EFI_STATUS EFIAPI UpdateType3StringInfoTables (OUT CfgPara *Table);
EFI_STATUS EFIAPI Type11GetDateFromDmi (OUT CfgPara *Table);

/**
  The field update every DMI-reading updater makes: reads SmbiosDmiData
  into Buffer (SMBIOS_DMI_DATA_SIZE bytes); a non-empty Value replaces the
  record's string and the remembered field at FieldOffset; an empty Value
  puts the remembered field back into the record. Nothing changes while the
  variable cannot be read.
**/
EFI_STATUS EFIAPI UpdateDmiDataField (
  IN OUT UINT8                *Buffer,
  IN     EFI_SMBIOS_PROTOCOL  *Smbios,
  IN     EFI_SMBIOS_HANDLE    *Handle,
  IN     UINTN                *StringNumber,
  IN     CHAR8                *Value,
  IN     UINTN                FieldOffset,
  IN     CONST CHAR8          *Updater,
  IN     CONST CHAR8          *What
  );

//
// Defines a field updater of the drivers' pattern, (Buffer, Smbios, Handle,
// StringNumber, Value), over the SmbiosDmiData field Field.
//
#define DEFINE_DMI_FIELD_UPDATER(Name, Field, What)                                          \
  EFI_STATUS                                                                                 \
  EFIAPI                                                                                     \
  Name (                                                                                     \
    IN OUT UINT8                *Buffer,                                                     \
    IN     EFI_SMBIOS_PROTOCOL  *Smbios,                                                     \
    IN     EFI_SMBIOS_HANDLE    *Handle,                                                     \
    IN     UINTN                *StringNumber,                                               \
    IN     CHAR8                *Value                                                       \
    )                                                                                        \
  {                                                                                          \
    return UpdateDmiDataField (Buffer, Smbios, Handle, StringNumber, Value,                  \
                               OFFSET_OF (SMBIOS_DMI_DATA, Field), #Name, What);             \
  }

/**
  Reads SmbiosDmiData into the zeroed Buffer (SMBIOS_DMI_DATA_SIZE bytes).
  *Size receives the size read.
**/
EFI_STATUS EFIAPI ReadSmbiosDmiData (OUT UINT8 *Buffer, OUT UINTN *Size);

/**
  Writes Size bytes of Buffer to SmbiosDmiData; a failure is logged.
**/
EFI_STATUS EFIAPI WriteSmbiosDmiData (IN UINT8 *Buffer, IN UINTN Size);

//
// A driver's field updates, run in the order of its table: each updater
// with its string number and the driver's CfgPara slot.
//
typedef
EFI_STATUS
(EFIAPI *DMI_FIELD_UPDATER)(
  IN OUT UINT8                *Buffer,
  IN     EFI_SMBIOS_PROTOCOL  *Smbios,
  IN     EFI_SMBIOS_HANDLE    *Handle,
  IN     UINTN                *StringNumber,
  IN     CHAR8                *Value
  );

typedef struct {
  DMI_FIELD_UPDATER    Update;
  UINTN                StringNumber;
  UINT8                Slot;
} DMI_FIELD_UPDATE;

/**
  Runs the field updates of Fields over the record Handle; their results
  are not looked at (each logs its own failure).
**/
VOID EFIAPI UpdateDmiFields (
  IN OUT UINT8                   *Buffer,
  IN     EFI_SMBIOS_PROTOCOL     *Smbios,
  IN     EFI_SMBIOS_HANDLE       *Handle,
  IN     CfgPara                 *Table,
  IN     CONST DMI_FIELD_UPDATE  *Fields,
  IN     UINTN                   Count
  );

/**
  Locates the SMBIOS protocol and the first record of Type (GetNext from
  SMBIOS_HANDLE_PI_RESERVED), as every updater of an existing record does.
  A status other than EFI_SUCCESS is logged, the GetNext one with the
  updater's own message GetNextFailed (arguments: Updater, the line, the
  status), and returned.
**/
EFI_STATUS EFIAPI LocateSmbiosRecord (
  IN  EFI_SMBIOS_TYPE          Type,
  IN  CONST CHAR8              *Updater,
  IN  CONST CHAR8              *GetNextFailed,
  OUT EFI_SMBIOS_PROTOCOL      **Smbios,
  OUT EFI_SMBIOS_HANDLE        *Handle,
  OUT EFI_SMBIOS_TABLE_HEADER  **Record
  );

#endif
