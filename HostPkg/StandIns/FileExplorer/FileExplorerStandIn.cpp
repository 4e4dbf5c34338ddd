// The file explorer as a platform stand-in (FileExplorer.h).
#include "FileExplorer.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <Board/Failure.h>
#include <Core/Platform.h>

#include <Protocol/DevicePath.h>
#include <Protocol/FileExplorer.h>
#include <Protocol/SimpleFileSystem.h>

namespace zv {

namespace {

// Plays back scripted choices through the file explorer protocol. ScriptFileExplorer queues them,
// and each ChooseFile takes the oldest one, turns it into a device path, passes that to the
// caller's handler and output pointer, and logs the call for FileExplorerCallsOf. The queue and
// the log live together in one record reached through the platform's RunState, so a choice has to
// be queued before the ChooseFile that is to use it.
struct FileExplorerRun {
  explicit FileExplorerRun(Platform &) {}
  std::deque<FileExplorerChoice> choices;
  std::vector<FileExplorerCall> calls;
};

std::string Lower(std::string text) {
  // The parameter is unsigned because tolower is undefined for negative char values, which UTF-8
  // bytes can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The bytes of a device path up to and including its end node.
std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *path) {
  const uint8_t *start = reinterpret_cast<const uint8_t *>(path);
  const uint8_t *at = start;
  for (;;) {
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at);
    const size_t length = node->Length[0] | (node->Length[1] << 8);
    // The length includes the four-byte header, so a smaller one is malformed, and 0 would keep
    // this loop on the same node for ever.
    if (length < 4) {
      Fail("file explorer stand-in: a volume's device path has a node of " + std::to_string(length) + " bytes");
    }
    // Stepping on before the end test makes the returned range include the end node.
    at += length;
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return std::vector<uint8_t>(start, at);
    }
  }
}

// The volume's device path, a file-path node of "\" + path, an end node.
std::vector<uint8_t> FilePath(Platform &platform, const FileExplorerChoice &choice) {
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles))) {
    // A failed lookup counts as no volumes and so ends in the message about the missing volume
    // below.
    count = 0;
  }
  // The handle is taken out of the array here because the array is freed next.
  EFI_HANDLE volume = choice.volume < count ? handles[choice.volume] : nullptr;
  if (handles != nullptr) {
    bs->FreePool(handles);
  }
  if (volume == nullptr) {
    Fail("file explorer stand-in: there is no FAT volume " + std::to_string(choice.volume) + " to choose " +
         choice.path + " from");
  }
  VOID *volumePath = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(volume, &gEfiDevicePathProtocolGuid, &volumePath))) {
    Fail("file explorer stand-in: FAT volume " + std::to_string(choice.volume) + " has no device path");
  }
  std::vector<uint8_t> bytes = PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(volumePath));
  // The volume path's own end node has to go, or a reader would stop there and miss the file-path
  // node.
  bytes.resize(bytes.size() - END_DEVICE_PATH_LENGTH);

  std::u16string name = u"\\" + Utf8ToUcs2(choice.path);
  std::replace(name.begin(), name.end(), u'/', u'\\');
  // The node holds its header and the name with its terminator: "EFI/tool.efi" becomes
  // "\EFI\tool.efi", 13 characters, so the length is 4 + 14 * 2 = 32.
  const size_t nodeLength = 4 + (name.size() + 1) * sizeof(CHAR16);
  const uint8_t header[4] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(nodeLength),
                             static_cast<uint8_t>(nodeLength >> 8)};
  bytes.insert(bytes.end(), header, header + 4);
  const auto *text = reinterpret_cast<const uint8_t *>(name.c_str());
  bytes.insert(bytes.end(), text, text + (name.size() + 1) * sizeof(CHAR16));
  const uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  bytes.insert(bytes.end(), end, end + 4);
  return bytes;
}

EFI_STATUS EFIAPI ChooseFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType,
                             EFI_FILE_EXPLORER_CHOOSE_HANDLER ChooseHandler, EFI_DEVICE_PATH_PROTOCOL **File) {
  Platform &platform = Platform::Current();
  FileExplorerRun &run = platform.RunState<FileExplorerRun>();
  const std::string fileType = FileType != nullptr ? Ucs2ToUtf8(FromFirmwareString(FileType, 256)) : "";
  // The status starts as aborted and changes only when there is a path, so a cancelled choice, or
  // a raw one without bytes, returns EFI_ABORTED and skips the handler.
  FileExplorerCall call{fileType, RootDirectory != nullptr, ChooseHandler != nullptr, File != nullptr, EFI_ABORTED};
  if (run.choices.empty()) {
    Fail("file explorer stand-in: ChooseFile" + (fileType.empty() ? std::string() : " (" + fileType + ")") +
         " with no choice scripted");
  }
  const FileExplorerChoice choice = run.choices.front();
  run.choices.pop_front();

  std::vector<uint8_t> path;
  if (choice.kind == FileExplorerChoice::File) {
    const std::string name = Lower(choice.path);
    const std::string type = Lower(fileType);
    // The size test comes first so that the subtraction cannot wrap. "Shell.EFI" passes for ".efi"
    // because its last four characters match in lower case; an empty type accepts every name.
    if (name.size() < type.size() || name.compare(name.size() - type.size(), type.size(), type) != 0) {
      Fail("file explorer stand-in: " + choice.path + " is not listed under the file type " + fileType);
    }
    path = FilePath(platform, choice);
  } else if (choice.kind == FileExplorerChoice::DevicePath) {
    path = choice.devicePath;
  }

  if (!path.empty()) {
    call.status = EFI_SUCCESS;
    if (ChooseHandler != nullptr) {
      // The handler sees the local bytes, which are gone once ChooseFile returns; its result does
      // not affect the status.
      ChooseHandler(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()));
    }
    if (File != nullptr) {
      VOID *copy = nullptr;
      // If the pool is exhausted, its error becomes the result and *File stays untouched, although
      // the handler has already run.
      call.status = platform.BootServices()->AllocatePool(EfiBootServicesData, path.size(), &copy);
      if (!EFI_ERROR(call.status)) {
        std::memcpy(copy, path.data(), path.size());
        *File = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy);
      }
    }
  }
  // Logged last, so that the entry holds the final status.
  run.calls.push_back(call);
  return call.status;
}

EFI_FILE_EXPLORER_PROTOCOL gExplorer = {ChooseFile};

void InstallFileExplorerStandIn(Platform &platform) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.BootServices()->InstallProtocolInterface(
      &handle, &gEfiFileExplorerProtocolGuid, EFI_NATIVE_INTERFACE, &gExplorer);
  if (EFI_ERROR(status)) {
    Fail("file explorer stand-in: installing the protocol failed with " + Hex(status));
  }
}

StandInRegistration gRegistration(45, "file explorer", InstallFileExplorerStandIn);

}  // namespace

void ScriptFileExplorer(Platform &platform, FileExplorerChoice choice) {
  platform.RunState<FileExplorerRun>().choices.push_back(std::move(choice));
}

// The reference is to the live log: a later ChooseFile appends to it and may invalidate references
// to its elements.
const std::vector<FileExplorerCall> &FileExplorerCallsOf(Platform &platform) {
  return platform.RunState<FileExplorerRun>().calls;
}

}  // namespace zv
