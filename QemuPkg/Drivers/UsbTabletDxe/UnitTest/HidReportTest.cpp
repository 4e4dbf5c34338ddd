// The report descriptor decoder: where X, Y and the buttons lie in the
// reports of real device layouts, how their values read, and descriptors
// that do not add up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <Uefi.h>
#include "HidReport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An absolute tablet: three buttons, five bits of padding, X and Y of
// 16 bits from 0 to 32767, a relative wheel.
const Bytes kTablet = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,  // desktop, mouse, application, pointer, physical
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,  // buttons 1-3, 0..1
    0x95, 0x03, 0x75, 0x01, 0x81, 0x02,                          // 3 x 1 bit, input
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,                          // padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F,  // X, Y, 0..32767
    0x75, 0x10, 0x95, 0x02, 0x81, 0x02,                          // 2 x 16 bits, absolute
    0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06,  // wheel, relative
    0xC0, 0xC0};

// A keyboard (report 1) and a relative mouse (report 2) on one interface;
// the mouse's usages pushed and popped around a long item.
const Bytes kCombo = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01,              // keyboard, report 1
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x06, 0x75, 0x08, 0x81, 0x00,  // modifiers, 6 key array
    0xC0,
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x02,              // mouse, report 2
    0xFE, 0x02, 0x10, 0xAA, 0xBB,                                // a long item: skipped
    0xA4,                                                        // push
    0x05, 0x09, 0x09, 0x02, 0x09, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,  // right, left
    0x95, 0x06, 0x81, 0x03,                                      // padding
    0xB4,                                                        // pop
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  // X, Y relative
    0xC0};

TEST(HidReport, LayoutsOfRealDevices) {
  HID_POINTER_LAYOUT tablet;
  ASSERT_EQ(HidParsePointerLayout(kTablet.data(), kTablet.size(), &tablet), EFI_SUCCESS);
  EXPECT_FALSE(tablet.UsesReportIds);
  EXPECT_EQ(tablet.ReportBytes, 6);
  EXPECT_EQ(tablet.X.BitOffset, 8);
  EXPECT_EQ(tablet.Y.BitOffset, 24);
  EXPECT_EQ(tablet.X.BitSize, 16);
  EXPECT_FALSE(tablet.X.Relative);
  EXPECT_EQ(tablet.X.LogicalMax, 32767);
  EXPECT_EQ(tablet.Left.BitOffset, 0);
  EXPECT_EQ(tablet.Right.BitOffset, 1);

  const uint8_t report[] = {0x02, 0x34, 0x12, 0xFF, 0x7F, 0xFF};
  INT32 x = 0, y = 0, left = 1, right = 0;
  ASSERT_TRUE(HidReadField(&tablet.X, report, sizeof report, &x));
  ASSERT_TRUE(HidReadField(&tablet.Y, report, sizeof report, &y));
  ASSERT_TRUE(HidReadField(&tablet.Left, report, sizeof report, &left));
  ASSERT_TRUE(HidReadField(&tablet.Right, report, sizeof report, &right));
  EXPECT_EQ(x, 0x1234);
  EXPECT_EQ(y, 32767);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 1);
  EXPECT_FALSE(HidReadField(&tablet.Y, report, 4, &y)) << "a short report does not hold Y";

  HID_POINTER_LAYOUT mouse;
  ASSERT_EQ(HidParsePointerLayout(kCombo.data(), kCombo.size(), &mouse), EFI_SUCCESS);
  EXPECT_TRUE(mouse.UsesReportIds);
  EXPECT_EQ(mouse.ReportId, 2);
  EXPECT_EQ(mouse.ReportBytes, 3) << "the keyboard's bits are its own report's";
  EXPECT_EQ(mouse.Left.BitOffset, 1) << "usages in the order listed";
  EXPECT_EQ(mouse.Right.BitOffset, 0);
  EXPECT_EQ(mouse.X.BitOffset, 8);
  EXPECT_TRUE(mouse.X.Relative);
  EXPECT_EQ(mouse.X.LogicalMin, -127) << "globals popped back after the buttons";
  const uint8_t motion[] = {0x02, 0xFB, 0x05};  // left down, -5, +5
  ASSERT_TRUE(HidReadField(&mouse.X, motion, sizeof motion, &x));
  ASSERT_TRUE(HidReadField(&mouse.Y, motion, sizeof motion, &y));
  ASSERT_TRUE(HidReadField(&mouse.Left, motion, sizeof motion, &left));
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(left, 1);
}

TEST(HidReport, DescriptorsThatDoNotAddUp) {
  struct Case {
    const char *name;
    Bytes descriptor;
    EFI_STATUS status;
  } const cases[] = {
      {"an item cut off at the end", {0x05, 0x01, 0x26, 0xFF}, EFI_VOLUME_CORRUPTED},
      {"a long item cut off", {0xFE, 0x08, 0x10, 0x00}, EFI_VOLUME_CORRUPTED},
      {"pop without push", {0xB4}, EFI_VOLUME_CORRUPTED},
      {"pushes past the stack", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4}, EFI_VOLUME_CORRUPTED},
      {"report ID 0", {0x85, 0x00}, EFI_VOLUME_CORRUPTED},
      {"a report longer than 64 bytes",
       {0x05, 0x01, 0x09, 0x30, 0x75, 0x20, 0x95, 0x11, 0x81, 0x02},
       EFI_VOLUME_CORRUPTED},
      {"a field wider than 32 bits", {0x75, 0x21, 0x95, 0x01, 0x81, 0x02}, EFI_VOLUME_CORRUPTED},
      {"X without Y", {0x05, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, EFI_UNSUPPORTED},
      {"X only in an output report", {0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02},
       EFI_UNSUPPORTED},
      {"X and Y constant", {0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x75, 0x08, 0x95, 0x02, 0x81, 0x03},
       EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    HID_POINTER_LAYOUT layout;
    EXPECT_EQ(HidParsePointerLayout(c.descriptor.data(), c.descriptor.size(), &layout), c.status) << c.name;
  }
  HID_POINTER_LAYOUT layout;
  const uint8_t none = 0;
  EXPECT_EQ(HidParsePointerLayout(&none, 0, &layout), EFI_UNSUPPORTED) << "empty";
  EXPECT_EQ(HidParsePointerLayout(nullptr, 0, &layout), EFI_INVALID_PARAMETER);
}

}  // namespace
