// The HII stand-ins of each boot: one HII database (with its string
// protocol) installed when the boot comes up and dropped when it ends.
#include <map>
#include <memory>

#include <Board/Failure.h>
#include <Core/Platform.h>
#include "HiiDatabase.h"

namespace zv {
namespace {

std::map<Platform *, std::unique_ptr<HiiDatabase>> &Databases() {
  static std::map<Platform *, std::unique_ptr<HiiDatabase>> databases;
  return databases;
}

}  // namespace

void InstallHiiStandIns(Platform &platform) {
  auto database = std::make_unique<HiiDatabase>();
  const EFI_STATUS status = database->Install(platform.BootServices());
  if (EFI_ERROR(status)) {
    Fail("HII stand-ins: installing the HII database and string protocols failed: " + StatusName(status));
  }
  Databases()[&platform] = std::move(database);
  platform.AtBootEnd([&platform]() { Databases().erase(&platform); });
}

HiiDatabase *HiiOf(Platform &platform) {
  auto it = Databases().find(&platform);
  return it == Databases().end() ? nullptr : it->second.get();
}

namespace {
StandInRegistration gRegistration(20, "HII database", InstallHiiStandIns);
}  // namespace

}  // namespace zv
