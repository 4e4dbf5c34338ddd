/*
 * Plays the UEFI shell for the simulated firmware: it runs an application as a typed command and
 * gives it file access, volume mappings and a current directory. RunCommand enters the shell at a
 * boot's first command, loads the image, builds its arguments, installs the parameter protocols on
 * its handle and starts it. While the application runs, it calls back through the shell protocol's
 * functions, which find the shared ShellState through Platform::Current(). Calls that take a name
 * go through Resolve to a mapping and a path on its volume; calls that take a file handle go
 * straight to the firmware's file protocol. Several calls the shell does not support end the run
 * through Fail.
 */
#include "Shell.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>

#include <Guid/FileInfo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>

namespace zv {

namespace {

// One mapping: fsN: over a Simple File System handle.
struct Mapping {
  EFI_HANDLE handle = nullptr;
  std::u16string name;  // "fs0"
  // Absolute and normalised, since it starts as the root and ShellSetCurDir stores only what
  // Resolve returned. Each mapping keeps its own.
  std::u16string cwd;   // "\" or "\dir\sub"
};

// The command a shell is running: the storage its protocols point into.
struct Command {
  // argv points into these strings, so the list must not change once argv has been filled.
  std::vector<std::u16string> arguments;
  // Ends with a null pointer that Argc does not count.
  std::vector<CHAR16 *> argv;
  std::vector<EFI_SHELL_ARG_INFO> argInfo;
  // Installed as a protocol interface by address, like the one below, so a Command must not move
  // while its application can use it.
  EFI_SHELL_PARAMETERS_PROTOCOL parameters{};
  EFI_SHELL_INTERFACE interface{};
};

// One object for the whole run. The options and the last error carry over from boot to boot;
// EnterShell rebuilds the handle, the protocol and the mappings.
struct ShellState {
  explicit ShellState(Platform &) {}

  ShellOptions options;
  EFI_STATUS lastError = EFI_SUCCESS;
  // The shell of the current boot (entered at its first command).
  int boot = -1;
  EFI_HANDLE handle = nullptr;
  EFI_SHELL_PROTOCOL protocol{};
  std::vector<Mapping> mappings;
  // An index into mappings. When it is not below their number, as with no volume at all, there is
  // no current mapping.
  size_t current = 0;
  // Holds the text behind the returned pointer, so the next GetCurDir call overwrites what an
  // earlier caller was given.
  std::u16string curDirText;  // what GetCurDir last returned
  std::vector<std::unique_ptr<Command>> commands;
  std::vector<std::u16string> mapNames;  // what GetMapFromDevicePath returned
};

ShellState &State() { return Platform::Current().RunState<ShellState>(); }

// Being noreturn, it lets the functions below that have a return type consist of this call alone.
[[noreturn]] void NotProvided(const char *call) {
  Fail(std::string("shell protocol ") + call + ": the host shell does not provide it (only file access, " +
       "mappings and the current directory)");
}

// Folds only A to Z, so other letters must match exactly. The sizes are compared first because
// std::equal reads as many characters from b as a has.
bool IEquals(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return lower(x) == lower(y);
         });
}

