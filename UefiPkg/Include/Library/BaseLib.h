/** @file
  BaseLib: strings and safe strings, linked lists, checksums, 64-bit
  arithmetic, bit fields, unaligned access and a few processor helpers.

  The library depends on no other library class and never asserts: the
  safe-string functions report bad arguments through their status, and
  the plain helpers document what they do with a value they cannot use.

  Safe-string rules (the "S" functions):
  - RETURN_INVALID_PARAMETER: a NULL pointer, DestMax of 0, or a DestMax or
    Length above RSIZE_MAX (ASCII_RSIZE_MAX for CHAR8 strings);
  - RETURN_BAD_BUFFER_SIZE: (Cat forms) Destination has no terminator
    within DestMax characters;
  - RETURN_BUFFER_TOO_SMALL: the result and its terminator do not fit;
  - RETURN_ACCESS_DENIED: source and destination overlap.
  On any failure the destination is left as it was.
**/
#ifndef BASE_LIB_H_
#define BASE_LIB_H_

#include <Base.h>

//
// Largest string, in characters, that the safe-string functions accept.
//
#define RSIZE_MAX        1000000
#define ASCII_RSIZE_MAX  1000000

//
// ---------------------------------------------------------------- strings
//

/** Number of CHAR16 characters before the terminator; 0 for NULL. */
UINTN EFIAPI StrLen (IN CONST CHAR16 *String);

/** Size in bytes including the terminator; 0 for NULL. */
UINTN EFIAPI StrSize (IN CONST CHAR16 *String);

/** Difference of the first characters that differ; 0 when equal. Neither
    string may be NULL. */
INTN EFIAPI StrCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString);

/** Like StrCmp over at most Length characters; 0 when Length is 0. */
INTN EFIAPI StrnCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString, IN UINTN Length);

/** Length, but at most MaxSize; 0 for NULL or MaxSize 0. */
UINTN EFIAPI StrnLenS (IN CONST CHAR16 *String, IN UINTN MaxSize);

/** Size in bytes including the terminator, at most 2 * (MaxSize + 1) when
    no terminator is found in the first MaxSize characters; 0 for NULL or
    MaxSize 0. */
UINTN EFIAPI StrnSizeS (IN CONST CHAR16 *String, IN UINTN MaxSize);

RETURN_STATUS EFIAPI StrCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);
RETURN_STATUS EFIAPI StrCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);

/** First occurrence of SearchString in String; String itself when
    SearchString is empty; NULL when not found or either is NULL. */
CHAR16 *EFIAPI StrStr (IN CONST CHAR16 *String, IN CONST CHAR16 *SearchString);

/** 'a'..'z' to upper case; any other character unchanged. */
CHAR16 EFIAPI CharToUpper (IN CHAR16 Char);

//
// Number parsing. Leading spaces and tabs, then leading zeros, are skipped;
// hex accepts an optional "0x"/"0X" prefix (only when its '0' is present).
// Parsing stops at the first character that is not a digit. With no digits
// the value is 0 and the status RETURN_SUCCESS. On overflow the value is
// MAX_UINTN / MAX_UINT64 and the status RETURN_UNSUPPORTED. EndPointer, if
// given, receives the position where parsing stopped. RETURN_INVALID_PARAMETER
// for a NULL String or Data, or a String longer than RSIZE_MAX.
// The forms without S return the value (0 for invalid arguments).
//
RETURN_STATUS EFIAPI StrDecimalToUintnS (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI StrDecimalToUint64S (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINT64 *Data);
RETURN_STATUS EFIAPI StrHexToUintnS (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI StrHexToUint64S (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINT64 *Data);
UINTN EFIAPI StrDecimalToUintn (IN CONST CHAR16 *String);
UINT64 EFIAPI StrDecimalToUint64 (IN CONST CHAR16 *String);
UINTN EFIAPI StrHexToUintn (IN CONST CHAR16 *String);
UINT64 EFIAPI StrHexToUint64 (IN CONST CHAR16 *String);

//
// ASCII strings: the same contracts over CHAR8, bounded by ASCII_RSIZE_MAX.
//
UINTN EFIAPI AsciiStrLen (IN CONST CHAR8 *String);
UINTN EFIAPI AsciiStrSize (IN CONST CHAR8 *String);
INTN EFIAPI AsciiStrCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);
INTN EFIAPI AsciiStrnCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length);

/** Case-insensitive compare: the difference of the first characters that
    differ after both are converted to upper case. */
INTN EFIAPI AsciiStriCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);

