/** @file
  ShellFlashTool: writes a firmware image file into the SPI flash region by
  region (the regions of the file's BiosInfo table), or a DMI text file
  into the DMI region.

    ShellFlashTool.efi -a bios.bin     every region (address-based protocol)
    ShellFlashTool.efi -b bios.bin     FvMain and FvMainBackup
    ShellFlashTool.efi -c bios.bin     every region but type 0x81, at chip
                                       offsets, keeping the chip's DMI region
    ShellFlashTool.efi -dmi DMI.bin    the DMI text (at most 4 KiB)

  The file is looked up beside the tool's own image. -a, -b and -c end in a
  cold reset when every region was written.
**/
#include "FlashUpdate.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/FileInfo.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>

// Takes a switch and a file name, reads the file into memory and programs flash from that buffer
// in 64 KiB blocks. ShellFlashMain drives it: it picks the mode, locates the one flash protocol
// the mode uses, loads the file, has FindBiosInfo check the table, and only then lets
// ProgramRegions write. Regions go through ProgramBlocks, which reaches either protocol through a
// FLASH_TARGET. The file buffer is also working storage: KeepDmiRegion and UpdateFvMain patch it
// before blocks are written from it, so the order of these calls matters.
#define TOOL_VERSION_MAJOR   1
#define TOOL_VERSION_MINOR   4
#define TOOL_IMAGE_NAME      u"ShellFlashTool.efi"
#define BANNER_WIDTH         61
#define RESET_DELAY_US       2000000

// LocateFlashProtocol fills one of these two per run: mSpiFlash for -a and -b, mZorvSpiFlash for
// -c and -dmi. The other stays NULL, so code for one mode must not call through the other mode's
// pointer.
SPI_FLASH_PROTOCOL       *mSpiFlash;
ZORV_SPI_FLASH_PROTOCOL  *mZorvSpiFlash;
// Set by the entry point before ShellFlashMain runs; ToolDirectory finds the tool's own path
// through it.
STATIC EFI_HANDLE        mImageHandle;

// Stands in for a command line when neither shell protocol is on the image handle. It has three
// entries because ShellFlashMain accepts exactly three arguments.
STATIC CHAR16  *mBuiltInArgv[] = { (CHAR16 *)u"ShellFlashTool.efi", (CHAR16 *)u"-a", (CHAR16 *)u"PX7700B_UEFI_BIOS.fd" };

