// Failures of a run on the host platform. Anything that real hardware or a
// real DXE core would turn into a hang, a crash or silent corruption (an
// access no model claims, a poll that never ends, a double free, a leak)
// stops the run with a message instead; tests and zvsim report it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zv {

class PlatformFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string &message);

// "0x1F" style hexadecimal, for messages.
std::string Hex(uint64_t value);

}  // namespace zv
