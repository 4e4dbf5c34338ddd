/** @file
  The formatter behind every PrintLib function: one walk over a CHAR8 or
  CHAR16 format that takes its arguments from a VA_LIST or a BASE_LIST and
  writes CHAR8 or CHAR16 characters, or only counts them.
**/
#include <Base.h>
#include <Uefi/UefiBaseType.h>
#include <Library/PrintLib.h>
#include "PrintLibInternal.h"

namespace {

//
// Conversion flags.
//
enum : UINT32 {
  FlagLeft      = BIT0,     // '-'
  FlagZero      = BIT1,     // '0', and implied by %X and %p
  FlagSign      = BIT2,     // '+'
  FlagBlank     = BIT3,     // ' '
  FlagComma     = BIT4,     // ','
  FlagLong      = BIT5,     // 'l' / 'L'
  FlagWidth     = BIT6,     // a width was given
  FlagPrecision = BIT7      // a precision was given
};

// Filled anew by ParseConversion for each '%'. Width and Precision count only when FlagWidth or
// FlagPrecision is set, which is how a given precision of 0 differs from none.
struct CONVERSION {
  UINT32    Flags;
  UINTN     Width;
  UINTN     Precision;
};

//
// Where the characters go: a buffer with room for Room characters before
// its terminator, or nowhere (Buffer NULL) when only counting.
//
template <typename OUT_CHAR>
class OUTPUT {
public:
  OUTPUT (
    OUT_CHAR  *Buffer,
    UINTN     Room
    ) : mBuffer (Buffer), mRoom (Room), mStored (0), mProduced (0)
  {
  }

  // Counting mode never reports full, so a walk that only counts runs to the end of the format.
  BOOLEAN
  Full (
    VOID
    ) const
  {
    return (BOOLEAN)((mBuffer != NULL) && (mStored == mRoom));
  }

  VOID
  Put (
    UINT32  Char
    )
  {
    Repeat (Char, 1);
  }

  VOID
  Repeat (
    UINT32  Char,
    UINTN   Count
    )
  {
    // Counts what was asked for, including characters that find no room, before the store loop
    // uses up Count.
    mProduced += Count;
    if (mBuffer == NULL) {
      return;
    }

    for ( ; (Count > 0) && (mStored < mRoom); Count--) {
      // Narrow output keeps the low byte of a wide character: 0x0141 is stored as 0x41.
      mBuffer[mStored++] = (OUT_CHAR)(Char & ((sizeof (OUT_CHAR) == 1) ? 0xFF : 0xFFFF));
    }
  }

  UINTN
  Stored (
    VOID
    ) const
  {
    return mStored;
  }

