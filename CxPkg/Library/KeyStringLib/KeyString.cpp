/** @file
  The DMI region's text and the per-updater table builders.

  The region is the last 4 KiB of the flash block at 0xBF0000. Its text ends
  at the first 0x00 byte, or after the 4096 bytes when there is none (an
  erased region): the buffer it is read into is larger and zeroed, so the
  text always ends inside the data that was read.
**/
#include <Uefi.h>
#include <FlashMap.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/KeyStringLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ZorvSpiFlash.h>

// Room for the region and the terminator behind it.
#define DMI_REGION_BUFFER_SIZE  SIZE_64KB

// Turns the DMI text kept in flash into the string slots of a CfgPara table. Four public entry
// points each hand a constant descriptor to one shared builder, which empties the slots it owns,
// reads the region into pool memory, terminates it and looks up one key after another. Each value
// passes through a work buffer on its way to its slot. The descriptors are constant and the
// buffers belong to a single call, so the entry points need no particular order, and each call
// reads the flash again.
static_assert (DMI_REGION_BUFFER_SIZE > FLASH_DMI_REGION_SIZE, "the region's text must end in the buffer");

// Finds Key by a plain substring search, so the first occurrence in Data wins when a key is
// repeated. Data must be NUL-terminated, and Buffer must have room for KEY_VALUE_BUFFER_SIZE
// bytes. With "Type1_Version=V2\r\n" the 13-character key leaves Value on '=', the step past it
// reaches 'V', and the count stops at '\r' with 2. An empty value is still a success, with Buffer
// returned and a length of 0. On NULL, Length has not been written.
CHAR8 *
EFIAPI
GetInitKeyString (
  IN  CHAR8   *Data,
  IN  CHAR8   *Key,
  OUT CHAR8   *Buffer,
  OUT UINT32  *Length
  )
{
  CHAR8          *Found;
  CHAR8          *Value;
  UINTN          Count;
  RETURN_STATUS  Status;

  if (Data == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]Invalid parameter\n", __func__, __LINE__));
    return NULL;
  }

  Found = AsciiStrStr (Data, Key);
  if (Found == NULL) {
    return NULL;
  }

  //
  // One separator byte follows the key, whatever it is. A key at the very
  // end of the text has neither separator nor value.
  //
  Value = Found + AsciiStrLen (Key);
  if (*Value == '\0') {
    return NULL;
  }

  Value++;
  Count = 0;
  while (Value[Count] != '\0' && Value[Count] != '\r' && Value[Count] != '\n') {
    Count++;
  }

  // The copy needs room for the terminator too, so a value of KEY_VALUE_BUFFER_SIZE characters or
  // more is refused rather than cut short. The caller then sees the same NULL as for a missing
  // key.
  Status = AsciiStrnCpyS (Buffer, KEY_VALUE_BUFFER_SIZE, Value, Count);
  if (RETURN_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]Status : %r\n", "GetInitKeyString", __LINE__, Status));
    return NULL;
  }

  *Length = (UINT32)Count;
  return Buffer;
}

//
// What differs between the four builders: the keys with their slots, the
// slots they clear first and their messages.
//
typedef struct {
  CONST CHAR8  *Key;
  UINT8        Slot;
} DMI_KEY;

typedef struct {
  CONST CHAR8    *Name;
  CONST DMI_KEY  *Keys;
  UINTN          KeyCount;
  // May name slots that have no key, so that they end up empty instead of keeping what the
  // caller's table held. Every slot used by a key must be listed as well, or an early failure
  // would leave it unset.
  CONST UINT8    *ClearedSlots;
  UINTN          ClearedCount;
  CONST CHAR8    *NoRegionPool;
  CONST CHAR8    *NoFlash;
  CONST CHAR8    *ReadFailed;
  CONST CHAR8    *NoWorkPool;
} DMI_TABLE_BUILDER;

// Slot 5 is absent here and from the key tables, so its contents stay as the caller left them.
STATIC CONST UINT8  mSystemSlots[] = { 0, 1, 2, 3, 4, 6 };
STATIC CONST UINT8  mOemSlots[]    = { 0, 1, 2 };

STATIC CONST DMI_KEY  mType1Keys[] = {
  { "Type1_Manufacturer", 0 }, { "Type1_ProductName",  1 }, { "Type1_Version", 2 },
  { "Type1_SerialNumber", 3 }, { "Type1_UUID",         4 }, { "Type1_SKUNumber", 6 },
};
STATIC CONST DMI_KEY  mType2Keys[] = {
  { "Type2_Manufacturer", 0 }, { "Type2_Product",  1 }, { "Type2_Version", 2 },
  { "Type2_SerialNumber", 3 }, { "Type2_AssetTag", 4 }, { "Type2_SKUNumber", 6 },
};
// Slots 0 and 1 have no key here, yet mSystemSlots still clears them.
STATIC CONST DMI_KEY  mType3Keys[] = {
  { "Type3_Version",  2 }, { "Type3_SerialNumber", 3 },
  { "Type3_AssetTag", 4 }, { "Type3_SKUNumber",    6 },
};
STATIC CONST DMI_KEY  mType11Keys[] = {
  { "Type11_String1", 0 }, { "Type11_String2", 1 }, { "Type11_String3", 2 },
};

