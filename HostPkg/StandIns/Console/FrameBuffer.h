// The console's linear frame buffer (32-bit pixels, blue in the low byte,
// as PixelBlueGreenRedReserved8BitPerColor) and the Graphics Output block
// transfer on it, with the parameter rules of the UEFI Blt service.
#pragma once

#include <Protocol/GraphicsOutput.h>
#include <Uefi.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zv {

class FrameBuffer {
 public:
  FrameBuffer(uint32_t width, uint32_t height);

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t PixelsPerScanLine() const { return width_; }
  size_t SizeInBytes() const { return size_t{width_} * height_ * 4; }

  // Page-aligned host memory; its address is the GOP's FrameBufferBase.
  uint32_t *Pixels() { return pixels_.get(); }
  const uint32_t *Pixels() const { return pixels_.get(); }
  uint32_t Pixel(uint32_t x, uint32_t y) const { return pixels_[size_t{y} * width_ + x]; }

  void Fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t color);

  // EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt on this buffer. Delta is the byte
  // length of one BltBuffer row (0: Width pixels). Returns
  // EFI_INVALID_PARAMETER for an unknown operation, a missing BltBuffer, a
  // zero-sized or off-screen rectangle.
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *bltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation,
                 UINTN sourceX, UINTN sourceY, UINTN destinationX, UINTN destinationY, UINTN width,
                 UINTN height, UINTN delta);

  // Pixels Blt has read from and written to the screen so far (a fill
  // writes, a screen-to-screen copy reads and writes).
  uint64_t PixelsRead() const { return pixelsRead_; }
  uint64_t PixelsWritten() const { return pixelsWritten_; }

  // An 8-bit RGB PNG of the whole buffer; false (with errno-style cause in
  // *error when given) if the file cannot be written.
  bool WritePng(const std::string &path, std::string *error = nullptr) const;

 private:
  struct Free {
    void operator()(uint32_t *p) const;
  };

  bool InScreen(UINTN x, UINTN y, UINTN width, UINTN height) const;

  uint32_t width_;
  uint32_t height_;
  uint64_t pixelsRead_ = 0;
  uint64_t pixelsWritten_ = 0;
  std::unique_ptr<uint32_t[], Free> pixels_;
};

}  // namespace zv
