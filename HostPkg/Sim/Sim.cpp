// zvsim boot: the inputs are checked first, then the board and the platform
// are made, the platform's boot loop runs the plan (the simulator adds only
// what it records at each boot's start and end), and the results go out.
#include "Sim.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include <Board/Models/SasDisk.h>
#include <Protocol/SasNotify.h>
#include <Core/Guid.h>
#include <StandIns/Acpi/AcpiTables.h>
#include <StandIns/Console/Console.h>
#include <StandIns/Console/KeyScript.h>
#include <StandIns/Console/Pointer.h>
#include <StandIns/FileSystem/FolderVolume.h>
#include <StandIns/Hii/FormBrowser.h>
#include <StandIns/Smbios/SmbiosTable.h>
#include <StandIns/Shell/Shell.h>

#include "RunLog.h"

namespace fs = std::filesystem;

namespace zv::sim {

namespace {

// The images of the build this zvsim belongs to: $ZV_BUILD/Images, else
// <build>/Images for <build>/HostPkg/Sim/zvsim.
std::string DefaultImageDirectory() {
  // A variable set to the empty string counts as unset. The path is not tested here; CheckInputs
  // refuses it if it is not a folder.
  if (const char *build = std::getenv("ZV_BUILD"); build != nullptr && *build != '\0') {
    return std::string(build) + "/Images";
  }
  std::error_code error;
  // The link names the running executable, whatever folder zvsim was started from. Three parent
  // steps drop the file name, Sim and HostPkg: /b/HostPkg/Sim/zvsim gives /b, then /b/Images.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path images = self.parent_path().parent_path().parent_path() / "Images";
    if (fs::is_directory(images, error)) {
      return images.string();
    }
  }
  // Relative to the working directory, for an executable that does not sit in a build tree.
  return "build/host/Images";
}

// Image names, one a line; blank lines and '#' comments are skipped.
std::vector<std::string> ReadDispatchList(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    throw UsageError("cannot read the image list " + path + " (build the host tree, or name the images)", false);
  }
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
      continue;
    }
    // Trims both ends, including the '\r' of a CRLF file: for "  Foo \r" begin is 2 and the last
    // kept character is at 4, so 4 + 1 - 2 = 3 characters remain.
    names.push_back(line.substr(begin, line.find_last_not_of(" \t\r") + 1 - begin));
  }
  return names;
}

// Screens of an earlier run in the same folder would read as this run's.
void RemoveOldScreens(const std::string &folder) {
  // Matches the whole name, as TakeScreen, TakeGpuScreen and OpenSetup build it: boot1-reset.png,
  // boot2-end-gpu.png, boot1-setup.png. Other files in the folder stay. A new kind of screen needs
  // its word added here, or its old files survive into the next run.
  static const std::regex kScreen(R"(boot[0-9]+-(reset|end|setup)(-gpu)?\.png)");
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && std::regex_match(entry.path().filename().string(), kScreen)) {
      fs::remove(entry.path(), error);
    }
  }
}

// Everything zvsim needs before it runs; UsageError when an input cannot be
// used.
struct Inputs {
  // Already carries the --flash and --disk choices, which CheckInputs writes into its JSON before
  // the board is made from it.
  BoardConfig board;
  std::string imageDirectory;
  std::vector<std::string> images;
};

