// Built only while Core/Console/ has no sources: a boot without a console.
#include "StandIns.h"

namespace zv {

void InstallConsoleStandIns(Platform &) {}

}  // namespace zv
