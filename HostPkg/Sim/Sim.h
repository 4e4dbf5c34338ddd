// zvsim, the board simulator: boots the host images on the simulated board
// through the host platform's boot loop, shows the serial log live, then a
// summary, and writes the screens and a JSON report of the run.
//
//   zvsim boot [options] [IMAGE...]
//
// The command is a library (libZvSim) so that tests run it in their own
// process; the zvsim executable only calls Main.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Core/Platform.h>
#include <nlohmann/json.hpp>

namespace zv::sim {

struct Options {
  bool help = false;
  std::string command = "boot";     // boot | shell
  std::string shellImage;           // shell: the application, as typed at the shell
  std::vector<std::string> shellArguments;
  std::string board;                // board description; empty: the default board
  std::string imageDirectory;       // empty: $ZV_BUILD/Images or the build's Images beside zvsim
  std::string dispatchList;         // empty: <images>/../gen/Flash.txt
  std::vector<std::string> images;  // named on the command line: dispatched instead of the list
  std::string flashImage;           // the SPI flash chip's first contents
  std::string variables;            // JSON variable store, loaded and written back
  std::string eeprom;               // the MAC EEPROM's contents, loaded and written back
  std::vector<std::string> folders; // FAT volumes over host folders
  std::vector<std::pair<std::string, std::string>> disks;  // SAS disk slot, image file
  std::string keys;                 // key script
  std::string pointer;              // pointer script
  Stage until = Stage::ExitBootServices;
  int maxResets = 8;
  VirtualTime budget = 600 * kSecond;
  // The seed of the board's random number generator; none: the board's
  // fixed default (Board::kDefaultRandomSeed).
  std::optional<uint64_t> randomSeed;
  // The images' PcdDebugPrintErrorLevel (patched in each); none: the
  // build's DEBUG_ERROR only.
  std::optional<uint32_t> debugLevel;
  std::string setup;                // form set GUID shown by the form browser after ReadyToBoot
  VirtualTime pause = 0;            // the boot manager's wait after ReadyToBoot (timers run)
  std::string screens;              // folder for the PNG screens
  std::string report;               // JSON report file
  std::string acpi;                 // folder for the ACPI tables, one file each
  std::string smbios;               // file for the SMBIOS table (dmidecode --from-dump)
};

// A command line zvsim cannot run: exit code 2.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string &message, bool showUsage) : std::runtime_error(message), showUsage_(showUsage) {}
  bool ShowUsage() const { return showUsage_; }

 private:
  bool showUsage_;
};

// DEBUG_ERROR: the level the images are built to print.
constexpr uint32_t kDebugErrorLevel = 0x80000000u;

std::string Usage();
// The arguments after the program name. Throws UsageError.
Options ParseOptions(const std::vector<std::string> &arguments);
const char *UntilName(Stage stage);

// Runs the command; output (the live serial log and the summary) goes to
// out, messages to err. Exit codes: 0 the run went as far as asked (or the
// firmware shut the board down), 1 the run failed or its results could not
// be written, 2 a command line or an input file zvsim cannot use.
int Main(const std::vector<std::string> &arguments, std::FILE *out, std::FILE *err);

}  // namespace zv::sim