  UINTN
  Produced (
    VOID
    ) const
  {
    return mProduced;
  }

private:
  OUT_CHAR  *mBuffer;
  UINTN     mRoom;
  UINTN     mStored;
  UINTN     mProduced;
};

//
// Format characters as code units without sign.
//
inline UINT32
At (
  IN CONST CHAR8  *Format
  )
{
  return (UINT8)*Format;
}

inline UINT32
At (
  IN CONST CHAR16  *Format
  )
{
  return *Format;
}

//
// Names of the status codes, by code: warnings, then errors.
//
constexpr const CHAR8  *mWarningNames[] = {
  "Success",
  "Warning Unknown Glyph",
  "Warning Delete Failure",
  "Warning Write Failure",
  "Warning Buffer Too Small",
  "Warning Stale Data",
  "Warning File System",
  "Warning Reset Required",
};

// Indexed by the error code without its high bit. The NULL entries are codes without a name;
// StatusName hands the NULL on and %r then prints the number.
constexpr const CHAR8  *mErrorNames[] = {
  NULL,
  "Load Error",
  "Invalid Parameter",
  "Unsupported",
  "Bad Buffer Size",
  "Buffer Too Small",
  "Not Ready",
  "Device Error",
  "Write Protected",
  "Out of Resources",
  "Volume Corrupt",
  "Volume Full",
  "No Media",
  "Media changed",
  "Not Found",
  "Access Denied",
  "No Response",
  "No mapping",
  "Time out",
  "Not started",
  "Already started",
  "Aborted",
  "ICMP Error",
  "TFTP Error",
  "Protocol Error",
  "Incompatible Version",
  "Security Violation",
  "CRC Error",
  "End of Media",
  NULL,
  NULL,
  "End of File",
  "Invalid Language",
  "Compromised Data",
  "IP Address Conflict",
  "HTTP Error",
};

// These checks tie the table sizes to the highest codes, so an entry dropped from or added to a
// table stops the build. They do not notice two names that are swapped.
static_assert (ARRAY_SIZE (mWarningNames) == RETURN_WARN_RESET_REQUIRED + 1, "every warning has a name");
static_assert (ARRAY_SIZE (mErrorNames) == (RETURN_HTTP_ERROR & ~MAX_BIT) + 1, "every error has a name");

// Returns NULL for a code beyond its table or without a name. An error status with code 14 below
// the high bit gives "Not Found"; status 0 is not an error and gives "Success" from the warning
// table.
CONST CHAR8 *
StatusName (
  IN RETURN_STATUS  Status
  )
{
  UINTN  Code;

  if (RETURN_ERROR (Status)) {
    Code = Status & ~MAX_BIT;
    return (Code < ARRAY_SIZE (mErrorNames)) ? mErrorNames[Code] : NULL;
  }

  return (Status < ARRAY_SIZE (mWarningNames)) ? mWarningNames[Status] : NULL;
}

//
// Small text of a %g, %t or unnamed %r conversion, built before output.
//
struct SHORT_TEXT {
  CHAR8    Text[40];
  UINTN    Length;

  // Keeps Text terminated after each character and drops what exceeds 39 characters. Length must
  // be 0 before the first call; FormatInto resets it for each conversion.
  VOID
  Add (
    CHAR8  Char
    )
  {
    if (Length < sizeof (Text) - 1) {
      Text[Length++] = Char;
      Text[Length]   = 0;
    }
  }

