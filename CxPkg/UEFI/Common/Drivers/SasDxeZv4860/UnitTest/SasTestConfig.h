// The driver edge's configuration of one controller of the default board,
// as the tests, benchmarks and fuzz targets bring it up: eight phys at their
// maximum rate (12G), one SAS address, port i owning phy i.
#pragma once

#include <cstdint>

#include "../SasDxeDriver.h"

namespace sastest {

inline constexpr uint64_t kCtrl1Base = 0xA2008000ULL;
inline constexpr uint64_t kCtrl1Reset = 0x140070A40ULL;
inline constexpr uint64_t kCtrl0Base = 0xA2000000ULL;
inline constexpr uint64_t kCtrl0Reset = 0x140070A18ULL;

inline SasCtrlConfig TestCtrlConfig(uint32_t id = 1) {
  SasCtrlConfig c = {};
  c.ctrl_id = id;
  c.queue_id = 0;
  c.bus_addr = id == 0 ? kCtrl0Base : kCtrl1Base;
  c.ResetBase = id == 0 ? kCtrl0Reset : kCtrl1Reset;
  c.uiMaxTargets = 64;
  for (unsigned i = 0; i < 8; i++) {
    c.PhyMaxRate[i] = 4;
    c.SasAddrHigh[i] = 0x5000C500;
    c.SasAddrLow[i] = 0x12345670;
    c.PortPhyMask[i] = 1u << i;
  }
  return c;
}

}  // namespace sastest
