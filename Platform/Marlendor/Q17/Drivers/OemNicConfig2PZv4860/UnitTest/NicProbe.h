// Running NicPortSetup with the NicMacProbe test driver calling its
// protocol: the ops go in as the probe's variable, the results come back
// from its results variable.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include <Core/Scenario.h>

#include "NicMacProbe/NicMacProbe.h"

namespace nicprobe {

using Mac = std::array<uint8_t, 6>;

inline EFI_GUID gProbeGuid = NIC_MAC_PROBE_GUID;
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

inline NIC_MAC_PROBE_OP Op(UINT8 op, UINT32 port, Mac mac = {}) {
  NIC_MAC_PROBE_OP o{};
  o.Op = op;
  o.Port = port;
  std::memcpy(o.Mac, mac.data(), 6);
  return o;
}

inline std::vector<uint8_t> OpsBytes(const std::vector<NIC_MAC_PROBE_OP> &ops) {
  std::vector<uint8_t> bytes(ops.size() * sizeof(NIC_MAC_PROBE_OP));
  std::memcpy(bytes.data(), ops.data(), bytes.size());
  return bytes;
}

struct Result {
  EFI_STATUS status;
  UINT8 op;
  Mac mac;
};

inline std::vector<Result> Results(zv::test::Scenario &s) {
  std::vector<Result> results;
  auto data = s.VariableData(u"NicMacProbeResults", gProbeGuid);
  if (!data) {
    return results;
  }
  for (size_t i = 0; i + sizeof(NIC_MAC_PROBE_RESULT) <= data->size(); i += sizeof(NIC_MAC_PROBE_RESULT)) {
    NIC_MAC_PROBE_RESULT r;
    std::memcpy(&r, data->data() + i, sizeof r);
    Result out{static_cast<EFI_STATUS>(r.Status), r.Op, {}};
    std::memcpy(out.mac.data(), r.Mac, 6);
    results.push_back(out);
  }
  return results;
}

}  // namespace nicprobe