// Stops at the first input that is wrong. The screens folder is made last, so a command line
// refused by an earlier check leaves no new folder behind.
Inputs CheckInputs(const Options &options) {
  Inputs inputs;
  try {
    inputs.board = options.board.empty() ? BoardConfig::Default() : BoardConfig::Load(options.board);
  } catch (const std::exception &e) {
    throw UsageError(std::string("board description: ") + e.what(), false);
  }

  inputs.imageDirectory = options.imageDirectory.empty() ? DefaultImageDirectory() : options.imageDirectory;
  std::error_code error;
  if (!fs::is_directory(inputs.imageDirectory, error)) {
    throw UsageError("the images folder " + inputs.imageDirectory + " does not exist (build the host tree first)",
                     false);
  }
  if (!options.images.empty() && !options.dispatchList.empty()) {
    throw UsageError("name the images or give --dispatch, not both", true);
  }
  // Images named on the command line replace the list altogether. The default list is found from
  // the images folder, so choosing another folder also chooses that build's list.
  inputs.images = !options.images.empty() ? options.images
                                          : ReadDispatchList(options.dispatchList.empty()
                                                                 ? inputs.imageDirectory + "/../gen/Flash.txt"
                                                                 : options.dispatchList);
  for (const auto &name : inputs.images) {
    // Names come without the .so suffix: "Foo" needs <images>/Foo.so. A '/' is refused so that a
    // name cannot lead out of the images folder.
    if (name.find('/') != std::string::npos || !fs::is_regular_file(inputs.imageDirectory + "/" + name + ".so", error)) {
      throw UsageError("image " + name + " is not in " + inputs.imageDirectory, false);
    }
  }

  for (const auto &folder : options.folders) {
    if (!fs::is_directory(folder, error)) {
      throw UsageError("--fs " + folder + ": not a folder", false);
    }
  }
  try {
    // Parsed only for its errors, and the result is dropped; the constructor passes the same text
    // to PushKeys later. Checking here turns a bad script into a usage error before a board
    // exists.
    ParseKeyScript(options.keys);
  } catch (const KeyScriptError &e) {
    throw UsageError(std::string("--keys: ") + e.what(), false);
  }
  try {
    ParsePointerScript(options.pointer);
  } catch (const KeyScriptError &e) {
    throw UsageError(std::string("--pointer: ") + e.what(), false);
  }
  if (!options.flashImage.empty()) {
    // The temporary stream only tests that the file opens, and closes again at once.
    if (!std::ifstream(options.flashImage, std::ios::binary)) {
      throw UsageError("--flash " + options.flashImage + ": cannot read the file", false);
    }
    // Replaces any image the board description names. The absolute path keeps the option's
    // meaning, relative to zvsim's working directory, wherever the entry is read later.
    inputs.board.Json()["devices"]["spiFlash"]["image"] = fs::absolute(options.flashImage).string();
  }
  for (const auto &[slot, file] : options.disks) {
    // Edits the board's JSON in place and returns what is wrong, or an empty string on success.
    // The disks are placed in the order they were given.
    const std::string wrong = PlaceDiskImage(inputs.board.Json(), slot, file);
    if (!wrong.empty()) {
      throw UsageError("--disk " + wrong, false);
    }
  }
  if (!options.screens.empty()) {
    // The outcome is judged by the folder test that follows, so a folder that already exists is
    // fine.
    fs::create_directories(options.screens, error);
    if (!fs::is_directory(options.screens, error)) {
      throw UsageError("--screens " + options.screens + ": cannot make the folder", false);
    }
  }
  return inputs;
}

// One run of the simulator: the constructor prepares the board and platform, then Run is called
// once. The callbacks given to the plan and the board's report hold this pointer, so the object
// must stay where it was made; Main keeps it on the heap.
class Simulator {
 public:
  Simulator(const Options &options, Inputs inputs, std::FILE *out, std::FILE *err)
      : options_(options), out_(out), err_(err) {
    // Copied, not moved, because the folder is needed again below; the images and the board are
    // moved out of inputs.
    log_.imageDirectory = inputs.imageDirectory;
    log_.images = std::move(inputs.images);
    board_ = std::make_unique<Board>(std::move(inputs.board));
    board_->GetClock().SetBudget(options.budget);
    // The optional tells a given seed of 0 from no seed. The debug level below works the same way.
    if (options.randomSeed) {
      board_->SeedRandom(*options.randomSeed);
    }
    platform_ = std::make_unique<Platform>(*board_);
    if (options.debugLevel) {
      platform_->PatchPcd("PcdDebugPrintErrorLevel", *options.debugLevel);
    }
    // For a folder other than the platform's own, the PCD declarations must come from the build
    // that made the images. The comparison is of text, so another spelling of the same folder also
    // loads them again.
    if (inputs.imageDirectory != platform_->ImageDirectory()) {
      platform_->SetImageDirectory(inputs.imageDirectory);
      Pcd(*platform_).LoadDeclarations(inputs.imageDirectory + "/../gen/Pcd.json");
    }
    // A store that does not exist yet is no error: the run starts without it, and SaveVariables
    // creates it at the end.
    if (!options.variables.empty() && fs::exists(options.variables)) {
      try {
        platform_->ReplaceVariables(options.variables);
      } catch (const std::exception &e) {
        throw UsageError("--vars " + options.variables + ": " + e.what(), false);
      }
    }
    if (!options.eeprom.empty()) {
      LoadEeprom();
    }
    for (const auto &folder : options.folders) {
      AddFolderVolume(*platform_, folder);
    }
    if (!options.keys.empty()) {
      PushKeys(*platform_, options.keys);
    }
    if (!options.pointer.empty()) {
      PointerOf(*platform_).PushScript(options.pointer);
    }
    // Comes after the steps above that can refuse an input, so a run refused there leaves the
    // earlier run's screens alone.
    if (!options.screens.empty()) {
      RemoveOldScreens(options.screens);
    }
    if (!options.setup.empty()) {
      // The first function gives the section as JSON, the second as text. Both read setup_ when
      // called, so they show what OpenSetup has gathered up to then.
      board_->Report().Add(
          "setup",
          [this]() {
            return nlohmann::json{{"formSet", options_.setup}, {"shown", setup_.shown},
                                  {"resetRequested", setup_.resets}, {"browser", setup_.log}};
          },
          [this]() {
            std::string text = "form set " + options_.setup + " shown " + std::to_string(setup_.shown) +
                               " time(s), " + std::to_string(setup_.resets) + " reset(s) asked for\n";
            for (const auto &line : setup_.log) {
              text += line + "\n";
            }
            return text;
          });
    }
  }

