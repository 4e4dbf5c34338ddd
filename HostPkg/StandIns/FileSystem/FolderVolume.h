// FAT volumes of the host platform: a folder of the host seen through the
// Simple File System protocol, as the platform's FAT driver would offer a
// partition. Each volume is a handle of its own, installed at every boot in
// the order the volumes were added.
//
// Names are matched without regard to case and separated by '\' (or '/'),
// as on FAT; a path never leads out of the folder. Files are read, written,
// created and deleted in the folder itself; the read-only attribute is the
// owner's write permission of the host file. Faults can be injected per
// file and operation, and a hook sees every open (a test can change a file
// between two calls of a driver).
//
// Volumes come from AddFolderVolume, or from the board description:
//   "fatVolumes": [ "<folder>", ... ]
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>

namespace zv {

class Platform;

class FolderVolume {
 public:
  enum class Operation { Open, GetInfo, SetInfo, Read, Write, Delete };

  explicit FolderVolume(std::string folder, std::string label = "ESP");

  const std::string &Folder() const { return folder_; }
  const std::string &Label() const { return label_; }

  // The next `times` operations of that kind on the file (its path in the
  // volume, e.g. "Corvex\Firmware.bin", any case) fail with status;
  // times < 0: for ever.
  void InjectFault(Operation operation, const std::string &path, EFI_STATUS status, int times = 1);
  void ClearFaults() { faults_.clear(); }

  // Called after every successful open with the file's path in the volume
  // and the open mode.
  void OnOpen(std::function<void(const std::string &path, UINT64 mode)> hook) { onOpen_ = std::move(hook); }

  struct Counters {
    uint64_t opens = 0;
    uint64_t reads = 0;
    uint64_t bytesRead = 0;
    uint64_t writes = 0;
    uint64_t deletes = 0;
  };
  const Counters &Stats() const { return counters_; }

  // --- used by the protocol instances -----------------------------------
  // The status of an injected fault for the operation, or EFI_SUCCESS.
  EFI_STATUS TakeFault(Operation operation, const std::string &path);
  void Opened(const std::string &path, UINT64 mode);
  Counters &MutableStats() { return counters_; }

 private:
  static std::string Key(const std::string &path);

  std::string folder_;
  std::string label_;
  std::map<std::pair<Operation, std::string>, std::pair<EFI_STATUS, int>> faults_;
  std::function<void(const std::string &, UINT64)> onOpen_;
  Counters counters_;
};

// Adds a volume to a platform's run: from the next boot on (or now, when
// called while a boot is up before the drivers run, as from a scenario's
// OnBoot hook) every boot has it.
FolderVolume &AddFolderVolume(Platform &platform, const std::string &folder);
// The volumes of a platform's run, in order.
std::vector<std::shared_ptr<FolderVolume>> FolderVolumesOf(Platform &platform);

}  // namespace zv
