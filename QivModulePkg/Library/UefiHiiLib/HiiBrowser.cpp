/** @file
  Configuration headers and the form browser's pending values: a store's
  bytes read from and handed back to the browser through BrowserCallback,
  converted by the config routing's BlockToConfig and ConfigToBlock.
**/
#include "UefiHiiLibInternal.h"

#include <Protocol/FormBrowser2.h>
#include <Library/DevicePathLib.h>
#include <Library/PrintLib.h>

//
// BrowserCallback speaks <ConfigResp> bodies without routing; ConfigToBlock
// and BlockToConfig want a header in front. This one names no store.
//
STATIC CONST CHAR16  mAnonymousHdr[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

STATIC CONST CHAR16  mHexDigits[] = u"0123456789abcdef";

// Writes two lower-case digits per byte, high half first, so 0xA5 becomes "a5". It adds no
// terminator and checks no room: the caller sizes the buffer for 2 * Count characters and ends the
// string.
STATIC
CHAR16 *
AppendHexBytes (
  OUT CHAR16       *Cursor,
  IN  CONST UINT8  *Bytes,
  IN  UINTN        Count
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    *Cursor++ = mHexDigits[Bytes[Index] >> 4];
    *Cursor++ = mHexDigits[Bytes[Index] & 0xF];
  }

  return Cursor;
}

//
// Writes "GUID=<guid>&NAME=<name>" at Cursor (a missing GUID as 32 zeros,
// the name's characters as four hex digits each); returns the end.
//
STATIC
CHAR16 *
AppendGuidAndName (
  OUT CHAR16          *Cursor,
  IN  CONST EFI_GUID  *Guid  OPTIONAL,
  IN  CONST CHAR16    *Name  OPTIONAL,
  IN  UINTN           NameLength
  )
{
  UINTN  Index;
  UINTN  Shift;

  CopyMem (Cursor, u"GUID=", 5 * sizeof (CHAR16));
  Cursor += 5;
  if (Guid != NULL) {
    // The GUID goes out in memory order, byte by byte, so its first field appears with the low
    // byte first on a little-endian machine.
    Cursor = AppendHexBytes (Cursor, (CONST UINT8 *)Guid, sizeof (EFI_GUID));
  } else {
    for (Index = 0; Index < 32; Index++) {
      *Cursor++ = u'0';
    }
  }

  CopyMem (Cursor, u"&NAME=", 6 * sizeof (CHAR16));
  Cursor += 6;
  for (Index = 0; Index < NameLength; Index++) {
    // Takes the character from its top four bits down: 'A', 0x0041, is written as "0041".
    for (Shift = 16; Shift > 0; Shift -= 4) {
      *Cursor++ = mHexDigits[(Name[Index] >> (Shift - 4)) & 0xF];
    }
  }

  return Cursor;
}

// Returns a new string that the caller frees. NULL means that the handle has no device path or
// that memory ran out; a missing GUID or name still gives a header.
EFI_STRING
EFIAPI
HiiConstructConfigHdr (
  IN CONST EFI_GUID  *Guid  OPTIONAL,
  IN CONST CHAR16    *Name  OPTIONAL,
  IN EFI_HANDLE      DriverHandle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  UINTN                     PathSize;
  UINTN                     NameLength;
  UINTN                     Length;
  CHAR16                    *Hdr;
  CHAR16                    *Cursor;

  DevicePath = DevicePathFromHandle (DriverHandle);
  if (DevicePath == NULL) {
    return NULL;
  }

  PathSize   = GetDevicePathSize (DevicePath);
  NameLength = (Name != NULL) ? StrLen (Name) : 0;
  // Counts characters: "GUID=", 32 digits, "&NAME=", four per name character, "&PATH=", two per
  // path byte and the terminator. A 2-character name and a 4-byte path give 5 + 32 + 6 + 8 + 6 + 8
  // + 1 = 66. The append helpers rely on this sum, so a change in the format must change it too.
  Length     = 5 + 32 + 6 + NameLength * 4 + 6 + PathSize * 2 + 1;
  Hdr        = (CHAR16 *)AllocateZeroPool (Length * sizeof (CHAR16));
  if (Hdr == NULL) {
    return NULL;
  }

  Cursor = AppendGuidAndName (Hdr, Guid, Name, NameLength);

  CopyMem (Cursor, u"&PATH=", 6 * sizeof (CHAR16));
  Cursor += 6;
  Cursor  = AppendHexBytes (Cursor, (CONST UINT8 *)DevicePath, PathSize);
  *Cursor = u'\0';
  return Hdr;
}

