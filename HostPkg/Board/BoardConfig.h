// The description of one board: its variant words (the SRAM mailbox words an
// earlier boot stage leaves), the values of the dynamic platform settings,
// and the devices present. The Marlendor Q17 default is
// HostPkg/Board/Marlendor-Q17.json; later work adds sections to it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zv {

// A number in a configuration file: a JSON number, or a string in C syntax
// ("0x1F", "17"). Anything else fails the run with the context named.
uint64_t ConfigNumber(const nlohmann::json &value, const std::string &context);

class BoardConfig {
 public:
  BoardConfig() = default;
  explicit BoardConfig(nlohmann::json json, std::string origin = "(inline)");

  static BoardConfig Load(const std::string &path);
  static std::string DefaultPath();
  static BoardConfig Default() { return Load(DefaultPath()); }

  const nlohmann::json &Json() const { return json_; }
  nlohmann::json &Json() { return json_; }
  const std::string &Origin() const { return origin_; }
  std::string Name() const;

  struct VariantWord {
    std::string name;
    uint64_t address;
    unsigned width;
    uint64_t value;
  };
  std::vector<VariantWord> VariantWords() const;

  // "pcd": { "<token number or PCD name>": value, ... }
  const nlohmann::json &Pcd() const;

  // "devices": { "<name>": { ... } }; a device is present when listed.
  bool HasDevice(const std::string &name) const;
  const nlohmann::json &Device(const std::string &name) const;

 private:
  nlohmann::json json_ = nlohmann::json::object();
  std::string origin_;
};

}  // namespace zv
