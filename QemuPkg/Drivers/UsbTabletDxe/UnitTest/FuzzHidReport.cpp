// A HID report descriptor and a report as a USB device sends them: the
// first two bytes give the descriptor's length, the descriptor follows,
// the rest is a report read with the layout found.
#include <cstdint>
#include <cstdlib>

#include <Fuzz/FuzzPlatform.h>

#include <Uefi.h>
#include "HidReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t length = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  auto descriptor = zv::fuzz::ExactCopy(data + 2, length);
  auto report = zv::fuzz::ExactCopy(data + 2 + length, size - 2 - length);
  const size_t reportSize = size - 2 - length;

  HID_POINTER_LAYOUT layout;
  if (HidParsePointerLayout(descriptor.get(), length, &layout) != EFI_SUCCESS) return 0;
  if (layout.ReportBytes > HID_MAX_REPORT_BYTES) std::abort();
  for (const HID_FIELD *field : {&layout.X, &layout.Y, &layout.Left, &layout.Right}) {
    INT32 value = 0;
    if (field->Present && (field->BitSize == 0 || field->BitSize > 32 ||
                           field->BitOffset + field->BitSize > layout.ReportBytes * 8u)) {
      std::abort();  // a field outside its own report
    }
    HidReadField(field, report.get(), reportSize, &value);
  }
  return 0;
}
