/*
 * Copies between a model's buffer and host memory once Check has put the range to the validator. A
 * refused range throws before a byte is touched.
 */
#include "Dma.h"

#include <cstring>

#include "Failure.h"

namespace zv {

void Dma::Check(uint64_t address, size_t length, const char *what, const std::string &device) {
  if (!Allows(address, length)) {
    Fail(device + ": DMA " + what + " of " + std::to_string(length) + " bytes at " + Hex(address) +
         ", which is not memory the firmware owns");
  }
}

void Dma::Read(uint64_t address, void *buffer, size_t length, const std::string &device) {
  Check(address, length, "read", device);
  // Length 0 passes the check at any address, so the address may not be a valid pointer for
  // memcpy.
  if (length == 0) {
    return;
  }
  std::memcpy(buffer, reinterpret_cast<const void *>(address), length);
}

void Dma::Write(uint64_t address, const void *buffer, size_t length, const std::string &device) {
  Check(address, length, "write", device);
  if (length == 0) {
    return;
  }
  std::memcpy(reinterpret_cast<void *>(address), buffer, length);
}

}  // namespace zv