// "\a\.\b\..\c" -> "\a\c"; '/' counts as '\'. Never above the root.
std::u16string Normalise(std::u16string_view path) {
  // Empty parts, from a leading, doubled or trailing separator, are dropped, which lets callers
  // join paths without care for extra separators. The result begins with a backslash and ends with
  // one only when it is the root itself; an empty path gives the root.
  std::vector<std::u16string> parts;
  std::u16string part;
  auto flush = [&] {
    if (part == u"..") {
      // At the root ".." has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  // The last part has no separator after it and would be lost without this call.
  flush();
  std::u16string out;
  for (auto &p : parts) {
    out += u"\\" + p;
  }
  return out.empty() ? u"\\" : out;
}

// A shell path to a mapping and the path on its volume.
std::optional<std::pair<Mapping *, std::u16string>> Resolve(ShellState &s, const CHAR16 *name) {
  // Gives nothing for a null name, an unknown mapping name, or a name without a mapping when there
  // is no current one. The returned pointer leads into s.mappings and holds only until that list
  // is rebuilt or cleared.
  if (name == nullptr) {
    return std::nullopt;
  }
  std::u16string text = FromFirmwareString(name);
  Mapping *mapping = nullptr;
  // The text before the first colon names the mapping without regard to case, so "FS0:\x" finds
  // fs0.
  if (auto colon = text.find(u':'); colon != std::u16string::npos) {
    for (auto &m : s.mappings) {
      if (IEquals(m.name, std::u16string_view(text).substr(0, colon))) {
        mapping = &m;
      }
    }
    if (mapping == nullptr) {
      return std::nullopt;
    }
    text = text.substr(colon + 1);
  } else if (s.current < s.mappings.size()) {
    mapping = &s.mappings[s.current];
  } else {
    return std::nullopt;
  }
  // A relative path starts at that mapping's own current directory: with cwd "\efi", "..\x.txt"
  // becomes "\efi\..\x.txt" and then "\x.txt". A bare "fs1:" leaves an empty text and so names the
  // current directory of fs1.
  if (text.empty() || (text[0] != u'\\' && text[0] != u'/')) {
    text = mapping->cwd + u"\\" + text;
  }
  return std::make_pair(mapping, Normalise(text));
}

// The caller owns the returned root and has to close it or hand it on. A handle without a file
// system and a volume that does not open both give null.
EFI_FILE_PROTOCOL *OpenRootOf(EFI_HANDLE volume) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
  EFI_BOOT_SERVICES *bs = Platform::Current().BootServices();
  if (EFI_ERROR(bs->HandleProtocol(volume, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&fs)))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *root = nullptr;
  return EFI_ERROR(fs->OpenVolume(fs, &root)) ? nullptr : root;
}

// The common way to open by name, for the protocol's open and create calls and the check in
// ShellSetCurDir. A name that does not resolve, or a volume that does not open, returns before
// *handle is written; a failed open sets it to null.
EFI_STATUS OpenByPath(const CHAR16 *name, UINT64 mode, UINT64 attributes, SHELL_FILE_HANDLE *handle) {
  if (handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto resolved = Resolve(State(), name);
  if (!resolved) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *root = OpenRootOf(resolved->first->handle);
  if (root == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_FILE_PROTOCOL *file = nullptr;
  EFI_STATUS status;
  // The root is already open, so it becomes the result and must not be closed here; mode and
  // attributes play no part in this case.
  if (resolved->second == u"\\") {
    file = root;
    status = EFI_SUCCESS;
  } else {
    status = root->Open(root, &file, const_cast<CHAR16 *>(resolved->second.c_str()), mode, attributes);
    // Closed whether or not the open worked, since the file has a handle of its own and the caller
    // never sees this one.
    root->Close(root);
  }
  *handle = EFI_ERROR(status) ? nullptr : file;
  return status;
}

// A shell file handle here is the firmware's file protocol pointer itself, so a cast is enough. A
// null one ends the run with the call's name instead of returning a status.
EFI_FILE_PROTOCOL *FileOf(SHELL_FILE_HANDLE handle, const char *call) {
  if (handle == nullptr) {
    Fail(std::string("shell protocol ") + call + ": a NULL file handle");
  }
  return static_cast<EFI_FILE_PROTOCOL *>(handle);
}

// The pointer starts out null and the status is not looked at, so callers that walk the path test
// it first.
const EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE handle) {
  VOID *path = nullptr;
  Platform::Current().BootServices()->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, &path);
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path);
}

// Walks the nodes by the little-endian length in their bytes 2 and 3 up to the first end node:
// nodes of 12 and 8 bytes give 20. The path must be well formed, since the end node is the only
// thing that stops the walk. The result is the prefix length that path comparison and joining work
// with.
size_t PathBytesBeforeEnd(const EFI_DEVICE_PATH_PROTOCOL *path) {
  const auto *node = reinterpret_cast<const uint8_t *>(path);
  const uint8_t *start = node;
  while (node[0] != END_DEVICE_PATH_TYPE) {
    node += node[2] | (node[3] << 8);
  }
  return static_cast<size_t>(node - start);
}

