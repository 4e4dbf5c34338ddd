// UsbTabletDxe on the host core over a USB interface of the test's own: the
// descriptors it answers, the reports it hands the driver's callback. What
// the simple and absolute pointers report for a tablet and for a mouse with
// report IDs, Start refusing what it cannot serve without leaving anything
// behind, and Stop.
#include <gtest/gtest.h>

#include <Board/Board.h>
#include <Core/Platform.h>

#include <cstring>
#include <vector>

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AbsolutePointer.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/UsbIo.h>

#include "LibraryConstructors.h"

// Runs the driver's entry point, Start, report callback and Stop against a USB interface made of
// byte tables. The fixture powers the platform on, then runs the library constructors and the
// entry point, so the driver binding is in place before a test plugs anything in. Plug puts a
// FakeUsb on a new handle and connects it; Start reads its descriptors and leaves its callback
// there, and Send delivers reports through that callback. The tests read the outcome from the
// protocols on the handle. A connected FakeUsb has to live until DisconnectController, because the
// driver keeps a pointer to it.
EFI_STATUS EFIAPI UsbTabletEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using Bytes = std::vector<uint8_t>;

// The tablet of HidReportTest: buttons in byte 0, X and Y of 16 bits.
const Bytes kTabletReport = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15,
                             0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
                             0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F,
                             0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xC0};
// A mouse in report 2: buttons, X and Y of 8 bits, relative.
const Bytes kMouseReport = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x02, 0x05, 0x09, 0x19, 0x01,
                            0x29, 0x02, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,
                            0x95, 0x06, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,
                            0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0};

// A HID interface: configuration, interface, HID and endpoint descriptors.
struct FakeUsb {
  EFI_USB_IO_PROTOCOL io;  // first: This leads back here
  // Four descriptors back to back: configuration at 0, interface at 9, HID at 18 and endpoint at
  // 27, 34 bytes in all. The configuration's own total length and the offsets in Interface and
  // Endpoint depend on this order and these sizes.
  Bytes config;
  Bytes report;
  // Null while no interrupt transfer is running, which is how the tests see that the driver
  // cancelled it or never began one.
  EFI_ASYNC_USB_TRANSFER_CALLBACK callback = nullptr;
  void *context = nullptr;
  int setIdle = 0;

  // The default endpoint address 0x81 has the IN bit 0x80 set; passing 0x01 makes the same
  // endpoint an OUT one, which the driver must refuse.
  FakeUsb(const Bytes &reportDescriptor, uint8_t endpointAddress = 0x81) : report(reportDescriptor) {
    io = {};
    io.UsbControlTransfer = Control;
    io.UsbAsyncInterruptTransfer = Async;
    io.UsbGetConfigDescriptor = Config;
    io.UsbGetInterfaceDescriptor = Interface;
    io.UsbGetEndpointDescriptor = Endpoint;
    // Stored low byte first in the HID descriptor: the tablet's 46 bytes become 0x2E, 0x00.
    const uint16_t length = static_cast<uint16_t>(report.size());
    config = {9, 2, 34, 0, 1, 1, 0, 0xA0, 50,                                           // configuration 1
              9, 4, 0, 0, 1, 3, 0, 0, 0,                                                // interface 0, HID
              9, 0x21, 0x11, 0x01, 0, 1, 0x22, uint8_t(length), uint8_t(length >> 8),  // HID, report length
              7, 5, endpointAddress, 3, 8, 0, 10};                                      // interrupt endpoint
  }
  // Holds only while io sits at offset 0; a member placed before it, or a virtual function, would
  // break the cast.
  static FakeUsb *Of(EFI_USB_IO_PROTOCOL *io) { return reinterpret_cast<FakeUsb *>(io); }

