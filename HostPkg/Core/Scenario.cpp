/*
 * Collects a boot plan through setters that return the object itself, so calls chain, and then
 * hands that plan to the platform in Boot(). Most setters fill plan_, while Budget() goes straight
 * to the board's clock. A PlatformFailure thrown by the run is caught and kept as text in
 * failure_, and an empty failure_ is what stands for success.
 */
#include "Scenario.h"

namespace zv::test {

Scenario::Scenario() : Scenario(BoardConfig::Default()) {}

// board_ is declared before platform_, so it is built first and destroyed last; the platform holds
// on to the board passed here by reference.
Scenario::Scenario(BoardConfig config)
    : board_(std::make_unique<Board>(std::move(config))), platform_(std::make_unique<Platform>(*board_)) {
}

Scenario &Scenario::Drivers(std::vector<std::string> names) {
  plan_.drivers = std::move(names);
  return *this;
}

Scenario &Scenario::Application(std::string name, std::vector<std::string> arguments) {
  plan_.applications.push_back({std::move(name), std::move(arguments)});
  return *this;
}

Scenario &Scenario::StopAfter(Stage stage) {
  plan_.stopAfter = stage;
  return *this;
}

Scenario &Scenario::MaxResets(int count) {
  plan_.maxResets = count;
  return *this;
}

Scenario &Scenario::Budget(VirtualTime limit) {
  board_->GetClock().SetBudget(limit);
  return *this;
}

Scenario &Scenario::OnBoot(std::function<void(Platform &)> hook) {
  plan_.onBoot = std::move(hook);
  return *this;
}

Scenario &Scenario::OnReadyToBoot(std::function<void(Platform &)> hook) {
  plan_.onReadyToBoot = std::move(hook);
  return *this;
}

bool Scenario::Boot() {
  failure_.clear();
  try {
    // When Run throws, the assignment does not happen and result_ keeps what an earlier run left
    // in it.
    result_ = platform_->Run(plan_);
  } catch (const PlatformFailure &failure) {
    failure_ = failure.what();
  }
  return failure_.empty();
}

std::vector<ImageRecord> Scenario::ImagesOfBoot(int boot) const {
  std::vector<ImageRecord> out;
  for (const auto &r : platform_->ImageRecords()) {
    if (r.boot == boot) {
      out.push_back(r);
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> Scenario::VariableData(std::u16string_view name, const EFI_GUID &guid) {
  const Variable *v = platform_->Variables().Find(name, guid);
  if (v == nullptr) {
    return std::nullopt;
  }
  return v->data;
}

}  // namespace zv::test
