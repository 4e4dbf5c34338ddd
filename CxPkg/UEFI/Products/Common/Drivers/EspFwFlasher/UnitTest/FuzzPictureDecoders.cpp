// The update screen's BMP and TGA decoders over arbitrary files: the first
// byte chooses the decoder and whether the caller gives a buffer (of the
// size the second byte picks) or lets the decoder allocate one; the rest is
// the file, in a block of exactly its size.
#include <cstdint>
#include <cstring>
#include <vector>

#include <Fuzz/FuzzPlatform.h>

#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include "LibraryConstructors.h"
#include "UpdateScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Once([&] {
    fp.Construct({HostServicesLibConstructor, UefiBootServicesTableLibConstructor});
  });
  if (size < 2) {
    return 0;
  }
  const bool tga = (data[0] & 1) != 0;
  const bool ownBuffer = (data[0] & 2) != 0;
  const size_t given = size_t{data[1]} * 64;
  auto file = zv::fuzz::ExactCopy(data + 2, size - 2);

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> mine(ownBuffer ? given : 0);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *pixels = ownBuffer ? mine.data() : nullptr;
    UINTN pixelsSize = mine.size() * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
    UINTN height = 0, width = 0;
    EFI_STATUS status;
    if (tga) {
      TGA_PIXEL_KIND kind;
      BOOLEAN alpha;
      status = TgaDecoderDecodeImage(file.get(), size - 2, &pixels, &pixelsSize, &height, &width, &kind, &alpha);
    } else {
      status = BmpDecoderDecodeImage(file.get(), size - 2, &pixels, &pixelsSize, &height, &width);
    }
    if (!EFI_ERROR(status)) {
      // Every pixel the decoder says it wrote lies in the buffer.
      if (width * height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) > pixelsSize) {
        std::abort();
      }
      volatile uint8_t sink = 0;
      for (UINTN i = 0; i < width * height; i++) {
        sink ^= pixels[i].Blue;
      }
    }
    // A decoder given no buffer (none asked for, or an empty one) returns
    // its own, which the caller frees.
    if (pixels != nullptr && pixels != mine.data()) {
      FreePool(pixels);
    }
  });
  return 0;
}
