// The library constructors a DXE module's image runs before its entry
// (host services, debug output, the boot and runtime services tables), for
// a fuzz target over such a module's code:
//
//   fp.Once([&] { zv::fuzz::RunDxeLibraryConstructors(fp); ... });
//
// (an image with more libraries goes on with fp.Construct({...}) for the
// rest, in its order).
//
// The target links the libraries (its module's ZV_CLOSURE_ list has them).
#pragma once

#include "FuzzPlatform.h"
#include "LibraryConstructors.h"

namespace zv::fuzz {

inline void RunDxeLibraryConstructors(FuzzPlatform &fp) {
  fp.Construct({HostServicesLibConstructor, BaseDebugLibSerialPortConstructor, UefiBootServicesTableLibConstructor,
                UefiRuntimeServicesTableLibConstructor});
}

}  // namespace zv::fuzz
