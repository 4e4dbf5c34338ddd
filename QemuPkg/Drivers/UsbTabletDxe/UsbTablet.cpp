/** @file
  UsbTabletDxe: a UEFI driver for a USB HID pointing device (an absolute
  tablet or a relative mouse) found on a USB I/O interface. It reads the
  device's report descriptor, takes input reports from its interrupt
  endpoint and offers them as a simple pointer and an absolute pointer on
  the interface's handle, where the console splitter finds them.

  The simple pointer reports motion in device units with resolution
  USB_TABLET_RESOLUTION; a tablet's motion is the change of its position.
  The console splitter scales each device's motion to its own resolution
  of 0x10000 (motion * 0x10000 / USB_TABLET_RESOLUTION), so 5 tablet units
  become 10240 counts, one pixel of the setup pointer, and the largest
  step of a tablet (32767 units) stays within 32 bits there.
**/
#include <Uefi.h>
#include <IndustryStandard/Usb.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AbsolutePointer.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/UsbIo.h>

#include "HidReport.h"

// Turns the reports of one USB interface into pointer state that callers poll. Supported makes a
// cheap check of the interface; Start finds the endpoint and the report layout, fills in a
// USB_TABLET, begins the interrupt transfer and installs the protocols. From then on OnReport adds
// each report to that USB_TABLET, and the GetState, Reset and wait functions consume or test what
// it gathered. The state is shared between them, so the functions that change it raise to
// TPL_NOTIFY. Stop undoes Start, withdrawing the protocols first and freeing the memory last.
#define USB_TABLET_RESOLUTION    32
// Stop compares this before it treats the simple pointer found on a handle as part of a
// USB_TABLET.
#define USB_TABLET_SIGNATURE     SIGNATURE_32 ('U', 'T', 'a', 'b')
#define USB_TABLET_TIMEOUT_MS    1000
// Bounds both the configuration and the report descriptor. Their lengths come from the device as
// 16-bit values, and a buffer is allocated from each.
#define USB_TABLET_MAX_DESCRIPTOR  4096

// One per started interface, allocated by Start and freed by Stop or by Start's failure path. The
// installed protocols, both events and the transfer callback hold pointers to it or into it, so it
// must not move or be freed while any of them is active.
typedef struct {
  UINT32                         Signature;
  EFI_HANDLE                     Controller;
  EFI_USB_IO_PROTOCOL            *UsbIo;
  // The full endpoint address with its direction bit; cancelling the transfer needs the same value
  // that started it.
  UINT8                          Endpoint;
  UINT16                         PacketSize;
  // Filled once by ReadLayout before the transfer begins and only read afterwards, so OnReport
  // uses it without raising the TPL.
  HID_POINTER_LAYOUT             Layout;
  // Embedded, not pointed to: the protocol functions get back to the USB_TABLET from the address
  // of this member.
  EFI_SIMPLE_POINTER_PROTOCOL    SimplePointer;
  EFI_SIMPLE_POINTER_MODE        SimpleMode;
  EFI_ABSOLUTE_POINTER_PROTOCOL  AbsolutePointer;
  EFI_ABSOLUTE_POINTER_MODE      AbsoluteMode;
  //
  // Gathered from reports since the last GetState (at TPL_NOTIFY).
  //
  INT64                          MotionX;
  // 64 bits wide, so that many 32-bit steps can add up between two reads; SimpleGetState clamps
  // the sum when it hands it out.
  INT64                          MotionY;
  // The state in the latest accepted report, not gathered like the motion.
  BOOLEAN                        Left;
  BOOLEAN                        Right;
  // Kept apart from AbsoluteChanged, so that a caller reading one protocol does not use up the
  // news of the other.
  BOOLEAN                        SimpleChanged;
  BOOLEAN                        AbsoluteChanged;
  // FALSE until the first accepted report. Until then there is no earlier position to measure a
  // tablet's motion from.
  BOOLEAN                        HavePosition;
  // The last X as the device sent it, before LogicalMin is taken off; it stays 0 on a relative
  // axis.
  INT32                          PositionX;
  INT32                          PositionY;
} USB_TABLET;

// Plain pointer arithmetic on the member's offset, with no signature check: p must point to the
// member inside a USB_TABLET.
#define TABLET_FROM_SIMPLE(p)    BASE_CR (p, USB_TABLET, SimplePointer)
#define TABLET_FROM_ABSOLUTE(p)  BASE_CR (p, USB_TABLET, AbsolutePointer)

