// The default board with bare SAS controllers: no disks and no expanders on
// their phys, for tests and benchmarks that wire their own targets or look
// at the driver's own steps.
#pragma once

#include <nlohmann/json.hpp>

#include <Board/BoardConfig.h>

namespace sastest {

inline zv::BoardConfig BareControllers() {
  zv::BoardConfig config = zv::BoardConfig::Default();
  nlohmann::json &sas = config.Json()["devices"]["sas"];
  sas.erase("expanders");
  for (nlohmann::json &controller : sas["controllers"]) controller.erase("disks");
  return config;
}

}  // namespace sastest
