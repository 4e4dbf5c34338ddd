// The UEFI shell, as far as the applications it runs see it: it starts an
// application from a file system mapping (fs0:, fs1:, ... in the order of
// the Simple File System handles), gives it its command line through the
// shell parameters protocol (Argv[0] the command as typed) and, for older
// applications, the older shell interface, offers the shell protocol's file
// services by shell path over the FAT volumes, and keeps the application's
// exit status as its last error. With the stand-in linked in, every
// application of a boot plan or a scenario starts this way.
//
// The shell is entered after ReadyToBoot: its protocol is installed on its
// own handle at the first command of a boot. Calls the stand-in does not
// provide (running commands, aliases, help, file lists) fail the run with
// the call's name, so an application that needs one is found at once.
#pragma once

#include <string>
#include <vector>

#include <Uefi.h>

namespace zv {

class Platform;

struct ShellOptions {
  bool shellParameters = true;  // EFI_SHELL_PARAMETERS_PROTOCOL on the image handle
  bool shellInterface = true;   // the older shell interface on the image handle
};

// Runs one command: IMAGE is the image's name (its host image is
// <images>/<name>.so), as "Name", "Name.efi" or a shell path such as
// "fs0:\tools\Name.efi", which also says where the image lies (a bare name
// lies at the root of fs0: when there is a volume). Returns the
// application's exit status.
EFI_STATUS RunShellCommand(Platform &platform, const std::string &image, const std::vector<std::string> &arguments);

// The shell's settings for the rest of the run, and its last error.
ShellOptions &ShellOptionsOf(Platform &platform);
EFI_STATUS ShellLastError(Platform &platform);

}  // namespace zv