// Static because the protocol database keeps its address for as long as the driver is loaded.
STATIC EFI_DRIVER_BINDING_PROTOCOL  mUsbTabletBinding;

// Limits a sum to what the protocol's INT32 can carry: 3000000000 becomes 2147483647. The lower
// bound is written as -MAX_INT32 - 1 so that the constant itself does not overflow.
STATIC
INT32
ClampToInt32 (
  INT64  Value
  )
{
  return Value > MAX_INT32 ? MAX_INT32 : (Value < -MAX_INT32 - 1 ? -MAX_INT32 - 1 : (INT32)Value);
}

// Drops the motion gathered so far without touching the device; ExtendedVerification makes no
// difference. The position and the buttons stay, so a tablet's next motion is still measured from
// where it last was.
STATIC
EFI_STATUS
EFIAPI
SimpleReset (
  EFI_SIMPLE_POINTER_PROTOCOL  *This,
  BOOLEAN                      ExtendedVerification
  )
{
  USB_TABLET  *Tablet = TABLET_FROM_SIMPLE (This);
  EFI_TPL     OldTpl  = gBS->RaiseTPL (TPL_NOTIFY);

  Tablet->MotionX       = 0;
  Tablet->MotionY       = 0;
  Tablet->SimpleChanged = FALSE;
  gBS->RestoreTPL (OldTpl);
  return EFI_SUCCESS;
}