std::vector<uint8_t> FilePathNode(const std::u16string &path) {
  // The terminator counts as well: "\a.efi" has 6 characters, so the node takes 4 + 7 * 2 = 18
  // bytes, and the end node brings the whole to 22.
  const size_t nodeBytes = SIZE_OF_FILEPATH_DEVICE_PATH + (path.size() + 1) * sizeof(CHAR16);
  std::vector<uint8_t> bytes(nodeBytes + END_DEVICE_PATH_LENGTH, 0);
  auto *node = reinterpret_cast<FILEPATH_DEVICE_PATH *>(bytes.data());
  // The node length is stored low byte first and leaves out the end node that follows.
  node->Header = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
                  {static_cast<UINT8>(nodeBytes), static_cast<UINT8>(nodeBytes >> 8)}};
  std::memcpy(node->PathName, path.c_str(), (path.size() + 1) * sizeof(CHAR16));
  auto *end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data() + nodeBytes);
  *end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  return bytes;
}

// The copy lies in boot services pool memory, so the application that receives it can free it with
// FreePool. Null means the allocation failed.
template <typename T>
T *PoolCopy(const void *data, size_t size) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(Platform::Current().BootServices()->AllocatePool(EfiBootServicesData, size, &buffer))) {
    return nullptr;
  }
  std::memcpy(buffer, data, size);
  return static_cast<T *>(buffer);
}

// ------------------------------------------------------------ protocol

EFI_STATUS EFIAPI ShellExecute(EFI_HANDLE *, CHAR16 *, CHAR16 **, EFI_STATUS *) { NotProvided("Execute"); }
// NULL is the shell's answer for a variable that is not set, so an application that asks for one
// goes on with its default instead of ending the run.
CONST CHAR16 *EFIAPI ShellGetEnv(CONST CHAR16 *) { return nullptr; }
EFI_STATUS EFIAPI ShellSetEnv(CONST CHAR16 *, CONST CHAR16 *, BOOLEAN) { NotProvided("SetEnv"); }
CONST CHAR16 *EFIAPI ShellGetAlias(CONST CHAR16 *, BOOLEAN *) { NotProvided("GetAlias"); }
EFI_STATUS EFIAPI ShellSetAlias(CONST CHAR16 *, CONST CHAR16 *, BOOLEAN, BOOLEAN) { NotProvided("SetAlias"); }
EFI_STATUS EFIAPI ShellGetHelpText(CONST CHAR16 *, CONST CHAR16 *, CHAR16 **) { NotProvided("GetHelpText"); }

// Takes the name with or without its colon. The result is the path installed on the volume's
// handle, not a copy, so the caller must not free it. The parameter hides the type Mapping inside
// this function.
CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromMap(CONST CHAR16 *Mapping) {
  if (Mapping == nullptr) {
    return nullptr;
  }
  std::u16string name = FromFirmwareString(Mapping);
  if (!name.empty() && name.back() == u':') {
    name.pop_back();
  }
  for (auto &m : State().mappings) {
    if (IEquals(m.name, name)) {
      return DevicePathOf(m.handle);
    }
  }
  return nullptr;
}

// Finds the first mapping whose volume path begins the given path and moves *DevicePath past that
// part, to the nodes that lie on the volume. Without a match the pointer stays where it was.
// Callers that still need the start must pass a copy of their pointer.
CONST CHAR16 *EFIAPI ShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == nullptr || *DevicePath == nullptr) {
    return nullptr;
  }
  ShellState &s = State();
  for (auto &m : s.mappings) {
    const EFI_DEVICE_PATH_PROTOCOL *own = DevicePathOf(m.handle);
    if (own == nullptr) {
      continue;
    }
    // The end node is left out of the comparison, because the given path normally goes on with
    // file path nodes at that point.
    const size_t bytes = PathBytesBeforeEnd(own);
    if (std::memcmp(own, *DevicePath, bytes) == 0) {
      *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*DevicePath) + bytes);
      s.mapNames.push_back(m.name + u":");
      return s.mapNames.back().c_str();
    }
  }
  return nullptr;
}