STATIC
VOID
ShowHelp (
  VOID
  )
{
  Print (u"  Tarvick Flash Update Utility Build Date: %a,ver:%d.%d\n", __DATE__, TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  Print (u"Calling convention:\n");
  Print (u"  %s [switches] <File Path>\n", TOOL_IMAGE_NAME);
  Print (u"You can use following switches:\n");
  Print (u"  -c      Update all flash space(Support from Corvex to Qiv).\n\r");
  Print (u"  -b      Update bios space(FvMain & FvMainBackup).\n\r");
  Print (u"  -a      Update all flash space.\n");
  Print (u"  -dmi    Update DMI information.\n");
  Print (u"  -help or -? Show help message, <File Path> will be ignored.\n");
  Print (u"Example:\n");
  Print (u"  %s -c bios.bin\n", TOOL_IMAGE_NAME);
  Print (u"  Means update bios space with file bios.bin\n");
  Print (u"  %s -dmi DMI.bin\n", TOOL_IMAGE_NAME);
  Print (u"  Means update DMI information with file DMI.bin\n");
}

STATIC
VOID
ShowBanner (
  VOID
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut;
  UINTN                            Columns;
  UINTN                            Rows;
  UINTN                            Column;

  ConOut  = gST->ConOut;
  Columns = 80;
  ConOut->QueryMode (ConOut, (UINTN)ConOut->Mode->Mode, &Columns, &Rows);
  // On 80 columns the banner starts at (80 - 61) / 2 = 9. The widths are unsigned, so a console
  // narrower than the banner has to be caught before the subtraction, which would wrap.
  Column = (Columns > BANNER_WIDTH) ? (Columns - BANNER_WIDTH) / 2 : 0;
  ConOut->ClearScreen (ConOut);
  ConOut->SetCursorPosition (ConOut, Column, 0);
  Print (u"************************************************************\n");
  ConOut->SetCursorPosition (ConOut, Column, 1);
  Print (u"*                  Tarvick Flash Update                    *\n");
  ConOut->SetCursorPosition (ConOut, Column, 2);
  Print (u"************************************************************\n");
  Print (u"\n");
}

//
// One of the two protocols a region is written through.
//
typedef struct {
  // Address is a memory address for mSpiTarget and a chip offset for mChipTarget; ProgramBlocks
  // does the same block arithmetic on both.
  EFI_STATUS (*Read)(UINT64 Address, VOID *Buffer, UINTN Length);
  EFI_STATUS (*EraseWrite)(UINT64 Address, VOID *Buffer, UINTN Length);
  EFI_STATUS (*Erase)(UINT64 Address, UINTN Length);
  // Takes the region's name as its one argument. The leading \r puts the result over the progress
  // line.
  CONST CHAR16  *SuccessFormat;
} FLASH_TARGET;

// The wrappers read the protocol pointer when called, not when the tables below are built, so the
// tables can be constant although the protocol is located at run time.
STATIC EFI_STATUS SpiRead (UINT64 Address, VOID *Buffer, UINTN Length)       { return mSpiFlash->Read (mSpiFlash, (UINTN)Address, Buffer, Length); }
STATIC EFI_STATUS SpiEraseWrite (UINT64 Address, VOID *Buffer, UINTN Length) { return mSpiFlash->EraseWrite (mSpiFlash, (UINTN)Address, Buffer, Length); }
STATIC EFI_STATUS SpiErase (UINT64 Address, UINTN Length)                    { return mSpiFlash->Erase (mSpiFlash, (UINTN)Address, Length); }

// FindBiosInfo refuses a -c region whose blocks end past FLASH_CHIP_SIZE, and that check comes
// before these casts to 32 bits.
STATIC EFI_STATUS ChipRead (UINT64 Offset, VOID *Buffer, UINTN Length)       { return mZorvSpiFlash->Read (mZorvSpiFlash, (UINT32)Offset, (UINT8 *)Buffer, (UINT32)Length); }
STATIC EFI_STATUS ChipEraseWrite (UINT64 Offset, VOID *Buffer, UINTN Length) { return mZorvSpiFlash->EraseWrite (mZorvSpiFlash, (UINT32)Offset, (UINT8 *)Buffer, (UINT32)Length); }
STATIC EFI_STATUS ChipErase (UINT64 Offset, UINTN Length)                    { return mZorvSpiFlash->Erase (mZorvSpiFlash, (UINT32)Offset, (UINT32)Length); }

STATIC CONST FLASH_TARGET  mSpiTarget  = { SpiRead, SpiEraseWrite, SpiErase, u"\r%s Success!\n" };
STATIC CONST FLASH_TARGET  mChipTarget = { ChipRead, ChipEraseWrite, ChipErase, u"\r%sSuccess!\n" };

//
// Writes the whole blocks that cover Size bytes at Address: from Address
// rounded down to 64 KiB to its end rounded up. Source holds the bytes of
// Address; the widened parts come from the bytes around it, up to
// SourceEnd, the end of the buffer Source lies in. Bytes of the last block
// past SourceEnd are the chip's own, as the block reads before it is
// written. Equal blocks are skipped.
//
STATIC
EFI_STATUS
ProgramBlocks (
  IN CONST FLASH_TARGET  *Target,
  IN UINT64              Address,
  IN UINT8               *Source,
  IN UINTN               Size,
  IN CONST UINT8         *SourceEnd,
  IN CONST CHAR16        *Name,
  IN BOOLEAN             EraseOnly
  )
{
  EFI_STATUS  Status;
  UINT8       *Compare;
  UINT64      Start;
  UINT64      End;
  UINT8       *Block;
  UINTN       Present;
  UINTN       Blocks;
  UINTN       Index;

  // With Address 0x18000 and Size 0x10000, Start is 0x10000 and End 0x30000: two blocks for 64 KiB
  // of data, because the region straddles a boundary.
  if (!RegionBlocks (Address, Size, &Start, &End)) {
    return EFI_INVALID_PARAMETER;
  }

  Compare = NULL;
  if (!EraseOnly) {
    Compare = (UINT8 *)AllocatePool (FLASH_BLOCK_SIZE);
    if (Compare == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // Set only after the range and the buffer are settled, so the early returns above leave the flag
  // as it was.
  PcdSet8S (PcdFlashUpdateInProgress, 1);
  Print (u"%s%02d%%%", Name, 1);
  Blocks = (UINTN)((End - Start) / FLASH_BLOCK_SIZE);
  // Steps back to the byte that belongs at Start, 0x8000 before Source in the example above. The
  // caller must own those bytes: EntryInFile checks that the rounded start is not below FlashBase,
  // the file's first byte.
  Block  = Source - (Address - Start);
  for (Index = 0; Index < Blocks; Index++, Block += FLASH_BLOCK_SIZE) {
    if (EraseOnly) {
      Status = Target->Erase (Start + Index * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE);
    } else {
      // Bytes of this block the buffer can supply. If 0x4000 bytes are left before SourceEnd, only
      // those are compared and replaced, and the other 0xC000 come from the chip.
      Present = (Block < SourceEnd) ? (UINTN)MIN ((UINT64)FLASH_BLOCK_SIZE, (UINT64)(SourceEnd - Block)) : 0;
      Status  = Target->Read (Start + Index * FLASH_BLOCK_SIZE, Compare, FLASH_BLOCK_SIZE);
      // A failed read never counts as equal. Skipping equal blocks spares an erase cycle and lets
      // a repeated run pass quickly over what is already written.
      if (!EFI_ERROR (Status) && (CompareMem (Compare, Block, Present) == 0)) {
        Print (u"\r%s %02d%%", Name, (Index + 1) * 100 / Blocks);
        continue;
      }

      // A full block needs nothing from the chip, so it is written even if the read failed; Status
      // then takes the result of the write.
      if (Present == FLASH_BLOCK_SIZE) {
        Status = Target->EraseWrite (Start + Index * FLASH_BLOCK_SIZE, Block, FLASH_BLOCK_SIZE);
      } else if (!EFI_ERROR (Status)) {
        //
        // The buffer ends inside this block: the rest keeps the chip's
        // bytes, which only a good read gives.
        //
        CopyMem (Compare, Block, Present);
        Status = Target->EraseWrite (Start + Index * FLASH_BLOCK_SIZE, Compare, FLASH_BLOCK_SIZE);
      }
    }

    // Stops at the first bad block. A partial block whose read failed also ends here, with the
    // read's status and nothing written to it.
    if (EFI_ERROR (Status)) {
      Print (u"\r%s Fail!\n", Name);
      if (Compare != NULL) {
        FreePool (Compare);
      }

      return Status;
    }

    // Three blocks show 33, 66 and 100. A region of no blocks never enters the loop, so Blocks is
    // not zero in this division.
    Print (u"\r%s %02d%%", Name, (Index + 1) * 100 / Blocks);
  }

  Print (Target->SuccessFormat, Name);
  if (Compare != NULL) {
    FreePool (Compare);
  }

  return EFI_SUCCESS;
}

// Address is where the region sits in the memory map. SourceEnd is the end of the whole file
// buffer rather than of the region, so that the widened blocks can take their neighbours' bytes
// from the file.
EFI_STATUS
ProgramRegion (
  IN UINT64        Address,
  IN UINT8         *Source,
  IN UINTN         Size,
  IN CONST UINT8   *SourceEnd,
  IN CONST CHAR16  *Name,
  IN BOOLEAN       EraseOnly
  )
{
  return ProgramBlocks (&mSpiTarget, Address, Source, Size, SourceEnd, Name, EraseOnly);
}

// The same block loop at chip offsets. Needs mZorvSpiFlash located, where ProgramRegion needs
// mSpiFlash.
EFI_STATUS
ProgramRegionChip (
  IN UINT32        Offset,
  IN UINT8         *Source,
  IN UINTN         Size,
  IN CONST UINT8   *SourceEnd,
  IN CONST CHAR16  *Name,
  IN BOOLEAN       EraseOnly
  )
{
  return ProgramBlocks (&mChipTarget, Offset, Source, Size, SourceEnd, Name, EraseOnly);
}

// Reads the running flash directly through its memory address, so it suits -a and -b, for which
// FindBiosInfo has checked that FvMain exists and lies in the flash window. EFI_CRC_ERROR only
// means that the bytes differ; no checksum is computed.
EFI_STATUS
CompareBios (
  IN CONST BIOS_INFO_CONTEXT  *Context
  )
{
  EFI_STATUS             Status;
  CONST BIOS_INFO_ENTRY  *FvMain;

  FvMain = Context->FvMain;
  // An address less FlashBase is an offset in the file: with FlashBase 0x1000000, an FvMain at
  // 0x1040000 starts at file offset 0x40000.
  Status = (CompareMem (
              (CONST VOID *)(UINTN)FvMain->Address,
              Context->File + (FvMain->Address - Context->Table->FlashBase),
              (UINTN)FvMain->Size
              ) == 0) ? EFI_SUCCESS : EFI_CRC_ERROR;
  DEBUG ((DEBUG_INFO, "CompareBios Status:%r\n", Status));
  return Status;
}

// File is the buffer that Context->File points to, passed again without const because the
// signature in it is changed here. CheckImageValid looks for that signature, so it has to run
// before this function.
EFI_STATUS
UpdateFvMain (
  IN BIOS_INFO_CONTEXT  *Context,
  IN UINT8              *File
  )
{
  EFI_STATUS             Status;
  CONST BIOS_INFO_ENTRY  *FvMain;
  UINT64                 SignatureOffset;
  UINT32                 *FileSignature;
  UINT32                 Signature;

  // An FvMain that already matches, signature included, is left alone and counts as success.
  if (!EFI_ERROR (CompareBios (Context))) {
    return EFI_SUCCESS;
  }

  //
  // FvMain is written without its signature, which goes in last: an
  // interrupted update leaves no valid FV behind.
  //
  FvMain          = Context->FvMain;
  SignatureOffset = Context->Table->FvHeaderOffset + FV_SIGNATURE_OFFSET;
  // FindBiosInfo has checked that these four bytes lie inside both FvMain and the file. Nothing
  // guarantees their alignment, hence the unaligned writes.
  FileSignature   = (UINT32 *)(File + (FvMain->Address - Context->Table->FlashBase) + SignatureOffset);
  // All ones is the erased state of NOR flash, and programming can only turn ones into zeros.
  // Leaving the field at 0xFFFFFFFF is what lets the plain Write below put the signature in
  // without another erase.
  WriteUnaligned32 (FileSignature, 0xFFFFFFFF);
  // After an interrupted run the blocks already on the chip equal this blanked copy and are
  // skipped, so a new run goes on from the first block that differs.
  Status = ProgramRegion (
             FvMain->Address,
             File + (FvMain->Address - Context->Table->FlashBase),
             (UINTN)FvMain->Size,
             File + Context->FileSize,
             FvMain->Name,
             FALSE
             );
  if (!EFI_ERROR (Status)) {
    Signature = FV_SIGNATURE;
    // Reached only when every block of FvMain is in place; the signature is the mark of a complete
    // volume.
    Status    = mSpiFlash->Write (mSpiFlash, (UINTN)(FvMain->Address + SignatureOffset), &Signature, sizeof (Signature));
  }

  //
  // Once the chip holds the signature the file does too, so that a later
  // region over FvMain's first block finds it equal and leaves it. After a
  // failure the file keeps the blank one: no later region may make an
  // unfinished FvMain look valid.
  //
  if (!EFI_ERROR (Status)) {
    WriteUnaligned32 (FileSignature, FV_SIGNATURE);
  }

  return Status;
}

// Copies the chip's DMI bytes over the file's, so that a region covering them writes back what the
// chip already had. It must run before ProgramRegions, and a failure here ends the run before any
// write.
EFI_STATUS
KeepDmiRegion (
  IN UINT8  *File
  )
{
  EFI_STATUS  Status;

  // The same number serves as chip offset and file offset. FindBiosInfo has checked for -c that
  // the file reaches the end of this region, which keeps the read inside the buffer.
  Status = mZorvSpiFlash->Read (mZorvSpiFlash, FLASH_DMI_REGION_OFFSET, File + FLASH_DMI_REGION_OFFSET, FLASH_DMI_REGION_SIZE);
  if (EFI_ERROR (Status)) {
    Print (u"  Reserve DMI Region..........Failed!\n");
    Print (u"  Status: %r!\n", Status);
    return Status;
  }

  Print (u"  Reserve DMI Region..........Success!\n");
  return EFI_SUCCESS;
}

// The DMI region is smaller than an erase block, so the block around it is read, changed in memory
// and written back whole. FileSize must not exceed FLASH_DMI_REGION_SIZE; ShellFlashMain limits it
// to DMI_FILE_MAX_SIZE first.
EFI_STATUS
UpdateDmiRegion (
  IN CONST UINT8  *File,
  IN UINTN        FileSize
  )
{
  EFI_STATUS  Status;
  UINT8       *Block;

  Block = (UINT8 *)AllocatePool (FLASH_BLOCK_SIZE);
  if (Block == NULL) {
    Print (u"  DMI Update failed %r!\n", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }

  Status = mZorvSpiFlash->Read (mZorvSpiFlash, FLASH_DESCRIPTOR_BLOCK_OFFSET, Block, FLASH_BLOCK_SIZE);
  // Without a good read the rest of the block would be lost in the erase, so a failed read writes
  // nothing.
  if (!EFI_ERROR (Status)) {
    // The DMI region is the tail of the block. Clearing it first means a 100-byte text is followed
    // by zeros and not by the end of a longer, older one.
    ZeroMem (Block + FLASH_BLOCK_SIZE - FLASH_DMI_REGION_SIZE, FLASH_DMI_REGION_SIZE);
    CopyMem (Block + FLASH_BLOCK_SIZE - FLASH_DMI_REGION_SIZE, File, FileSize);
    Status = mZorvSpiFlash->EraseWrite (mZorvSpiFlash, FLASH_DESCRIPTOR_BLOCK_OFFSET, Block, FLASH_BLOCK_SIZE);
  }

  if (EFI_ERROR (Status)) {
    Print (u"  DMI Update failed %r!\n", Status);
  } else {
    Print (u"  DMI Update Success!\n");
  }

  FreePool (Block);
  return Status;
}

//
// The directory of the tool's own image, as a path that starts with a
// backslash; a single backslash for the root.
//
STATIC
EFI_STATUS
ToolDirectory (
  OUT CHAR16  **Directory
  )
{
  EFI_STATUS                 Status;
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;
  EFI_DEVICE_PATH_PROTOCOL   *Node;
  CONST CHAR16               *Path;
  UINTN                      Length;
  UINTN                      Last;
  UINTN                      Index;

  Status = gBS->HandleProtocol (mImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (EFI_ERROR (Status)) {
    Print (u"Application path error!\n");
    return Status;
  }

  if (LoadedImage->FilePath == NULL) {
    Print (u"Unkown media!\n");
    return EFI_NOT_FOUND;
  }

  Path = NULL;
  // Device nodes may come before the file path, so the walk goes on to the first file path node
  // and uses that one alone.
  for (Node = LoadedImage->FilePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_FILEPATH_DP)) {
      Path = ((FILEPATH_DEVICE_PATH *)Node)->PathName;
      break;
    }
  }

  if (Path == NULL) {
    Print (u"Unkown media!\n");
    return EFI_NOT_FOUND;
  }

  //
  // Up to the last backslash; a backslash that starts the path only roots it.
  //
  Length = StrLen (Path);
  // For \EFI\Tools\ShellFlashTool.efi Last becomes 10 and the directory is the ten characters
  // \EFI\Tools. For \ShellFlashTool.efi it stays 0, and MAX (Last, 1) keeps the single backslash.
  Last   = 0;
  for (Index = 1; Index < Length; Index++) {
    if (Path[Index] == L'\\') {
      Last = Index;
    }
  }

  // ReadToolRelativeFile opens the result from a volume's root, so a path not rooted there is
  // refused.
  if ((Length == 0) || (Path[0] != L'\\')) {
    return EFI_UNSUPPORTED;
  }

  *Directory = (CHAR16 *)AllocateZeroPool ((MAX (Last, 1) + 1) * sizeof (CHAR16));
  if (*Directory == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The zeroed pool has one character more than is copied, which is the terminator. The caller
  // frees the string.
  CopyMem (*Directory, Path, MAX (Last, 1) * sizeof (CHAR16));
  return EFI_SUCCESS;
}

// On success the caller owns *Buffer and frees it; on failure *Buffer is NULL and *Size is 0. Name
// is joined to the tool's directory, so a name with subdirectories is taken relative to that
// directory.
EFI_STATUS
ReadToolRelativeFile (
  IN  CONST CHAR16  *Name,
  OUT UINT8         **Buffer,
  OUT UINTN         *Size
  )
{
  EFI_STATUS                       Status;
  CHAR16                           *Directory;
  CHAR16                           *FullName;
  UINTN                            FullSize;
  EFI_HANDLE                       *Volumes;
  UINTN                            VolumeCount;
  UINTN                            Index;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_PROTOCOL                *Root;
  EFI_FILE_PROTOCOL                *File;
  EFI_FILE_INFO                    *Info;
  UINTN                            InfoSize;
  UINTN                            ReadSize;

  *Buffer = NULL;
  *Size   = 0;
  Status  = ToolDirectory (&Directory);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The 2 is for the separator and the terminator: \EFI\Tools and bios.bin need 10 + 8 + 2 = 20
  // characters, 40 bytes.
  FullSize = (StrLen (Directory) + StrLen (Name) + 2) * sizeof (CHAR16);
  FullName = (CHAR16 *)AllocateZeroPool (FullSize);
  if (FullName == NULL) {
    FreePool (Directory);
    return EFI_OUT_OF_RESOURCES;
  }

  // The root already is a backslash, so joining it with another would double it; the bare name
  // opens from the root just as well.
  if (StrCmp (Directory, u"\\") == 0) {
    StrCpyS (FullName, FullSize / sizeof (CHAR16), Name);
  } else {
    UnicodeSPrint (FullName, FullSize, u"%s\\%s", Directory, Name);
  }

  FreePool (Directory);

  File   = NULL;
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &VolumeCount, &Volumes);
  if (!EFI_ERROR (Status)) {
    // The result if no volume can be opened at all; after that Status is that of the latest Open.
    Status = EFI_NOT_FOUND;
    for (Index = 0; Index < VolumeCount && File == NULL; Index++) {
      if (EFI_ERROR (gBS->HandleProtocol (Volumes[Index], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem)) ||
          EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Root)))
      {
        continue;
      }

      // The path is tried on the volumes in handle order and the first that opens it wins. The
      // volume the tool was loaded from is not singled out.
      Status = Root->Open (Root, &File, FullName, EFI_FILE_MODE_READ, 0);
      if (EFI_ERROR (Status)) {
        // The loop condition and the check after it go by File alone, so a failed Open must leave
        // it NULL.
        File = NULL;
      }

      Root->Close (Root);
    }

    FreePool (Volumes);
  }

  FreePool (FullName);
  if (File == NULL) {
    return Status;
  }

  Info     = NULL;
  InfoSize = 0;
  // Called with size 0 to learn how much the info needs, since it ends in the file's name and
  // varies in length.
  Status   = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info   = (EFI_FILE_INFO *)AllocateZeroPool (InfoSize);
    Status = (Info == NULL) ? EFI_OUT_OF_RESOURCES : File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, Info);
  } else if (!EFI_ERROR (Status)) {
    Status = EFI_DEVICE_ERROR;    // a size probe cannot succeed
  }

  // Open succeeds on a directory too, but reading one returns its entries and not file contents.
  // Info is not NULL whenever Status is good here.
  if (!EFI_ERROR (Status) && ((Info->Attribute & EFI_FILE_DIRECTORY) != 0)) {
    Status = EFI_INVALID_PARAMETER;
  }

  if (!EFI_ERROR (Status)) {
    // Read takes the wanted length in ReadSize and returns the real one there, which is what *Size
    // reports. An empty file still gets a one-byte allocation, so NULL always means out of memory.
    ReadSize = (UINTN)Info->FileSize;
    *Buffer  = (UINT8 *)AllocatePool (MAX (ReadSize, 1));
    Status   = (*Buffer == NULL) ? EFI_OUT_OF_RESOURCES : File->Read (File, &ReadSize, *Buffer);
    if (!EFI_ERROR (Status)) {
      *Size = ReadSize;
    } else if (*Buffer != NULL) {
      FreePool (*Buffer);
      *Buffer = NULL;
    }
  }

  if (Info != NULL) {
    FreePool (Info);
  }

  File->Close (File);
  return Status;
}