// Hands out the motion gathered since the previous successful call and starts again from zero.
// With no report since then it returns EFI_NOT_READY and leaves State untouched.
STATIC
EFI_STATUS
EFIAPI
SimpleGetState (
  EFI_SIMPLE_POINTER_PROTOCOL  *This,
  EFI_SIMPLE_POINTER_STATE     *State
  )
{
  USB_TABLET  *Tablet;
  EFI_TPL     OldTpl;

  if ((This == NULL) || (State == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Tablet = TABLET_FROM_SIMPLE (This);
  // Keeps OnReport out between reading the sums and clearing them; a report arriving in between
  // would otherwise lose its motion.
  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  if (!Tablet->SimpleChanged) {
    gBS->RestoreTPL (OldTpl);
    return EFI_NOT_READY;
  }

  // Also sets the Z movement to 0, which this driver does not track.
  ZeroMem (State, sizeof (*State));
  State->RelativeMovementX = ClampToInt32 (Tablet->MotionX);
  State->RelativeMovementY = ClampToInt32 (Tablet->MotionY);
  State->LeftButton        = Tablet->Left;
  State->RightButton       = Tablet->Right;
  Tablet->MotionX          = 0;
  Tablet->MotionY          = 0;
  Tablet->SimpleChanged    = FALSE;
  gBS->RestoreTPL (OldTpl);
  return EFI_SUCCESS;
}

// Marks the position as already read. The position itself is kept, since OnReport needs it to work
// out the next motion.
STATIC
EFI_STATUS
EFIAPI
AbsoluteReset (
  EFI_ABSOLUTE_POINTER_PROTOCOL  *This,
  BOOLEAN                        ExtendedVerification
  )
{
  USB_TABLET  *Tablet = TABLET_FROM_ABSOLUTE (This);
  EFI_TPL     OldTpl  = gBS->RaiseTPL (TPL_NOTIFY);

  Tablet->AbsoluteChanged = FALSE;
  gBS->RestoreTPL (OldTpl);
  return EFI_SUCCESS;
}

// Gives the latest position instead of a sum, so positions from reports between two calls are not
// seen. It needs at least one new report since the last successful call or Reset.
STATIC
EFI_STATUS
EFIAPI
AbsoluteGetState (
  EFI_ABSOLUTE_POINTER_PROTOCOL  *This,
  EFI_ABSOLUTE_POINTER_STATE     *State
  )
{
  USB_TABLET  *Tablet;
  EFI_TPL     OldTpl;

  if ((This == NULL) || (State == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Tablet = TABLET_FROM_ABSOLUTE (This);
  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  if (!Tablet->AbsoluteChanged) {
    gBS->RestoreTPL (OldTpl);
    return EFI_NOT_READY;
  }

  ZeroMem (State, sizeof (*State));
  // Shifts the range to begin at 0, matching AbsoluteMaxX: with a logical minimum of -100,
  // position 20 becomes 120.
  State->CurrentX        = (UINT64)(Tablet->PositionX - Tablet->Layout.X.LogicalMin);
  State->CurrentY        = (UINT64)(Tablet->PositionY - Tablet->Layout.Y.LogicalMin);
  // The left button is reported as touch and the right one as the alternate button.
  State->ActiveButtons   = (Tablet->Left ? EFI_ABSP_TouchActive : 0) | (Tablet->Right ? EFI_ABS_AltActive : 0);
  Tablet->AbsoluteChanged = FALSE;
  gBS->RestoreTPL (OldTpl);
  return EFI_SUCCESS;
}

// Runs when somebody waits on or checks the WaitForInput event. It signals only while a report is
// unread, so the event does not fire again after SimpleGetState has taken the state.
STATIC
VOID
EFIAPI
SimpleWaitNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  if (((USB_TABLET *)Context)->SimpleChanged) {
    gBS->SignalEvent (Event);
  }
}

// The same for the absolute pointer, driven by its own flag.
STATIC
VOID
EFIAPI
AbsoluteWaitNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  if (((USB_TABLET *)Context)->AbsoluteChanged) {
    gBS->SignalEvent (Event);
  }
}

//
// One input report: the motion since the last one, the position, the
// buttons.
//
STATIC
EFI_STATUS
EFIAPI
OnReport (
  VOID    *Data,
  UINTN   DataLength,
  VOID    *Context,
  UINT32  Result
  )
{
  USB_TABLET  *Tablet = (USB_TABLET *)Context;
  CONST UINT8 *Report = (CONST UINT8 *)Data;
  INT32       X;
  INT32       Y;
  INT32       Button;
  EFI_TPL     OldTpl;

  // A failed or empty transfer carries no report. It is skipped with the gathered state unchanged.
  if ((Result != EFI_USB_NOERROR) || (Report == NULL) || (DataLength == 0)) {
    return EFI_SUCCESS;
  }

  if (Tablet->Layout.UsesReportIds) {
    // An interface can send several kinds of report, such as a keyboard's next to a mouse's; only
    // the one that holds X and Y is decoded.
    if (Report[0] != Tablet->Layout.ReportId) {
      return EFI_SUCCESS;
    }

    // Field offsets count from after the ID byte. For 02 02 FB 05 the fields are read from the
    // three bytes 02 FB 05.
    Report++;
    DataLength--;
  }

  // Both axes are read before any state changes, so a report too short for either one leaves
  // motion, position and buttons as they were.
  if (!HidReadField (&Tablet->Layout.X, Report, DataLength, &X) ||
      !HidReadField (&Tablet->Layout.Y, Report, DataLength, &Y))
  {
    return EFI_SUCCESS;
  }

  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  // Each axis is treated by its own flag: a relative value is the motion itself, an absolute one
  // is compared with the previous position.
  if (Tablet->Layout.X.Relative) {
    Tablet->MotionX += X;
  } else if (Tablet->HavePosition) {
    // The old position must be used before it is overwritten: going from 500 to 1500 adds 1000.
    // Widening first keeps the difference of two 32-bit values from overflowing.
    Tablet->MotionX  += (INT64)X - Tablet->PositionX;
    Tablet->PositionX = X;
  }

  if (Tablet->Layout.Y.Relative) {
    Tablet->MotionY += Y;
  } else if (Tablet->HavePosition) {
    Tablet->MotionY  += (INT64)Y - Tablet->PositionY;
    Tablet->PositionY = Y;
  }

  // Has to come after both axes. If the flag were set between them, a first report at Y = 1000
  // would count as a motion of 1000 from 0.
  if (!Tablet->HavePosition) {
    // The first report places the tablet; it moves nothing.
    Tablet->PositionX    = Tablet->Layout.X.Relative ? 0 : X;
    Tablet->PositionY    = Tablet->Layout.Y.Relative ? 0 : Y;
    Tablet->HavePosition = TRUE;
  }

  // A button that is absent from the layout or lies past the end of the report makes HidReadField
  // return FALSE and counts as released; Button is not looked at then.
  Tablet->Left            = HidReadField (&Tablet->Layout.Left, Report, DataLength, &Button) && Button != 0;
  Tablet->Right           = HidReadField (&Tablet->Layout.Right, Report, DataLength, &Button) && Button != 0;
  // Set even when nothing moved, because a button may have changed.
  Tablet->SimpleChanged   = TRUE;
  Tablet->AbsoluteChanged = !Tablet->Layout.X.Relative;
  gBS->RestoreTPL (OldTpl);
  return EFI_SUCCESS;
}

//
// The interface's interrupt IN endpoint; FALSE when it has none.
//
STATIC
BOOLEAN
FindInterruptIn (
  EFI_USB_IO_PROTOCOL                 *UsbIo,
  CONST EFI_USB_INTERFACE_DESCRIPTOR  *Interface,
  UINT8                               *Endpoint,
  UINT16                              *PacketSize,
  UINT8                               *Interval
  )
{
  EFI_USB_ENDPOINT_DESCRIPTOR  Descriptor;

  // Takes the first endpoint that fits. One whose descriptor cannot be read is passed over and
  // does not end the search.
  for (UINT8 Index = 0; Index < Interface->NumEndpoints; Index++) {
    if (EFI_ERROR (UsbIo->UsbGetEndpointDescriptor (UsbIo, Index, &Descriptor))) {
      continue;
    }

    // Bit 7 of the address gives the direction and the low attribute bits the transfer type:
    // address 0x81 with attributes 3 fits, address 0x01 does not.
    if (((Descriptor.EndpointAddress & USB_ENDPOINT_DIR_IN) != 0) &&
        ((Descriptor.Attributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_INTERRUPT))
    {
      *Endpoint   = Descriptor.EndpointAddress;
      *PacketSize = Descriptor.MaxPacketSize;
      *Interval   = Descriptor.Interval;
      return TRUE;
    }
  }

  // The outputs are not written in this case, so the caller must not use them.
  return FALSE;
}

//
// The length of the interface's report descriptor, from the HID descriptor
// that follows the interface in the whole configuration descriptor.
//
STATIC
EFI_STATUS
ReportDescriptorLength (
  EFI_USB_IO_PROTOCOL                 *UsbIo,
  CONST EFI_USB_INTERFACE_DESCRIPTOR  *Interface,
  UINT16                              *Length
  )
{
  EFI_USB_CONFIG_DESCRIPTOR  Config;
  EFI_USB_DEVICE_REQUEST     Request;
  UINT8                      *Buffer;
  UINT32                     Result;
  EFI_STATUS                 Status;
  BOOLEAN                    InOurs;

  // Only the fixed header, read to learn TotalLength; the HID descriptor is in the longer data
  // requested below.
  Status = UsbIo->UsbGetConfigDescriptor (UsbIo, &Config);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A total below the header's own size contradicts itself, and one above the limit is refused
  // before anything is allocated.
  if ((Config.TotalLength < sizeof (Config)) || (Config.TotalLength > USB_TABLET_MAX_DESCRIPTOR)) {
    return EFI_DEVICE_ERROR;
  }

  Buffer = (UINT8 *)AllocateZeroPool (Config.TotalLength);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Request.RequestType = USB_REQ_TYPE_STANDARD_DEVICE_IN;
  Request.Request     = USB_REQ_GET_DESCRIPTOR;
  // The type goes in the high byte and a zero-based index in the low one, so configuration value 1
  // gives 0x0200. The test for 0 keeps the subtraction from going negative.
  Request.Value       = (UINT16)((USB_DESC_TYPE_CONFIG << 8) | (Config.ConfigurationValue > 0 ? Config.ConfigurationValue - 1 : 0));
  Request.Index       = 0;
  Request.Length      = Config.TotalLength;
  Status              = UsbIo->UsbControlTransfer (UsbIo, &Request, EfiUsbDataIn, USB_TABLET_TIMEOUT_MS, Buffer, Config.TotalLength, &Result);
  if (!EFI_ERROR (Status)) {
    // Stands unless the walk finds a HID descriptor that names a report descriptor, or runs into a
    // malformed entry.
    Status = EFI_NOT_FOUND;
    InOurs = FALSE;
    // Steps from descriptor to descriptor by their own sizes; two bytes must remain for the size
    // and the type. After a 9-byte configuration and a 9-byte interface descriptor, Pos is 18.
    for (UINTN Pos = 0; Pos + 2 <= Config.TotalLength;) {
      CONST UINT8  Size = Buffer[Pos];
      CONST UINT8  Type = Buffer[Pos + 1];
      // A size of 0 would never advance Pos, and one larger than the rest would lead the reads
      // below past the buffer.
      if ((Size < 2) || (Size > Config.TotalLength - Pos)) {
        Status = EFI_DEVICE_ERROR;
        break;
      }

      if ((Type == USB_DESC_TYPE_INTERFACE) && (Size >= sizeof (EFI_USB_INTERFACE_DESCRIPTOR))) {
        // Set anew at each interface descriptor, so that the HID descriptor of another interface,
        // or of another alternate setting of this one, is passed over.
        InOurs = Buffer[Pos + 2] == Interface->InterfaceNumber && Buffer[Pos + 3] == Interface->AlternateSetting;
      } else if (InOurs && (Type == USB_DESC_TYPE_HID) && (Size >= sizeof (EFI_USB_HID_DESCRIPTOR))) {
        EFI_USB_HID_DESCRIPTOR  Hid;
        CopyMem (&Hid, Buffer + Pos, sizeof (Hid));
        if ((Hid.NumDescriptors >= 1) && (Hid.ClassDescriptorType == USB_DESC_TYPE_REPORT)) {
          *Length = Hid.ClassDescriptorLength;
          Status  = EFI_SUCCESS;
        }

        // The search ends at our interface's first HID descriptor, whether or not it gave a
        // length; if not, Status is still EFI_NOT_FOUND.
        break;
      }

      Pos += Size;
    }
  }

  FreePool (Buffer);
  return Status;
}

//
// Reads the report descriptor and finds the pointer's fields in it.
//
STATIC
EFI_STATUS
ReadLayout (
  EFI_USB_IO_PROTOCOL                 *UsbIo,
  CONST EFI_USB_INTERFACE_DESCRIPTOR  *Interface,
  HID_POINTER_LAYOUT                  *Layout
  )
{
  EFI_USB_DEVICE_REQUEST  Request;
  UINT16                  Length;
  UINT8                   *Descriptor;
  UINT32                  Result;
  EFI_STATUS              Status;

  Status = ReportDescriptorLength (UsbIo, Interface, &Length);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The length is the device's own claim: zero leaves nothing to parse, and the upper bound limits
  // the allocation.
  if ((Length == 0) || (Length > USB_TABLET_MAX_DESCRIPTOR)) {
    return EFI_DEVICE_ERROR;
  }

  Descriptor = (UINT8 *)AllocateZeroPool (Length);
  if (Descriptor == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Addressed to the interface, not the device, because each HID interface has a report descriptor
  // of its own; Index says which.
  Request.RequestType = USB_REQ_TYPE_STANDARD_INTERFACE_IN;
  Request.Request     = USB_REQ_GET_DESCRIPTOR;
  Request.Value       = (UINT16)(USB_DESC_TYPE_REPORT << 8);
  Request.Index       = Interface->InterfaceNumber;
  Request.Length      = Length;
  Status              = UsbIo->UsbControlTransfer (UsbIo, &Request, EfiUsbDataIn, USB_TABLET_TIMEOUT_MS, Descriptor, Length, &Result);
  if (!EFI_ERROR (Status)) {
    Status = HidParsePointerLayout (Descriptor, Length, Layout);
  }

  // The layout holds plain numbers and no pointers into the descriptor, so the buffer can go at
  // once.
  FreePool (Descriptor);
  // ReportBytes leaves out the ID byte, which travels in the same transfer: 64 bytes without an ID
  // pass, 64 with one make 65 and are refused.
  if (!EFI_ERROR (Status) && (Layout->ReportBytes + (Layout->UsesReportIds ? 1 : 0) > HID_MAX_REPORT_BYTES)) {
    Status = EFI_UNSUPPORTED;
  }

  return Status;
}

// Looks at the interface descriptor only. A HID device without X and Y passes here and is turned
// down by Start, which reads the report descriptor.
STATIC
EFI_STATUS
EFIAPI
UsbTabletSupported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_USB_IO_PROTOCOL           *UsbIo;
  EFI_USB_INTERFACE_DESCRIPTOR  Interface;
  EFI_STATUS                    Status;

  // Opening BY_DRIVER fails when a driver already holds the interface, so one in use is not
  // offered again.
  Status = gBS->OpenProtocol (Controller, &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface);
  if (!EFI_ERROR (Status) && ((Interface.InterfaceClass != CLASS_HID) || (Interface.InterfaceProtocol == 1))) {
    Status = EFI_UNSUPPORTED;  // not HID, or a boot keyboard
  }

  // Closed whatever the answer was; Start opens the protocol BY_DRIVER itself and would be refused
  // if this open were still on record.
  gBS->CloseProtocol (Controller, &gEfiUsbIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

// Builds the USB_TABLET step by step; a failure after USB I/O is opened goes through Failed, which
// releases what exists by then. On success USB I/O stays open BY_DRIVER until Stop.
STATIC
EFI_STATUS
EFIAPI
UsbTabletStart (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_USB_IO_PROTOCOL           *UsbIo;
  EFI_USB_INTERFACE_DESCRIPTOR  Interface;
  EFI_USB_DEVICE_REQUEST        Request;
  USB_TABLET                    *Tablet;
  UINT8                         Interval;
  UINT32                        Result;
  EFI_STATUS                    Status;

  // Failed tests this pointer, and the first jump there comes before the allocation.
  Tablet = NULL;
  Status = gBS->OpenProtocol (Controller, &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface);
  if (EFI_ERROR (Status)) {
    goto Failed;
  }

  // The zero fill matters: Failed closes only events that are not NULL, HavePosition must begin
  // FALSE, and the absolute minimums are left at 0.
  Tablet = (USB_TABLET *)AllocateZeroPool (sizeof (USB_TABLET));
  if (Tablet == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Failed;
  }

  Tablet->Signature  = USB_TABLET_SIGNATURE;
  Tablet->Controller = Controller;
  Tablet->UsbIo      = UsbIo;
  if (!FindInterruptIn (UsbIo, &Interface, &Tablet->Endpoint, &Tablet->PacketSize, &Interval)) {
    Status = EFI_UNSUPPORTED;
    goto Failed;
  }

  Status = ReadLayout (UsbIo, &Interface, &Tablet->Layout);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "UsbTabletDxe: no pointer in the report descriptor: %r\n", Status));
    goto Failed;
  }

  // Reports only when something changes.
  Request.RequestType = USB_REQ_TYPE_CLASS_INTERFACE_OUT;
  Request.Request     = HID_REQ_SET_IDLE;
  Request.Value       = 0;
  Request.Index       = Interface.InterfaceNumber;
  Request.Length      = 0;
  // The result is ignored, so a device that rejects the request is used all the same.
  UsbIo->UsbControlTransfer (UsbIo, &Request, EfiUsbNoData, USB_TABLET_TIMEOUT_MS, NULL, 0, &Result);

  Tablet->SimpleMode.ResolutionX   = USB_TABLET_RESOLUTION;
  Tablet->SimpleMode.ResolutionY   = USB_TABLET_RESOLUTION;
  Tablet->SimpleMode.LeftButton    = Tablet->Layout.Left.Present;
  Tablet->SimpleMode.RightButton   = Tablet->Layout.Right.Present;
  Tablet->SimplePointer.Reset      = SimpleReset;
  Tablet->SimplePointer.GetState   = SimpleGetState;
  Tablet->SimplePointer.Mode       = &Tablet->SimpleMode;
  // The reported range begins at 0, so the maximum is the span: 0 to 32767 gives 32767, -127 to
  // 127 gives 254. The sum is done in 64 bits because the span of two INT32 limits may not fit in
  // 32.
  Tablet->AbsoluteMode.AbsoluteMaxX = (UINT64)((INT64)Tablet->Layout.X.LogicalMax - Tablet->Layout.X.LogicalMin);
  Tablet->AbsoluteMode.AbsoluteMaxY = (UINT64)((INT64)Tablet->Layout.Y.LogicalMax - Tablet->Layout.Y.LogicalMin);
  Tablet->AbsolutePointer.Reset    = AbsoluteReset;
  Tablet->AbsolutePointer.GetState = AbsoluteGetState;
  Tablet->AbsolutePointer.Mode     = &Tablet->AbsoluteMode;

  Status = gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, SimpleWaitNotify, Tablet, &Tablet->SimplePointer.WaitForInput);
  if (EFI_ERROR (Status)) {
    goto Failed;
  }

  // Created for a relative mouse too, although its absolute pointer is not installed; Stop can
  // then close both events without a test.
  Status = gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, AbsoluteWaitNotify, Tablet, &Tablet->AbsolutePointer.WaitForInput);
  if (EFI_ERROR (Status)) {
    goto Failed;
  }

  // Reports can arrive from here on, before the protocols are installed, so everything OnReport
  // uses must already be set. The polling interval has to be at least 1, hence the replacement for
  // 0.
  Status = UsbIo->UsbAsyncInterruptTransfer (UsbIo, Tablet->Endpoint, TRUE, Interval == 0 ? 1 : Interval, Tablet->PacketSize, OnReport, Tablet);
  if (EFI_ERROR (Status)) {
    goto Failed;
  }

  // A device with a position (a tablet) is an absolute pointer as well.
  Status = gBS->InstallMultipleProtocolInterfaces (
                  &Controller,
                  &gEfiSimplePointerProtocolGuid,
                  &Tablet->SimplePointer,
                  Tablet->Layout.X.Relative ? NULL : &gEfiAbsolutePointerProtocolGuid,
                  &Tablet->AbsolutePointer,
                  NULL
                  );
  if (!EFI_ERROR (Status)) {
    return EFI_SUCCESS;
  }

  // The callback's context is Tablet, so the transfer must be cancelled before Failed frees it.
  UsbIo->UsbAsyncInterruptTransfer (UsbIo, Tablet->Endpoint, FALSE, 0, 0, NULL, NULL);

// Reached with any part of the setup done, but with no transfer running and no protocol installed.
Failed:
  if (Tablet != NULL) {
    if (Tablet->SimplePointer.WaitForInput != NULL) {
      gBS->CloseEvent (Tablet->SimplePointer.WaitForInput);
    }

    if (Tablet->AbsolutePointer.WaitForInput != NULL) {
      gBS->CloseEvent (Tablet->AbsolutePointer.WaitForInput);
    }

    FreePool (Tablet);
  }

  gBS->CloseProtocol (Controller, &gEfiUsbIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

// Takes down what Start set up. If the protocols cannot be withdrawn, it returns with the transfer
// and the state still in place, so the device goes on working.
STATIC
EFI_STATUS
EFIAPI
UsbTabletStop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  UINTN                        NumberOfChildren,
  EFI_HANDLE                   *ChildHandleBuffer
  )
{
  EFI_SIMPLE_POINTER_PROTOCOL  *Simple;
  USB_TABLET                   *Tablet;
  EFI_STATUS                   Status;

  // GET_PROTOCOL only looks the interface up and needs no matching close; it is the way back from
  // the handle to the USB_TABLET.
  Status = gBS->OpenProtocol (Controller, &gEfiSimplePointerProtocolGuid, (VOID **)&Simple, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return EFI_UNSUPPORTED;
  }

  Tablet = TABLET_FROM_SIMPLE (Simple);
  if (Tablet->Signature != USB_TABLET_SIGNATURE) {
    return EFI_UNSUPPORTED;
  }

  // A NULL GUID ends the argument list, so for a relative device only the simple pointer is named.
  // The condition must stay the same as in Start, or the call would name a protocol that was never
  // installed.
  Status = gBS->UninstallMultipleProtocolInterfaces (
                  Controller,
                  &gEfiSimplePointerProtocolGuid,
                  &Tablet->SimplePointer,
                  Tablet->Layout.X.Relative ? NULL : &gEfiAbsolutePointerProtocolGuid,
                  &Tablet->AbsolutePointer,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Cancelled before the events and the memory go, since OnReport writes to Tablet.
  Tablet->UsbIo->UsbAsyncInterruptTransfer (Tablet->UsbIo, Tablet->Endpoint, FALSE, 0, 0, NULL, NULL);
  gBS->CloseEvent (Tablet->SimplePointer.WaitForInput);
  gBS->CloseEvent (Tablet->AbsolutePointer.WaitForInput);
  gBS->CloseProtocol (Controller, &gEfiUsbIoProtocolGuid, This->DriverBindingHandle, Controller);
  // Last, because the calls above still read the USB I/O pointer, the endpoint and the events from
  // it.
  FreePool (Tablet);
  return EFI_SUCCESS;
}

// Publishes the driver binding and touches no device; Supported and Start run later, when a
// controller is connected.
EFI_STATUS
EFIAPI
UsbTabletEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mUsbTabletBinding.Supported           = UsbTabletSupported;
  mUsbTabletBinding.Start               = UsbTabletStart;
  mUsbTabletBinding.Stop                = UsbTabletStop;
  mUsbTabletBinding.Version             = 0x10;
  mUsbTabletBinding.ImageHandle         = ImageHandle;
  // Puts the binding on the image's own handle, so the install call below creates no new one.
  mUsbTabletBinding.DriverBindingHandle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces (&mUsbTabletBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid, &mUsbTabletBinding, NULL);
}