// Folds only A to F. Applied to both sides, it makes the hex digits match in either case, while a
// letter such as the G of "GUID" must match exactly.
STATIC
CHAR16
LowerHex (
  IN CHAR16  Char
  )
{
  return (Char >= u'A' && Char <= u'F') ? (CHAR16)(Char - u'A' + u'a') : Char;
}

BOOLEAN
EFIAPI
HiiIsConfigHdrMatch (
  IN CONST EFI_STRING  ConfigHdr,
  IN CONST EFI_GUID    *Guid  OPTIONAL,
  IN CONST CHAR16      *Name  OPTIONAL
  )
{
  // Room for a name of 64 characters: 43 for the fixed parts and the GUID, 256 for the name and 1
  // for the terminator. The length check below must keep the same limit, or AppendGuidAndName
  // would write past the end.
  CHAR16      Expected[5 + 32 + 6 + 4 * 64 + 1];
  CHAR16      *Cursor;
  UINTN       Index;
  UINTN       NameLength;

  if (ConfigHdr == NULL) {
    return FALSE;
  }

  NameLength = (Name != NULL) ? StrLen (Name) : 0;
  if (NameLength > 64) {
    return FALSE;
  }

  //
  // "GUID=<guid>&NAME=<name>" must open the header and be followed by '&'.
  //
  Cursor = AppendGuidAndName (Expected, Guid, Name, NameLength);

  *Cursor = u'\0';
  for (Index = 0; Expected[Index] != u'\0'; Index++) {
    // A header shorter than the expected text fails at its own terminator, so the loop does not
    // read beyond it.
    if (LowerHex (ConfigHdr[Index]) != LowerHex (Expected[Index])) {
      return FALSE;
    }
  }

  // Anything but a separator or the end means that the name goes on, as when "0041" is expected
  // and the header holds "00410042".
  return ConfigHdr[Index] == u'&' || ConfigHdr[Index] == u'\0';
}

// The protocol is looked up at each call, and NULL tells the callers that no form browser is
// installed.
STATIC
EFI_FORM_BROWSER2_PROTOCOL *
FormBrowser (
  VOID
  )
{
  EFI_FORM_BROWSER2_PROTOCOL  *Browser;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser))) {
    return NULL;
  }

  return Browser;
}

//
// Strings here may carry what a user typed into a store: wiped before freed.
//
STATIC
VOID
FreeConfigString (
  IN CHAR16  *String
  )
{
  if (String != NULL) {
    ZeroMem (String, StrLen (String) * sizeof (CHAR16));
    FreePool (String);
  }
}

// Asks the browser for the size, fetches its text, puts the anonymous header in front and lets
// ConfigToBlock write the values into Buffer. FALSE is returned when any step fails.
BOOLEAN
EFIAPI
HiiGetBrowserData (
  IN CONST EFI_GUID  *VariableGuid  OPTIONAL,
  IN CONST CHAR16    *VariableName  OPTIONAL,
  IN UINTN           BufferSize,
  OUT UINT8          *Buffer
  )
{
  EFI_FORM_BROWSER2_PROTOCOL  *Browser;
  EFI_STATUS                  Status;
  CHAR16                      Probe;
  UINTN                       Size;
  CHAR16                      *Results;
  CHAR16                      *ConfigResp;
  UINTN                       HdrLength;
  UINTN                       RespSize;
  EFI_STRING                  Progress;
  UINTN                       BlockSize;

  Browser = FormBrowser ();
  if ((Browser == NULL) || (Buffer == NULL) || (gHiiConfigRouting == NULL)) {
    return FALSE;
  }

  // Room for a single character, so the call reports the needed size through Size; any status
  // other than EFI_BUFFER_TOO_SMALL means there is nothing to fetch.
  Size   = sizeof (Probe);
  Status = Browser->BrowserCallback (Browser, &Size, &Probe, TRUE, VariableGuid, VariableName);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }

  Results = (CHAR16 *)AllocateZeroPool (Size);
  if (Results == NULL) {
    return FALSE;
  }

  Status = Browser->BrowserCallback (Browser, &Size, Results, TRUE, VariableGuid, VariableName);
  if (EFI_ERROR (Status)) {
    FreeConfigString (Results);
    return FALSE;
  }

  HdrLength  = StrLen (mAnonymousHdr);
  RespSize   = (HdrLength + 1 + StrLen (Results) + 1) * sizeof (CHAR16);
  ConfigResp = (CHAR16 *)AllocateZeroPool (RespSize);
  if (ConfigResp == NULL) {
    FreeConfigString (Results);
    return FALSE;
  }

  CopyMem (ConfigResp, mAnonymousHdr, HdrLength * sizeof (CHAR16));
  // The browser's text starts without a separator, so one is added here; RespSize counts it as the
  // first + 1.
  ConfigResp[HdrLength] = u'&';
  CopyMem (ConfigResp + HdrLength + 1, Results, StrLen (Results) * sizeof (CHAR16));
  FreeConfigString (Results);

  // ConfigToBlock updates the size it is given, so it gets a copy of BufferSize.
  BlockSize = BufferSize;
  Status    = gHiiConfigRouting->ConfigToBlock (gHiiConfigRouting, ConfigResp, Buffer, &BlockSize, &Progress);
  FreeConfigString (ConfigResp);
  return !EFI_ERROR (Status);
}