STATIC
EFI_STATUS
LocateFlashProtocol (
  IN FLASH_MODE  Mode
  )
{
  EFI_STATUS  Status;

  // The split must match the users of the pointers: KeepDmiRegion, UpdateDmiRegion and mChipTarget
  // need the one located here, UpdateFvMain and mSpiTarget the other.
  if ((Mode == FlashModeC) || (Mode == FlashModeDmi)) {
    Status = gBS->LocateProtocol (&gZorvSpiFlashProtocolGuid, NULL, (VOID **)&mZorvSpiFlash);
    if (EFI_ERROR (Status)) {
      Print (u"  Locate ZorvSpiFlashProtocol failed!\n");
    }
  } else {
    Status = gBS->LocateProtocol (&gSpiFlashProtocolGuid, NULL, (VOID **)&mSpiFlash);
    if (EFI_ERROR (Status)) {
      Print (u"  Locate SpiFlashProtocol failed!\n");
    }
  }

  return Status;
}

//
// Writes the regions of the table for -a, -b or -c; a region that fails
// does not stop the others. Returns the status of the last failed region.
//
STATIC
EFI_STATUS
ProgramRegions (
  IN FLASH_MODE         Mode,
  IN BIOS_INFO_CONTEXT  *Context,
  IN UINT8              *File
  )
{
  EFI_STATUS             Result;
  EFI_STATUS             Status;
  UINT32                 Index;
  CONST BIOS_INFO_ENTRY  *Entry;
  UINT8                  *Source;

  Result = EFI_SUCCESS;
  for (Index = 0; Index < Context->Table->EntryCount; Index++) {
    Entry  = &Context->Table->Entry[Index];
    // Worked out before the entry's type is looked at. FindBiosInfo checks only the entries its
    // mode writes, so Source may point outside the file for an entry that is skipped below. The
    // skip rules here and there have to stay in step.
    Source = File + (Entry->Address - Context->Table->FlashBase);
    if (Mode == FlashModeC) {
      if (Entry->Type == BIOS_INFO_TYPE_NOT_CHIP) {
        continue;
      }

      // The cast keeps the low 32 bits as the chip offset: 0x100020000 becomes 0x20000. FvMain
      // gets no special order in this mode; it is written like the other regions.
      Status = ProgramRegionChip ((UINT32)Entry->Address, Source, (UINTN)Entry->Size, File + Context->FileSize, Entry->Name, FALSE);
    } else if (Entry->Type == BIOS_INFO_TYPE_FV_MAIN) {
      // FvMain goes this way for both -a and -b, so that its signature is written last.
      Status = UpdateFvMain (Context, File);
    } else if ((Mode == FlashModeA) || (Entry->Type == BIOS_INFO_TYPE_FV_MAIN_BACKUP)) {
      Status = ProgramRegion (Entry->Address, Source, (UINTN)Entry->Size, File + Context->FileSize, Entry->Name, FALSE);
    } else {
      continue;
    }

    if (EFI_ERROR (Status)) {
      Result = Status;
    }
  }

  return Result;
}