// Joins the volume's nodes, without their end node, to one file path node that brings its own end.
// The file is not opened, so it need not exist, and the caller frees the result.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromFilePath(CONST CHAR16 *Path) {
  auto resolved = Resolve(State(), Path);
  if (!resolved) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *own = DevicePathOf(resolved->first->handle);
  std::vector<uint8_t> bytes;
  // A volume without a device path gives a result made of the file path node alone.
  if (own != nullptr) {
    const auto *start = reinterpret_cast<const uint8_t *>(own);
    bytes.assign(start, start + PathBytesBeforeEnd(own));
  }
  auto file = FilePathNode(resolved->second);
  bytes.insert(bytes.end(), file.begin(), file.end());
  return PoolCopy<EFI_DEVICE_PATH_PROTOCOL>(bytes.data(), bytes.size());
}

CHAR16 *EFIAPI ShellGetFilePathFromDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The lookup advances this local pointer, so the caller's own path pointer is untouched and the
  // loop starts at the first node after the volume.
  EFI_DEVICE_PATH_PROTOCOL *rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  const CHAR16 *map = ShellGetMapFromDevicePath(&rest);
  if (map == nullptr) {
    return nullptr;
  }
  std::u16string text = map;
  std::u16string file;
  // A file path may be spread over several nodes: "\efi" and "boot.efi" join to "\\efi\boot.efi",
  // which Normalise reduces to "\efi\boot.efi". Other node types are skipped, and with no file
  // path node at all the result is the volume's root, such as "fs0:\".
  for (auto *node = reinterpret_cast<const uint8_t *>(rest); node[0] != END_DEVICE_PATH_TYPE;
       node += node[2] | (node[3] << 8)) {
    if (node[0] == MEDIA_DEVICE_PATH && node[1] == MEDIA_FILEPATH_DP) {
      const size_t length = node[2] | (node[3] << 8);
      // The node's length bounds the text: 18 bytes less the 4 before the name leave 7 characters,
      // the terminator included.
      file += u"\\" + FromFirmwareString(reinterpret_cast<const FILEPATH_DEVICE_PATH *>(node)->PathName,
                                         (length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16));
    }
  }
  text += Normalise(file);
  return PoolCopy<CHAR16>(text.c_str(), (text.size() + 1) * sizeof(CHAR16));
}

EFI_STATUS EFIAPI ShellSetMap(CONST EFI_DEVICE_PATH_PROTOCOL *, CONST CHAR16 *) { NotProvided("SetMap"); }

// Null asks for the current mapping; any other name is matched without regard to case, with or
// without its colon. An unknown name, or no current mapping, gives null.
CONST CHAR16 *EFIAPI ShellGetCurDir(CONST CHAR16 *FileSystemMapping) {
  ShellState &s = State();
  const Mapping *mapping = nullptr;
  if (FileSystemMapping == nullptr) {
    mapping = s.current < s.mappings.size() ? &s.mappings[s.current] : nullptr;
  } else {
    std::u16string name = FromFirmwareString(FileSystemMapping);
    if (!name.empty() && name.back() == u':') name.pop_back();
    for (auto &m : s.mappings) {
      if (IEquals(m.name, name)) mapping = &m;
    }
  }
  if (mapping == nullptr) {
    return nullptr;
  }
  s.curDirText = mapping->name + u":" + mapping->cwd;
  return s.curDirText.c_str();
}