  // Pads with leading zeros up to MinimumDigits but never cuts: 7 with a minimum of 2 gives "07",
  // and 12345 with a minimum of 4 stays "12345".
  VOID
  AddNumber (
    UINT64  Value,
    UINT32  Radix,
    UINTN   MinimumDigits
    )
  {
    CHAR8  Digits[MAXIMUM_VALUE_CHARACTERS];
    UINTN  Count;

    Count = PrintLibConvertDigits (Digits, Value, Radix, FALSE, NULL);
    for ( ; MinimumDigits > Count; MinimumDigits--) {
      Add ('0');
    }

    for (UINTN Index = 0; Index < Count; Index++) {
      Add (Digits[Index]);
    }
  }
};

//
// Emits Length characters of String (CHAR16 when Wide), padded with spaces
// to the width.
//
template <typename OUT_CHAR>
VOID
EmitString (
  IN OUT OUTPUT<OUT_CHAR>  &Out,
  IN     CONST VOID        *String,
  IN     BOOLEAN           Wide,
  IN     CONST CONVERSION  &Conv
  )
{
  UINTN  Limit;
  UINTN  Length;
  UINTN  Pad;
  UINTN  Index;

  // The replacement text is CHAR8, so Wide has to be cleared with it; otherwise its bytes would be
  // read in pairs as CHAR16. Width and precision apply to it as to an ordinary string.
  if (String == NULL) {
    String = "<null string>";
    Wide   = FALSE;
  }

  // The limit is tested before the character is read, so a string without a terminator can be
  // printed if the precision does not exceed its length.
  Limit = ((Conv.Flags & FlagPrecision) != 0) ? Conv.Precision : MAX_UINTN;
  if (Wide) {
    for (Length = 0; Length < Limit && ((CONST CHAR16 *)String)[Length] != 0; Length++) {
    }
  } else {
    for (Length = 0; Length < Limit && ((CONST CHAR8 *)String)[Length] != 0; Length++) {
    }
  }

  // For "%8.3a" and "abcdef", Length is 3 and Pad is 5: five spaces, then "abc".
  Pad = (((Conv.Flags & FlagWidth) != 0) && (Conv.Width > Length)) ? Conv.Width - Length : 0;
  if ((Conv.Flags & FlagLeft) == 0) {
    Out.Repeat (' ', Pad);
  }

  for (Index = 0; Index < Length && !Out.Full (); Index++) {
    Out.Put (Wide ? (UINT32)((CONST CHAR16 *)String)[Index] : (UINT32)(UINT8)((CONST CHAR8 *)String)[Index]);
  }

  if ((Conv.Flags & FlagLeft) != 0) {
    Out.Repeat (' ', Pad);
  }
}

//
// Emits a number: padding, sign, zeros to the precision or (with '0') the
// width, then the digits.
//
template <typename OUT_CHAR>
VOID
EmitNumber (
  IN OUT OUTPUT<OUT_CHAR>  &Out,
  IN     UINT64            Magnitude,
  IN     BOOLEAN           Negative,
  IN     BOOLEAN           Signed,
  IN     UINT32            Radix,
  IN     CONST CONVERSION  &Conv
  )
{
  CHAR8   Digits[MAXIMUM_VALUE_CHARACTERS];
  UINTN   Length;
  UINTN   DigitCount;
  CHAR8   Sign;
  UINTN   SignLength;
  UINTN   Zeros;
  UINTN   Total;
  UINTN   Pad;
  UINTN   Index;

  // Length includes the commas, DigitCount does not. For 1234567 with commas they are 9 and 7.
  Length = PrintLibConvertDigits (
             Digits,
             Magnitude,
             Radix,
             (BOOLEAN)((Radix == 10) && ((Conv.Flags & FlagComma) != 0)),
             &DigitCount
             );

  Sign = 0;
  if (Negative) {
    Sign = '-';
  } else if (Signed && ((Conv.Flags & FlagSign) != 0)) {
    Sign = '+';
  } else if (Signed && ((Conv.Flags & FlagBlank) != 0)) {
    Sign = ' ';
  }

  SignLength = (Sign != 0) ? 1 : 0;
  Zeros      = 0;
  // A precision is a minimum number of digits, so commas do not count towards it, and it overrides
  // '0'. Zeros up to the width need both '0' and a width and are dropped for '-', where spaces
  // follow on the right instead. "%+06d" of 42 gives 6 - 1 - 2 = 3 zeros and prints "+00042".
  if ((Conv.Flags & FlagPrecision) != 0) {
    if (Conv.Precision > DigitCount) {
      Zeros = Conv.Precision - DigitCount;
    }
  } else if ((Conv.Flags & (FlagZero | FlagWidth | FlagLeft)) == (FlagZero | FlagWidth)) {
    if (Conv.Width > SignLength + Length) {
      Zeros = Conv.Width - SignLength - Length;
    }
  }

  Total = SignLength + Zeros + Length;
  // Only the part of the width that sign, zeros and digits leave open becomes spaces: "%8.3d" of 7
  // has two zeros, a Total of 3 and a Pad of 5. When the zeros already fill the width, Pad is 0.
  Pad   = (((Conv.Flags & FlagWidth) != 0) && (Conv.Width > Total)) ? Conv.Width - Total : 0;

  if ((Conv.Flags & FlagLeft) == 0) {
    Out.Repeat (' ', Pad);
  }

  if (Sign != 0) {
    Out.Put ((UINT8)Sign);
  }

  Out.Repeat ('0', Zeros);
  for (Index = 0; Index < Length; Index++) {
    Out.Put ((UINT8)Digits[Index]);
  }

  if ((Conv.Flags & FlagLeft) != 0) {
    Out.Repeat (' ', Pad);
  }
}

//
// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X" of a GUID.
//
VOID
GuidText (
  OUT SHORT_TEXT  &Text,
  IN  CONST GUID  *Guid
  )
{
  // The result is 36 characters, which fits SHORT_TEXT with its terminator. Data1 to Data3 are
  // printed as numbers, Data4 byte by byte in memory order.
  UINTN  Index;

  Text.AddNumber (Guid->Data1, 16, 8);
  Text.Add ('-');
  Text.AddNumber (Guid->Data2, 16, 4);
  Text.Add ('-');
  Text.AddNumber (Guid->Data3, 16, 4);
  Text.Add ('-');
  for (Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      Text.Add ('-');
    }

    Text.AddNumber (Guid->Data4[Index], 16, 2);
  }
}