UINTN EFIAPI AsciiStrnLenS (IN CONST CHAR8 *String, IN UINTN MaxSize);
UINTN EFIAPI AsciiStrnSizeS (IN CONST CHAR8 *String, IN UINTN MaxSize);
RETURN_STATUS EFIAPI AsciiStrCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source, IN UINTN Length);
RETURN_STATUS EFIAPI AsciiStrCatS (IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCatS (IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source, IN UINTN Length);
CHAR8 *EFIAPI AsciiStrStr (IN CONST CHAR8 *String, IN CONST CHAR8 *SearchString);
CHAR8 EFIAPI AsciiCharToUpper (IN CHAR8 Chr);

RETURN_STATUS EFIAPI AsciiStrDecimalToUintnS (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUint64S (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUintnS (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUint64S (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINT64 *Data);
UINTN EFIAPI AsciiStrDecimalToUintn (IN CONST CHAR8 *String);
UINT64 EFIAPI AsciiStrDecimalToUint64 (IN CONST CHAR8 *String);
UINTN EFIAPI AsciiStrHexToUintn (IN CONST CHAR8 *String);
UINT64 EFIAPI AsciiStrHexToUint64 (IN CONST CHAR8 *String);

//
// Conversions between CHAR16 and CHAR8 strings. DestMax counts characters
// of the destination. A CHAR16 character above 0xFF keeps its low byte.
// The N forms convert at most Length characters and report the number of
// characters written (without the terminator) in *DestinationLength.
//
RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS (IN CONST CHAR16 *Source, OUT CHAR8 *Destination, IN UINTN DestMax);
RETURN_STATUS EFIAPI UnicodeStrnToAsciiStrS (
  IN CONST CHAR16 *Source, IN UINTN Length, OUT CHAR8 *Destination, IN UINTN DestMax, OUT UINTN *DestinationLength);
RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS (IN CONST CHAR8 *Source, OUT CHAR16 *Destination, IN UINTN DestMax);
RETURN_STATUS EFIAPI AsciiStrnToUnicodeStrS (
  IN CONST CHAR8 *Source, IN UINTN Length, OUT CHAR16 *Destination, IN UINTN DestMax, OUT UINTN *DestinationLength);

//
// ----------------------------------------------------------- linked lists
//
// Circular doubly linked lists with a sentinel head (LIST_ENTRY, Base.h).
//
LIST_ENTRY *EFIAPI InitializeListHead (IN OUT LIST_ENTRY *ListHead);                       // returns ListHead
LIST_ENTRY *EFIAPI InsertHeadList (IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);  // returns ListHead
LIST_ENTRY *EFIAPI InsertTailList (IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);  // returns ListHead
LIST_ENTRY *EFIAPI GetFirstNode (IN CONST LIST_ENTRY *List);                                // List when empty
LIST_ENTRY *EFIAPI GetNextNode (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
LIST_ENTRY *EFIAPI GetPreviousNode (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
BOOLEAN EFIAPI IsListEmpty (IN CONST LIST_ENTRY *ListHead);
BOOLEAN EFIAPI IsNull (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);               // Node is the head
BOOLEAN EFIAPI IsNodeAtEnd (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);          // last real node

/** Unlinks Entry (its own links are left as they were); returns the node
    that followed it. */
LIST_ENTRY *EFIAPI RemoveEntryList (IN CONST LIST_ENTRY *Entry);

/** Exchanges the places of two nodes of one list; returns SecondEntry. */
LIST_ENTRY *EFIAPI SwapListEntries (IN OUT LIST_ENTRY *FirstEntry, IN OUT LIST_ENTRY *SecondEntry);

//
// -------------------------------------------------------------- checksums
//

/** CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial and
    final value 0xFFFFFFFF), as the boot service CalculateCrc32; 0 for a
    NULL Buffer. */
UINT32 EFIAPI CalculateCrc32 (IN VOID *Buffer, IN UINTN Length);

// Sums wrap at the element width; the CheckSum forms return the value that
// makes the whole buffer sum to 0. Length is in bytes; the 16/32-bit forms
// need a buffer aligned to the element and ignore a trailing partial element.
UINT8 EFIAPI CalculateSum8 (IN CONST UINT8 *Buffer, IN UINTN Length);
UINT8 EFIAPI CalculateCheckSum8 (IN CONST UINT8 *Buffer, IN UINTN Length);
UINT16 EFIAPI CalculateSum16 (IN CONST UINT16 *Buffer, IN UINTN Length);
UINT16 EFIAPI CalculateCheckSum16 (IN CONST UINT16 *Buffer, IN UINTN Length);
UINT32 EFIAPI CalculateSum32 (IN CONST UINT32 *Buffer, IN UINTN Length);
UINT32 EFIAPI CalculateCheckSum32 (IN CONST UINT32 *Buffer, IN UINTN Length);

//
// -------------------------------------------------------- 64-bit arithmetic
//
// Division by zero yields a quotient of 0 and the dividend as remainder
// (what the AArch64 divide instructions give). Shifts by 64 or more yield 0
// (ARShiftU64: all sign bits). DivS64x64Remainder (MIN_INT64, -1) yields
// MIN_INT64 and remainder 0.
//
UINT64 EFIAPI MultU64x32 (IN UINT64 Multiplicand, IN UINT32 Multiplier);
UINT64 EFIAPI MultU64x64 (IN UINT64 Multiplicand, IN UINT64 Multiplier);
INT64 EFIAPI MultS64x64 (IN INT64 Multiplicand, IN INT64 Multiplier);
UINT64 EFIAPI DivU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
UINT32 EFIAPI ModU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
UINT64 EFIAPI DivU64x32Remainder (IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL);
UINT64 EFIAPI DivU64x64Remainder (IN UINT64 Dividend, IN UINT64 Divisor, OUT UINT64 *Remainder OPTIONAL);
INT64 EFIAPI DivS64x64Remainder (IN INT64 Dividend, IN INT64 Divisor, OUT INT64 *Remainder OPTIONAL);
UINT64 EFIAPI LShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI RShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI ARShiftU64 (IN UINT64 Operand, IN UINTN Count);

// Bit index of the highest / lowest set bit, -1 when Operand is 0.
INTN EFIAPI HighBitSet32 (IN UINT32 Operand);
INTN EFIAPI HighBitSet64 (IN UINT64 Operand);
INTN EFIAPI LowBitSet32 (IN UINT32 Operand);
INTN EFIAPI LowBitSet64 (IN UINT64 Operand);

// Largest power of two not above Operand; 0 for 0.
UINT32 EFIAPI GetPowerOfTwo32 (IN UINT32 Operand);
UINT64 EFIAPI GetPowerOfTwo64 (IN UINT64 Operand);

UINT16 EFIAPI SwapBytes16 (IN UINT16 Value);
UINT32 EFIAPI SwapBytes32 (IN UINT32 Value);
UINT64 EFIAPI SwapBytes64 (IN UINT64 Value);

//
// Bit fields [StartBit, EndBit] (inclusive, 0-based). Data arguments are
// right-aligned and cut to the field's width. A range that is not inside
// the operand (StartBit > EndBit or EndBit >= width) leaves Operand
// unchanged, and the Read forms return 0 for it.
//
UINT8 EFIAPI BitFieldRead8 (IN UINT8 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT8 EFIAPI BitFieldWrite8 (IN UINT8 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT8 Value);
UINT8 EFIAPI BitFieldOr8 (IN UINT8 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT8 OrData);
UINT8 EFIAPI BitFieldAnd8 (IN UINT8 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT8 AndData);
UINT8 EFIAPI BitFieldAndThenOr8 (IN UINT8 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT8 AndData, IN UINT8 OrData);
UINT16 EFIAPI BitFieldRead16 (IN UINT16 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT16 EFIAPI BitFieldWrite16 (IN UINT16 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT16 Value);
UINT16 EFIAPI BitFieldOr16 (IN UINT16 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT16 OrData);
UINT16 EFIAPI BitFieldAnd16 (IN UINT16 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT16 AndData);
UINT16 EFIAPI BitFieldAndThenOr16 (IN UINT16 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT16 AndData, IN UINT16 OrData);
UINT32 EFIAPI BitFieldRead32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT32 EFIAPI BitFieldWrite32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 Value);
UINT32 EFIAPI BitFieldOr32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 OrData);
UINT32 EFIAPI BitFieldAnd32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 AndData);
UINT32 EFIAPI BitFieldAndThenOr32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 AndData, IN UINT32 OrData);
UINT64 EFIAPI BitFieldRead64 (IN UINT64 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT64 EFIAPI BitFieldWrite64 (IN UINT64 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT64 Value);
UINT64 EFIAPI BitFieldOr64 (IN UINT64 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT64 OrData);
UINT64 EFIAPI BitFieldAnd64 (IN UINT64 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT64 AndData);
UINT64 EFIAPI BitFieldAndThenOr64 (IN UINT64 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT64 AndData, IN UINT64 OrData);

//
// ------------------------------------------------------- unaligned access
//
// Little-endian loads and stores at any address. The 24-bit forms touch
// three bytes only. The Write forms return Value.
//
UINT16 EFIAPI ReadUnaligned16 (IN CONST UINT16 *Buffer);
UINT16 EFIAPI WriteUnaligned16 (OUT UINT16 *Buffer, IN UINT16 Value);
UINT32 EFIAPI ReadUnaligned24 (IN CONST UINT32 *Buffer);
UINT32 EFIAPI WriteUnaligned24 (OUT UINT32 *Buffer, IN UINT32 Value);
UINT32 EFIAPI ReadUnaligned32 (IN CONST UINT32 *Buffer);
UINT32 EFIAPI WriteUnaligned32 (OUT UINT32 *Buffer, IN UINT32 Value);
UINT64 EFIAPI ReadUnaligned64 (IN CONST UINT64 *Buffer);
UINT64 EFIAPI WriteUnaligned64 (OUT UINT64 *Buffer, IN UINT64 Value);

//
// ---------------------------------------------------------------- processor
//

/** Spins for ever; a debugger leaves the loop by setting Index to non-zero. */
VOID EFIAPI CpuDeadLoop (VOID);

/** Hint to the processor that the caller is in a spin-wait loop. */
VOID EFIAPI CpuPause (VOID);

#endif
