/** @file
  A HID report descriptor read for the fields a pointer needs: X, Y and
  buttons 1 and 2 of the first input report that has X.

  The descriptor comes from the device, so every item is checked against
  the descriptor's end, Push and Pop against the stack, and each report's
  length against HID_MAX_REPORT_BYTES.
**/
#include "HidReport.h"

#include <Library/BaseMemoryLib.h>

namespace {

// These values last from one item to the next until replaced, and Push and Pop save and restore
// them as a whole. ReportId 0 means that no report ID has been set.
typedef struct {
  UINT32  UsagePage;
  INT32   LogicalMin;
  INT32   LogicalMax;
  UINT32  ReportSize;
  UINT32  ReportCount;
  UINT8   ReportId;
} HID_GLOBALS;

// These values describe only the next main item. HasMin and HasMax exist because 0 is a valid
// usage bound, so the value alone cannot show whether the item was present.
typedef struct {
  UINT32   Usages[HID_MAX_USAGES];  // page << 16 | usage; page 0: the current page
  UINTN    UsageCount;
  UINT32   UsageMin;
  UINT32   UsageMax;
  BOOLEAN  HasMin;
  BOOLEAN  HasMax;
} HID_LOCALS;

#define HID_ITEM_MAIN    0
#define HID_ITEM_GLOBAL  1
#define HID_ITEM_LOCAL   2

#define HID_MAIN_INPUT           0x8
#define HID_GLOBAL_USAGE_PAGE    0x0
#define HID_GLOBAL_LOGICAL_MIN   0x1
#define HID_GLOBAL_LOGICAL_MAX   0x2
#define HID_GLOBAL_REPORT_SIZE   0x7
#define HID_GLOBAL_REPORT_ID     0x8
#define HID_GLOBAL_REPORT_COUNT  0x9
#define HID_GLOBAL_PUSH          0xA
#define HID_GLOBAL_POP           0xB
#define HID_LOCAL_USAGE          0x0
#define HID_LOCAL_USAGE_MIN      0x1
#define HID_LOCAL_USAGE_MAX      0x2

#define HID_INPUT_CONSTANT  0x01
#define HID_INPUT_VARIABLE  0x02
#define HID_INPUT_RELATIVE  0x04

#define HID_LONG_ITEM  0xFE
// One above the largest 8-bit report ID, so it can equal no ReportId. It serves both as a Target
// that matches no report and as the "no X yet" value.
#define HID_ANY_REPORT  0x100

// A usage with its page: a four-byte usage carries it, a shorter one takes
// the page current at the main item.
UINT32
FullUsage (
  UINT32  Usage,
  UINT32  UsagePage
  )
{
  // Usage 0x30 on page 1 becomes 0x00010030, while 0x00090001 already names its page and stays as
  // it is.
  return (Usage >> 16) != 0 ? Usage : ((UsagePage & 0xFFFF) << 16) | Usage;
}

// The usage of the Index-th field of a main item, 0 when it has none.
UINT32
FieldUsage (
  CONST HID_LOCALS  *Locals,
  UINT32            UsagePage,
  UINT32            Index
  )
{
  // A listed usage takes precedence over a range, and the last one repeats for surplus fields: X,
  // Y with a count of 3 gives X, Y, Y.
  if (Locals->UsageCount > 0) {
    CONST UINTN  Pick = Index < Locals->UsageCount ? Index : Locals->UsageCount - 1;
    return FullUsage (Locals->Usages[Pick], UsagePage);
  }

  // The 64-bit sum keeps a large UsageMin from wrapping back into the range. With a range of 1 to
  // 3, Index 2 gives usage 3 and Index 3 gives none.
  if (Locals->HasMin && Locals->HasMax && ((UINT64)Locals->UsageMin + Index <= Locals->UsageMax)) {
    return FullUsage (Locals->UsageMin + Index, UsagePage);
  }

  return 0;
}

// One walk over the descriptor. With Target HID_ANY_REPORT it only learns
// which report has X first (*FirstXReport); with a report ID it fills
// Layout's fields and the report's length.
EFI_STATUS
Walk (
  CONST UINT8         *Descriptor,
  UINTN               Length,
  UINT32              Target,
  UINT32              *FirstXReport,
  HID_POINTER_LAYOUT  *Layout
  )
{
  HID_GLOBALS  Globals;
  HID_GLOBALS  Stack[HID_MAX_PUSH_DEPTH];
  UINTN        Depth;
  HID_LOCALS   Locals;
  // The next free bit of each input report, indexed by report ID, with slot 0 for descriptors
  // without IDs. It stays outside HID_GLOBALS so that Pop cannot rewind a report, and reports may
  // be interleaved.
  UINT16       Offsets[256];
  UINTN        Pos;

  ZeroMem (&Globals, sizeof (Globals));
  ZeroMem (&Locals, sizeof (Locals));
  ZeroMem (Offsets, sizeof (Offsets));
  Depth = 0;
  Pos   = 0;
  // Pos never passes Length, since each advance is checked first; the Length - Pos subtractions
  // below rely on that.
  while (Pos < Length) {
    CONST UINT8  Prefix = Descriptor[Pos++];
    if (Prefix == HID_LONG_ITEM) {
      // A long item has a size byte and a tag byte before its data. It is stepped over whole.
      if (Length - Pos < 2) {
        return EFI_VOLUME_CORRUPTED;
      }

      CONST UINTN  DataSize = Descriptor[Pos];
      Pos += 2;
      if (DataSize > Length - Pos) {
        return EFI_VOLUME_CORRUPTED;
      }

      Pos += DataSize;
      continue;
    }

    // Size code 3 stands for four bytes; the other codes are the byte count itself.
    CONST UINTN  Size = (Prefix & 3) == 3 ? 4 : (Prefix & 3);
    if (Size > Length - Pos) {
      return EFI_VOLUME_CORRUPTED;
    }

    UINT32  Data = 0;
    for (UINTN Index = 0; Index < Size; Index++) {
      Data |= (UINT32)Descriptor[Pos + Index] << (8 * Index);
    }

    Pos += Size;
    INT32  Signed = (INT32)Data;
    // Sign extension for short data: the byte 0x81 gives (0x81 ^ 0x80) - 0x80 = -127. Four bytes
    // already fill the INT32, and size 0 must stay out because its shift count would be negative.
    if ((Size == 1) || (Size == 2)) {
      CONST UINT32  Sign = 1u << (8 * Size - 1);
      Signed = (INT32)((Data ^ Sign) - Sign);
    }

    CONST UINT8  Type = (Prefix >> 2) & 3;
    CONST UINT8  Tag  = Prefix >> 4;
    if (Type == HID_ITEM_MAIN) {
      if (Tag == HID_MAIN_INPUT) {
        // Both factors are bounded before they are multiplied; raw 32-bit values could wrap to a
        // small product and pass the next check.
        if ((Globals.ReportSize > 32) || (Globals.ReportCount > HID_MAX_REPORT_BYTES * 8)) {
          return EFI_VOLUME_CORRUPTED;
        }

        CONST UINT32  Start = Offsets[Globals.ReportId];
        CONST UINT32  Bits  = Globals.ReportSize * Globals.ReportCount;
        // Start is itself the result of earlier passes through this check, so the subtraction
        // cannot go below zero.
        if (Bits > HID_MAX_REPORT_BYTES * 8 - Start) {
          return EFI_VOLUME_CORRUPTED;
        }

        // Constant fields are padding and array fields report usage numbers rather than one value
        // per usage, so neither is matched. Their bits still count towards the offset below.
        if (((Data & (HID_INPUT_CONSTANT | HID_INPUT_VARIABLE)) == HID_INPUT_VARIABLE) && (Globals.ReportSize != 0)) {
          for (UINT32 Index = 0; Index < Globals.ReportCount; Index++) {
            CONST UINT32  Usage = FieldUsage (&Locals, Globals.UsagePage, Index);
            HID_FIELD     *Field = NULL;
            if (Usage == ((HID_USAGE_PAGE_GENERIC_DESKTOP << 16) | HID_USAGE_X)) {
              if (*FirstXReport == HID_ANY_REPORT) {
                *FirstXReport = Globals.ReportId;
              }

              Field = &Layout->X;
            } else if (Usage == ((HID_USAGE_PAGE_GENERIC_DESKTOP << 16) | HID_USAGE_Y)) {
              Field = &Layout->Y;
            } else if (Usage == ((HID_USAGE_PAGE_BUTTON << 16) | 1)) {
              Field = &Layout->Left;
            } else if (Usage == ((HID_USAGE_PAGE_BUTTON << 16) | 2)) {
              Field = &Layout->Right;
            }

            // The first match wins, so a later duplicate cannot move a field. In the
            // HID_ANY_REPORT walk this condition is never true.
            if ((Field != NULL) && (Target == Globals.ReportId) && !Field->Present) {
              Field->Present    = TRUE;
              Field->Relative   = (Data & HID_INPUT_RELATIVE) != 0;
              // With Start 8 and 16-bit fields, the field at Index 1 begins at bit 24.
              Field->BitOffset  = (UINT16)(Start + Index * Globals.ReportSize);
              Field->BitSize    = (UINT8)Globals.ReportSize;
              Field->LogicalMin = Globals.LogicalMin;
              Field->LogicalMax = Globals.LogicalMax;
            }
          }
        }

        Offsets[Globals.ReportId] = (UINT16)(Start + Bits);
      }

      // Every main item uses up the locals, not just Input. Otherwise a usage given for a
      // collection would become the first usage of the next input item.
      ZeroMem (&Locals, sizeof (Locals));
    } else if (Type == HID_ITEM_GLOBAL) {
      switch (Tag) {
        case HID_GLOBAL_USAGE_PAGE:
          Globals.UsagePage = Data;
          break;
        case HID_GLOBAL_LOGICAL_MIN:
          Globals.LogicalMin = Signed;
          break;
        // The byte 0xFF means 255 after a minimum of 0 but -1 after a minimum of -127, so the
        // result depends on the minimum already read.
        case HID_GLOBAL_LOGICAL_MAX:
          // Unsigned unless the minimum is negative.
          Globals.LogicalMax = Globals.LogicalMin < 0 ? Signed : (INT32)Data;
          break;
        case HID_GLOBAL_REPORT_SIZE:
          Globals.ReportSize = Data;
          break;
        case HID_GLOBAL_REPORT_ID:
          // Zero would collide with the slot for reports without IDs, and a value above 0xFF would
          // not fit ReportId.
          if ((Data == 0) || (Data > 0xFF)) {
            return EFI_VOLUME_CORRUPTED;
          }

          Globals.ReportId        = (UINT8)Data;
          Layout->UsesReportIds = TRUE;
          break;
        case HID_GLOBAL_REPORT_COUNT:
          Globals.ReportCount = Data;
          break;
        case HID_GLOBAL_PUSH:
          if (Depth == HID_MAX_PUSH_DEPTH) {
            return EFI_VOLUME_CORRUPTED;
          }

          Stack[Depth++] = Globals;
          break;
        case HID_GLOBAL_POP:
          if (Depth == 0) {
            return EFI_VOLUME_CORRUPTED;
          }

          Globals = Stack[--Depth];
          break;
        default:
          break;
      }
    } else if (Type == HID_ITEM_LOCAL) {
      if (Tag == HID_LOCAL_USAGE) {
        if (Locals.UsageCount < HID_MAX_USAGES) {
          Locals.Usages[Locals.UsageCount++] = Data;
        }
      } else if (Tag == HID_LOCAL_USAGE_MIN) {
        Locals.UsageMin = Data;
        Locals.HasMin   = TRUE;
      } else if (Tag == HID_LOCAL_USAGE_MAX) {
        Locals.UsageMax = Data;
        Locals.HasMax   = TRUE;
      }
    }
  }

  if (Target != HID_ANY_REPORT) {
    // Rounds up to whole bytes: 35 bits take 5. Neither this length nor the bit offsets include a
    // leading report ID byte.
    Layout->ReportBytes = (UINT16)((Offsets[Target] + 7) / 8);
  }

  return EFI_SUCCESS;
}

}  // namespace

