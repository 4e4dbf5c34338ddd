/** @file
  The system table, the boot and runtime services tables and the console:
  signatures, revisions, the header sizes against the sizes of this tree's
  structures, the header CRCs, and the members the libraries use.
**/
#include "UefiLayerCheck.h"
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UefiLib.h>

//
// Checks a table header: signature, a 2.x revision equal to the system
// table's, a header size equal to the size of the structure this tree
// declares, and the CRC-32 of the table as that structure lays it out.
//
template <typename TABLE>
STATIC
VOID
CheckTableHeader (
  IN OUT CHECK    &Check,
  IN CONST TABLE  *Table,
  IN UINT64       Signature
  )
{
  TABLE   Copy;
  UINT32  Crc;

  if (!Check.Expect (Table != NULL, "table pointer is NULL")) {
    return;
  }

  Check.ExpectValue (Table->Hdr.Signature, Signature, "signature");
  Check.Expect ((Table->Hdr.Revision >> 16) == 2, "revision is not 2.x");
  Check.ExpectValue (Table->Hdr.Revision, gST->Hdr.Revision, "revision differs from the system table's");
  if (!Check.ExpectValue (Table->Hdr.HeaderSize, sizeof (TABLE), "HeaderSize against sizeof")) {
    return;
  }

  //
  // The CRC covers HeaderSize bytes with the CRC field zero; a member at
  // a wrong offset would still give the right CRC, but a wrong size not.
  //
  CopyMem (&Copy, Table, sizeof (TABLE));
  Copy.Hdr.CRC32 = 0;
  Crc            = CalculateCrc32 (&Copy, sizeof (TABLE));
  Check.ExpectValue (Crc, Table->Hdr.CRC32, "header CRC-32 over sizeof (table)");
  Check.Note ().Add ("rev ").Dec (Table->Hdr.Revision >> 16).Add (".").Dec (Table->Hdr.Revision & 0xFFFF)
    .Add (" size ").Dec (Table->Hdr.HeaderSize);
}

VOID
CheckSystemTable (
  VOID
  )
{
  CHECK       Check ("system-table");
  UINTN       Index;
  VOID        *Found;
  EFI_STATUS  Status;

  CheckTableHeader (Check, gST, EFI_SYSTEM_TABLE_SIGNATURE);
  Check.Expect (gST->BootServices == gBS, "BootServices is not the table the library cached");
  Check.Expect (gST->RuntimeServices == gRT, "RuntimeServices is not the table the library cached");
  Check.Expect (gST->FirmwareVendor != NULL && gST->FirmwareVendor[0] != 0, "no FirmwareVendor");
  Check.Expect (gST->ConIn != NULL && gST->ConOut != NULL && gST->StdErr != NULL, "a console pointer is NULL");
  Check.Expect (gST->ConsoleOutHandle != NULL, "no ConsoleOutHandle");

  //
  // The configuration table: every entry is found again through UefiLib.
  //
  if (Check.Expect (gST->NumberOfTableEntries > 0 && gST->ConfigurationTable != NULL, "no configuration table")) {
    for (Index = 0; Index < gST->NumberOfTableEntries; Index++) {
      Found  = NULL;
      Status = EfiGetSystemConfigurationTable (&gST->ConfigurationTable[Index].VendorGuid, &Found);
      if (!Check.ExpectStatus (Status, EFI_SUCCESS, "EfiGetSystemConfigurationTable") ||
          !Check.Expect (Found == gST->ConfigurationTable[Index].VendorTable, "EfiGetSystemConfigurationTable found another table"))
      {
        break;
      }
    }
  }

  if (Check.Passed ()) {
    Check.Note ().Add (", ").Add (gST->FirmwareVendor).Add (" ").Hex (gST->FirmwareRevision)
      .Add (", ").Dec (gST->NumberOfTableEntries).Add (" configuration tables");
  }

  Check.Report ();
}

