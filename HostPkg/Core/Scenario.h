// The scenario harness of the host tests: a board, a list of images, how far
// to boot; then Boot() and a look at what happened (serial log, variables,
// bus trace, resets, each image's entry status, the virtual time).
//
//   zv::test::Scenario s;
//   s.Drivers({"ResetProbe"}).StopAfter(zv::Stage::ReadyToBoot);
//   ASSERT_TRUE(s.Boot()) << s.Failure();
//   EXPECT_TRUE(s.Serial().Contains("..."));
//
// Images come from $ZV_BUILD/Images (zv_host_test sets ZV_BUILD).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"

namespace zv::test {

class Scenario {
 public:
  Scenario();  // the default board (Marlendor Q17)
  explicit Scenario(BoardConfig config);

  Scenario &Drivers(std::vector<std::string> names);
  Scenario &Application(std::string name, std::vector<std::string> arguments = {});
  Scenario &StopAfter(Stage stage);
  Scenario &MaxResets(int count);
  Scenario &Budget(VirtualTime limit);
  // Runs at the start of every boot, after the core and the stand-ins.
  Scenario &OnBoot(std::function<void(Platform &)> hook);
  // Each boot that reaches it, right after ReadyToBoot is signalled (as a
  // boot manager opens setup there).
  Scenario &OnReadyToBoot(std::function<void(Platform &)> hook);

  // Runs the plan. A platform failure (unmapped access, budget, leak, ...)
  // ends the run and is kept: Boot() returns false and Failure() tells.
  bool Boot();
  bool Ok() const { return failure_.empty(); }
  const std::string &Failure() const { return failure_; }
  const RunResult &Result() const { return result_; }

  Board &GetBoard() { return *board_; }
  Platform &GetPlatform() { return *platform_; }
  SerialLog &Serial() { return board_->Serial(); }
  VariableStore &Variables() { return platform_->Variables(); }
  const std::vector<BusAccess> &Trace() { return board_->GetBus().Trace(); }
  const std::vector<ResetRecord> &Resets() const { return platform_->Resets(); }
  VirtualTime Now() { return board_->GetClock().Now(); }

  // The latest record of an image, and the records of one boot.
  std::optional<ImageRecord> Image(const std::string &name) const { return platform_->LastRecordOf(name); }
  std::vector<ImageRecord> ImagesOfBoot(int boot) const;
  // A variable's data, if it exists.
  std::optional<std::vector<uint8_t>> VariableData(std::u16string_view name, const EFI_GUID &guid);

 private:
  std::unique_ptr<Board> board_;
  std::unique_ptr<Platform> platform_;
  BootPlan plan_;
  RunResult result_;
  std::string failure_;
};

}  // namespace zv::test