  // Answers the three requests the driver makes: the whole configuration, the report descriptor
  // and Set Idle. With any other request source stays null and the transfer fails.
  static EFI_STATUS EFIAPI Control(EFI_USB_IO_PROTOCOL *self, EFI_USB_DEVICE_REQUEST *request,
                                   EFI_USB_DATA_DIRECTION, UINT32, VOID *data, UINTN length, UINT32 *status) {
    FakeUsb *usb = Of(self);
    *status = EFI_USB_NOERROR;
    const Bytes *source = nullptr;
    // The high byte of Value is the descriptor type and the low byte its index, which is ignored
    // here because there is one configuration.
    if (request->Request == USB_REQ_GET_DESCRIPTOR && request->Value >> 8 == USB_DESC_TYPE_CONFIG) {
      source = &usb->config;
    } else if (request->Request == USB_REQ_GET_DESCRIPTOR && request->Value >> 8 == USB_DESC_TYPE_REPORT) {
      source = &usb->report;
    } else if (request->Request == HID_REQ_SET_IDLE) {
      // Returns before the copy below, since Set Idle has no data stage and the driver passes NULL
      // for the data.
      usb->setIdle++;
      return EFI_SUCCESS;
    }
    // Asking for more than the descriptor holds is an error here, so the lengths the driver
    // derives must be exact or smaller.
    if (source == nullptr || length > source->size()) return EFI_DEVICE_ERROR;
    std::memcpy(data, source->data(), length);
    return EFI_SUCCESS;
  }
  // One call both starts and cancels: isNew TRUE keeps the callback and its context, FALSE forgets
  // both.
  static EFI_STATUS EFIAPI Async(EFI_USB_IO_PROTOCOL *self, UINT8, BOOLEAN isNew, UINTN, UINTN,
                                 EFI_ASYNC_USB_TRANSFER_CALLBACK callback, VOID *context) {
    Of(self)->callback = isNew ? callback : nullptr;
    Of(self)->context = isNew ? context : nullptr;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Config(EFI_USB_IO_PROTOCOL *self, EFI_USB_CONFIG_DESCRIPTOR *out) {
    std::memcpy(out, Of(self)->config.data(), sizeof *out);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Interface(EFI_USB_IO_PROTOCOL *self, EFI_USB_INTERFACE_DESCRIPTOR *out) {
    std::memcpy(out, Of(self)->config.data() + 9, sizeof *out);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Endpoint(EFI_USB_IO_PROTOCOL *self, UINT8 index, EFI_USB_ENDPOINT_DESCRIPTOR *out) {
    // There is a single endpoint, so any index above 0 is not found.
    if (index != 0) return EFI_NOT_FOUND;
    std::memcpy(out, Of(self)->config.data() + 27, sizeof *out);
    return EFI_SUCCESS;
  }

  // The device sends a report.
  void Send(Bytes bytes) {
    // A fatal assertion returns from Send alone; the calling test goes on after it. The bytes are
    // taken by value because the callback wants a pointer to writable data.
    ASSERT_NE(callback, nullptr);
    callback(bytes.data(), bytes.size(), context, EFI_USB_NOERROR);
  }
};

// A fresh platform with the driver loaded for each test, and the handle of the interface plugged
// in last.
class UsbTablet : public ::testing::Test {
 protected:
  UsbTablet() : platform(board) {}
  void SetUp() override {
    platform.PowerOn();
    st = platform.SystemTable();
    bs = platform.BootServices();
    static const EFI_GUID kImage = {0x5d0e7a31, 0x62b4, 0x4c19, {0x8f, 0x0a, 0x47, 0x3e, 0x9c, 0x21, 0xd5, 0x6b}};
    // The image handle comes into being by installing a protocol on a null handle. The entry point
    // later adds the driver binding to this same handle.
    ASSERT_EQ(platform.Handles().Install(&image, &kImage, nullptr), EFI_SUCCESS);
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    // Has to run before the entry point, which reaches the boot services through gBS.
    UefiBootServicesTableLibConstructor(image, st);
    ASSERT_EQ(UsbTabletEntryPoint(image, st), EFI_SUCCESS);
  }

  // The interface on a handle of its own, connected.
  EFI_STATUS Plug(FakeUsb &usb) {
    // A null handle makes InstallProtocolInterface create a new one, so each call plugs in a
    // separate device. The check below is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    controller = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&controller, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, &usb.io),
              EFI_SUCCESS);
    return bs->ConnectController(controller, nullptr, nullptr, FALSE);
  }
  EFI_SIMPLE_POINTER_PROTOCOL *Simple() {
    // The status is ignored: a null result tells the tests that the protocol is not on the handle.
    VOID *p = nullptr;
    bs->HandleProtocol(controller, &gEfiSimplePointerProtocolGuid, &p);
    return static_cast<EFI_SIMPLE_POINTER_PROTOCOL *>(p);
  }
  EFI_ABSOLUTE_POINTER_PROTOCOL *Absolute() {
    VOID *p = nullptr;
    bs->HandleProtocol(controller, &gEfiAbsolutePointerProtocolGuid, &p);
    return static_cast<EFI_ABSOLUTE_POINTER_PROTOCOL *>(p);
  }

  // Declared before platform, which is constructed from it; members are built in declaration order
  // and destroyed in reverse.
  zv::Board board;
  zv::Platform platform;
  EFI_SYSTEM_TABLE *st = nullptr;
  EFI_BOOT_SERVICES *bs = nullptr;
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = nullptr;
};

TEST_F(UsbTablet, TabletPositionsBecomeMotion) {
  FakeUsb usb(kTabletReport);
  ASSERT_EQ(Plug(usb), EFI_SUCCESS);
  EFI_SIMPLE_POINTER_PROTOCOL *simple = Simple();
  EFI_ABSOLUTE_POINTER_PROTOCOL *absolute = Absolute();
  ASSERT_NE(simple, nullptr);
  ASSERT_NE(absolute, nullptr);
  EXPECT_EQ(usb.setIdle, 1);
  EXPECT_EQ(simple->Mode->ResolutionX, 32u);
  EXPECT_TRUE(simple->Mode->LeftButton);
  EXPECT_EQ(absolute->Mode->AbsoluteMaxX, 32767u);

  EFI_SIMPLE_POINTER_STATE state;
  EXPECT_EQ(simple->GetState(simple, &state), EFI_NOT_READY);
  // Byte 0 is the buttons, then X and Y low byte first: 0xE8, 0x03 is 0x03E8, or 1000.
  usb.Send({0, 0xE8, 0x03, 0xE8, 0x03});  // placed at (1000, 1000): no motion
  // The first report still counts as news, so GetState succeeds once with zero motion.
  ASSERT_EQ(simple->GetState(simple, &state), EFI_SUCCESS);
  EXPECT_EQ(state.RelativeMovementX, 0);
  usb.Send({0, 0xF4, 0x01, 0xDC, 0x05});  // (500, 1500)
  usb.Send({1, 0xDC, 0x05, 0xDC, 0x05});  // (1500, 1500), left down
  // The two steps are (-500, +500) and (+1000, 0), which add up to (500, 500).
  ASSERT_EQ(simple->GetState(simple, &state), EFI_SUCCESS);
  EXPECT_EQ(state.RelativeMovementX, 500) << "both reports' motion";
  EXPECT_EQ(state.RelativeMovementY, 500);
  EXPECT_TRUE(state.LeftButton);
  EXPECT_FALSE(state.RightButton);
  EXPECT_EQ(simple->GetState(simple, &state), EFI_NOT_READY);

  EFI_ABSOLUTE_POINTER_STATE where;
  // Reading the simple pointer did not use up the absolute one's news, as each has its own flag.
  ASSERT_EQ(absolute->GetState(absolute, &where), EFI_SUCCESS);
  EXPECT_EQ(where.CurrentX, 1500u);
  EXPECT_EQ(where.CurrentY, 1500u);
  EXPECT_EQ(where.ActiveButtons, EFI_ABSP_TouchActive);

  usb.Send({2, 0xDC, 0x05});  // short: no Y
  // That report had the right button's bit set, but one without Y is dropped whole, buttons
  // included.
  EXPECT_EQ(simple->GetState(simple, &state), EFI_NOT_READY);
  // The position has not changed, yet an accepted report marks the state as new, so Reset has
  // something to drop.
  usb.Send({0, 0xDC, 0x05, 0xDC, 0x05});
  ASSERT_EQ(simple->Reset(simple, TRUE), EFI_SUCCESS);
  EXPECT_EQ(simple->GetState(simple, &state), EFI_NOT_READY) << "Reset drops what is pending";

  ASSERT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Simple(), nullptr);
  EXPECT_EQ(Absolute(), nullptr);
  EXPECT_EQ(usb.callback, nullptr) << "the interrupt transfer is cancelled";
}

TEST_F(UsbTablet, MouseReportsOfItsOwnId) {
  FakeUsb usb(kMouseReport);
  ASSERT_EQ(Plug(usb), EFI_SUCCESS);
  EFI_SIMPLE_POINTER_PROTOCOL *simple = Simple();
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(Absolute(), nullptr) << "a mouse has no position";
  EFI_SIMPLE_POINTER_STATE state;
  // The first byte is the report ID; this one would be a valid motion if the ID were not compared.
  usb.Send({1, 0x03, 0x10, 0x10});  // another report: ignored
  EXPECT_EQ(simple->GetState(simple, &state), EFI_NOT_READY);
  usb.Send({2, 0x02, 0xFB, 0x05});  // right down, -5, +5
  usb.Send({2, 0x02, 0xFB, 0x00});
  ASSERT_EQ(simple->GetState(simple, &state), EFI_SUCCESS);
  // 0xFB is -5 as a signed byte, and both reports carry it, so the sum is -10.
  EXPECT_EQ(state.RelativeMovementX, -10);
  EXPECT_EQ(state.RelativeMovementY, 5);
  EXPECT_TRUE(state.RightButton);
  EXPECT_FALSE(state.LeftButton);
  ASSERT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
}

// Start refuses what it cannot serve and leaves nothing: no protocols, no
// transfer, no memory; also when an allocation fails, at each in turn.
TEST_F(UsbTablet, StartRefusesAndLeavesNothing) {
  // Taken with the driver loaded and nothing plugged in; each refusal must bring the number of
  // outstanding allocations back to this.
  const size_t held = platform.Memory().Outstanding().size();
  struct Case {
    const char *name;
    Bytes report;
    uint8_t endpoint;
  } const cases[] = {
      {"no X or Y", {0x05, 0x09, 0x19, 0x01, 0x29, 0x02, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02}, 0x81},
      {"a descriptor cut short", Bytes(kTabletReport.begin(), kTabletReport.begin() + 38), 0x81},
      {"no interrupt IN endpoint", kTabletReport, 0x01},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeUsb usb(c.report, c.endpoint);
    EXPECT_NE(Plug(usb), EFI_SUCCESS);
    EXPECT_EQ(Simple(), nullptr);
    EXPECT_EQ(usb.callback, nullptr);
    EXPECT_EQ(platform.Memory().Outstanding().size(), held);
  }
  // Each round lets one more allocation through before the failure. The loop ends at the first
  // round where Plug succeeds, when the failure falls beyond all that connecting needs.
  for (uint64_t skip = 0;; skip++) {
    SCOPED_TRACE(skip);
    FakeUsb usb(kTabletReport);
    platform.Memory().InjectAllocationFailure("", skip);
    const EFI_STATUS status = Plug(usb);
    // Cleared before anything is checked, so the injected failure cannot hit the disconnect or a
    // later round.
    platform.Memory().ClearAllocationFailure();
    if (status == EFI_SUCCESS) {
      EXPECT_GE(skip, 3u) << "configuration, report descriptor, the tablet";
      ASSERT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
      EXPECT_EQ(platform.Memory().Outstanding().size(), held);
      break;
    }
    EXPECT_EQ(Simple(), nullptr);
    EXPECT_EQ(usb.callback, nullptr);
    EXPECT_EQ(platform.Memory().Outstanding().size(), held);
  }
}

}  // namespace