EFI_STATUS EFIAPI ShellSetCurDir(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir) {
  ShellState &s = State();
  if (FileSystem == nullptr && Dir == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a directory the path is the root of the mapping.
  std::u16string path = Dir == nullptr ? u"\\" : FromFirmwareString(Dir);
  if (FileSystem != nullptr) {
    std::u16string fs = FromFirmwareString(FileSystem);
    if (!fs.empty() && fs.back() == u':') fs.pop_back();
    // With a mapping given, the directory counts from that volume's root and not from its current
    // directory: "fs1" and "tools" give "fs1:\tools".
    path = fs + u":" + (path.empty() || path[0] != u'\\' ? u"\\" + path : path);
  }
  auto resolved = Resolve(s, path.c_str());
  if (!resolved) {
    return EFI_NOT_FOUND;
  }
  // The directory must exist.
  SHELL_FILE_HANDLE handle = nullptr;
  // Spelled with the mapping's name, so the check opens the resolved path whatever the current
  // mapping is.
  std::u16string full = resolved->first->name + u":" + resolved->second;
  EFI_STATUS status = OpenByPath(full.c_str(), EFI_FILE_MODE_READ, 0, &handle);
  if (EFI_ERROR(status)) {
    return status;
  }
  static_cast<EFI_FILE_PROTOCOL *>(handle)->Close(static_cast<EFI_FILE_PROTOCOL *>(handle));
  // Stored only after the open has succeeded, so a failed call leaves the old directory in place.
  resolved->first->cwd = resolved->second;
  // The current mapping changes only when one of the two arguments is missing; with both given,
  // just the named mapping's directory changes. The subtraction works because resolved->first
  // points into s.mappings.
  if (FileSystem == nullptr || Dir == nullptr) {
    s.current = static_cast<size_t>(resolved->first - s.mappings.data());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellOpenFileList(CHAR16 *, UINT64, EFI_SHELL_FILE_INFO **) { NotProvided("OpenFileList"); }
EFI_STATUS EFIAPI ShellFreeFileList(EFI_SHELL_FILE_INFO **) { NotProvided("FreeFileList"); }
EFI_STATUS EFIAPI ShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **) { NotProvided("RemoveDupInFileList"); }
BOOLEAN EFIAPI ShellBatchIsActive() { return FALSE; }
BOOLEAN EFIAPI ShellIsRootShell() { return TRUE; }
VOID EFIAPI ShellEnablePageBreak() {}
VOID EFIAPI ShellDisablePageBreak() {}
BOOLEAN EFIAPI ShellGetPageBreak() { return FALSE; }
EFI_STATUS EFIAPI ShellGetDeviceName(EFI_HANDLE, EFI_SHELL_DEVICE_NAME_FLAGS, CHAR8 *, CHAR16 **) {
  return EFI_NOT_FOUND;
}

// Asks twice: the first call, with size 0, has to fail with EFI_BUFFER_TOO_SMALL and report the
// size, which depends on the file name's length. The second fills a pool buffer that the caller
// must free.
EFI_FILE_INFO *EFIAPI ShellGetFileInfo(SHELL_FILE_HANDLE FileHandle) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "GetFileInfo");
  UINTN size = 0;
  EFI_STATUS status = file->GetInfo(file, &gEfiFileInfoGuid, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  VOID *info = nullptr;
  if (EFI_ERROR(Platform::Current().BootServices()->AllocatePool(EfiBootServicesData, size, &info))) {
    return nullptr;
  }
  if (EFI_ERROR(file->GetInfo(file, &gEfiFileInfoGuid, &size, info))) {
    // The caller gets no pointer on this way out, so the buffer has to be released here.
    Platform::Current().BootServices()->FreePool(info);
    return nullptr;
  }
  return static_cast<EFI_FILE_INFO *>(info);
}

EFI_STATUS EFIAPI ShellSetFileInfo(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo) {
  if (FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "SetFileInfo");
  // The size comes from the structure's own Size field, which the caller must have set to cover
  // the file name too.
  return file->SetInfo(file, &gEfiFileInfoGuid, static_cast<UINTN>(FileInfo->Size), const_cast<EFI_FILE_INFO *>(FileInfo));
}

EFI_STATUS EFIAPI ShellOpenFileByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return OpenByPath(FileName, OpenMode, 0, FileHandle);
}

EFI_STATUS EFIAPI ShellCloseFile(SHELL_FILE_HANDLE FileHandle) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "CloseFile");
  return file->Close(file);
}

EFI_STATUS EFIAPI ShellCreateFile(CONST CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The file protocol accepts create only together with read and write. An existing file is opened
  // with its contents kept, and the attributes decide whether a new entry is a file or a
  // directory.
  return OpenByPath(FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, FileAttribs,
                    FileHandle);
}

EFI_STATUS EFIAPI ShellReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "ReadFile");
  return file->Read(file, ReadSize, Buffer);
}

