// Configuration strings handed to the form set's Config Access: any UTF-16
// text as an ExtractConfig request and as a RouteConfig configuration.
// Progress must point into the string (or be NULL for no request), and
// every result is pool the caller frees.
#include "FuzzDiskLock.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  disklock::fuzz::Harness::Get();
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = &mHddPrivate->ConfigAccess;
  std::vector<CHAR16> text(size / 2 + 1, 0);
  std::memcpy(text.data(), data, size / 2 * 2);
  const size_t length = std::char_traits<char16_t>::length(text.data());
  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    EFI_STRING progress = nullptr;
    EFI_STRING results = nullptr;
    const EFI_STATUS status = access->ExtractConfig(access, text.data(), &progress, &results);
    if (progress < text.data() || progress > text.data() + length) std::abort();
    if (!EFI_ERROR(status)) {
      if (results == nullptr) std::abort();
      gBS->FreePool(results);
    }
    progress = nullptr;
    access->RouteConfig(access, text.data(), &progress);
    if (progress < text.data() || progress > text.data() + length) std::abort();
  });
  return 0;
}
