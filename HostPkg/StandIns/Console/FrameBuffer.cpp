/*
 * Holds the screen as one block of 32-bit pixels, in which pixel (x, y) sits at index y * width_ +
 * x with no padding between rows. Blt checks the operation and its rectangles first, then updates
 * the pixel counters, and only then copies, so a rejected call changes nothing. Solid fills go on
 * to Fill, which relies on its caller for the bounds. WritePng reads the same pixels row by row
 * and leaves the buffer and the counters alone.
 */
#include "FrameBuffer.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace zv {

// The memory comes from std::aligned_alloc, so it must go back through std::free; the default
// delete[] would not match.
void FrameBuffer::Free::operator()(uint32_t *p) const {
  std::free(p);
}

FrameBuffer::FrameBuffer(uint32_t width, uint32_t height) : width_(width), height_(height) {
  // Rounds up to whole 4096-byte pages, since aligned_alloc may demand a size that is a multiple
  // of the alignment. 800x600 needs 1,920,000 bytes and gets 1,921,024; 1024x768 is exactly 768
  // pages and stays as it is.
  const size_t bytes = (SizeInBytes() + 4095) & ~size_t{4095};
  pixels_.reset(static_cast<uint32_t *>(std::aligned_alloc(4096, bytes)));
  if (!pixels_) {
    throw std::bad_alloc();
  }
  std::memset(pixels_.get(), 0, bytes);
}

// Does no clipping or bounds check: the rectangle must already lie on the screen. An empty one is
// a no-op here, while Blt refuses it.
void FrameBuffer::Fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t color) {
  if (width == 0 || height == 0) {
    return;
  }
  // One row pixel by pixel, the others copied from it.
  uint32_t *const first = pixels_.get() + size_t{y} * width_ + x;
  std::fill(first, first + width, color);
  for (uint32_t row = 1; row < height; row++) {
    std::memcpy(first + size_t{row} * width_, first, width * sizeof(uint32_t));
  }
}

bool FrameBuffer::InScreen(UINTN x, UINTN y, UINTN width, UINTN height) const {
  // Written so that no sum can wrap.
  return x <= width_ && width <= width_ - x && y <= height_ && height <= height_ - y;
}

EFI_STATUS FrameBuffer::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *bltBuffer,
                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN sourceX, UINTN sourceY,
                            UINTN destinationX, UINTN destinationY, UINTN width, UINTN height, UINTN delta) {
  if (static_cast<unsigned>(operation) >= EfiGraphicsOutputBltOperationMax) {
    return EFI_INVALID_PARAMETER;
  }
  if (width == 0 || height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (operation != EfiBltVideoToVideo && bltBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // The rectangle on the screen must lie inside it: the source when video
  // is read, the destination when video is written.
  if (operation == EfiBltVideoToBltBuffer || operation == EfiBltVideoToVideo) {
    if (!InScreen(sourceX, sourceY, width, height)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (operation != EfiBltVideoToBltBuffer) {
    if (!InScreen(destinationX, destinationY, width, height)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  // A larger delta lets the rectangle be part of a wider buffer. With delta 400, bufferRow(10, 2)
  // is 2 * 400 + 10 * 4 = 840 bytes in.
  if (delta == 0) {
    delta = width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  }
  uint32_t *const screen = pixels_.get();
  const uint64_t pixels = uint64_t{width} * height;
  if (operation != EfiBltBufferToVideo && operation != EfiBltVideoFill) {
    pixelsRead_ += pixels;
  }
  if (operation != EfiBltVideoToBltBuffer) {
    pixelsWritten_ += pixels;
  }
  const size_t rowBytes = width * sizeof(uint32_t);
  auto bufferRow = [&](UINTN x, UINTN y) {
    return reinterpret_cast<uint8_t *>(bltBuffer) + y * delta + x * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  };

  switch (operation) {
    case EfiBltVideoFill: {
      uint32_t color;
      // The fill colour is the first pixel of bltBuffer; the other buffer coordinates and delta
      // play no part. The casts below lose nothing, because InScreen has bounded the values by the
      // 32-bit screen size.
      std::memcpy(&color, bltBuffer, sizeof color);
      Fill(static_cast<uint32_t>(destinationX), static_cast<uint32_t>(destinationY),
           static_cast<uint32_t>(width), static_cast<uint32_t>(height), color);
      break;
    }
    case EfiBltVideoToBltBuffer:
      for (UINTN row = 0; row < height; row++) {
        std::memcpy(bufferRow(destinationX, destinationY + row), screen + (sourceY + row) * width_ + sourceX,
                    rowBytes);
      }
      break;
    case EfiBltBufferToVideo:
      for (UINTN row = 0; row < height; row++) {
        std::memcpy(screen + (destinationY + row) * width_ + destinationX, bufferRow(sourceX, sourceY + row),
                    rowBytes);
      }
      break;
    case EfiBltVideoToVideo:
      // Rectangles may overlap: copy rows from the far end when moving
      // down, and memmove within a row. Whole-width rows are one block.
      if (sourceX == 0 && destinationX == 0 && width == width_) {
        std::memmove(screen + destinationY * width_, screen + sourceY * width_, height * rowBytes);
      } else if (destinationY > sourceY) {
        // The test comes before the decrement, so the unsigned counter ends cleanly: height 3
        // visits rows 2, 1, 0.
        for (UINTN row = height; row-- > 0;) {
          std::memmove(screen + (destinationY + row) * width_ + destinationX,
                       screen + (sourceY + row) * width_ + sourceX, rowBytes);
        }
      } else {
        // Also taken when both rectangles start on the same row, where memmove copes with the
        // sideways overlap.
        for (UINTN row = 0; row < height; row++) {
          std::memmove(screen + (destinationY + row) * width_ + destinationX,
                       screen + (sourceY + row) * width_ + sourceX, rowBytes);
        }
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

bool FrameBuffer::WritePng(const std::string &path, std::string *error) const {
  auto fail = [&](const std::string &why) {
    if (error != nullptr) {
      *error = path + ": " + why;
    }
    return false;
  };
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return fail(std::strerror(errno));
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Catches the failure of either create call, as info stays null when png is null.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return fail("libpng could not start");
  }
  std::vector<png_byte> row(size_t{width_} * 3);
  // libpng reports errors by longjmp; nothing with a destructor is created
  // between here and the end of the writes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("libpng write error");
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height_; y++) {
    const uint32_t *src = pixels_.get() + size_t{y} * width_;
    for (uint32_t x = 0; x < width_; x++) {
      // The casts keep the low eight bits: 0x00AABBCC gives AA, BB, CC, and the reserved top byte
      // is dropped.
      row[x * 3 + 0] = static_cast<png_byte>(src[x] >> 16);  // red
      row[x * 3 + 1] = static_cast<png_byte>(src[x] >> 8);   // green
      row[x * 3 + 2] = static_cast<png_byte>(src[x]);        // blue
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a write error such as a full disk may show up
  // only here.
  if (std::fclose(file) != 0) {
    return fail(std::strerror(errno));
  }
  return true;
}

}  // namespace zv