// Two walks are needed because buttons may precede X in the descriptor, before it is known which
// report matters. The first walk finds that report's ID and writes to Scratch; the second fills
// Layout. Once the pointers are accepted, a failure leaves Layout zeroed.
EFI_STATUS
HidParsePointerLayout (
  IN  CONST UINT8         *Descriptor,
  IN  UINTN               Length,
  OUT HID_POINTER_LAYOUT  *Layout
  )
{
  HID_POINTER_LAYOUT  Scratch;
  UINT32              FirstX;
  EFI_STATUS          Status;

  if ((Descriptor == NULL) || (Layout == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (Layout, sizeof (*Layout));
  ZeroMem (&Scratch, sizeof (Scratch));
  FirstX = HID_ANY_REPORT;
  Status = Walk (Descriptor, Length, HID_ANY_REPORT, &FirstX, &Scratch);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (FirstX == HID_ANY_REPORT) {
    return EFI_UNSUPPORTED;
  }

  Status = Walk (Descriptor, Length, FirstX, &FirstX, Layout);
  if (EFI_ERROR (Status)) {
    ZeroMem (Layout, sizeof (*Layout));
    return Status;
  }

  // X and Y are required, while a missing button only leaves its Present flag FALSE.
  if (!Layout->Y.Present) {
    ZeroMem (Layout, sizeof (*Layout));
    return EFI_UNSUPPORTED;
  }

  Layout->ReportId = (UINT8)FirstX;
  return EFI_SUCCESS;
}

BOOLEAN
HidReadField (
  IN  CONST HID_FIELD  *Field,
  IN  CONST UINT8      *Report,
  IN  UINTN            Length,
  OUT INT32            *Value
  )
{
  UINT64  Bits;

  // The last test keeps every bit read below inside Report, so a truncated report gives FALSE and
  // leaves *Value untouched.
  if ((Field == NULL) || (Report == NULL) || (Value == NULL) || !Field->Present || (Field->BitSize == 0) ||
      (Field->BitSize > 32) || ((UINTN)Field->BitOffset + Field->BitSize > Length * 8))
  {
    return FALSE;
  }

  Bits = 0;
  // Fields are packed from the lowest bit up and may straddle bytes: offset 12 with size 12 takes
  // the high half of byte 1, then all of byte 2.
  for (UINTN Index = 0; Index < Field->BitSize; Index++) {
    CONST UINTN  Bit = Field->BitOffset + Index;
    Bits |= (UINT64)((Report[Bit / 8] >> (Bit % 8)) & 1) << Index;
  }

  // A negative minimum marks the field as signed. An 8-bit 0xFE then becomes -2; with a minimum of
  // 0 it stays 254.
  if ((Field->LogicalMin < 0) && (Field->BitSize < 32) && (((Bits >> (Field->BitSize - 1)) & 1) != 0)) {
    Bits |= ~0ull << Field->BitSize;
  }

  *Value = (INT32)(UINT32)Bits;
  return TRUE;
}
