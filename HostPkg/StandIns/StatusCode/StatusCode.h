// The platform's status code runtime protocol (gEfiStatusCodeRuntimeProtocolGuid),
// as its status code handlers behave: every report is kept, and string
// extended data (as a runtime driver's DEBUG messages arrive) goes to the
// serial log like the debug port's own output. The interface is host
// memory of the platform's own (no boot's allocation): it answers before and
// after ExitBootServices and stays put at SetVirtualAddressMap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Board/Clock.h>
#include <Uefi.h>

namespace zv {

class Platform;

struct StatusCodeReport {
  uint32_t type;
  uint32_t value;
  uint32_t instance;
  std::string text;      // ASCII or UCS-2 string data, else empty
  std::string caller;    // the image whose code reported it, or "platform"
  bool atRuntime;        // after ExitBootServices
  bool virtualMode;      // after SetVirtualAddressMap
  VirtualTime time;
};

// The reports of a platform's run, across its boots.
const std::vector<StatusCodeReport> &StatusCodesOf(Platform &platform);

}  // namespace zv