VOID
CheckBootServicesTable (
  VOID
  )
{
  CHECK  Check ("boot-services");

  CheckTableHeader (Check, gBS, EFI_BOOT_SERVICES_SIGNATURE);
  Check.Report ();
}

VOID
CheckRuntimeServicesTable (
  VOID
  )
{
  CHECK  Check ("runtime-services");

  CheckTableHeader (Check, gRT, EFI_RUNTIME_SERVICES_SIGNATURE);
  Check.Report ();
}

//
// The console: the text output protocol's members and its mode record,
// and the input protocol's WaitForKey event.
//
VOID
CheckConsole (
  VOID
  )
{
  CHECK                            Check ("console");
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Out;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL   *In;
  EFI_STATUS                       Status;
  UINTN                            Columns;
  UINTN                            Rows;
  INT32                            Attribute;
  EFI_INPUT_KEY                    Key;

  Out = gST->ConOut;
  In  = gST->ConIn;
  if (!Check.Expect (Out != NULL && Out->Mode != NULL && In != NULL, "ConOut, its Mode or ConIn is NULL")) {
    Check.Report ();
    return;
  }

  Check.Expect (Out->Mode->MaxMode >= 1, "Mode->MaxMode is 0");
  Check.Expect (Out->Mode->Mode >= 0 && Out->Mode->Mode < Out->Mode->MaxMode, "Mode->Mode out of range");
  Columns = 0;
  Rows    = 0;
  Status  = Out->QueryMode (Out, (UINTN)Out->Mode->Mode, &Columns, &Rows);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "QueryMode of the current mode")) {
    Check.Expect (Columns >= 80 && Rows >= 25, "current mode is smaller than 80x25");
  }

  Check.ExpectStatus (Out->TestString (Out, (CHAR16 *)u"CHECK console"), EFI_SUCCESS, "TestString");

  //
  // The cursor column in the mode record follows what is written.
  //
  Check.ExpectStatus (Out->OutputString (Out, (CHAR16 *)u"\r"), EFI_SUCCESS, "OutputString");
  Check.ExpectValue ((UINT64)Out->Mode->CursorColumn, 0, "CursorColumn after CR");
  Out->OutputString (Out, (CHAR16 *)u"   ");
  Check.ExpectValue ((UINT64)Out->Mode->CursorColumn, 3, "CursorColumn after three characters");

  //
  // UefiLib's console printing (blanks only, so the log stays readable).
  //
  Check.ExpectValue (Print (u"%4s", u""), 4, "Print length");
  Check.ExpectValue ((UINT64)Out->Mode->CursorColumn, 7, "CursorColumn after Print");
  Check.ExpectValue (AsciiPrint ("%-5a", ""), 5, "AsciiPrint length");
  Check.ExpectValue ((UINT64)Out->Mode->CursorColumn, 12, "CursorColumn after AsciiPrint");
  Out->OutputString (Out, (CHAR16 *)u"\r");

  Attribute = Out->Mode->Attribute;
  Status    = Out->SetAttribute (Out, EFI_TEXT_ATTR (EFI_LIGHTGRAY, EFI_BLUE));
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "SetAttribute")) {
    Check.ExpectValue ((UINT64)Out->Mode->Attribute, EFI_TEXT_ATTR (EFI_LIGHTGRAY, EFI_BLUE), "Mode->Attribute after SetAttribute");
    Out->SetAttribute (Out, (UINTN)Attribute);
  }

  //
  // Nothing is typed during the run.
  //
  Check.Expect (In->WaitForKey != NULL, "ConIn->WaitForKey is NULL");
  Check.ExpectStatus (In->ReadKeyStroke (In, &Key), EFI_NOT_READY, "ReadKeyStroke with no key");

  if (Check.Passed ()) {
    Check.Note ().Dec (Columns).Add ("x").Dec (Rows).Add (", ").Dec ((UINT64)Out->Mode->MaxMode).Add (" modes");
  }

  Check.Report ();
}
