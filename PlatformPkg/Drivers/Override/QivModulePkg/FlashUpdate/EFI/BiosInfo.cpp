/** @file
  The BiosInfo table and the BIOS ID of an image file. The file comes from
  the user's volume: every address taken from it is checked before it is
  used, and a table that points outside the file or the flash is refused
  before anything is written.
**/
#include "FlashUpdate.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

#define BIOS_ID_PRINT_LENGTH  64

BOOLEAN
RegionBlocks (
  IN  UINT64  Address,
  IN  UINT64  Size,
  OUT UINT64  *Start,
  OUT UINT64  *End
  )
{
  UINT64  Last;

  if (Size > MAX_UINT64 - Address) {
    return FALSE;
  }

  Last = Address + Size;
  if (Last > MAX_UINT64 - (FLASH_BLOCK_SIZE - 1)) {
    return FALSE;
  }

  *Start = Address & ~(UINT64)(FLASH_BLOCK_SIZE - 1);
  *End   = (Last + FLASH_BLOCK_SIZE - 1) & ~(UINT64)(FLASH_BLOCK_SIZE - 1);
  return TRUE;
}

//
// TRUE when Length bytes at file offset Offset lie inside the file.
//
STATIC
BOOLEAN
InFile (
  IN CONST BIOS_INFO_CONTEXT  *Context,
  IN UINT64                   Offset,
  IN UINT64                   Length
  )
{
  return (Offset <= Context->FileSize) && (Length <= Context->FileSize - Offset);
}

//
// An entry's bytes inside the file, and the whole blocks around it starting
// inside the file too. Their end may lie past the file's: the writer keeps
// the chip's own bytes there.
//
STATIC
BOOLEAN
EntryInFile (
  IN CONST BIOS_INFO_CONTEXT  *Context,
  IN CONST BIOS_INFO_ENTRY    *Entry
  )
{
  UINT64  Start;
  UINT64  End;

  return RegionBlocks (Entry->Address, Entry->Size, &Start, &End) &&
         (Start >= Context->Table->FlashBase) &&
         InFile (Context, Entry->Address - Context->Table->FlashBase, Entry->Size);
}

STATIC
BOOLEAN
InWindow (
  IN CONST FLASH_WINDOW  *Window,
  IN UINT64              Address,
  IN UINT64              Size
  )
{
  return (Address >= Window->Base) && (Address - Window->Base <= Window->Size) &&
         (Size <= Window->Size - (Address - Window->Base));
}

STATIC
EFI_STATUS
RefuseBiosInfo (
  IN CONST CHAR16  *Reason
  )
{
  Print (u"  BiosInfo is invalid: %s, nothing is written!\n", Reason);
  return EFI_VOLUME_CORRUPTED;
}

EFI_STATUS
FindBiosInfo (
  IN  CONST UINT8         *File,
  IN  UINTN               FileSize,
  IN  FLASH_MODE          Mode,
  IN  CONST FLASH_WINDOW  *Window,
  OUT BIOS_INFO_CONTEXT   *Context
  )
{
  UINTN                  Offset;
  UINT32                 Index;
  CONST BIOS_INFO_ENTRY  *Entry;
  UINT64                 Start;
  UINT64                 End;
  UINT64                 FvSignature;

  ZeroMem (Context, sizeof (*Context));
  Context->File     = File;
  Context->FileSize = FileSize;

  for (Offset = 0; (FileSize >= sizeof (BIOS_INFO)) && (Offset <= FileSize - sizeof (BIOS_INFO)); Offset += 16) {
    if (ReadUnaligned32 ((CONST UINT32 *)(File + Offset)) == BIOS_INFO_SIGNATURE) {
      Context->Table = (CONST BIOS_INFO *)(File + Offset);
      break;
    }
  }

  if (Context->Table == NULL) {
    return EFI_NOT_FOUND;
  }

  if (Context->Table->EntryCount > BIOS_INFO_MAX_ENTRIES) {
    return RefuseBiosInfo (u"more than 255 entries");
  }

  if (!InFile (Context, Offset + sizeof (BIOS_INFO), (UINT64)Context->Table->EntryCount * sizeof (BIOS_INFO_ENTRY))) {
    return RefuseBiosInfo (u"the table does not end inside the file");
  }

  for (Index = 0; Index < Context->Table->EntryCount; Index++) {
    Entry = &Context->Table->Entry[Index];
    if (Entry->Type == BIOS_INFO_TYPE_FV_MAIN) {
      Print (u"  Find FvMain Info............Success!\n");
      Context->FvMain = Entry;
    } else if (Entry->Type == BIOS_INFO_TYPE_FV_MAIN_BACKUP) {
      Print (u"  Find backup FvMain Info.....Success!\n");
      Context->FvMainBackup = Entry;
    }

    if ((Mode == FlashModeC) && (Entry->Type == BIOS_INFO_TYPE_NOT_CHIP)) {
      continue;
    }

    if ((Mode == FlashModeB) && (Entry->Type != BIOS_INFO_TYPE_FV_MAIN) && (Entry->Type != BIOS_INFO_TYPE_FV_MAIN_BACKUP)) {
      continue;
    }

    if (!EntryInFile (Context, Entry)) {
      return RefuseBiosInfo (u"a region lies outside the file");
    }

    if (Mode == FlashModeC) {
      //
      // -c writes at chip offsets: the low 32 bits of the address.
      //
      if (!RegionBlocks ((UINT32)Entry->Address, Entry->Size, &Start, &End) || (End > FLASH_CHIP_SIZE)) {
        return RefuseBiosInfo (u"a region lies outside the chip");
      }
    } else if (!RegionBlocks (Entry->Address, Entry->Size, &Start, &End) || !InWindow (Window, Start, End - Start)) {
      return RefuseBiosInfo (u"a region lies outside the flash");
    }
  }

  if (Mode == FlashModeC) {
    //
    // The chip's DMI region is kept by patching it into the file.
    //
    if (!InFile (Context, FLASH_DMI_REGION_OFFSET, FLASH_DMI_REGION_SIZE)) {
      return RefuseBiosInfo (u"the file does not reach the DMI region");
    }

    return EFI_SUCCESS;
  }

  //
  // -a and -b read the running flash and check the file's FvMain.
  //
  if (Context->FvMain == NULL) {
    return RefuseBiosInfo (u"no FvMain entry");
  }

  if ((Context->Table->FlashSize == 0) || !InWindow (Window, Context->Table->FlashBase, Context->Table->FlashSize)) {
    return RefuseBiosInfo (u"FlashBase and FlashSize lie outside the flash");
  }

  FvSignature = (UINT64)Context->Table->FvHeaderOffset + FV_SIGNATURE_OFFSET;
  if ((FvSignature + sizeof (UINT32) > Context->FvMain->Size) ||
      !InFile (Context, Context->FvMain->Address - Context->Table->FlashBase + FvSignature, sizeof (UINT32)))
  {
    return RefuseBiosInfo (u"the FV signature lies outside FvMain");
  }

  return EFI_SUCCESS;
}