  // Runs the plan, closes the log of the last boot, then writes the results. A failure of the
  // platform is caught and kept in log_.failure, so the variables, EEPROM, tables, report and
  // summary are still written for a failed run.
  int Run() {
    BootPlan plan;
    plan.drivers = log_.images;
    if (options_.command == "shell") {
      plan.applications.push_back({options_.shellImage, options_.shellArguments});
      plan.applicationsOnce = true;
    }
    plan.stopAfter = options_.until;
    plan.maxResets = options_.maxResets;
    // The flash calls and variable writes are read as running totals, so their state at the boot's
    // start is kept here and EndBoot takes the difference. Without these marks a later boot would
    // be charged with the calls of earlier ones.
    plan.onBoot = [this](Platform &platform) {
      log_.boots.push_back(NewBootLog(platform));
      flashCallsBefore_ = FlashCallsOf(platform).size();
      writesBefore_ = platform.Variables().Writes();
    };
    // The event clears for its first waiter: a shell application that lists
    // the disks waits on it itself, so the boot manager leaves it to it.
    if (options_.command != "shell") {
      plan.beforeReadyToBoot = [this](Platform &platform) { WaitForDisks(platform); };
    }
    plan.onReadyToBoot = [this](Platform &platform) {
      // The pause comes before setup opens. Stall takes microseconds, hence the division: a pause
      // of 3 * kMicrosecond becomes Stall(3).
      if (options_.pause != 0) {
        platform.BootServices()->Stall(static_cast<UINTN>(options_.pause / kMicrosecond));
      }
      if (!options_.setup.empty()) {
        OpenSetup(platform);
      }
    };
    // The ending tells the kinds of reset apart, but the screen is tagged "reset" for a shutdown
    // too.
    plan.onReset = [this](Platform &platform, const ResetRequest &request) {
      EndBoot(request.type == EfiResetShutdown ? "shutdown" : std::string(ResetTypeName(request.type)) + " reset",
              "reset");
    };

    board_->Serial().SetEcho(out_);
    try {
      log_.result = platform_->Run(plan);
    } catch (const PlatformFailure &failure) {
      log_.failure = failure.what();
    } catch (const std::exception &e) {
      log_.failure = std::string("the host platform stopped: ") + e.what();
    }
    // The live log ends here, before the summary goes to the same stream.
    board_->Serial().SetEcho(nullptr);
    if (platform_->Booted()) {
      // A failure takes precedence over a halt, and a halt over a normal completion.
      EndBoot(!log_.failure.empty() ? "failed" : log_.result.halted ? "halted" : "completed", "end");
    }
    // Set from the platform because an exception skips the assignment of log_.result and leaves
    // its defaults.
    log_.result.boots = platform_->BootNumber();

    // The report comes after the other files so that their problems are already in the log it is
    // made from. A problem with the report itself can still reach the summary and the error
    // stream.
    SaveVariables();
    SaveEeprom();
    WriteTables();
    WriteReport();
    const std::string &serial = board_->Serial().Text();
    // Firmware output may stop in the middle of a line; the summary must start on its own.
    if (!serial.empty() && serial.back() != '\n') {
      std::fputc('\n', out_);
    }
    std::fputs(MakeSummary(options_, *board_, *platform_, log_).c_str(), out_);
    std::fflush(out_);

    if (!log_.failure.empty()) {
      std::fprintf(err_, "zvsim: the run failed: %s\n", log_.failure.c_str());
    }
    for (const auto &problem : log_.problems) {
      std::fprintf(err_, "zvsim: %s\n", problem.c_str());
    }
    // Tested before the shell's status: a failed run or an unwritten result gives 1 whatever the
    // application returned.
    if (!log_.failure.empty() || !log_.problems.empty()) {
      return 1;
    }
    if (options_.command == "shell") {
      // The shell's last error: what the application returned.
      const EFI_STATUS status = ShellLastError(*platform_);
      std::fprintf(out_, "Shell: %s returned %s\n", options_.shellImage.c_str(), StatusName(status).c_str());
      // Exit code 3 is used by the shell command alone. EFI_ERROR is true for error codes but not
      // for warnings, so an application that returns a warning gives 0.
      return EFI_ERROR(status) ? 3 : 0;
    }
    return 0;
  }