EFI_STATUS EFIAPI ShellWriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "WriteFile");
  return file->Write(file, BufferSize, Buffer);
}

// The file protocol's Delete closes the handle even when the file could not be removed, so the
// handle must not be used or closed afterwards.
EFI_STATUS EFIAPI ShellDeleteFile(SHELL_FILE_HANDLE FileHandle) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "DeleteFile");
  return file->Delete(file);
}

EFI_STATUS EFIAPI ShellDeleteFileByName(CONST CHAR16 *FileName) {
  SHELL_FILE_HANDLE handle = nullptr;
  // Opened for writing too, since a file opened read-only cannot be deleted. The delete below uses
  // up the handle, so no close follows.
  EFI_STATUS status = ShellOpenFileByName(FileName, &handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (EFI_ERROR(status)) {
    return status;
  }
  return ShellDeleteFile(handle);
}

EFI_STATUS EFIAPI ShellGetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "GetFilePosition");
  return file->GetPosition(file, Position);
}

EFI_STATUS EFIAPI ShellSetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "SetFilePosition");
  return file->SetPosition(file, Position);
}

EFI_STATUS EFIAPI ShellFlushFile(SHELL_FILE_HANDLE FileHandle) {
  EFI_FILE_PROTOCOL *file = FileOf(FileHandle, "FlushFile");
  return file->Flush(file);
}

EFI_STATUS EFIAPI ShellFindFiles(CONST CHAR16 *, EFI_SHELL_FILE_INFO **) { NotProvided("FindFiles"); }
EFI_STATUS EFIAPI ShellFindFilesInDir(SHELL_FILE_HANDLE, EFI_SHELL_FILE_INFO **) { NotProvided("FindFilesInDir"); }

EFI_STATUS EFIAPI ShellGetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The size comes out of a full info block, which is released again before returning. Whatever
  // kept the info from being read is reported as EFI_DEVICE_ERROR.
  EFI_FILE_INFO *info = ShellGetFileInfo(FileHandle);
  if (info == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  *Size = info->FileSize;
  Platform::Current().BootServices()->FreePool(info);
  return EFI_SUCCESS;
}