// The reverse path: BlockToConfig turns Buffer into text and the browser receives it without the
// header. RequestElement limits which bytes are sent and must begin with '&', since it is joined
// directly to the header.
BOOLEAN
EFIAPI
HiiSetBrowserData (
  IN CONST EFI_GUID  *VariableGuid  OPTIONAL,
  IN CONST CHAR16    *VariableName  OPTIONAL,
  IN UINTN           BufferSize,
  IN CONST UINT8     *Buffer,
  IN CONST CHAR16    *RequestElement  OPTIONAL
  )
{
  EFI_FORM_BROWSER2_PROTOCOL  *Browser;
  EFI_STATUS                  Status;
  CHAR16                      Element[40];
  CONST CHAR16                *Elements;
  CHAR16                      *Request;
  UINTN                       HdrLength;
  UINTN                       RequestSize;
  EFI_STRING                  ConfigResp;
  EFI_STRING                  Progress;
  CHAR16                      *Body;
  UINTN                       Size;

  Browser = FormBrowser ();
  if ((Browser == NULL) || (Buffer == NULL) || (gHiiConfigRouting == NULL)) {
    return FALSE;
  }

  Elements = RequestElement;
  if (Elements == NULL) {
    // Without a request the whole buffer is sent: 121 bytes give "&OFFSET=0&WIDTH=79", in hex. The
    // longest result is 16 fixed characters, 16 digits and a terminator, which fits in 40.
    UnicodeSPrint (Element, sizeof (Element), u"&OFFSET=0&WIDTH=%lx", (UINT64)BufferSize);
    Elements = Element;
  }

  HdrLength   = StrLen (mAnonymousHdr);
  RequestSize = (HdrLength + StrLen (Elements) + 1) * sizeof (CHAR16);
  Request     = (CHAR16 *)AllocateZeroPool (RequestSize);
  if (Request == NULL) {
    return FALSE;
  }

  CopyMem (Request, mAnonymousHdr, HdrLength * sizeof (CHAR16));
  CopyMem (Request + HdrLength, Elements, StrLen (Elements) * sizeof (CHAR16));

  ConfigResp = NULL;
  Status     = gHiiConfigRouting->BlockToConfig (gHiiConfigRouting, Request, Buffer, BufferSize, &ConfigResp, &Progress);
  FreePool (Request);
  if (EFI_ERROR (Status) || (ConfigResp == NULL)) {
    return FALSE;
  }

  //
  // The browser takes the body: what follows the header's PATH.
  //
  Body = StrStr (ConfigResp, u"&OFFSET=");
  if (Body == NULL) {
    FreeConfigString (ConfigResp);
    return FALSE;
  }

  // Skips the '&' so the body starts with "OFFSET=", the same form that HiiGetBrowserData
  // receives. Body points into ConfigResp, which therefore stays allocated until the callback
  // returns.
  Body++;
  Size   = (StrLen (Body) + 1) * sizeof (CHAR16);
  Status = Browser->BrowserCallback (Browser, &Size, Body, FALSE, VariableGuid, VariableName);
  FreeConfigString (ConfigResp);
  return !EFI_ERROR (Status);
}
