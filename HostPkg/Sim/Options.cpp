// The command line of zvsim.
#include <cerrno>
#include <cstdlib>

#include <Core/Guid.h>

#include "Sim.h"

namespace zv::sim {

// Holds the help text and turns the words after the program name into one Options value.
// ParseOptions takes the command word first, then walks the rest once from left to right, with
// each option consuming its own value from the list. Whatever it cannot use ends the parse with a
// UsageError, so a caller gets either a complete Options or an exception. Defaults that depend on
// the command are settled after the walk. UntilName goes the other way, from a stage to its word,
// for the report and the summary.
std::string Usage() {
  return R"(usage: zvsim boot [options] [IMAGE...]
       zvsim shell [options] APPLICATION [ARGUMENT...]

boot: boots the simulated board: dispatches the host images in order (those
of the flash description, or the IMAGEs named), connects the controllers,
waits as a boot manager does for the storage driver's disk discovery (the
event SasNotifyProtocol names, at most 10 s), signals ReadyToBoot and
ExitBootServices, follows resets, prints the serial log and a summary.

shell: boots the board with the flash description's drivers up to
ReadyToBoot (without the disk wait: the event clears for its first waiter,
and an application listing the disks waits on it itself), then runs APPLICATION from the UEFI shell with its ARGUMENTs
(all words after it, as typed at the shell prompt): the application's
name ("ShellFlashTool"), or its place on a --fs volume
("fs0:\tools\ShellFlashTool.efi"; a bare name lies at the root of fs0:).
The command runs once, in the first boot; resets it causes are followed.

