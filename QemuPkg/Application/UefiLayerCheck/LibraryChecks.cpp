/** @file
  The libraries against the firmware: BaseLib's CRC-32 against the boot
  service, every PrintLib conversion through the variadic calls of this
  compiler, and the loaded image and device paths the firmware made for
  this application.
**/
#include "UefiLayerCheck.h"
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

//
// -------------------------------------------------------------- CRC-32
//

VOID
CheckCrc32 (
  VOID
  )
{
  // The spans mix odd start addresses with lengths that are not multiples of a word, so head and
  // tail handling is covered too. A span has to end within the 4099 bytes of Buffer; the last one
  // ends exactly there.
  STATIC CONST struct {
    UINTN  Offset;
    UINTN  Length;
  } Spans[] = {
    { 0, 1 }, { 1, 3 }, { 3, 64 }, { 7, 1000 }, { 5, 4000 }, { 0, 4099 },
  };
  CHECK       Check ("crc32");
  // The array has ten bytes with its terminator; the length of 9 passed below leaves the NUL out
  // of the checksum.
  CHAR8       Digits[] = "123456789";
  UINT8       *Buffer;
  UINT32      Seed;
  UINT32      Ours;
  UINT32      Firmware;
  UINTN       Index;
  EFI_STATUS  Status;

  //
  // The check value of CRC-32/IEEE.
  //
  Check.ExpectValue (CalculateCrc32 (Digits, 9), 0xCBF43926, "CalculateCrc32 of \"123456789\"");
  Firmware = 0;
  Status   = gBS->CalculateCrc32 (Digits, 9, &Firmware);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "CalculateCrc32 service")) {
    Check.ExpectValue (Firmware, 0xCBF43926, "CalculateCrc32 service of \"123456789\"");
  }

  Buffer = (UINT8 *)AllocatePool (4099);
  // Report is called on this early way out as well as at the end, so the group still gives its
  // result.
  if (!Check.Expect (Buffer != NULL, "no pool")) {
    Check.Report ();
    return;
  }

  Seed = 0x2545F491;
  for (Index = 0; Index < 4099; Index++) {
    // A linear congruential generator that wraps modulo 2^32. The fixed seed gives the same bytes
    // on each run, and the top byte is taken because the low bits of such a generator repeat after
    // short periods.
    Seed          = Seed * 1664525 + 1013904223;
    Buffer[Index] = (UINT8)(Seed >> 24);
  }

  for (Index = 0; Index < ARRAY_SIZE (Spans); Index++) {
    Ours     = CalculateCrc32 (Buffer + Spans[Index].Offset, Spans[Index].Length);
    // Cleared for each span, so a value from the previous span cannot pass as this one's result.
    Firmware = 0;
    Status   = gBS->CalculateCrc32 (Buffer + Spans[Index].Offset, Spans[Index].Length, &Firmware);
    // A mismatch does not end the loop; the remaining spans are still compared, which shows
    // whether a fault depends on offset or length.
    if (EFI_ERROR (Status) || (Ours != Firmware)) {
      Check.Fail ().Add ("at +").Dec (Spans[Index].Offset).Add (" for ").Dec (Spans[Index].Length)
        .Add (" bytes: ours ").Hex (Ours).Add (", firmware ").Hex (Firmware).Add (" (").Status (Status).Add (")");
    }
  }

  FreePool (Buffer);
  Check.Report ();
}

//
// ------------------------------------------------------------ PrintLib
//

#define PRINT_BUFFER_CHARACTERS  160

// Copies up to and including the terminator without a bound, so Wide must have room for the text
// and its NUL. The cast through UINT8 stops sign extension: a byte 0xE9 becomes 0x00E9, not
// 0xFFE9.
STATIC
VOID
Widen (
  OUT CHAR16      *Wide,
  IN CONST CHAR8  *Text
  )
{
  while (*Text != 0) {
    *Wide++ = (CHAR16)(UINT8)*Text++;
  }

  *Wide = 0;
}

