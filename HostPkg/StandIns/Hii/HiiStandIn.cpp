// The HII stand-ins of each boot, installed when the boot comes up and
// dropped when it ends: the HII database with its string protocol, config
// routing on the database's handle, and the form browser.
#include <map>
#include <memory>

#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include "ConfigRouting.h"
#include "FormBrowser.h"
#include "HiiDatabase.h"

namespace zv {
namespace {

struct HiiStandIns {
  std::unique_ptr<HiiDatabase> database;
  std::unique_ptr<ConfigRouting> routing;
  std::unique_ptr<FormBrowser> browser;
};

std::map<Platform *, HiiStandIns> &StandIns() {
  static std::map<Platform *, HiiStandIns> standIns;
  return standIns;
}

}  // namespace

void InstallHiiStandIns(Platform &platform) {
  HiiStandIns s;
  s.database = std::make_unique<HiiDatabase>();
  EFI_STATUS status = s.database->Install(platform.BootServices());
  if (EFI_ERROR(status)) {
    Fail("HII stand-ins: installing the HII database and string protocols failed: " + StatusName(status));
  }
  s.routing = std::make_unique<ConfigRouting>();
  status = s.routing->Install(platform.BootServices(), s.database->ProtocolHandle());
  if (EFI_ERROR(status)) {
    Fail("HII stand-ins: installing HII config routing failed: " + StatusName(status));
  }
  s.browser = std::make_unique<FormBrowser>(platform, *s.database, *s.routing);
  status = s.browser->Install(platform.BootServices());
  if (EFI_ERROR(status)) {
    Fail("HII stand-ins: installing the form browser failed: " + StatusName(status));
  }
  StandIns()[&platform] = std::move(s);
  platform.AtBootEnd([&platform]() { StandIns().erase(&platform); });
}

HiiDatabase *HiiOf(Platform &platform) {
  auto it = StandIns().find(&platform);
  return it == StandIns().end() ? nullptr : it->second.database.get();
}

FormBrowser *FormBrowserOf(Platform &platform) {
  auto it = StandIns().find(&platform);
  return it == StandIns().end() ? nullptr : it->second.browser.get();
}

namespace {
StandInRegistration gRegistration(20, "HII database", InstallHiiStandIns);
}  // namespace

}  // namespace zv