 private:
  // The log of a boot that starts now.
  BootLog NewBootLog(Platform &platform) const {
    // The values follow the order of BootLog's members; a member added in the middle there must be
    // added here too.
    return BootLog{platform.BootNumber(), board_->GetClock().Now(), 0, "", {}, {}, {}};
  }

  // The end of the current boot: its span, how it ended, the protocols on
  // its handles and its screen.
  void EndBoot(const std::string &ending, const std::string &screen) {
    Platform &platform = *platform_;
    // If onBoot logged nothing for this boot, for example when the last entry is boot 2 and the
    // platform is at 3, an entry is made now. Its start is then the present time, so its span is
    // zero.
    if (log_.boots.empty() || log_.boots.back().boot != platform.BootNumber()) {
      log_.boots.push_back(NewBootLog(platform));
    }
    BootLog &boot = log_.boots.back();
    boot.end = board_->GetClock().Now();
    boot.ending = ending;
    // The lists are emptied and built anew, so ending the same boot twice replaces its entry's
    // data instead of doubling it.
    boot.protocols.clear();
    CountFlashCalls(platform, boot);
    CountVariableWrites(platform, boot);
    HandleDatabase &handles = platform.Handles();
    size_t number = 0;
    for (EFI_HANDLE handle : handles.Handles()) {
      // Counted before the protocols are looked at, so a handle without any would still take a
      // number and those after it keep theirs.
      number++;
      for (const ProtocolInterface &pi : handles.Find(handle)->protocols) {
        boot.protocols.push_back({number, pi.guid, pi.installer});
      }
    }
    TakeScreen(screen);
  }

  // The flash protocol's calls of this boot, by kind and place.
  void CountFlashCalls(Platform &platform, BootLog &boot) {
    const std::vector<FlashCall> &calls = FlashCallsOf(platform);
    boot.flashCalls.clear();
    // Starts at the mark set by onBoot. If the list is now shorter than the mark, say 3 calls
    // against a mark of 5, min gives 3 and nothing is counted.
    for (size_t i = std::min(flashCallsBefore_, calls.size()); i < calls.size(); i++) {
      const FlashCall &call = calls[i];
      auto same = [&](const FlashCallCount &c) {
        return c.kind == call.kind && c.offset == call.offset && c.length == call.length;
      };
      auto it = std::find_if(boot.flashCalls.begin(), boot.flashCalls.end(), same);
      if (it == boot.flashCalls.end()) {
        // A new entry starts at zero and the lines below count its first call as they do later
        // ones. The iterator must be the one insert returns, since growing the vector can
        // invalidate the old one. Three equal calls, one of them failing, end as count 3, failed
        // 1.
        it = boot.flashCalls.insert(boot.flashCalls.end(), {call.kind, call.offset, call.length, 0, 0});
      }
      it->count++;
      it->failed += EFI_ERROR(call.status) ? 1 : 0;
    }
  }