// *FileHandle is written in both cases, with null on failure. The caller closes the root it
// receives.
EFI_STATUS EFIAPI ShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *root = OpenRootOf(DeviceHandle);
  *FileHandle = root;
  return root == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle) {
  if (DevicePath == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only tells whether a mapped volume begins the path; the advanced copy is not used afterwards.
  EFI_DEVICE_PATH_PROTOCOL *rest = DevicePath;
  if (ShellGetMapFromDevicePath(&rest) == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_DEVICE_PATH_PROTOCOL *probe = DevicePath;
  // Repeats the comparison because the lookup above returns a mapping's name and not its handle.
  // Nodes after the volume's own part have no effect on the result.
  for (auto &m : State().mappings) {
    const EFI_DEVICE_PATH_PROTOCOL *own = DevicePathOf(m.handle);
    if (own != nullptr && std::memcmp(own, probe, PathBytesBeforeEnd(own)) == 0) {
      return ShellOpenRootByHandle(m.handle, FileHandle);
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ShellRegisterGuidName(CONST EFI_GUID *, CONST CHAR16 *) { NotProvided("RegisterGuidName"); }
EFI_STATUS EFIAPI ShellGetGuidName(CONST EFI_GUID *, CONST CHAR16 **) { NotProvided("GetGuidName"); }
EFI_STATUS EFIAPI ShellGetGuidFromName(CONST CHAR16 *, EFI_GUID *) { NotProvided("GetGuidFromName"); }
CONST CHAR16 *EFIAPI ShellGetEnvEx(CONST CHAR16 *, UINT32 *) { return nullptr; }

// ------------------------------------------------------------ the shell

// The shell of this boot: its protocol on its own handle and the mappings
// of the volumes present now.
void EnterShell(Platform &platform, ShellState &s) {
  // Later commands in the same boot keep the mappings, their current directories and the installed
  // protocol.
  if (s.boot == platform.BootNumber()) {
    return;
  }
  s.boot = platform.BootNumber();
  s.commands.clear();
  s.mapNames.clear();
  s.mappings.clear();
  s.current = 0;
  // Filled by position, so the order must be that of EFI_SHELL_PROTOCOL; note that OpenRoot comes
  // before OpenRootByHandle. The null is the ExecutionBreak event, and the two numbers after it
  // are the major and minor version.
  s.protocol = EFI_SHELL_PROTOCOL{
      ShellExecute, ShellGetEnv, ShellSetEnv, ShellGetAlias, ShellSetAlias, ShellGetHelpText,
      ShellGetDevicePathFromMap, ShellGetMapFromDevicePath, ShellGetDevicePathFromFilePath,
      ShellGetFilePathFromDevicePath, ShellSetMap, ShellGetCurDir, ShellSetCurDir, ShellOpenFileList,
      ShellFreeFileList, ShellRemoveDupInFileList, ShellBatchIsActive, ShellIsRootShell, ShellEnablePageBreak,
      ShellDisablePageBreak, ShellGetPageBreak, ShellGetDeviceName, ShellGetFileInfo, ShellSetFileInfo,
      ShellOpenFileByName, ShellCloseFile, ShellCreateFile, ShellReadFile, ShellWriteFile, ShellDeleteFile,
      ShellDeleteFileByName, ShellGetFilePosition, ShellSetFilePosition, ShellFlushFile, ShellFindFiles,
      ShellFindFilesInDir, ShellGetFileSize, ShellOpenRoot, ShellOpenRootByHandle, nullptr, 2, 2,
      ShellRegisterGuidName, ShellGetGuidName, ShellGetGuidFromName, ShellGetEnvEx};
  // A null handle makes the install call create a new one, which RunCommand later passes as the
  // parent of each image.
  s.handle = nullptr;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  if (EFI_ERROR(bs->InstallProtocolInterface(&s.handle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &s.protocol))) {
    Fail("shell stand-in: installing the shell protocol failed");
  }
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (!EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles))) {
    for (UINTN i = 0; i < count; i++) {
      // The numbers follow the order in which the firmware returns the handles, and each mapping
      // starts at its root. A volume that appears after this point is not mapped until the next
      // boot.
      s.mappings.push_back(Mapping{handles[i], u"fs" + Utf8ToUcs2(std::to_string(i)), u"\\"});
    }
    bs->FreePool(handles);
  }
  // The handles mean nothing once the boot is over. Setting boot to -1 makes the next command
  // enter the shell afresh; the reference stays valid because the state belongs to the run.
  platform.AtBootEnd([&s] {
    s.boot = -1;
    s.handle = nullptr;
    s.mappings.clear();
    s.commands.clear();
    s.mapNames.clear();
  });
}

// Returns the application's own exit status, or the load error when the image was found but did
// not load; either one is kept as the last error. A name that cannot be resolved or found ends the
// run through Fail.
EFI_STATUS RunCommand(Platform &platform, const std::string &image, const std::vector<std::string> &arguments) {
  ShellState &s = platform.RunState<ShellState>();
  EnterShell(platform, s);

  // Where the image lies: a shell path, else the root of fs0:.
  std::u16string typed = Utf8ToUcs2(image);
  std::u16string where = typed;
  // A bare name gets ".efi" if it lacks it and a leading backslash, so "app" becomes "\app.efi" on
  // the current mapping, whatever its current directory. A text with a colon or backslash is taken
  // as it is, with no extension added.
  if (where.find(u':') == std::u16string::npos && where.find(u'\\') == std::u16string::npos) {
    if (where.size() < 4 || !IEquals(where.substr(where.size() - 4), u".efi")) {
      where += u".efi";
    }
    where = u"\\" + where;
  }
  std::optional<std::pair<Mapping *, std::u16string>> resolved;
  // With no volume mapped nothing can be resolved, yet the image can still be loaded by name.
  if (!s.mappings.empty()) {
    resolved = Resolve(s, where.c_str());
    if (!resolved) {
      Fail("shell: '" + image + "' is not on a mapped file system (fs0: to fs" +
           std::to_string(s.mappings.size() - 1) + ":)");
    }
  }
  // Without a colon find gives npos, and npos + 1 wraps to 0, so the whole text is kept.
  std::u16string file = resolved ? resolved->second : Normalise(where.substr(where.find(u':') + 1));
  std::string name = Ucs2ToUtf8(file.substr(file.rfind(u'\\') + 1));
  // The loader gets the bare name, without directory or extension, so "fs0:\a\x.efi" and
  // "fs0:\b\x.efi" both load x. The path matters only for the file recorded on the image below.
  if (name.size() > 4 && IEquals(Utf8ToUcs2(name.substr(name.size() - 4)), u".efi")) {
    name.resize(name.size() - 4);
  }

  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.Images().Load(name, s.handle, &handle);
  if (status == EFI_NOT_FOUND) {
    Fail("shell: application " + name + " is not in " + platform.ImageDirectory());
  }
  if (EFI_ERROR(status)) {
    s.lastError = status;
    return status;
  }
  platform.Images().SetImageFile(handle, resolved ? resolved->first->handle : nullptr, FilePathNode(file));

  // The command line: Argv[0] the command as typed.
  auto command = std::make_unique<Command>();
  command->arguments.push_back(typed);
  for (const auto &a : arguments) {
    command->arguments.push_back(Utf8ToUcs2(a));
  }
  std::u16string line;
  // Runs after the last argument was added, because a growing list could move the strings and
  // leave the pointers in argv stale.
  for (auto &a : command->arguments) {
    command->argv.push_back(a.data());
    // Arguments are joined by single spaces without quotes, so "app" with the one argument "a b"
    // reads "app a b" in the load options, while argv keeps it whole.
    line += (line.empty() ? u"" : u" ") + a;
  }
  command->argv.push_back(nullptr);
  command->argInfo.assign(command->arguments.size(), EFI_SHELL_ARG_INFO{ARG_NO_ATTRIB});
  platform.Images().SetLoadOptions(handle, line);

  command->parameters.Argv = command->argv.data();
  command->parameters.Argc = command->arguments.size();
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  platform.BootServices()->HandleProtocol(handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded));
  command->interface.ImageHandle = handle;
  command->interface.Info = loaded;
  command->interface.Argv = command->argv.data();
  command->interface.Argc = command->arguments.size();
  command->interface.ArgInfo = command->argInfo.data();
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  // The options decide which of the two interfaces the application finds on its image handle; both
  // give the same arguments.
  if (s.options.shellParameters &&
      EFI_ERROR(bs->InstallProtocolInterface(&handle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &command->parameters))) {
    Fail("shell: installing the shell parameters protocol failed");
  }
  if (s.options.shellInterface &&
      EFI_ERROR(bs->InstallProtocolInterface(&handle, &gEfiShellInterfaceGuid, EFI_NATIVE_INTERFACE,
                                             &command->interface))) {
    Fail("shell: installing the shell interface failed");
  }
  // Has to happen before the start: the state then owns the storage while the application runs and
  // until the boot ends. Moving the unique_ptr leaves the Command at its address, so the installed
  // interfaces stay valid.
  s.commands.push_back(std::move(command));

  status = platform.Images().Start(handle, nullptr, nullptr);
  s.lastError = status;
  return status;
}

// Only sets the runner; the shell protocol itself appears with the first command of a boot.
void InstallShellStandIn(Platform &platform) {
  platform.RunState<ShellState>();
  platform.SetApplicationRunner(RunCommand);
}

StandInRegistration gRegistration(60, "shell", InstallShellStandIn);

}  // namespace

EFI_STATUS RunShellCommand(Platform &platform, const std::string &image, const std::vector<std::string> &arguments) {
  // EnterShell needs boot services, so the platform is powered on before the command runs.
  platform.PowerOn();
  return RunCommand(platform, image, arguments);
}

// Read anew for each command, so a change applies from the next one on.
ShellOptions &ShellOptionsOf(Platform &platform) { return platform.RunState<ShellState>().options; }

// EFI_SUCCESS until a command has run; the value is not reset between boots.
EFI_STATUS ShellLastError(Platform &platform) { return platform.RunState<ShellState>().lastError; }

}  // namespace zv
