// The platform's file explorer (EFI_FILE_EXPLORER_PROTOCOL) as a stand-in:
// no screens of its own, each ChooseFile answers the next scripted choice
// of the run, as a user in front of the explorer would:
//   - a file of a FAT volume (FileSystem/FolderVolume.h): its path in the
//     volume and the volume's number in the order the volumes were added;
//     the answer is the volume's device path followed by a file-path node
//     ("\" + the path), a pool copy the caller frees;
//   - a device path given whole (a path that names no file, say);
//   - cancel: the user leaves the explorer (EFI_ABORTED, no path).
// A ChooseFile with no choice scripted fails the run (the user would sit in
// front of the explorer for ever), and so does a scripted file that the
// explorer would not list under the caller's file type (its name must end
// in it, in any case).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Uefi.h>

namespace zv {

class Platform;

struct FileExplorerChoice {
  enum Kind { File, DevicePath, Cancel } kind = Cancel;
  std::string path;                 // File: the file's path in the volume
  size_t volume = 0;                // File: the volume's number
  std::vector<uint8_t> devicePath;  // DevicePath: the bytes, end node included

  static FileExplorerChoice Of(std::string path, size_t volume = 0) {
    return {File, std::move(path), volume, {}};
  }
  static FileExplorerChoice Raw(std::vector<uint8_t> bytes) { return {DevicePath, "", 0, std::move(bytes)}; }
  static FileExplorerChoice Cancelled() { return {}; }
};

// Queues the answer of a later ChooseFile of the run.
void ScriptFileExplorer(Platform &platform, FileExplorerChoice choice);

struct FileExplorerCall {
  std::string fileType;  // "" when none was given
  bool rootGiven;
  bool handlerGiven;
  bool fileWanted;       // File was not NULL
  EFI_STATUS status;
};
const std::vector<FileExplorerCall> &FileExplorerCallsOf(Platform &platform);

}  // namespace zv