  // SetVariable changes of this boot, per variable.
  void CountVariableWrites(Platform &platform, BootLog &boot) {
    boot.variableWrites.clear();
    for (const VariableWrites &now : platform.Variables().Writes()) {
      // Stays 0 for a variable first written during this boot, so all its writes count.
      uint64_t before = 0;
      for (const VariableWrites &then : writesBefore_) {
        if (then.name == now.name && then.guid == now.guid) {
          before = then.count;
        }
      }
      // Leaves out variables this boot did not change and keeps the unsigned difference from
      // wrapping: 4 before and 6 now gives 2.
      if (now.count > before) {
        boot.variableWrites.push_back({now.name, now.guid, now.count - before});
      }
    }
  }

  // Before it signals ReadyToBoot and lists its boot options, the boot
  // manager waits for the storage driver's disk discovery to end: the
  // event SasNotifyProtocol points at, with a bound of its own should the
  // driver never signal it.
  void WaitForDisks(Platform &platform) {
    // Drops the record of an earlier boot, so a boot that returns below without waiting leaves
    // none.
    log_.diskWait.reset();
    EFI_BOOT_SERVICES *bs = platform.BootServices();
    EFI_EVENT *slot = nullptr;
    // The protocol's interface is itself a pointer to an event. If the protocol, the pointer or
    // the event is missing there is nothing to wait for, and the boot goes on at once.
    if (EFI_ERROR(bs->LocateProtocol(&gSasNotifyProtocolGuid, nullptr, reinterpret_cast<VOID **>(&slot))) ||
        slot == nullptr || *slot == nullptr) {
      return;
    }
    EFI_EVENT limit = nullptr;
    if (EFI_ERROR(bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &limit)) ||
        EFI_ERROR(bs->SetTimer(limit, TimerRelative, kDiskWaitLimit))) {
      Fail("the boot manager's disk wait: no timer");
    }
    const VirtualTime start = board_->GetClock().Now();
    // The order matters: WaitForEvent looks at the events from the first on, so if both are
    // signalled the driver's wins. Index 0 means the disks were reported, 1 that the limit ran
    // out.
    EFI_EVENT events[] = {*slot, limit};
    UINTN index = 0;
    const EFI_STATUS status = bs->WaitForEvent(2, events, &index);
    // Only the timer made here is closed; the other event belongs to the driver.
    bs->CloseEvent(limit);
    log_.diskWait = DiskWaitLog{platform.BootNumber(), start, board_->GetClock().Now(), !EFI_ERROR(status) && index == 0};
  }

  // The form browser shows the --setup form set, as a boot manager opens
  // setup; a reset the browser reports is done. Its screen is written at
  // each draw, so the file holds the last one shown.
  void OpenSetup(Platform &platform) {
    FormBrowser *browser = FormBrowserOf(platform);
    EFI_GUID guid = ParseGuid(options_.setup);
    // A missing browser and an unknown form set both end as a null handle and share the failure
    // below.
    EFI_HII_HANDLE hii = browser == nullptr ? nullptr : browser->FindFormSet(guid);
    if (hii == nullptr) {
      Fail("--setup: no package list of this boot holds form set " + options_.setup);
    }
    // Cleared at each opening, so every boot that shows setup can enter its own screen in the log.
    setup_.screenTaken = false;
    // The callback refers to this call's platform and is taken off again as soon as SendForm
    // returns.
    browser->OnDraw([this, &platform](EFI_FORM_ID) {
      Console *console = ConsoleOf(platform);
      if (options_.screens.empty() || console == nullptr) {
        return;
      }
      const int boot = platform.BootNumber();
      const std::string file = (fs::path(options_.screens) / ("boot" + std::to_string(boot) + "-setup.png")).string();
      std::string error;
      if (!console->WritePng(file, &error)) {
        log_.problems.push_back("screen " + file + ": " + error);
      } else if (!setup_.screenTaken) {
        // Later draws overwrite the same file, so only the first successful one adds an entry.
        setup_.screenTaken = true;
        log_.screens.push_back({boot, "setup", file});
      }
    });
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_FORM_BROWSER2_PROTOCOL *protocol = browser->Protocol();
    // Returns when the browser is left. One handle is passed, form 0 asks for the form set's first
    // form, and request receives what the browser wants done afterwards.
    const EFI_STATUS status = protocol->SendForm(protocol, &hii, 1, &guid, 0, nullptr, &request);
    browser->OnDraw(nullptr);
    setup_.shown++;
    // Collected before the status is checked, so the log of a failed SendForm is kept too.
    for (const auto &line : browser->Log()) {
      setup_.log.push_back("boot " + std::to_string(platform.BootNumber()) + ": " + line);
    }
    if (EFI_ERROR(status)) {
      Fail("--setup: SendForm of form set " + options_.setup + ": " + StatusName(status));
    }
    if (request == EFI_BROWSER_ACTION_REQUEST_RESET) {
      // Counted first, because ResetSystem does not return to its caller.
      setup_.resets++;
      platform.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    }
  }

  void TakeScreen(const std::string &when) {
    Console *console = ConsoleOf(*platform_);
    // Also skips the GPU's screen, which is taken at the end of this method. A failed write of the
    // console's screen does not skip it.
    if (options_.screens.empty() || console == nullptr) {
      return;
    }
    int boot = platform_->BootNumber();
    std::string file =
        (fs::path(options_.screens) / ("boot" + std::to_string(boot) + "-" + when + ".png")).string();
    std::string error;
    if (console->WritePng(file, &error)) {
      log_.screens.push_back({boot, when, file});
    } else {
      log_.problems.push_back("screen " + file + ": " + error);
    }
    TakeGpuScreen(boot, when);
  }

  // What the GPU's display shows (its scan-out), once it shows anything.
  void TakeGpuScreen(int boot, const std::string &when) {
    Vq7300 *gpu = board_->Soc().gpu.get();
    if (gpu == nullptr || !gpu->ScanOutEnabled()) {
      return;
    }
    Vq7300::ScanOut scan = gpu->Scan();
    FrameBuffer picture(scan.width, scan.height);
    // The copy goes by the length of scan.pixels, which must therefore match the width and height
    // the picture is made with.
    std::copy(scan.pixels.begin(), scan.pixels.end(), picture.Pixels());
    std::string file =
        (fs::path(options_.screens) / ("boot" + std::to_string(boot) + "-" + when + "-gpu.png")).string();
    std::string error;
    if (picture.WritePng(file, &error)) {
      log_.screens.push_back({boot, when + " gpu", file});
    } else {
      log_.problems.push_back("screen " + file + ": " + error);
    }
  }

  // The non-volatile variables go back to the store; through a temporary
  // file, so that a write that fails leaves the old store whole.
  void SaveVariables() {
    if (options_.variables.empty()) {
      return;
    }
    // Beside the store itself, so the rename stays within one file system and replaces the old
    // file in one step.
    const std::string temporary = options_.variables + ".tmp";
    try {
      platform_->Variables().Save(temporary);
      std::error_code error;
      fs::rename(temporary, options_.variables, error);
      if (error) {
        fs::remove(temporary, error);
        log_.problems.push_back("--vars " + options_.variables + ": cannot write the file");
      }
    } catch (const std::exception &e) {
      log_.problems.push_back(std::string("--vars: ") + e.what());
    }
  }

  // The ACPI and SMBIOS tables of the last boot, as their tools read them.
  void WriteTables() {
    std::string why;
    if (!options_.acpi.empty() && !AcpiTables(*platform_).WriteFiles(options_.acpi, &why)) {
      log_.problems.push_back("--acpi: " + why);
    }
    if (!options_.smbios.empty()) {
      // A PlatformFailure here becomes a problem of the run, so the report and summary are still
      // written.
      try {
        if (!Smbios(*platform_).WriteDump(options_.smbios, &why)) {
          log_.problems.push_back("--smbios: " + why);
        }
      } catch (const PlatformFailure &failure) {
        log_.problems.push_back(std::string("--smbios: ") + failure.what());
      }
    }
  }

  // The EEPROM of the board, for --eeprom; UsageError when it has none.
  I2cEeprom &Eeprom() {
    I2cEeprom *eeprom = board_->Soc().i2c.Eeprom();
    if (eeprom == nullptr) {
      throw UsageError("--eeprom: the board has no MAC EEPROM", false);
    }
    return *eeprom;
  }

  void LoadEeprom() {
    // Asked for before the file is looked at, so a board without an EEPROM is refused even if the
    // file does not exist yet. A missing file leaves the contents as they are, and SaveEeprom
    // creates it.
    I2cEeprom &eeprom = Eeprom();
    std::error_code error;
    if (!fs::exists(options_.eeprom, error)) {
      return;
    }
    std::ifstream in(options_.eeprom, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has failed without reaching its end, so it is reported as
    // unreadable rather than as holding 0 bytes.
    if (!in.good() && !in.eof()) {
      throw UsageError("--eeprom " + options_.eeprom + ": cannot read the file", false);
    }
    // The file must cover the whole EEPROM exactly; neither a shorter nor a longer one is fitted
    // to it.
    if (bytes.size() != eeprom.Size()) {
      throw UsageError("--eeprom " + options_.eeprom + ": " + std::to_string(bytes.size()) +
                           " bytes; the EEPROM holds " + std::to_string(eeprom.Size()),
                       false);
    }
    eeprom.Load(bytes);
  }

  // As the variables: through a temporary file, after a failed run too.
  void SaveEeprom() {
    if (options_.eeprom.empty()) {
      return;
    }
    // Cannot throw for a missing EEPROM here: the constructor's LoadEeprom has already asked for
    // it with the same option.
    const std::vector<uint8_t> &bytes = Eeprom().Contents();
    const std::string temporary = options_.eeprom + ".tmp";
    std::error_code error;
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Closing writes out what is still buffered, so a full disk shows in the stream's state
      // before the rename replaces the old file.
      out.close();
      if (out) {
        fs::rename(temporary, options_.eeprom, error);
      } else {
        // A failed stream carries no error code; this one sends it through the same cleanup as a
        // failed rename.
        error = std::make_error_code(std::errc::io_error);
      }
    }
    if (error) {
      fs::remove(temporary, error);
      log_.problems.push_back("--eeprom " + options_.eeprom + ": cannot write the file");
    }
  }

  void WriteReport() {
    if (options_.report.empty()) {
      return;
    }
    std::string text;
    try {
      // The text is complete before the file is opened, so a report that cannot be made leaves an
      // existing file untouched.
      text = ReportText(MakeReport(options_, *board_, *platform_, log_));
    } catch (const std::exception &e) {
      log_.problems.push_back(std::string("the report: ") + e.what());
      return;
    }
    std::ofstream file(options_.report);
    file << text;
    file.close();
    if (!file) {
      log_.problems.push_back("--report " + options_.report + ": cannot write the file");
    }
  }

  // A reference to the Options in Main, which must outlive this object.
  const Options &options_;
  std::FILE *out_;
  std::FILE *err_;
  RunLog log_;
  static constexpr VirtualTime kDiskWaitLimit = 10 * kSecond;
  // Where this boot's counts start.
  size_t flashCallsBefore_ = 0;
  std::vector<VariableWrites> writesBefore_;
  // Gathered over all boots of the run, except screenTaken, which OpenSetup clears each time.
  struct {
    int shown = 0;
    int resets = 0;
    bool screenTaken = false;
    std::vector<std::string> log;
  } setup_;
  // The platform goes before the board it runs on.
  std::unique_ptr<Board> board_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace

int Main(const std::vector<std::string> &arguments, std::FILE *out, std::FILE *err) {
  try {
    Options options = ParseOptions(arguments);
    if (options.help) {
      std::fputs(Usage().c_str(), out);
      return 0;
    }
    Inputs inputs = CheckInputs(options);
    std::unique_ptr<Simulator> simulator;
    // A platform that cannot be set up counts as unusable input and gives exit code 2, whereas a
    // PlatformFailure while the plan runs is caught in Run and gives 1.
    try {
      simulator = std::make_unique<Simulator>(options, std::move(inputs), out, err);
    } catch (const PlatformFailure &failure) {
      throw UsageError(failure.what(), false);
    }
    return simulator->Run();
  } catch (const UsageError &e) {
    std::fprintf(err, "zvsim: %s\n", e.what());
    // The usage text follows only where the error asks for it; the input file errors above pass
    // false and print their message alone.
    if (e.ShowUsage()) {
      std::fprintf(err, "\n%s", Usage().c_str());
    }
    return 2;
  }
}

}  // namespace zv::sim
