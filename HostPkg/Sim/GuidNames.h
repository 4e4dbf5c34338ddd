// The GUIDs the project's headers define, by their text
// ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C" -> "gEfiGlobalVariableGuid").
// The table is generated at build time (guidnames.py).
#pragma once

#include <map>
#include <string>

namespace zv::sim {

const std::map<std::string, std::string> &GuidNames();

}  // namespace zv::sim