//
// "mm/dd/yyyy  hh:mm" of an EFI_TIME.
//
VOID
TimeText (
  OUT SHORT_TEXT      &Text,
  IN  CONST EFI_TIME  *Time
  )
{
  Text.AddNumber (Time->Month, 10, 2);
  Text.Add ('/');
  Text.AddNumber (Time->Day, 10, 2);
  Text.Add ('/');
  Text.AddNumber (Time->Year, 10, 4);
  Text.Add (' ');
  Text.Add (' ');
  Text.AddNumber (Time->Hour, 10, 2);
  Text.Add (':');
  Text.AddNumber (Time->Minute, 10, 2);
}

//
// Reads flags, width and precision after a '%'; returns with Format on the
// conversion type.
//
template <typename FORMAT_CHAR>
CONST FORMAT_CHAR *
ParseConversion (
  IN     CONST FORMAT_CHAR  *Format,
  IN OUT PRINT_ARGUMENTS    &Args,
  OUT    CONVERSION         &Conv
  )
{
  // Flags, width and precision may come in any order, and a repeated width or precision replaces
  // the earlier one. Each '*' takes its argument as it is met, so those arguments stand before the
  // value to be printed. A NUL ends the loop through the default case, and the caller has to check
  // for it.
  UINTN  Number;

  Conv.Flags     = 0;
  Conv.Width     = 0;
  Conv.Precision = 0;

  for ( ; ; Format++) {
    switch (At (Format)) {
      case '-':
        Conv.Flags |= FlagLeft;
        break;
      case '+':
        Conv.Flags |= FlagSign;
        break;
      case ' ':
        Conv.Flags |= FlagBlank;
        break;
      case ',':
        Conv.Flags |= FlagComma;
        break;
      case 'l':
      case 'L':
        Conv.Flags |= FlagLong;
        break;
      // Only a '0' outside a number arrives here as a flag; in "%10d" the loop for the width
      // consumes it.
      case '0':
        Conv.Flags |= FlagZero;
        break;
      case '*':
        //
        // The width is a UINTN argument; an int passed here fills the same
        // slot, so only its low 32 bits are trusted.
        //
        Conv.Width  = (UINT32)Args.Next<UINTN>();
        Conv.Flags |= FlagWidth;
        break;
      case '.':
        Conv.Flags    |= FlagPrecision;
        Conv.Precision = 0;
        if (At (Format + 1) == '*') {
          Format++;
          Conv.Precision = (UINT32)Args.Next<UINTN>();
        } else {
          // Looks one character ahead so that Format stops on the last digit and the outer loop's
          // step moves past it. With no digits, as in "%.d", the precision is 0.
          for (Number = 0; At (Format + 1) >= '0' && At (Format + 1) <= '9'; Format++) {
            Number = Number * 10 + (At (Format + 1) - '0');
            // Clamping at each digit keeps the next multiplication by ten from overflowing a
            // 64-bit UINTN, however many digits follow.
            if (Number > MAX_UINT32) {
              Number = MAX_UINT32;
            }
          }

          Conv.Precision = Number;
        }

        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        for (Number = 0; At (Format) >= '0' && At (Format) <= '9'; Format++) {
          Number = Number * 10 + (At (Format) - '0');
          if (Number > MAX_UINT32) {
            Number = MAX_UINT32;
          }
        }

        // The digit loop ends one past the number, and the outer loop steps forward again. In
        // "%12d" this goes back to the '2' so that the 'd' is seen next.
        Format--;
        Conv.Width  = Number;
        Conv.Flags |= FlagWidth;
        break;
      default:
        return Format;
    }
  }
}