//
// The position of "$BIOSID$" on a 16-byte step in Length bytes, or NULL.
//
STATIC
CONST UINT8 *
FindBiosIdTag (
  IN CONST UINT8  *Buffer,
  IN UINT64       Length
  )
{
  UINT64  Offset;

  for (Offset = 0; (Length >= sizeof (UINT64)) && (Offset <= Length - sizeof (UINT64)); Offset += 16) {
    if (ReadUnaligned64 ((CONST UINT64 *)(Buffer + Offset)) == BIOS_ID_SIGNATURE) {
      return Buffer + Offset;
    }
  }

  return NULL;
}

STATIC
VOID
PrintBiosId (
  IN CONST CHAR8  *Format,
  IN CONST UINT8  *Id,
  IN UINT64       Length
  )
{
  CHAR8  Text[BIOS_ID_PRINT_LENGTH + 1];
  UINTN  Index;

  for (Index = 0; Index < Length && Index < BIOS_ID_PRINT_LENGTH && Id[Index] != '\n' && Id[Index] != 0; Index++) {
    Text[Index] = (CHAR8)Id[Index];
  }

  Text[Index] = 0;
  DEBUG ((DEBUG_INFO, Format, Text));
}

BOOLEAN
CheckBiosId (
  IN CONST BIOS_INFO_CONTEXT  *Context,
  IN CONST UINT8              *RunningFlash
  )
{
  CONST UINT8  *OldTag;
  CONST UINT8  *NewTag;
  CONST UINT8  *OldEnd;
  CONST UINT8  *NewEnd;
  CONST UINT8  *Old;
  CONST UINT8  *New;
  UINT64       FvMainOffset;
  UINT64       Window;

  OldEnd = RunningFlash + Context->Table->FlashSize;
  OldTag = FindBiosIdTag (RunningFlash, Context->Table->FlashSize);
  if (OldTag == NULL) {
    return TRUE;
  }

  FvMainOffset = Context->FvMain->Address - Context->Table->FlashBase;
  Window       = MIN (MIN ((UINT64)BIOS_ID_SEARCH_SIZE, Context->FvMain->Size), Context->FileSize - FvMainOffset);
  NewTag       = FindBiosIdTag (Context->File + FvMainOffset, Window);
  Old          = OldTag + sizeof (UINT64);
  PrintBiosId ("OldBiosId:%a\n", Old, (UINT64)(OldEnd - Old));
  if (NewTag == NULL) {
    //
    // The running flash names itself and the file does not: not an image
    // of this line.
    //
    return FALSE;
  }

  New    = NewTag + sizeof (UINT64);
  NewEnd = Context->File + Context->FileSize;
  PrintBiosId ("NewBiosId:%a\n", New, (UINT64)(NewEnd - New));
  for ( ; Old < OldEnd && New < NewEnd; Old++, New++) {
    if (*Old != *New) {
      return FALSE;
    }

    if (*Old == '\n') {
      return TRUE;
    }
  }

  //
  // An ID that runs to the end of either buffer has no end to compare to.
  //
  return FALSE;
}

EFI_STATUS
CheckImageValid (
  IN CONST BIOS_INFO_CONTEXT  *Context,
  IN CONST UINT8              *RunningFlash
  )
{
  UINT64  Offset;

  Offset = Context->FvMain->Address - Context->Table->FlashBase + Context->Table->FvHeaderOffset + FV_SIGNATURE_OFFSET;
  if (ReadUnaligned32 ((CONST UINT32 *)(Context->File + Offset)) != FV_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }

  return CheckBiosId (Context, RunningFlash) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