EFI_STATUS
ShellFlashMain (
  IN UINTN   Argc,
  IN CHAR16  **Argv
  )
{
  EFI_STATUS         Status;
  FLASH_MODE         Mode;
  UINT8              *File;
  UINTN              FileSize;
  UINT8              *Running;
  BIOS_INFO_CONTEXT  Context;
  FLASH_WINDOW       Window;

  // The tool's own name counts as the first argument, which leaves one switch and one file name.
  if (Argc != 3) {
    ShowHelp ();
    return EFI_INVALID_PARAMETER;
  }

  if (StrCmp (Argv[1], u"-b") == 0) {
    Mode = FlashModeB;
  } else if (StrCmp (Argv[1], u"-a") == 0) {
    Mode = FlashModeA;
  } else if (StrCmp (Argv[1], u"-c") == 0) {
    Mode = FlashModeC;
  } else if (StrCmp (Argv[1], u"-dmi") == 0) {
    Mode = FlashModeDmi;
  } else {
    // -help and -? have no branch of their own: with a file name they end here, alone they fail
    // the count above. Both return EFI_INVALID_PARAMETER.
    ShowHelp ();
    return EFI_INVALID_PARAMETER;
  }

  ShowBanner ();
  Print (u"  Reading file................");
  // Comes before the file is read, so a missing flash driver ends the run before any file is
  // opened.
  Status = LocateFlashProtocol (Mode);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = ReadToolRelativeFile (Argv[2], &File, &FileSize);
  Print (u"%r!\n", Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The DMI path is complete in itself: the file is plain data without a BiosInfo table, and the
  // run ends without a reset.
  if (Mode == FlashModeDmi) {
    if (FileSize > DMI_FILE_MAX_SIZE) {
      Print (u"  DMI file size error, should not great than 4KB!\n");
      Status = EFI_BAD_BUFFER_SIZE;
    } else {
      Status = UpdateDmiRegion (File, FileSize);
    }

    FreePool (File);
    return Status;
  }

  Window.Base = FixedPcdGet64 (PcdFlashWindowBase);
  Window.Size = FixedPcdGet64 (PcdFlashWindowSize);
  // The gate before every write below. Context.Table and its entries point into File, so File must
  // live as long as Context is used.
  Status      = FindBiosInfo (File, FileSize, Mode, &Window, &Context);
  if (Status == EFI_NOT_FOUND) {
    Print (u"  Not find BiosInfo from %s, Please check and try again!\n", Argv[2]);
  }

  if (EFI_ERROR (Status)) {
    FreePool (File);
    return Status;
  }

  Print (u"  Parse BiosInfo..............Success!\n");
  Running = NULL;
  if (Mode == FlashModeC) {
    // Only the DMI bytes are fetched for -c. CheckImageValid is not called in this mode, and
    // Context.FvMain may be NULL, as FindBiosInfo does not insist on it.
    Status = KeepDmiRegion (File);
  } else {
    Print (u"  Reading bios................ ");
    // FlashSize comes from the file, but FindBiosInfo has refused zero and anything beyond the
    // flash window. The copy gives CheckBiosId the running image to search for its ID.
    Running = (UINT8 *)AllocatePool ((UINTN)Context.Table->FlashSize);
    if (Running == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem (Running, (CONST VOID *)(UINTN)Context.Table->FlashBase, (UINTN)Context.Table->FlashSize);
    }

    Print (u"%r!\n", Status);
    // The first test also covers a failed allocation, so Running is never NULL when the image is
    // checked.
    if (!EFI_ERROR (Status) && EFI_ERROR (CheckImageValid (&Context, Running))) {
      Print (u"  This BIOS image is INVALID !\n");
      Status = EFI_INVALID_PARAMETER;
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = ProgramRegions (Mode, &Context, File);
  }

  if (Running != NULL) {
    FreePool (Running);
  }

  FreePool (File);
  // One failed region is enough to end here without a reset, with the system still running, so
  // that the user can try again.
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Reached once every region was written or found equal, the one case in which the flag
  // ProgramBlocks set is cleared.
  PcdSet8S (PcdFlashUpdateInProgress, 0);
  Print (u"\nBIOS has been updated, system will reboot now!\n");
  // Stall counts in microseconds, so the message stays readable for two seconds before the cold
  // reset.
  gBS->Stall (RESET_DELAY_US);
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ShellFlashToolEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SHELL_PARAMETERS_PROTOCOL  *Parameters;
  EFI_SHELL_INTERFACE            *Interface;

  // Must precede ShellFlashMain, which needs the handle to find the file beside the tool.
  mImageHandle = ImageHandle;
  // The newer shell's parameters are tried first, then the older shell interface. Both give Argc
  // and Argv with the tool's name at index 0, so ShellFlashMain need not know which one answered.
  if (!EFI_ERROR (gBS->OpenProtocol (ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters, ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return ShellFlashMain (Parameters->Argc, Parameters->Argv);
  }

  if (!EFI_ERROR (gBS->OpenProtocol (ImageHandle, &gEfiShellInterfaceGuid, (VOID **)&Interface, ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return ShellFlashMain (Interface->Argc, Interface->Argv);
  }

  // Started without a shell, for instance as a boot option, the tool updates all regions from the
  // built-in file name.
  return ShellFlashMain (ARRAY_SIZE (mBuiltInArgv), mBuiltInArgv);
}