//
// The walk over the format.
//
template <typename OUT_CHAR, typename FORMAT_CHAR>
VOID
FormatInto (
  IN OUT OUTPUT<OUT_CHAR>    &Out,
  IN     CONST FORMAT_CHAR   *Format,
  IN OUT PRINT_ARGUMENTS     &Args
  )
{
  CONVERSION    Conv;
  UINT32        Type;
  UINT64        Magnitude;
  INT64         Signed;
  SHORT_TEXT    Text;
  CONST VOID    *Pointer;
  RETURN_STATUS Status;

  // Once the buffer is full the walk stops, and the arguments of later conversions are not taken.
  while (!Out.Full ()) {
    switch (At (Format)) {
      case 0:
        return;

      case '\n':
        //
        // LF, and LF CR, become CR LF.
        //
        Out.Put ('\r');
        Out.Put ('\n');
        Format++;
        if (At (Format) == '\r') {
          Format++;
        }

        continue;

      case '\r':
        //
        // CR LF stays CR LF; a lone CR stays CR.
        //
        Out.Put ('\r');
        Format++;
        if (At (Format) == '\n') {
          Out.Put ('\n');
          Format++;
        }

        continue;

      case '%':
        break;

      default:
        Out.Put (At (Format));
        Format++;
        continue;
    }

    // Parsing comes before the value is fetched because '*' takes its arguments from the same
    // list.
    Format = ParseConversion (Format + 1, Args, Conv);
    Type   = At (Format);
    if (Type == 0) {
      //
      // The format ended inside a conversion: nothing more to print.
      //
      return;
    }

    Format++;
    // Text is shared by all conversions of the walk; without the reset a second %g would append to
    // the first.
    Text.Length  = 0;
    Text.Text[0] = 0;

    switch (Type) {
      case '%':
        Out.Put ('%');
        break;

      case 'a':
        EmitString (Out, Args.Next<CONST CHAR8 *>(), FALSE, Conv);
        break;

      case 's':
      case 'S':
        EmitString (Out, Args.Next<CONST CHAR16 *>(), TRUE, Conv);
        break;

      case 'c':
        {
          //
          // A one-character CHAR16 string; a NUL character prints nothing.
          //
          CHAR16  Char[2];

          // The character arrives widened to a full argument slot, of which only the low 16 bits
          // are used. Going through EmitString gives %c the same width and '-' handling as %s; a
          // NUL still gets its padding.
          Char[0] = (CHAR16)(Args.Next<UINTN>() & 0xFFFF);
          Char[1] = 0;
          EmitString (Out, Char, TRUE, Conv);
        }
        break;

      case 'd':
        // The type taken must match what the caller passed: 64 bits with 'l', an int without. The
        // int is sign-extended, so both share the code below.
        if ((Conv.Flags & FlagLong) != 0) {
          Signed = Args.Next<INT64>();
        } else {
          Signed = Args.Next<int>();
        }

        // Negating after the conversion to unsigned also works for the lowest INT64, whose
        // magnitude, 0x8000000000000000, has no positive INT64.
        Magnitude = (Signed < 0) ? 0 - (UINT64)Signed : (UINT64)Signed;
        EmitNumber (Out, Magnitude, (BOOLEAN)(Signed < 0), TRUE, 10, Conv);
        break;

      case 'u':
      case 'x':
      case 'X':
        if ((Conv.Flags & FlagLong) != 0) {
          Magnitude = Args.Next<UINT64>();
        } else {
          // The cast to UINT32 prevents sign extension: an int of -1 prints as FFFFFFFF with %x,
          // not as sixteen F digits.
          Magnitude = (UINT32)Args.Next<int>();
        }

        // Both letters print upper-case digits and differ only in padding: 0x1F gives "0000001F"
        // with "%8X" and six spaces before "1F" with "%8x". Without a width the flag has no
        // effect.
        if (Type == 'X') {
          Conv.Flags |= FlagZero;
        }

        EmitNumber (Out, Magnitude, FALSE, FALSE, (Type == 'u') ? 10 : 16, Conv);
        break;

      case 'p':
        // A pointer is taken whole whether or not 'l' was given, and is filled with zeros only up
        // to a stated width.
        Conv.Flags = (Conv.Flags & ~(FlagSign | FlagBlank | FlagComma)) | FlagZero;
        EmitNumber (Out, (UINTN)Args.Next<CONST VOID *>(), FALSE, FALSE, 16, Conv);
        break;

      case 'g':
        Pointer = Args.Next<CONST GUID *>();
        if (Pointer == NULL) {
          EmitString (Out, "<null guid>", FALSE, Conv);
        } else {
          GuidText (Text, (CONST GUID *)Pointer);
          EmitString (Out, Text.Text, FALSE, Conv);
        }

        break;

      case 't':
        Pointer = Args.Next<CONST EFI_TIME *>();
        if (Pointer == NULL) {
          EmitString (Out, "<null time>", FALSE, Conv);
        } else {
          TimeText (Text, (CONST EFI_TIME *)Pointer);
          EmitString (Out, Text.Text, FALSE, Conv);
        }

        break;

      case 'r':
        Status  = Args.Next<RETURN_STATUS>();
        Pointer = StatusName (Status);
        if (Pointer == NULL) {
          // An unnamed status is shown in full, with at least eight digits, so a 64-bit error
          // keeps its high bit and prints sixteen. Text stays valid until the next conversion
          // resets it.
          Text.AddNumber (Status, 16, 8);
          Pointer = Text.Text;
        }

        EmitString (Out, Pointer, FALSE, Conv);
        break;

      default:
        //
        // Not a conversion this library knows: shown as written, so that the
        // mistake is visible in the output; no argument is taken.
        //
        Out.Put ('%');
        Out.Put (Type);
        break;
    }
  }
}

