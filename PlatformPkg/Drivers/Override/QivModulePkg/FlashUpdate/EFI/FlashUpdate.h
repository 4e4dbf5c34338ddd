/** @file
  ShellFlashTool: the BiosInfo table and BIOS ID inside an image file, the
  flash protocols it writes through, and its routines.
**/
#ifndef FLASH_UPDATE_H_
#define FLASH_UPDATE_H_

#include <Uefi.h>
#include <FlashMap.h>
#include <Protocol/SpiFlash.h>
#include <Protocol/ZorvSpiFlash.h>

#define BIOS_INFO_SIGNATURE     0x24494224u            // "$BI$"
#define BIOS_ID_SIGNATURE       0x244449534F494224ull  // "$BIOSID$"
#define FV_SIGNATURE            0x4856465Fu            // "_FVH"
#define FV_SIGNATURE_OFFSET     0x28                   // in the FV header
#define BIOS_INFO_MAX_ENTRIES   255
#define BIOS_ID_SEARCH_SIZE     0x400                  // of the file's FvMain start
#define DMI_FILE_MAX_SIZE       FLASH_DMI_REGION_SIZE

#define BIOS_INFO_TYPE_FV_MAIN         3
#define BIOS_INFO_TYPE_FV_MAIN_BACKUP  7
#define BIOS_INFO_TYPE_NOT_CHIP        0x81             // not written by -c

#define BIOS_INFO_NAME_LENGTH  32

#pragma pack(push, 1)

typedef struct {
  UINT32  Type;                          // 0x00
  UINT64  Address;                       // 0x04, memory-mapped
  UINT64  Size;                          // 0x0C
  UINT32  Reserved;                      // 0x14
  CHAR16  Name[BIOS_INFO_NAME_LENGTH];   // 0x18
} BIOS_INFO_ENTRY;

typedef struct {
  UINT32           Signature;            // 0x00
  UINT8            Reserved04[0x10];     // 0x04
  UINT64           FlashBase;            // 0x14
  UINT64           FlashSize;            // 0x1C
  UINT32           EntryCount;           // 0x24
  UINT32           Reserved28;           // 0x28
  UINT32           FvHeaderOffset;       // 0x2C
  UINT8            Reserved30[0x08];     // 0x30
  BIOS_INFO_ENTRY  Entry[];              // 0x38
} BIOS_INFO;

#pragma pack(pop)

static_assert (sizeof (BIOS_INFO_ENTRY) == 88, "BiosInfo entries are 88 bytes");
static_assert (OFFSET_OF (BIOS_INFO_ENTRY, Address) == 0x04, "BiosInfo entry layout");
static_assert (OFFSET_OF (BIOS_INFO_ENTRY, Size) == 0x0C, "BiosInfo entry layout");
static_assert (OFFSET_OF (BIOS_INFO_ENTRY, Name) == 0x18, "BiosInfo entry layout");
static_assert (OFFSET_OF (BIOS_INFO, FlashBase) == 0x14, "BiosInfo layout");
static_assert (OFFSET_OF (BIOS_INFO, FlashSize) == 0x1C, "BiosInfo layout");
static_assert (OFFSET_OF (BIOS_INFO, EntryCount) == 0x24, "BiosInfo layout");
static_assert (OFFSET_OF (BIOS_INFO, FvHeaderOffset) == 0x2C, "BiosInfo layout");
static_assert (sizeof (BIOS_INFO) == 0x38, "BiosInfo entries start at 0x38");

typedef enum {
  FlashModeA,      // -a: every region through SpiFlashProtocol
  FlashModeB,      // -b: FvMain and FvMainBackup
  FlashModeC,      // -c: every region but type 0x81 through ZorvSpiFlashProtocol
  FlashModeDmi     // -dmi: the DMI text
} FLASH_MODE;

//
// What FindBiosInfo found in a file. Every address in it has been checked
// against the file (and, for the modes that use them, against the flash).
//
typedef struct {
  CONST UINT8            *File;
  UINTN                  FileSize;
  CONST BIOS_INFO        *Table;       // NULL: none found
  CONST BIOS_INFO_ENTRY  *FvMain;      // NULL: no type 3 entry
  CONST BIOS_INFO_ENTRY  *FvMainBackup;
} BIOS_INFO_CONTEXT;

// The flash window this firmware is built for (PcdFlashWindowBase/Size).
typedef struct {
  UINT64  Base;
  UINT64  Size;
} FLASH_WINDOW;

EFI_STATUS EFIAPI ShellFlashToolEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS ShellFlashMain (IN UINTN Argc, IN CHAR16 **Argv);

//
// Source lies in a buffer that ends at SourceEnd (the file): the whole
// blocks around the region come from it, and where it ends inside the last
// block, the rest of that block stays as the chip holds it.
//
EFI_STATUS ProgramRegion (IN UINT64 Address, IN UINT8 *Source, IN UINTN Size, IN CONST UINT8 *SourceEnd, IN CONST CHAR16 *Name, IN BOOLEAN EraseOnly);
EFI_STATUS ProgramRegionChip (IN UINT32 Offset, IN UINT8 *Source, IN UINTN Size, IN CONST UINT8 *SourceEnd, IN CONST CHAR16 *Name, IN BOOLEAN EraseOnly);

//
// The file's table, found and checked for the mode: EFI_NOT_FOUND without
// one, EFI_VOLUME_CORRUPTED (with a message) for a table that points
// outside the file or the flash.
//
EFI_STATUS FindBiosInfo (IN CONST UINT8 *File, IN UINTN FileSize, IN FLASH_MODE Mode, IN CONST FLASH_WINDOW *Window, OUT BIOS_INFO_CONTEXT *Context);
EFI_STATUS CheckImageValid (IN CONST BIOS_INFO_CONTEXT *Context, IN CONST UINT8 *RunningFlash);
BOOLEAN    CheckBiosId (IN CONST BIOS_INFO_CONTEXT *Context, IN CONST UINT8 *RunningFlash);
EFI_STATUS CompareBios (IN CONST BIOS_INFO_CONTEXT *Context);
EFI_STATUS UpdateFvMain (IN BIOS_INFO_CONTEXT *Context, IN UINT8 *File);
EFI_STATUS KeepDmiRegion (IN UINT8 *File);
EFI_STATUS UpdateDmiRegion (IN CONST UINT8 *File, IN UINTN FileSize);
EFI_STATUS ReadToolRelativeFile (IN CONST CHAR16 *Name, OUT UINT8 **Buffer, OUT UINTN *Size);

// The blocks a region covers: from its start rounded down to 64 KiB to its
// end rounded up. FALSE when the region wraps.
BOOLEAN RegionBlocks (IN UINT64 Address, IN UINT64 Size, OUT UINT64 *Start, OUT UINT64 *End);

extern SPI_FLASH_PROTOCOL       *mSpiFlash;
extern ZORV_SPI_FLASH_PROTOCOL  *mZorvSpiFlash;

#endif