STATIC CONST DMI_TABLE_BUILDER  mType1Builder = {
  "UpdateType1StringInfoTables", mType1Keys, ARRAY_SIZE (mType1Keys), mSystemSlots, ARRAY_SIZE (mSystemSlots),
  "CompareBuff = NULL in UpdateType1StringInfo \n",
  "Flash LocateProtocol Error in UpdateType1StringInfo \n",
  " Flash read Error! in UpdateType1StringInfo \n",
  "dst = NULL CfgPara.Type1_Manufacturer \n",
};
STATIC CONST DMI_TABLE_BUILDER  mType2Builder = {
  "UpdateType2StringInfoTables", mType2Keys, ARRAY_SIZE (mType2Keys), mSystemSlots, ARRAY_SIZE (mSystemSlots),
  "CompareBuff = NULL in UpdateType2StringInfo \n",
  "Flash LocateProtocol Error in UpdateType2StringInfo \n",
  "Flash read Error in UpdateType2StringInfo \n",
  "dst = NULL CfgPara.Type2_Manufacturer \n",
};
STATIC CONST DMI_TABLE_BUILDER  mType3Builder = {
  "UpdateType3StringInfoTables", mType3Keys, ARRAY_SIZE (mType3Keys), mSystemSlots, ARRAY_SIZE (mSystemSlots),
  "CompareBuff = NULL in UpdateType3 \n",
  "Flash LocateProtocol Error! in UpdateType3 \n",
  " Flash read Error! in UpdateType3 \n",
  "dst = NULL CfgPara.Type3_Version \n",
};
STATIC CONST DMI_TABLE_BUILDER  mType11Builder = {
  "Type11GetDateFromDmi", mType11Keys, ARRAY_SIZE (mType11Keys), mOemSlots, ARRAY_SIZE (mOemSlots),
  "CompareBuff = NULL in Type11GetDateFromDmi \n",
  "Flash LocateProtocol Error! in Type11GetDateFromDmi \n",
  " Flash read Error! in Type11GetDateFromDmi.c \n",
  "dst = NULL CfgPara.Type11_String1 \n",
};

// Clearing comes before anything that can fail, so an error return still leaves terminated strings
// in the builder's slots. A missing key is not an error and gives an empty slot. Both buffers are
// released on every path out.
STATIC
EFI_STATUS
BuildStringInfoTable (
  IN  CONST DMI_TABLE_BUILDER  *Builder,
  OUT CfgPara                  *Table
  )
{
  EFI_STATUS               Status;
  CHAR8                    *Region;
  CHAR8                    *Work;
  ZORV_SPI_FLASH_PROTOCOL  *Flash;
  UINTN                    Index;
  UINT32                   Length;
  CONST DMI_KEY            *Key;

  for (Index = 0; Index < Builder->ClearedCount; Index++) {
    ZeroMem (Table->Slot[Builder->ClearedSlots[Index]], CFG_PARA_FIELD_SIZE);
  }

  // The region fills only the first 4096 of these 64 KiB, which leaves index 4096 free for the
  // terminator written after the read.
  Region = (CHAR8 *)AllocateZeroPool (DMI_REGION_BUFFER_SIZE);
  if (Region == NULL) {
    DEBUG ((DEBUG_ERROR, "%a", Builder->NoRegionPool));
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->LocateProtocol (&gZorvSpiFlashProtocolGuid, NULL, (VOID **)&Flash);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a", Builder->NoFlash));
    FreePool (Region);
    return Status;
  }

  Status = Flash->Read (Flash, FLASH_DMI_REGION_OFFSET, (UINT8 *)Region, FLASH_DMI_REGION_SIZE);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a", Builder->ReadFailed));
    FreePool (Region);
    return Status;
  }

  //
  // A read may leave anything behind the region's bytes: the text ends
  // after them at the latest.
  //
  Region[FLASH_DMI_REGION_SIZE] = '\0';

  Work = (CHAR8 *)AllocateZeroPool (KEY_VALUE_BUFFER_SIZE);
  if (Work == NULL) {
    DEBUG ((DEBUG_ERROR, "%a", Builder->NoWorkPool));
    FreePool (Region);
    return EFI_OUT_OF_RESOURCES;
  }

  for (Index = 0; Index < Builder->KeyCount; Index++) {
    Key = &Builder->Keys[Index];
    if (GetInitKeyString (Region, (CHAR8 *)Key->Key, Work, &Length) == NULL) {
      Table->Slot[Key->Slot][0] = '\0';
    } else {
      // A value that fits the work buffer but not the slot, terminator included, ends the whole
      // build. Slots filled earlier keep their values, and those of later keys stay empty from the
      // initial clearing.
      Status = AsciiStrnCpyS (Table->Slot[Key->Slot], CFG_PARA_FIELD_SIZE, Work, Length);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "[%a]:[%dL]Status : %r\n", Builder->Name, __LINE__, Status));
        FreePool (Work);
        FreePool (Region);
        return Status;
      }
    }

    // A failure is only logged, since each successful lookup writes its own terminator and length,
    // so bytes of an earlier value cannot join the next one.
    if (EFI_ERROR (MemSetS (Work, KEY_VALUE_BUFFER_SIZE, 0, KEY_VALUE_BUFFER_SIZE))) {
      DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", Builder->Name, __LINE__));
    }
  }

  FreePool (Work);
  FreePool (Region);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
UpdateType1StringInfoTables (
  OUT CfgPara  *Table
  )
{
  return BuildStringInfoTable (&mType1Builder, Table);
}

EFI_STATUS
EFIAPI
UpdateType2StringInfoTables (
  OUT CfgPara  *Table
  )
{
  return BuildStringInfoTable (&mType2Builder, Table);
}

EFI_STATUS
EFIAPI
UpdateType3StringInfoTables (
  OUT CfgPara  *Table
  )
{
  return BuildStringInfoTable (&mType3Builder, Table);
}

// Owns slots 0 to 2 only; the rest of the table is left untouched.
EFI_STATUS
EFIAPI
Type11GetDateFromDmi (
  OUT CfgPara  *Table
  )
{
  return BuildStringInfoTable (&mType11Builder, Table);
}