// BufferSize is in bytes, the result in characters without the terminator. Seven bytes of CHAR16
// hold three characters: two of text and the terminator. The result is the number stored, so it
// does not show whether text was cut off.
template <typename OUT_CHAR, typename FORMAT_CHAR>
UINTN
PrintToBuffer (
  OUT    OUT_CHAR           *Buffer,
  IN     UINTN              BufferSize,
  IN     CONST FORMAT_CHAR  *Format,
  IN OUT PRINT_ARGUMENTS    &Args
  )
{
  UINTN  Characters;

  Characters = BufferSize / sizeof (OUT_CHAR);
  if ((Buffer == NULL) || (Characters == 0)) {
    return 0;
  }

  OUTPUT<OUT_CHAR>  Out (Buffer, Characters - 1);

  if (Format != NULL) {
    FormatInto (Out, Format, Args);
  }

  // Stored () is at most Characters - 1, so the terminator fits even after truncation, and a null
  // Format leaves an empty string.
  Buffer[Out.Stored ()] = 0;
  return Out.Stored ();
}

template <typename FORMAT_CHAR>
UINTN
PrintLength (
  IN     CONST FORMAT_CHAR  *Format,
  IN OUT PRINT_ARGUMENTS    &Args
  )
{
  // With no buffer, the output type has no influence on the count, and CHAR16 serves both formats.
  // The result excludes the terminator, so a caller sizing a buffer must add one.
  OUTPUT<CHAR16>  Out (NULL, 0);

  if (Format == NULL) {
    return 0;
  }

  FormatInto (Out, Format, Args);
  return Out.Produced ();
}

} // namespace

