// The library constructors a DXE module's image runs before its entry
// (host services, debug output, the boot and runtime services tables), for
// a fuzz target over such a module's code:
//
//   fp.Once([&] { zv::fuzz::RunDxeLibraryConstructors(fp); ... });
//
// The target links the libraries (its module's ZV_CLOSURE_ list has them).
#pragma once

#include "FuzzPlatform.h"
#include "LibraryConstructors.h"

namespace zv::fuzz {

inline void RunDxeLibraryConstructors(FuzzPlatform &fp) {
  HostServicesLibConstructor(fp.Image(), fp.SystemTable());
  BaseDebugLibSerialPortConstructor(fp.Image(), fp.SystemTable());
  UefiBootServicesTableLibConstructor(fp.Image(), fp.SystemTable());
  UefiRuntimeServicesTableLibConstructor(fp.Image(), fp.SystemTable());
}

}  // namespace zv::fuzz
