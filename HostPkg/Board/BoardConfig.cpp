/*
 * Loads a board description from JSON and answers queries on it. Load parses the file, merges it
 * over the base board it names, if any, and hands the result to the constructor, which accepts
 * only an object. The accessors look members up afresh on each call, so a change made through the
 * mutable Json() shows in later answers.
 */
#include "BoardConfig.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "Failure.h"

namespace zv {

namespace {
const nlohmann::json kEmptyObject = nlohmann::json::object();
}

uint64_t ConfigNumber(const nlohmann::json &value, const std::string &context) {
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>();
  }
  // A value built in code from a signed int is stored as signed, so it misses the test above.
  // Negative and fractional numbers end in Fail.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? 1 : 0;
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    char *end = nullptr;
    errno = 0;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // The whole string must be a number: "12x" stops early, an overflow sets errno, and "-1" is
    // refused because strtoull would wrap it to a huge value.
    if (!text.empty() && end != nullptr && *end == '\0' && errno == 0 && text[0] != '-') {
      return number;
    }
  }
  Fail("board configuration: " + context + ": not a number: " + value.dump());
}

BoardConfig::BoardConfig(nlohmann::json json, std::string origin) : json_(std::move(json)), origin_(std::move(origin)) {
  if (!json_.is_object()) {
    Fail("board configuration " + origin_ + ": not a JSON object");
  }
}

BoardConfig BoardConfig::Load(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    Fail("board configuration " + path + ": cannot be read");
  }
  // Parses with exceptions off and comments allowed; a syntax error yields a discarded value,
  // tested next.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false, true);
  if (json.is_discarded()) {
    Fail("board configuration " + path + ": not valid JSON");
  }
  // A variant names the board it changes: its other members are merged
  // over that one as a JSON merge patch (RFC 7386).
  if (json.is_object() && json.contains("base")) {
    if (!json["base"].is_string()) {
      Fail("board configuration " + path + ": base is the path of another board file");
    }
    std::string base = json["base"].get<std::string>();
    if (base.empty() || base[0] != '/') {
      const size_t slash = path.find_last_of('/');
      // A relative base is taken from this file's directory: "boards/a.json" with base "b.json"
      // loads "boards/b.json".
      base = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + base;
    }
    // The base may have a base of its own, merged by this nested Load. In the patch, null removes
    // a member and an array replaces the old one whole.
    nlohmann::json merged = Load(base).Json();
    json.erase("base");
    merged.merge_patch(json);
    json = std::move(merged);
  }
  return BoardConfig(std::move(json), path);
}

std::string BoardConfig::DefaultPath() {
  if (const char *source = std::getenv("ZV_SOURCE"); source != nullptr && *source != '\0') {
    return std::string(source) + "/HostPkg/Board/Marlendor-Q17.json";
  }
  return ZV_BOARD_SOURCE_DIR "/Marlendor-Q17.json";
}

std::string BoardConfig::Name() const { return json_.value("name", std::string("unnamed board")); }

std::vector<BoardConfig::VariantWord> BoardConfig::VariantWords() const {
  std::vector<VariantWord> words;
  auto it = json_.find("variantWords");
  if (it == json_.end()) {
    return words;
  }
  for (const auto &[name, word] : it->items()) {
    VariantWord w{name, ConfigNumber(word.at("address"), name + ".address"),
                  static_cast<unsigned>(ConfigNumber(word.at("width"), name + ".width")),
                  ConfigNumber(word.at("value"), name + ".value")};
    if (w.width != 1 && w.width != 2 && w.width != 4 && w.width != 8) {
      Fail("board configuration: " + name + ": width must be 1, 2, 4 or 8");
    }
    words.push_back(w);
  }
  return words;
}

const nlohmann::json &BoardConfig::Pcd() const {
  auto it = json_.find("pcd");
  return (it == json_.end()) ? kEmptyObject : *it;
}

bool BoardConfig::HasDevice(const std::string &name) const {
  auto it = json_.find("devices");
  return it != json_.end() && it->contains(name);
}

const nlohmann::json &BoardConfig::Device(const std::string &name) const {
  // Checked first so that the failure names the device and the configuration's origin.
  if (!HasDevice(name)) {
    Fail("board configuration " + origin_ + ": no device " + name);
  }
  return json_.at("devices").at(name);
}

}  // namespace zv
