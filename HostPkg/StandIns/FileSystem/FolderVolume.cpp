// The Simple File System and File protocols over host folders.
#include "FolderVolume.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include <Protocol/DevicePath.h>
#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <Core/Platform.h>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Protocol/SimpleFileSystem.h>

namespace fs = std::filesystem;

namespace zv {

// ------------------------------------------------------------- the volume

FolderVolume::FolderVolume(std::string folder, std::string label) : folder_(std::move(folder)), label_(std::move(label)) {
  // With the error_code overload a missing folder simply gives false, so the failure message can
  // name it instead of a filesystem exception escaping.
  std::error_code error;
  if (!fs::is_directory(folder_, error)) {
    Fail("FAT volume: " + folder_ + " is not a folder");
  }
  // The canonical path is absolute and free of links, so a later change of the working directory
  // does not move the volume.
  folder_ = fs::canonical(folder_).string();
}

// Brings a path into the form the fault table is keyed by: backslashes, lower case and no leading
// separator. "/EFI/Boot.efi" and "efi\boot.efi" share the key "efi\boot.efi".
std::string FolderVolume::Key(const std::string &path) {
  std::string key;
  for (char c : path) {
    key += (c == '/') ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!key.empty() && key.front() == '\\') {
    key.erase(key.begin());
  }
  return key;
}

// A second fault for the same operation and path replaces the first. A positive times is the
// number of uses, a negative one makes the fault permanent, and 0 switches it off.
void FolderVolume::InjectFault(Operation operation, const std::string &path, EFI_STATUS status, int times) {
  faults_[{operation, Key(path)}] = {status, times};
}

// Uses up one shot of a matching fault. With times 2 the first two calls return its status and the
// third returns EFI_SUCCESS; the spent entry stays in the table at 0.
EFI_STATUS FolderVolume::TakeFault(Operation operation, const std::string &path) {
  auto it = faults_.find({operation, Key(path)});
  if (it == faults_.end() || it->second.second == 0) {
    return EFI_SUCCESS;
  }
  if (it->second.second > 0) {
    it->second.second--;
  }
  return it->second.first;
}

// FileOpen calls this once the new handle exists, so refused opens are not counted. The root
// handles that OpenVolume makes do not pass through here.
void FolderVolume::Opened(const std::string &path, UINT64 mode) {
  counters_.opens++;
  if (onOpen_) {
    onOpen_(path, mode);
  }
}

namespace {

// ----------------------------------------------------------- open files

struct OpenFile {
  EFI_FILE_PROTOCOL protocol;  // first: This leads back to the record
  std::shared_ptr<FolderVolume> volume;
  std::string path;            // in the volume, '\'-separated, as the names are on disk
  bool directory = false;
  // Taken from the mode the handle was opened with, not from the host file's permissions.
  bool writable = false;
  // A byte offset for a file; for a directory it is the number of entries already returned and
  // moves together with nextEntry.
  uint64_t position = 0;
  std::vector<fs::path> entries;  // a directory's listing, taken at position 0
  size_t nextEntry = 0;
};

// A volume's device path: a host volume (a vendor node) and its number.
#pragma pack(push, 1)
struct VolumeDevicePath {
  // The nodes must lie back to back, hence the packing: a reader of the path steps from one to the
  // next by the length in each header.
  VENDOR_DEVICE_PATH vendor;
  CONTROLLER_DEVICE_PATH controller;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

constexpr EFI_GUID kHostVolumeGuid = {0x6b0e3f52, 0x1d7a, 0x4c83, {0x9a, 0x40, 0x2e, 0x5f, 0x71, 0xc8, 0x0b, 0x96}};

// One volume as installed for a boot. The boot services are given pointers to protocol and
// devicePath inside this record, so it must stay at its address until the boot ends.
struct VolumeInstance {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first
  std::shared_ptr<FolderVolume> volume;
  Platform *platform;
  VolumeDevicePath devicePath;
};

// The state kept for one platform. The volumes last from boot to boot, while instances and files
// are emptied at each boot's end. installedBoot is the number of the last boot that installed the
// volumes, 0 before the first.
struct FileSystemSession {
  int installedBoot = 0;
  std::vector<std::shared_ptr<FolderVolume>> volumes;
  std::vector<std::unique_ptr<VolumeInstance>> instances;  // this boot's
  // Keyed by the pointer the caller holds, which lets Known check a handle without reading through
  // it.
  std::map<EFI_FILE_PROTOCOL *, std::unique_ptr<OpenFile>> files;  // this boot's
};

std::map<const Platform *, FileSystemSession> &Sessions() {
  static std::map<const Platform *, FileSystemSession> sessions;
  return sessions;
}

FileSystemSession &SessionOf(Platform &platform) {
  FileSystemSession &session = Sessions()[&platform];
  // Sessions are keyed by address, so a new platform can meet the entry of an earlier one. A boot
  // number below the installed one shows this: with installedBoot 3 and a platform still at 0, the
  // session starts afresh.
  if (platform.BootNumber() < session.installedBoot) {
    session = FileSystemSession{};
  }
  return session;
}

// The cast relies on protocol being the first member of OpenFile. Check the handle with Known
// first, since the pointer is trusted here.
OpenFile &FileOf(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<OpenFile *>(This); }

fs::path HostPath(const OpenFile &file) {
  fs::path p = file.volume->Folder();
  std::string rest = file.path;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // The root has an empty path and is returned as it is, because appending an empty path would add
  // a trailing separator.
  return rest.empty() ? p : p / rest;
}

// Looks at the owner's write bit, the one FileSetInfo changes for the read-only attribute, so the
// answer does not depend on which user runs the program. A file that cannot be examined counts as
// not writable.
bool HostWritable(const fs::path &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

std::string Lower(std::string text) {
  for (char &c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The entry of dir whose name matches name without regard to case.
std::optional<std::string> FindEntry(const fs::path &dir, const std::string &name) {
  std::error_code error;
  // The exact spelling goes first, which settles the choice on a case-sensitive host that has both
  // "A.txt" and "a.txt". Without it the first match in the host's directory order would win.
  if (fs::exists(dir / name, error)) {
    return name;
  }
  for (const auto &entry : fs::directory_iterator(dir, error)) {
    std::string candidate = entry.path().filename().string();
    if (Lower(candidate) == Lower(name)) {
      return candidate;
    }
  }
  return std::nullopt;
}

EFI_TIME ToEfiTime(fs::file_time_type when) {
  // The file clock may count from another epoch than the system clock, so the time is carried over
  // as its distance from now.
  auto system = std::chrono::time_point_cast<std::chrono::seconds>(
      when - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
  std::time_t t = std::chrono::system_clock::to_time_t(system);
  std::tm tm{};
  // Broken down in UTC, so the fields do not depend on the host's time zone.
  gmtime_r(&t, &tm);
  EFI_TIME time{};
  time.Year = static_cast<UINT16>(tm.tm_year + 1900);
  time.Month = static_cast<UINT8>(tm.tm_mon + 1);
  time.Day = static_cast<UINT8>(tm.tm_mday);
  time.Hour = static_cast<UINT8>(tm.tm_hour);
  time.Minute = static_cast<UINT8>(tm.tm_min);
  time.Second = static_cast<UINT8>(tm.tm_sec);
  time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return time;
}

// The file information record of a host file; size 0 means it cannot be
// read.
std::vector<uint8_t> FileInfoOf(const fs::path &host, const std::string &name) {
  std::error_code error;
  fs::file_status status = fs::status(host, error);
  if (error) {
    return {};
  }
  std::u16string wide = Utf8ToUcs2(name);
  // The fixed part is followed by the name and its terminator: "a.txt" adds 6 * 2 = 12 bytes.
  std::vector<uint8_t> record(SIZE_OF_EFI_FILE_INFO + (wide.size() + 1) * sizeof(CHAR16), 0);
  auto *info = reinterpret_cast<EFI_FILE_INFO *>(record.data());
  bool directory = fs::is_directory(status);
  info->Size = record.size();
  info->FileSize = directory ? 0 : fs::file_size(host, error);
  // Rounded up to whole 4096-byte units: 0 stays 0, 1 gives 4096 and 4097 gives 8192.
  info->PhysicalSize = (info->FileSize + 4095) / 4096 * 4096;
  info->ModificationTime = ToEfiTime(fs::last_write_time(host, error));
  info->CreateTime = info->ModificationTime;
  info->LastAccessTime = info->ModificationTime;
  info->Attribute = directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  if (!HostWritable(host)) {
    info->Attribute |= EFI_FILE_READ_ONLY;
  }
  std::memcpy(info->FileName, wide.c_str(), (wide.size() + 1) * sizeof(CHAR16));
  return record;
}

std::string LastName(const std::string &path) {
  size_t at = path.rfind('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The size is tested before the pointer, so a caller may pass size 0 with a null buffer to learn
// the size needed and then call again. In both the short and the successful case *BufferSize ends
// up as the record's size.
EFI_STATUS CopyOut(const std::vector<uint8_t> &record, UINTN *BufferSize, VOID *Buffer) {
  if (*BufferSize < record.size()) {
    *BufferSize = record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, record.data(), record.size());
  *BufferSize = record.size();
  return EFI_SUCCESS;
}

// --------------------------------------------------------- file protocol

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes);
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64, EFI_FILE_IO_TOKEN *) {
  return EFI_UNSUPPORTED;
}
// One function serves the ReadEx, WriteEx and FlushEx slots, which share a signature.
EFI_STATUS EFIAPI FileIoEx(EFI_FILE_PROTOCOL *, EFI_FILE_IO_TOKEN *) { return EFI_UNSUPPORTED; }


// The session owns the new record, and the returned handle points to its first member. It stays
// valid until FileClose, FileDelete or the end of the boot removes the entry.
EFI_FILE_PROTOCOL *NewFile(FileSystemSession &session, std::shared_ptr<FolderVolume> volume, std::string path,
                           bool directory, bool writable) {
  auto file = std::make_unique<OpenFile>();
  file->protocol = {EFI_FILE_PROTOCOL_REVISION, FileOpen, FileClose,  FileDelete, FileRead,
                    FileWrite,                  FileGetPosition,      FileSetPosition,  FileGetInfo,
                    FileSetInfo,                FileFlush,            FileOpenEx, FileIoEx,
                    FileIoEx,                   FileIoEx};
  file->volume = std::move(volume);
  file->path = std::move(path);
  file->directory = directory;
  file->writable = writable;
  // Taken before the move, which leaves file empty.
  EFI_FILE_PROTOCOL *protocol = &file->protocol;
  session.files[protocol] = std::move(file);
  return protocol;
}

// The session that holds a file: the one of the platform whose boot is up.
FileSystemSession &CurrentSession() { return SessionOf(Platform::ForBootService("File protocol")); }

// Only compares the pointer with the session's keys, so a handle whose entry was removed by a
// close or by the end of a boot can be refused without touching its memory.
bool Known(EFI_FILE_PROTOCOL *This) {
  FileSystemSession &session = CurrentSession();
  return This != nullptr && session.files.count(This) != 0;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  if (!Known(This) || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Read, read-write and read-write-create are the only combinations accepted; create without
  // write is refused.
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &from = FileOf(This);
  std::string name = Ucs2ToUtf8(FromFirmwareString(FileName, 4096));
  std::replace(name.begin(), name.end(), '/', '\\');

  // The components from the root: absolute names start there, relative
  // ones at the directory of This (a file's own directory).
  std::vector<std::string> parts;
  if (name.empty() || name.front() != '\\') {
    // For a file, the base is the folder that holds it: "efi\boot\a.efi" gives "efi\boot", and a
    // file in the root gives an empty base.
    std::string base = from.directory ? from.path : from.path.substr(0, from.path.rfind('\\') == std::string::npos ? 0 : from.path.rfind('\\'));
    size_t start = 0;
    while (!base.empty() && start <= base.size()) {
      size_t end = base.find('\\', start);
      std::string part = base.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!part.empty()) {
        parts.push_back(part);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  size_t start = 0;
  std::vector<std::string> wanted;
  // Empty parts are kept here and skipped later: "\efi\\x" splits into "", "efi", "" and "x".
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    wanted.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  fs::path host = from.volume->Folder();
  for (const std::string &part : parts) {
    host /= part;
  }
  // resolved and host name the same place, one from the volume's root and one on the host, so
  // every step of the loop below has to change both.
  std::string resolved;
  for (const std::string &p : parts) {
    resolved += (resolved.empty() ? "" : "\\") + p;
  }
  for (size_t i = 0; i < wanted.size(); i++) {
    const std::string &part = wanted[i];
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (resolved.empty()) {
        return EFI_NOT_FOUND;  // never out of the volume
      }
      size_t at = resolved.rfind('\\');
      resolved = at == std::string::npos ? "" : resolved.substr(0, at);
      host = host.parent_path();
      continue;
    }
    std::error_code error;
    // Tested before each name is looked up, so a path that leads on through a plain file is not
    // found.
    if (!fs::is_directory(host, error)) {
      return EFI_NOT_FOUND;
    }
    std::optional<std::string> found = FindEntry(host, part);
    bool last = i + 1 == wanted.size();
    if (!found) {
      // Only the final component can be created: for "a\b" with no folder "a", the open fails and
      // nothing is made.
      if (!last || (OpenMode & EFI_FILE_MODE_CREATE) == 0) {
        return EFI_NOT_FOUND;
      }
      fs::path created = host / part;
      if ((Attributes & EFI_FILE_DIRECTORY) != 0) {
        fs::create_directory(created, error);
      } else {
        // The temporary stream creates an empty file and closes it at the end of the statement.
        std::ofstream(created, std::ios::binary);
      }
      if (!fs::exists(created, error)) {
        return EFI_DEVICE_ERROR;
      }
      if ((Attributes & EFI_FILE_READ_ONLY) != 0) {
        fs::permissions(created, fs::perms::owner_write, fs::perm_options::remove, error);
      }
      found = part;
    }
    // Goes on with the spelling found on disk, so the handle's path carries the real names
    // whatever case the caller used.
    host /= *found;
    resolved += (resolved.empty() ? "" : "\\") + *found;
  }

  // The fault is looked up by the resolved path and so matches however the caller wrote the name.
  // A name that did not resolve has already returned and uses up no shot.
  EFI_STATUS fault = from.volume->TakeFault(FolderVolume::Operation::Open, resolved);
  if (EFI_ERROR(fault)) {
    return fault;
  }
  std::error_code error;
  bool directory = fs::is_directory(host, error);
  bool wantsWrite = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  // Folders are exempt: one may be opened for writing whatever its host permissions are.
  if (wantsWrite && !directory && !HostWritable(host)) {
    return EFI_ACCESS_DENIED;
  }
  *NewHandle = NewFile(CurrentSession(), from.volume, resolved, directory, wantsWrite);
  from.volume->Opened(resolved, OpenMode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  if (!Known(This)) {
    return EFI_INVALID_PARAMETER;
  }
  // This destroys the OpenFile, so This must not be used afterwards.
  CurrentSession().files.erase(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  if (!Known(This)) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &file = FileOf(This);
  EFI_STATUS status = EFI_WARN_DELETE_FAILURE;
  // The root, a handle without write access, an injected fault and a failed removal, such as that
  // of a folder with content, all leave the warning in place; the fault's own status is not passed
  // on. The order matters too: a fault shot is spent only when the first two tests pass.
  if (!file.path.empty() && file.writable && !EFI_ERROR(file.volume->TakeFault(FolderVolume::Operation::Delete, file.path))) {
    std::error_code error;
    if (fs::remove(HostPath(file), error) && !error) {
      file.volume->MutableStats().deletes++;
      status = EFI_SUCCESS;
    }
  }
  CurrentSession().files.erase(This);  // closed whatever happened
  return status;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (!Known(This) || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &file = FileOf(This);
  EFI_STATUS fault = file.volume->TakeFault(FolderVolume::Operation::Read, file.path);
  if (EFI_ERROR(fault)) {
    return fault;
  }
  fs::path host = HostPath(file);

  if (file.directory) {
    // The listing is a snapshot taken before the first entry is returned, so later changes on the
    // host do not shift the entries. Setting the position to 0 leads to a new one.
    if (file.position == 0 && file.nextEntry == 0) {
      file.entries.clear();
      std::error_code error;
      for (const auto &entry : fs::directory_iterator(host, error)) {
        file.entries.push_back(entry.path());
      }
      // The host returns entries in no defined order; sorting makes the sequence repeatable.
      std::sort(file.entries.begin(), file.entries.end());
    }
    // Success with a size of 0 tells the caller that the listing is finished.
    if (file.nextEntry >= file.entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    const fs::path &entry = file.entries[file.nextEntry];
    std::vector<uint8_t> record = FileInfoOf(entry, entry.filename().string());
    EFI_STATUS status = CopyOut(record, BufferSize, Buffer);
    // The listing moves on only after a successful copy, so a caller whose buffer was too small
    // gets the same entry when it tries again.
    if (!EFI_ERROR(status)) {
      file.nextEntry++;
      file.position = file.nextEntry;
    }
    return status;
  }

  std::error_code error;
  uint64_t size = fs::file_size(host, error);
  if (error) {
    return EFI_DEVICE_ERROR;
  }
  if (file.position > size) {
    return EFI_DEVICE_ERROR;
  }
  // Cut to what is left: at position 8 of a 10-byte file a request for 4 bytes reads 2. At the
  // very end the count is 0 and the read still succeeds; only a position beyond the end is an
  // error.
  uint64_t count = std::min<uint64_t>(*BufferSize, size - file.position);
  // The host file is opened for each read and not held by the handle, so sizes and contents are
  // those of the moment.
  std::ifstream in(host, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(file.position));
  in.read(static_cast<char *>(Buffer), static_cast<std::streamsize>(count));
  if (static_cast<uint64_t>(in.gcount()) != count) {
    return EFI_DEVICE_ERROR;
  }
  file.position += count;
  *BufferSize = count;
  file.volume->MutableStats().reads++;
  file.volume->MutableStats().bytesRead += count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (!Known(This) || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &file = FileOf(This);
  if (file.directory) {
    return EFI_UNSUPPORTED;
  }
  if (!file.writable) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS fault = file.volume->TakeFault(FolderVolume::Operation::Write, file.path);
  if (EFI_ERROR(fault)) {
    return fault;
  }
  fs::path host = HostPath(file);
  // Opening for both input and output keeps the existing content and does not create a missing
  // file; output alone would truncate it.
  std::fstream out(host, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(file.position));
  out.write(static_cast<const char *>(Buffer), static_cast<std::streamsize>(*BufferSize));
  if (!out) {
    return EFI_DEVICE_ERROR;
  }
  file.position += *BufferSize;
  file.volume->MutableStats().writes++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (!Known(This) || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FileOf(This).directory) {
    return EFI_UNSUPPORTED;
  }
  *Position = FileOf(This).position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  if (!Known(This)) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &file = FileOf(This);
  if (file.directory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    // Both fields must go back to 0, because FileRead takes a new listing only when both are.
    file.position = 0;
    file.nextEntry = 0;
    return EFI_SUCCESS;
  }
  // The highest value asks for the end of the file. Any other position is accepted unchecked, even
  // beyond the end, where FileRead then fails.
  if (Position == MAX_UINT64) {
    std::error_code error;
    Position = fs::file_size(HostPath(file), error);
  }
  file.position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  if (!Known(This) || InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &file = FileOf(This);
  EFI_STATUS fault = file.volume->TakeFault(FolderVolume::Operation::GetInfo, file.path);
  if (EFI_ERROR(fault)) {
    return fault;
  }
  if (*InformationType == gEfiFileInfoGuid) {
    std::vector<uint8_t> record = FileInfoOf(HostPath(file), file.path.empty() ? "" : LastName(file.path));
    if (record.empty()) {
      return EFI_DEVICE_ERROR;
    }
    return CopyOut(record, BufferSize, Buffer);
  }
  std::u16string label = Utf8ToUcs2(file.volume->Label());
  if (*InformationType == gEfiFileSystemInfoGuid) {
    std::vector<uint8_t> record(SIZE_OF_EFI_FILE_SYSTEM_INFO + (label.size() + 1) * sizeof(CHAR16), 0);
    auto *info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(record.data());
    std::error_code error;
    fs::space_info space = fs::space(file.volume->Folder(), error);
    info->Size = record.size();
    info->ReadOnly = FALSE;
    // The figures are those of the host file system that holds the folder, or 0 when it cannot be
    // queried.
    info->VolumeSize = error ? 0 : space.capacity;
    info->FreeSpace = error ? 0 : space.available;
    info->BlockSize = 512;
    std::memcpy(info->VolumeLabel, label.c_str(), (label.size() + 1) * sizeof(CHAR16));
    return CopyOut(record, BufferSize, Buffer);
  }
  if (*InformationType == gEfiFileSystemVolumeLabelInfoIdGuid) {
    // This record is just the label and its terminator, with no header: "DATA" takes 10 bytes.
    std::vector<uint8_t> record((label.size() + 1) * sizeof(CHAR16));
    std::memcpy(record.data(), label.c_str(), record.size());
    return CopyOut(record, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

// Applies the record in the order rename, resize, read-only flag. When a later step fails, the
// earlier ones stay done. The times in the record are not applied.
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer) {
  if (!Known(This) || InformationType == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &file = FileOf(This);
  if (*InformationType != gEfiFileInfoGuid) {
    return EFI_UNSUPPORTED;
  }
  // The smallest valid record has room for at least the name's terminator after the fixed part.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_STATUS fault = file.volume->TakeFault(FolderVolume::Operation::SetInfo, file.path);
  if (EFI_ERROR(fault)) {
    return fault;
  }
  const auto *info = static_cast<const EFI_FILE_INFO *>(Buffer);
  if ((info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  fs::path host = HostPath(file);
  // The directory bit must agree with what the handle refers to; a file cannot be turned into a
  // folder or back.
  if (((info->Attribute & EFI_FILE_DIRECTORY) != 0) != file.directory) {
    return EFI_ACCESS_DENIED;
  }
  std::error_code error;
  // The new name: a rename inside the file's directory.
  size_t nameChars = (BufferSize - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  std::string newName = Ucs2ToUtf8(FromFirmwareString(info->FileName, nameChars));
  // The root is not renamed, and a name that differs only in case is no rename: "BOOT.EFI" for
  // "Boot.efi" leaves the name on disk alone.
  if (!file.path.empty() && !newName.empty() && Lower(newName) != Lower(LastName(file.path))) {
    if (newName.find_first_of("\\/") != std::string::npos) {
      return EFI_UNSUPPORTED;
    }
    fs::path renamed = host.parent_path() / newName;
    // Tested first because a host rename can silently replace an existing file.
    if (fs::exists(renamed, error)) {
      return EFI_ACCESS_DENIED;
    }
    fs::rename(host, renamed, error);
    if (error) {
      return EFI_DEVICE_ERROR;
    }
    size_t at = file.path.rfind('\\');
    // The handle has to follow the rename, since later calls build the host path from it:
    // "efi\a.txt" renamed to "b.txt" becomes "efi\b.txt".
    file.path = (at == std::string::npos ? "" : file.path.substr(0, at + 1)) + newName;
    host = renamed;
  }
  // Write access is needed only when the size changes, so a handle opened for reading can still
  // set the read-only attribute.
  if (!file.directory && info->FileSize != fs::file_size(host, error)) {
    if (!file.writable) {
      return EFI_ACCESS_DENIED;
    }
    fs::resize_file(host, info->FileSize, error);
    if (error) {
      return EFI_DEVICE_ERROR;
    }
  }
  fs::permissions(host, fs::perms::owner_write,
                  (info->Attribute & EFI_FILE_READ_ONLY) != 0 ? fs::perm_options::remove : fs::perm_options::add, error);
  return error ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// There is nothing left to write out, since FileWrite closes its stream before it returns.
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) { return Known(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

// ------------------------------------------------------------ the volume

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *instance = reinterpret_cast<VolumeInstance *>(This);
  std::error_code error;
  // Tested at each open, so a folder removed after installation shows up as a drive without a
  // medium.
  if (!fs::is_directory(instance->volume->Folder(), error)) {
    return EFI_NO_MEDIA;
  }
  *Root = NewFile(SessionOf(*instance->platform), instance->volume, "", true, true);
  return EFI_SUCCESS;
}

void InstallVolume(Platform &platform, FileSystemSession &session, std::shared_ptr<FolderVolume> volume) {
  auto instance = std::make_unique<VolumeInstance>();
  instance->protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  instance->volume = std::move(volume);
  instance->platform = &platform;
  // The controller number is the count of instances installed before this one, so the volumes of a
  // boot get 0, 1, 2 and so on, and their device paths differ.
  instance->devicePath = VolumeDevicePath{
      {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kHostVolumeGuid},
      {{HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {sizeof(CONTROLLER_DEVICE_PATH), 0}},
       static_cast<UINT32>(session.instances.size())},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.BootServices()->InstallProtocolInterface(
      &handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE, &instance->protocol);
  if (!EFI_ERROR(status)) {
    // The first call filled in the handle, so the device path lands on the same one as the file
    // system, where a user of the volume looks for it.
    status = platform.BootServices()->InstallProtocolInterface(&handle, &gEfiDevicePathProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &instance->devicePath);
  }
  if (EFI_ERROR(status)) {
    Fail("FAT volume stand-in: installing the Simple File System protocol failed with " + Hex(status));
  }
  // Only the owning pointer moves into the vector; the record stays where the boot services expect
  // it.
  session.instances.push_back(std::move(instance));
}

}  // namespace

// -------------------------------------------------------------- the run

FolderVolume &AddFolderVolume(Platform &platform, const std::string &folder) {
  FileSystemSession &session = SessionOf(platform);
  auto volume = std::make_shared<FolderVolume>(folder);
  session.volumes.push_back(volume);
  // Installs at once only when this boot's installation has already run. Otherwise the volume
  // waits in the session's list for InstallFileSystemStandIns.
  if (platform.Booted() && session.installedBoot == platform.BootNumber() && !platform.AtRuntime()) {
    InstallVolume(platform, session, volume);
  }
  return *volume;
}

std::vector<std::shared_ptr<FolderVolume>> FolderVolumesOf(Platform &platform) { return SessionOf(platform).volumes; }

void InstallFileSystemStandIns(Platform &platform) {
  FileSystemSession &session = SessionOf(platform);
  // A boot that is about to install must have a higher number than the last one installed. An
  // equal or higher stored number therefore belongs to another platform at this address, while
  // volumes added before the first boot pass, because installedBoot is still 0.
  if (session.installedBoot >= platform.BootNumber()) {
    session = FileSystemSession{};  // left by an earlier platform
  }
  if (session.installedBoot == 0) {
    // The board description's volumes join the run at its first boot.
    const nlohmann::json &json = platform.GetBoard().Config().Json();
    if (json.contains("fatVolumes")) {
      for (const auto &folder : json["fatVolumes"]) {
        session.volumes.push_back(std::make_shared<FolderVolume>(folder.get<std::string>()));
      }
    }
  }
  session.installedBoot = platform.BootNumber();
  for (const auto &volume : session.volumes) {
    InstallVolume(platform, session, volume);
  }
  // Handles and protocol records end with the boot, but the volumes stay for the next one. Using
  // find avoids creating a session just to clear it.
  platform.AtBootEnd([&platform] {
    auto it = Sessions().find(&platform);
    if (it != Sessions().end()) {
      it->second.files.clear();
      it->second.instances.clear();
    }
  });
}

namespace {
StandInRegistration gRegistration(40, "FAT volumes", InstallFileSystemStandIns);
}  // namespace

}  // namespace zv