// Walks both strings while they agree and then requires both to be at their terminator. "123"
// against "12" stops at the '3' and gives FALSE, so a mere prefix does not match.
STATIC
BOOLEAN
SameText (
  IN CONST CHAR16  *Wide,
  IN CONST CHAR8   *Text
  )
{
  while ((*Text != 0) && (*Wide == (CHAR16)(UINT8)*Text)) {
    Wide++;
    Text++;
  }

  return (BOOLEAN)((*Wide == 0) && (*Text == 0));
}

// SPrintLengthAsciiFormat takes a VA_LIST, which a template argument pack cannot supply directly.
// This wrapper turns the arguments of PrintRow into one.
STATIC
UINTN
LengthAsciiFormat (
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, Format);
  Length = SPrintLengthAsciiFormat (Format, Marker);
  VA_END (Marker);
  return Length;
}

// The same bridge for SPrintLength, whose format string is wide.
STATIC
UINTN
LengthUnicodeFormat (
  IN CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, Format);
  Length = SPrintLength (Format, Marker);
  VA_END (Marker);
  return Length;
}

// Records the part common to all six calls of PrintRow. The callers with an output buffer add a
// second line with the text they got; the two length functions have no text to show.
STATIC
VOID
PrintMismatch (
  IN OUT CHECK    &Check,
  IN CONST CHAR8  *Function,
  IN CONST CHAR8  *Format,
  IN CONST CHAR8  *Want,
  IN UINTN        Length
  )
{
  Check.Fail ().Add (Function).Add (" ").Quoted (Format).Add (": want ").Quoted (Want)
    .Add (", returned ").Dec (Length);
}

//
// One row of the table: the format with its arguments through the four
// buffer/format combinations and the two length functions. The arguments
// go through this compiler's variadic calls exactly as a module's would.
//
template <typename... ARGS>
STATIC
VOID
PrintRow (
  IN OUT CHECK    &Check,
  IN CONST CHAR8  *Want,
  IN CONST CHAR8  *Format,
  IN ARGS...      Args
  )
{
  // The largest output and the longest format of the table both have to stay below this size,
  // terminator included. Output beyond it would be cut and reported as a mismatch, while Widen has
  // no such limit.
  CHAR8   Narrow[PRINT_BUFFER_CHARACTERS];
  CHAR16  Wide[PRINT_BUFFER_CHARACTERS];
  CHAR16  WideFormat[PRINT_BUFFER_CHARACTERS];
  UINTN   WantLength;
  UINTN   Length;

  // PrintLib returns the number of characters without the terminator, for narrow and wide output
  // alike, so one expected length serves all six calls.
  WantLength = AsciiStrLen (Want);
  Widen (WideFormat, Format);

  // The fill is not zero, so a terminator that PrintLib failed to write is not supplied by a clean
  // buffer. The fill is renewed before each call to remove the previous result.
  SetMem (Narrow, sizeof (Narrow), 0x7F);
  Length = AsciiSPrint (Narrow, sizeof (Narrow), Format, Args...);
  if ((Length != WantLength) || (AsciiStrCmp (Narrow, Want) != 0)) {
    PrintMismatch (Check, "AsciiSPrint", Format, Want, Length);
    Check.Fail ().Add ("  got ").Quoted (Narrow);
  }

  SetMem (Wide, sizeof (Wide), 0x7F);
  // The size is given in bytes for wide buffers too: 160 characters are 320 bytes.
  Length = UnicodeSPrintAsciiFormat (Wide, sizeof (Wide), Format, Args...);
  if ((Length != WantLength) || !SameText (Wide, Want)) {
    PrintMismatch (Check, "UnicodeSPrintAsciiFormat", Format, Want, Length);
    Check.Fail ().Add ("  got ").Quoted (Wide);
  }

  SetMem (Wide, sizeof (Wide), 0x7F);
  Length = UnicodeSPrint (Wide, sizeof (Wide), WideFormat, Args...);
  if ((Length != WantLength) || !SameText (Wide, Want)) {
    PrintMismatch (Check, "UnicodeSPrint", Format, Want, Length);
    Check.Fail ().Add ("  got ").Quoted (Wide);
  }

  SetMem (Narrow, sizeof (Narrow), 0x7F);
  Length = AsciiSPrintUnicodeFormat (Narrow, sizeof (Narrow), WideFormat, Args...);
  if ((Length != WantLength) || (AsciiStrCmp (Narrow, Want) != 0)) {
    PrintMismatch (Check, "AsciiSPrintUnicodeFormat", Format, Want, Length);
    Check.Fail ().Add ("  got ").Quoted (Narrow);
  }

  Length = LengthAsciiFormat (Format, Args...);
  if (Length != WantLength) {
    PrintMismatch (Check, "SPrintLengthAsciiFormat", Format, Want, Length);
  }

  Length = LengthUnicodeFormat (WideFormat, Args...);
  if (Length != WantLength) {
    PrintMismatch (Check, "SPrintLength", Format, Want, Length);
  }
}