// Produces the digits lowest first, then reverses them into Digits and terminates them. Returns
// the length with commas; DigitCount, if wanted, gets the digits alone. Digits needs room for the
// terminator too: the largest UINT64 in decimal with commas takes 20 + 6 + 1 characters. Radix may
// be 2 to 16, but smaller ones need more room.
UINTN
PrintLibConvertDigits (
  OUT CHAR8    *Digits,
  IN  UINT64   Value,
  IN  UINT32   Radix,
  IN  BOOLEAN  Comma,
  OUT UINTN    *DigitCount OPTIONAL
  )
{
  CHAR8  Reversed[MAXIMUM_VALUE_CHARACTERS];
  UINTN  Count;
  UINTN  Length;

  Count  = 0;
  Length = 0;
  // The loop body runs once even for 0, which therefore prints as "0", also with a precision of 0.
  do {
    // Count > 0 prevents a comma after the lowest digit, and adding commas only before a further
    // digit prevents a leading one: 123456 becomes "123,456".
    if (Comma && (Count > 0) && (Count % 3 == 0)) {
      Reversed[Length++] = ',';
    }

    Reversed[Length++] = "0123456789ABCDEF"[Value % Radix];
    Value             /= Radix;
    Count++;
  } while (Value != 0);

  for (UINTN Index = 0; Index < Length; Index++) {
    Digits[Index] = Reversed[Length - 1 - Index];
  }

  Digits[Length] = 0;
  if (DigitCount != NULL) {
    *DigitCount = Count;
  }

  return Length;
}

// The four overloads pair each output width with each format width; the argument types select the
// template instance. Args is advanced by the walk, so a second pass over the same arguments needs
// a fresh list.
UINTN
PrintLibFormat (
  OUT    CHAR16           *Buffer,
  IN     UINTN            BufferSize,
  IN     CONST CHAR16     *Format,
  IN OUT PRINT_ARGUMENTS  &Args
  )
{
  return PrintToBuffer (Buffer, BufferSize, Format, Args);
}

UINTN
PrintLibFormat (
  OUT    CHAR16           *Buffer,
  IN     UINTN            BufferSize,
  IN     CONST CHAR8      *Format,
  IN OUT PRINT_ARGUMENTS  &Args
  )
{
  return PrintToBuffer (Buffer, BufferSize, Format, Args);
}

UINTN
PrintLibFormat (
  OUT    CHAR8            *Buffer,
  IN     UINTN            BufferSize,
  IN     CONST CHAR8      *Format,
  IN OUT PRINT_ARGUMENTS  &Args
  )
{
  return PrintToBuffer (Buffer, BufferSize, Format, Args);
}

UINTN
PrintLibFormat (
  OUT    CHAR8            *Buffer,
  IN     UINTN            BufferSize,
  IN     CONST CHAR16     *Format,
  IN OUT PRINT_ARGUMENTS  &Args
  )
{
  return PrintToBuffer (Buffer, BufferSize, Format, Args);
}

// Takes arguments just as printing does, so Args cannot be reused afterwards to print the text
// that was measured.
UINTN
PrintLibLength (
  IN     CONST CHAR16     *Format,
  IN OUT PRINT_ARGUMENTS  &Args
  )
{
  return PrintLength (Format, Args);
}

UINTN
PrintLibLength (
  IN     CONST CHAR8      *Format,
  IN OUT PRINT_ARGUMENTS  &Args
  )
{
  return PrintLength (Format, Args);
}
