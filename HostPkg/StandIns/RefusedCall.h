// A protocol call a platform stand-in refused with an error status, kept
// for the simulator's report: which boot, which call, whose code made it,
// the status, and why.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {

struct RefusedCall {
  int boot;
  std::string call;
  std::string caller;
  std::string status;
  std::string why;
};

inline nlohmann::json RefusedCallsJson(const std::vector<RefusedCall> &calls) {
  nlohmann::json json = nlohmann::json::array();
  for (const RefusedCall &r : calls) {
    json.push_back({{"boot", r.boot}, {"call", r.call}, {"caller", r.caller}, {"status", r.status}, {"why", r.why}});
  }
  return json;
}

}  // namespace zv