VOID
CheckPrint (
  VOID
  )
{
  CHECK     Check ("print");
  EFI_TIME  Time;
  CHAR8     Narrow[8];
  CHAR16    Wide[8];
  UINTN     Length;

  // Clears the fields that are not set below, such as the nanoseconds and the time zone.
  ZeroMem (&Time, sizeof (Time));
  Time.Year   = 2024;
  Time.Month  = 3;
  Time.Day    = 7;
  Time.Hour   = 9;
  Time.Minute = 5;
  Time.Second = 59;

  //
  // Strings and characters.
  //
  PrintRow (Check, "ascii", "%a", "ascii");
  PrintRow (Check, "<wide>", "<%s>", u"wide");
  PrintRow (Check, "Wide", "%S", u"Wide");
  // Both characters are promoted to int in the variadic call, so %c takes a narrow and a wide one
  // in the same way.
  PrintRow (Check, "[Az]", "[%c%c]", 'A', (CHAR16)u'z');
  // Width pads and precision cuts: %.3a shortens "abcdef" to "abc", while %.5S leaves the two
  // characters of "ab" without padding.
  PrintRow (Check, "   ab|ab   |abc|ab", "%5a|%-5s|%.3a|%.5S", "ab", u"ab", "abcdef", u"ab");
  // PrintLib expands a lone "\n" in the format to "\r\n", which the expected length has to
  // include.
  PrintRow (Check, "100% a\r\nb", "100%% a\nb");

  //
  // Numbers: 32-bit arguments without 'l', 64-bit with 'l' or 'L'.
  //
  PrintRow (Check, "-42 0 2147483647 -2147483648", "%d %d %d %d", -42, 0, MAX_INT32, -MAX_INT32 - 1);
  PrintRow (Check, "-1234567890123 -9223372036854775808", "%ld %Ld", -1234567890123LL, -MAX_INT64 - 1);
  PrintRow (Check, "4000000000 18446744073709551615", "%u %lu", 4000000000u, MAX_UINT64);
  // The last argument is a 32-bit -1. It must print eight F digits; sixteen would mean that it was
  // read or sign-extended as 64 bits.
  PrintRow (Check, "BEEF 123456789ABCDEF FFFFFFFF", "%x %lx %x", 0xBEEFu, 0x0123456789ABCDEFULL, -1);
  // %X pads with zeros to its width where %x pads with spaces. Without a width, as in the last
  // field, neither adds anything.
  PrintRow (Check, "000000AB|      AB|AB      |000000AB|AB", "%8X|%8x|%-8x|%08x|%X", 0xABu, 0xABu, 0xABu, 0xABu, 0xABu);
  PrintRow (Check, "0000000000ABCDEF", "%016lX", 0xABCDEFULL);
  PrintRow (Check, "   42|42   |00042|+5| 5", "%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 5, 5);
  PrintRow (Check, "1,234,567 -1,000 999", "%,d %,d %,u", 1234567, -1000, 999u);
  // PrintLib reads a '*' width as a UINTN, hence the casts; a plain int would not match the type
  // it takes from the list.
  PrintRow (Check, "    42|-7    ", "%*d|%-*d", (UINTN)6, 42, (UINTN)6, -7);

  //
  // Pointers, GUIDs, times and status codes.
  //
  PrintRow (Check, "FFFF00001234ABCD 1234", "%p %p", (VOID *)0xFFFF00001234ABCDULL, (VOID *)0x1234);
  PrintRow (Check, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "%g", &gEfiGlobalVariableGuid);
  // %t prints no seconds, so the 59 set above must not show up. The date and the time are
  // separated by two spaces.
  PrintRow (Check, "03/07/2024  09:05", "%t", &Time);
  // Codes with a known name print as text and the others as hex of at least eight digits.
  // ENCODE_ERROR sets the top bit, which gives 8000000000000055 for 0x55.
  PrintRow (
    Check,
    "Success|Not Found|00001234|8000000000000055",
    "%r|%r|%r|%r",
    (EFI_STATUS)EFI_SUCCESS,
    EFI_NOT_FOUND,
    (EFI_STATUS)0x1234,
    ENCODE_ERROR (0x55)
    );
  // The casts make each NULL a pointer-sized argument; a bare NULL could be passed as a plain
  // integer.
  PrintRow (Check, "<null string>|<null guid>|<null time>", "%a|%g|%t", (CHAR8 *)NULL, (EFI_GUID *)NULL, (EFI_TIME *)NULL);

  //
  // Enough arguments that the later ones are passed on the stack, where a
  // 32-bit argument shares a 64-bit slot with stale bytes.
  //
  PrintRow (
    Check,
    "1 2 3 4 five six 7 8 9 10",
    "%d %u %x %lx %a %s %c %d %ld %d",
    1, 2u, 3u, 4ULL, "five", u"six", '7', 8, 9LL, 10
    );
  // Six strings come first to push the mixed 32-bit and pointer arguments further down the list.
  // An argument read at the wrong width would also shift those that follow it.
  PrintRow (
    Check,
    "1 2 3 4 5 6 FFFFFFFF -1 Not Found 03/07/2024  09:05 8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
    "%a %a %a %a %a %a %x %d %r %t %g",
    "1", "2", "3", "4", "5", "6", -1, -1, EFI_NOT_FOUND, &Time, &gEfiGlobalVariableGuid
    );
  // Each 64-bit value repeats its own digit, so a skipped or doubled slot can be recognised in the
  // output. The final -2 is passed once as 64 bits and once as 32 bits.
  PrintRow (
    Check,
    "1111111111111111 2222222222222222 3333333333333333 4444444444444444 5555555555555555 "
    "6666666666666666 7777777777777777 8888888888888888 -2 FFFFFFFE",
    "%lx %lx %lx %lx %lx %lx %lx %lx %ld %x",
    0x1111111111111111ULL, 0x2222222222222222ULL, 0x3333333333333333ULL, 0x4444444444444444ULL,
    0x5555555555555555ULL, 0x6666666666666666ULL, 0x7777777777777777ULL, 0x8888888888888888ULL,
    -2LL, -2
    );
  //
  // EFI_SUCCESS as written in module code, among stack arguments.
  //
  PrintRow (
    Check,
    "1 2 3 4 5 6 7 8 Success|Success",
    "%a %a %a %a %a %a %a %a %r|%r",
    "1", "2", "3", "4", "5", "6", "7", "8", EFI_SUCCESS, EFI_SUCCESS
    );

  //
  // Output cut to the buffer, always terminated.
  //
  SetMem (Narrow, sizeof (Narrow), 0x7F);
  Length = AsciiSPrint (Narrow, 6, "%a", "abcdefgh");
  // Six bytes hold five characters and the NUL, and the return value is 5, not the 8 of the full
  // text. Narrow[6] is the first byte beyond the given size and must still have the fill.
  if ((Length != 5) || (AsciiStrCmp (Narrow, "abcde") != 0) || (Narrow[6] != 0x7F)) {
    Check.Fail ().Add ("AsciiSPrint into 6 bytes: ").Quoted (Narrow).Add (", returned ").Dec (Length);
  }

  SetMem (Wide, sizeof (Wide), 0x7F);
  // The size is 8 bytes, so "123456" is cut to "123" plus the terminator. Wide[4] lies just
  // outside and keeps two fill bytes, 0x7F7F.
  Length = UnicodeSPrint (Wide, 4 * sizeof (CHAR16), u"%d", 123456);
  if ((Length != 3) || !SameText (Wide, "123") || (Wide[4] != 0x7F7F)) {
    Check.Fail ().Add ("UnicodeSPrint into 4 characters: ").Quoted (Wide).Add (", returned ").Dec (Length);
  }

  Check.Report ();
}

//
// ------------------------------------------------ loaded image and paths
//

STATIC
EFI_LOADED_IMAGE_PROTOCOL *
LoadedImageOfThisApplication (
  IN OUT CHECK  &Check
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;
  EFI_STATUS                 Status;

  LoadedImage = NULL;
  Status      = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  // A failed lookup is recorded in the caller's Check here, so callers only have to report and
  // return when they get NULL.
  if (!Check.ExpectStatus (Status, EFI_SUCCESS, "HandleProtocol LoadedImage") || (LoadedImage == NULL)) {
    return NULL;
  }

  return LoadedImage;
}

VOID
CheckLoadedImage (
  VOID
  )
{
  CHECK                      Check ("loaded-image");
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;
  CONST UINT8                *Base;
  UINT32                     PeOffset;
  UINT32                     SizeOfImage;
  UINTN                      Here;

  LoadedImage = LoadedImageOfThisApplication (Check);
  if (LoadedImage == NULL) {
    Check.Report ();
    return;
  }

  Check.ExpectValue (LoadedImage->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION, "Revision");
  Check.Expect (LoadedImage->SystemTable == gST, "SystemTable is not the one this image got");
  Check.Expect (LoadedImage->ParentHandle != NULL, "no ParentHandle (the shell)");
  Check.ExpectValue (LoadedImage->ImageCodeType, EfiLoaderCode, "ImageCodeType");
  Check.ExpectValue (LoadedImage->ImageDataType, EfiLoaderData, "ImageDataType");

  //
  // ImageBase and ImageSize describe this very image: its code is inside,
  // its PE header is at the base and gives the same size.
  //
  Base = (CONST UINT8 *)LoadedImage->ImageBase;
  // The address of this function serves as a sample of the running code.
  Here = (UINTN)&CheckLoadedImage;
  Check.Expect (Here >= (UINTN)Base && Here < (UINTN)Base + LoadedImage->ImageSize, "this code is outside ImageBase/ImageSize");
  if (Check.Expect (Base != NULL && Base[0] == 'M' && Base[1] == 'Z', "no MZ header at ImageBase")) {
    // The DOS header keeps the offset of the PE header at 0x3C. From there SizeOfImage is 4 bytes
    // of signature, 20 of file header and 56 into the optional header: with a PE offset of 0x80 it
    // is read at 0xD0. The reads are unaligned because the offset comes from the image.
    PeOffset    = ReadUnaligned32 ((CONST UINT32 *)(Base + 0x3C));
    SizeOfImage = ReadUnaligned32 ((CONST UINT32 *)(Base + PeOffset + 4 + 20 + 56));
    Check.ExpectValue (LoadedImage->ImageSize, SizeOfImage, "ImageSize against the PE SizeOfImage");
  }

  if (Check.Passed ()) {
    Check.Note ().Add ("at ").Hex ((UINTN)Base).Add (", ").Dec (LoadedImage->ImageSize).Add (" bytes");
  }

  Check.Report ();
}

VOID
CheckDevicePath (
  VOID
  )
{
  CHECK                      Check ("devicepath");
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;
  EFI_DEVICE_PATH_PROTOCOL   *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL   *FullPath;
  EFI_DEVICE_PATH_PROTOCOL   *FirmwarePath;
  EFI_DEVICE_PATH_PROTOCOL   *FilePath;
  EFI_DEVICE_PATH_PROTOCOL   *Remaining;
  EFI_DEVICE_PATH_PROTOCOL   *Node;
  EFI_HANDLE                 Device;
  EFI_STATUS                 Status;
  UINTN                      DeviceSize;
  UINTN                      Nodes;

  LoadedImage = LoadedImageOfThisApplication (Check);
  // The order matters: LoadedImage is dereferenced only after the NULL test on the left has
  // passed.
  if ((LoadedImage == NULL) || !Check.Expect (LoadedImage->DeviceHandle != NULL && LoadedImage->FilePath != NULL, "no DeviceHandle or FilePath")) {
    Check.Report ();
    return;
  }

  //
  // The device the shell loaded this image from, and the file path on it.
  //
  DevicePath = DevicePathFromHandle (LoadedImage->DeviceHandle);
  // The walk below trusts node lengths and the end node, so the path is validated first. A maximum
  // size of 0 sets no limit.
  if (!Check.Expect (DevicePath != NULL && IsDevicePathValid (DevicePath, 0), "DevicePathFromHandle gave no valid path")) {
    Check.Report ();
    return;
  }

  // This size includes the end node, which the size and offset checks further down have to allow
  // for.
  DeviceSize = GetDevicePathSize (DevicePath);
  Nodes      = 0;
  for (Node = DevicePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    Nodes++;
  }

  Check.Expect (Nodes >= 2, "the device path has fewer than two nodes");
  Check.Expect (
    DevicePathType (LoadedImage->FilePath) == MEDIA_DEVICE_PATH && DevicePathSubType (LoadedImage->FilePath) == MEDIA_FILEPATH_DP,
    "FilePath does not start with a file path node"
    );

  //
  // Our device path plus the file path is the path the firmware keeps for
  // the loaded image.
  //
  FullPath     = AppendDevicePath (DevicePath, LoadedImage->FilePath);
  FirmwarePath = NULL;
  Status       = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageDevicePathProtocolGuid, (VOID **)&FirmwarePath);
  // The chain guards its own operands: sizes are taken only from paths that exist, and the bytes
  // are compared only when both sizes are equal.
  if (Check.Expect (FullPath != NULL, "AppendDevicePath failed") &&
      Check.ExpectStatus (Status, EFI_SUCCESS, "HandleProtocol LoadedImageDevicePath") &&
      Check.ExpectValue (GetDevicePathSize (FullPath), GetDevicePathSize (FirmwarePath), "size of device path + file path"))
  {
    Check.Expect (CompareMem (FullPath, FirmwarePath, GetDevicePathSize (FullPath)) == 0, "device path + file path differs from the loaded image's");
  }

  // AppendDevicePath allocated this copy. It is freed outside the comparison so that a failed
  // check does not leak it.
  if (FullPath != NULL) {
    FreePool (FullPath);
  }

  //
  // FileDevicePath builds a path the firmware resolves back to the volume,
  // leaving our file node as the rest.
  //
  FilePath = FileDevicePath (LoadedImage->DeviceHandle, u"\\UefiLayerCheck.efi");
  if (Check.Expect (FilePath != NULL, "FileDevicePath failed")) {
    // DeviceSize already has the one end node. The file node adds a 4-byte header and the name
    // with its NUL, 20 characters or 40 bytes, so the result is DeviceSize + 44.
    Check.ExpectValue (
      GetDevicePathSize (FilePath),
      DeviceSize + SIZE_OF_FILEPATH_DEVICE_PATH + sizeof (u"\\UefiLayerCheck.efi"),
      "FileDevicePath size"
      );
    // LocateDevicePath moves the pointer it is given. Working on a copy keeps FilePath for the
    // offset check and for FreePool.
    Remaining = FilePath;
    Device    = NULL;
    Status    = gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device);
    if (Check.ExpectStatus (Status, EFI_SUCCESS, "LocateDevicePath SimpleFileSystem")) {
      Check.Expect (Device == LoadedImage->DeviceHandle, "LocateDevicePath found another volume");
      // The matched part is the device path without its end node, so the rest has to start
      // END_DEVICE_PATH_LENGTH before DeviceSize.
      Check.Expect ((UINT8 *)Remaining == (UINT8 *)FilePath + DeviceSize - END_DEVICE_PATH_LENGTH, "LocateDevicePath left another remaining path");
      Check.Expect (DevicePathSubType (Remaining) == MEDIA_FILEPATH_DP, "the remaining node is not the file node");
    }

    FreePool (FilePath);
  }

  if (Check.Passed ()) {
    Check.Note ().Dec (Nodes).Add (" nodes to the volume");
  }

  Check.Report ();
}
