// Device access to host memory. On the host platform a processor address of
// memory the firmware owns (pool, pages, an image's data, the stack) is a
// host pointer, so a model that does DMA copies through it. An address the
// firmware does not own fails the run instead of corrupting the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zv {

class Dma {
 public:
  // Tells whether [address, address + length) is memory the firmware may
  // hand to a device; the platform installs it.
  using Validator = std::function<bool(uint64_t address, uint64_t length)>;
  void SetValidator(Validator validator) { validator_ = std::move(validator); }
  // Whether a device may be handed [address, address + length).
  bool Allows(uint64_t address, uint64_t length) const {
    return length == 0 || (address + length >= address && validator_ && validator_(address, length));
  }

  void Read(uint64_t address, void *buffer, size_t length, const std::string &device = "device");
  void Write(uint64_t address, const void *buffer, size_t length, const std::string &device = "device");

 private:
  void Check(uint64_t address, size_t length, const char *what, const std::string &device);
  Validator validator_;
};

}  // namespace zv