  --board FILE        board description (default: the Marlendor Q17)
  --images DIR        folder of the host images (default: $ZV_BUILD/Images,
                      else the build's Images folder beside zvsim)
  --dispatch FILE     image names in dispatch order, one a line
                      (default: DIR/../gen/Flash.txt, the flash description)
  --flash FILE        first contents of the SPI flash chip (a 16 MiB image)
  --vars FILE         JSON variable store: loaded at start if it exists (in
                      place of the board's variables), the non-volatile
                      variables and the monotonic count's high half written
                      back at exit
  --eeprom FILE       the MAC EEPROM's contents (raw bytes): loaded at start
                      if it exists, written back at exit
  --fs DIR            a FAT volume over a host folder, read and write
                      (repeatable: one volume each)
  --disk SLOT=FILE    the SAS disk at SLOT reads and writes FILE (its blocks:
                      the file's size): SLOT is CONTROLLER:PHY, or
                      CONTROLLER:PHY:EXPANDER-PHY for a disk behind the
                      expander on that controller phy (repeatable)
  --keys TEXT         keys to type: characters, {Enter} {Esc} {Tab} {Bksp}
                      {Up} {Down} {Left} {Right} {Home} {End} {PgUp} {PgDn}
                      {Ins} {Del} {F1}..{F12}, modifiers {Ctrl+x} {Alt+x}
                      {Shift+Tab}, pauses {wait:500ms}, {{ for '{'
  --pointer TEXT      pointer steps: {move:DX,DY} pixels, {counts:DX,DY},
                      {at:X,Y} on the tablet, {down} {up} {rdown} {rup},
                      pauses {wait:20ms}
  --until STAGE       connect (every controller connected, PCI enumerated),
                      ready-to-boot, exit-boot-services (default) or end
                      (also the switch to virtual addresses)
  --setup GUID        after ReadyToBoot, the form browser shows the form set
                      of this GUID (type its keys with --keys; it leaves
                      unsaved when they run out); a reset it asks for is done
  --pause SECONDS     after ReadyToBoot the boot manager waits this long (as
                      for a boot menu) before setup and the applications;
                      the firmware's timers run meanwhile
  --max-resets N      resets the run may take; one more fails it (default 8)
  --budget SECONDS    virtual time the run may take (default 600)
  --random-seed N     seed of the board's random number generator (the random
                      bytes the firmware draws, e.g. SysPd's salt); default 1,
                      so two runs of one board draw the same bytes
  --debug-level LEVEL the DEBUG messages that reach the serial log: error
                      (DEBUG_ERROR only, as built), all, or a mask (0x...)
  --screens DIR       PNG of the screen at each reset and at the end (and of the
                      GPU's display, boot<N>-<when>-gpu.png, once it shows anything)
  --report FILE       JSON report of the run
  --acpi DIR          the ACPI tables of the last boot, one binary file each
                      (RSDP1.dat, XSDT1.dat, then SSDT1.dat, SSDT2.dat, ...
                      by signature), as `iasl -d` reads them
  --smbios FILE       the SMBIOS table of the last boot, in the form
                      `dmidecode --from-dump FILE` reads
  -h, --help          this text

Exit status: 0 the boot went as far as asked or the firmware shut the board
down; 1 the run failed (the summary tells why) or its results could not be
written; 2 a command line or input file zvsim cannot use; 3 (shell) the
application returned an error status.
)";
}

// Gives back the words that --until takes, so VirtualAddressChange reads "end". Dispatch has a
// name here although ParseOptions accepts no such word. The final return serves a value outside
// the enumerators.
const char *UntilName(Stage stage) {
  switch (stage) {
    case Stage::Dispatch: return "dispatch";
    case Stage::Connect: return "connect";
    case Stage::ReadyToBoot: return "ready-to-boot";
    case Stage::ExitBootServices: return "exit-boot-services";
    case Stage::VirtualAddressChange: return "end";
  }
  return "?";
}

namespace {

// A whole non-negative decimal number no larger than limit.
bool ParseCount(const std::string &text, unsigned long long limit, unsigned long long &value) {
  // strtoull alone would skip leading blanks and accept a sign, turning "-1" into a huge number,
  // and would read an empty text as 0. Testing for digits first rules these out.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old error has to be
  // wiped first. The errno test matters when limit is the largest 64-bit value: an overflow
  // returns that same value and would pass the comparison.
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && value <= limit;
}

}  // namespace

// Expects the arguments without the program name; the first must be the command or a request for
// help. Single-valued path options may be given once, --fs and --disk add to lists, --keys and
// --pointer join their texts, and for --until, --pause, --max-resets, --budget and --debug-level
// the last one given counts.
Options ParseOptions(const std::vector<std::string> &arguments) {
  Options options;
  if (arguments.empty()) {
    throw UsageError("no command given", true);
  }
  // Help in first place returns at once with the command left empty, so callers have to look at
  // options.help before options.command.
  if (arguments[0] == "-h" || arguments[0] == "--help" || arguments[0] == "help") {
    options.help = true;
    return options;
  }
  if (arguments[0] != "boot" && arguments[0] != "shell") {
    throw UsageError("unknown command '" + arguments[0] + "'", true);
  }
  options.command = arguments[0];
  // options.until has a default of its own, so its value cannot tell whether --until was given.
  // The shell default below needs to know that.
  bool untilGiven = false;

  for (size_t i = 1; i < arguments.size(); i++) {
    const std::string &arg = arguments[i];
    // Later words are still parsed after this, so a wrong option behind --help is still an error.
    // Behind a shell application the word is not seen here: it belongs to the application's
    // arguments.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg.empty() || arg[0] != '-') {
      if (options.command == "shell") {
        // The application and, as typed, every word after it.
        options.shellImage = arg;
        // The + 1 skips the application itself. For "shell --fs d Tool -x" the application is at i
        // = 3 and the arguments start at 4, so "-x" goes to Tool. Options for zvsim therefore have
        // to come before the application.
        options.shellArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
        break;
      }
      options.images.push_back(arg);
      continue;
    }
    // Moves i onto the value, so the loop's own i++ then steps past it. After a call arguments[i]
    // is the value, which the error messages below rely on, while arg still refers to the option.
    // A value that begins with '-' is taken as it stands.
    auto value = [&]() -> const std::string & {
      if (i + 1 >= arguments.size()) {
        throw UsageError("option " + arg + " needs a value", true);
      }
      return arguments[++i];
    };
    // An empty field stands for "not given yet". That is why an empty value is refused: it would
    // leave the field looking unused and let a second one through.
    auto once = [&](std::string &field) {
      if (!field.empty()) {
        throw UsageError("option " + arg + " is given twice", true);
      }
      field = value();
      if (field.empty()) {
        throw UsageError("option " + arg + " needs a value", true);
      }
    };
    if (arg == "--board") {
      once(options.board);
    } else if (arg == "--images") {
      once(options.imageDirectory);
    } else if (arg == "--dispatch") {
      once(options.dispatchList);
    } else if (arg == "--flash") {
      once(options.flashImage);
    } else if (arg == "--vars") {
      once(options.variables);
    } else if (arg == "--eeprom") {
      once(options.eeprom);
    } else if (arg == "--screens") {
      once(options.screens);
    } else if (arg == "--report") {
      once(options.report);
    } else if (arg == "--acpi") {
      once(options.acpi);
    } else if (arg == "--smbios") {
      once(options.smbios);
    } else if (arg == "--setup") {
      once(options.setup);
      try {
        // Parsed only to reject a malformed text early; the result is dropped and options.setup
        // keeps the text as typed.
        ParseGuid(options.setup);
      } catch (const std::exception &) {
        throw UsageError("--setup " + options.setup + ": not a GUID (8-4-4-4-12 hex digits)", true);
      }
    } else if (arg == "--fs") {
      options.folders.push_back(value());
    } else if (arg == "--disk") {
      const std::string &disk = value();
      // The first '=' separates the two parts, so a file name may contain more of them:
      // "0:3=a=b.img" gives slot "0:3" and file "a=b.img". Both parts must be non-empty, but the
      // form of the slot is not checked here.
      const size_t equals = disk.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == disk.size()) {
        throw UsageError("--disk " + disk + ": give SLOT=FILE", true);
      }
      options.disks.emplace_back(disk.substr(0, equals), disk.substr(equals + 1));
    } else if (arg == "--keys") {
      // Repeated options continue the same script: --keys ab --keys {Enter} gives "ab{Enter}". The
      // braces are not examined here.
      options.keys += value();
    } else if (arg == "--pointer") {
      options.pointer += value();
    } else if (arg == "--until") {
      untilGiven = true;
      const std::string &stage = value();
      if (stage == "connect") {
        options.until = Stage::Connect;
      } else if (stage == "ready-to-boot") {
        options.until = Stage::ReadyToBoot;
      } else if (stage == "exit-boot-services") {
        options.until = Stage::ExitBootServices;
      } else if (stage == "end") {
        options.until = Stage::VirtualAddressChange;
      } else {
        throw UsageError("--until " + stage + ": the stages are connect, ready-to-boot, exit-boot-services and end", true);
      }
    } else if (arg == "--pause") {
      unsigned long long seconds;
      // value() has already moved i when the message below reads arguments[i], so the message
      // shows the bad value and not the option. Zero is accepted and means no pause.
      if (!ParseCount(value(), 3600, seconds)) {
        throw UsageError("--pause " + arguments[i] + ": not a whole number of seconds (up to 3600)", true);
      }
      options.pause = seconds * kSecond;
    } else if (arg == "--max-resets") {
      unsigned long long count;
      if (!ParseCount(value(), 1000000, count)) {
        throw UsageError("--max-resets " + arguments[i] + ": not a count of resets", true);
      }
      // The limit of 1000000 given to ParseCount keeps this cast within int. A count of 0 is
      // allowed.
      options.maxResets = static_cast<int>(count);
    } else if (arg == "--budget") {
      unsigned long long seconds;
      // Unlike --pause, zero is refused here: the run needs at least one second of virtual time.
      if (!ParseCount(value(), 1000000, seconds) || seconds == 0) {
        throw UsageError("--budget " + arguments[i] + ": not a whole number of seconds (1 or more)", true);
      }
      options.budget = seconds * kSecond;
    } else if (arg == "--random-seed") {
      unsigned long long seed;
      // Checked before value() is called, so a repeated option is reported as such even when its
      // second value is missing or malformed.
      if (options.randomSeed) {
        throw UsageError("option " + arg + " is given twice", true);
      }
      // Any 64-bit number is a legal seed, so the limit excludes nothing and only the overflow
      // test in ParseCount can refuse a string of digits.
      if (!ParseCount(value(), ~0ULL, seed)) {
        throw UsageError("--random-seed " + arguments[i] + ": not a whole number (0 to 2^64 - 1)", true);
      }
      options.randomSeed = seed;
    } else if (arg == "--debug-level") {
      const std::string &level = value();
      char *end = nullptr;
      errno = 0;
      // Converted before the words are compared, but the result is used only in the mask branch.
      // For "all" the conversion stops after the "a" and its result is ignored.
      const unsigned long long mask = std::strtoull(level.c_str(), &end, 16);
      if (level == "all") {
        options.debugLevel = 0xFFFFFFFFu;
      } else if (level == "error") {
        options.debugLevel = kDebugErrorLevel;
      } else if (level.rfind("0x", 0) == 0 && level.size() > 2 && *end == '\0' && errno == 0 && mask <= 0xFFFFFFFFu) {
        options.debugLevel = static_cast<uint32_t>(mask);
      } else {
        throw UsageError("--debug-level " + level + ": the levels are error, all or a mask such as 0x80000040", true);
      }
    } else {
      throw UsageError("unknown option " + arg, true);
    }
  }
  if (options.command == "shell") {
    // A request for help excuses the missing application, so "shell --help" can show the text.
    if (options.shellImage.empty() && !options.help) {
      throw UsageError("shell: no application given", true);
    }
    if (!untilGiven) {
      options.until = Stage::ReadyToBoot;  // the shell's prompt: boot services go on
    }
  }
  return options;
}

}  // namespace zv::sim
