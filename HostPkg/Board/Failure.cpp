/*
 * Turns a message into a thrown PlatformFailure and formats 64-bit numbers for such messages.
 */
#include "Failure.h"

#include <cstdio>

namespace zv {

void Fail(const std::string &message) { throw PlatformFailure(message); }

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace zv
