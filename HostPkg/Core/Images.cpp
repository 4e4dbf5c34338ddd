/*
 * Loads shared objects as firmware images, runs their entry points and takes them down again.
 * Load, or LoadFromDevicePath in front of it, builds a LoadedImage, publishes it on a new handle
 * and keeps it in images_; Start then runs it once, with running_ as the stack of images whose
 * entries are active. Exit throws an ImageExit that the innermost Start catches, so it works only
 * under a live Start. Images end in Discard, called from Start, Exit or Unload, which frees the
 * LoadedImage, so pointers to it are dead afterwards. The boot service functions at the end find
 * the current Platform and forward to its ImageManager.
 */
#include "Images.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <Board/Failure.h>
#include "Guid.h"
#include "Platform.h"

namespace zv {

// The range has to fit inside one segment; adjoining segments are not joined. The end is
// exclusive: with a segment [0x1000, 0x2000), address 0x1ff8 with length 8 is inside, and 0x1ff9
// with length 8 is not.
bool LoadedImage::Contains(uint64_t address, uint64_t length) const {
  for (auto &[start, end] : segments) {
    if (address >= start && address + length <= end) {
      return true;
    }
  }
  return false;
}

// Closes the libraries without the leftover check or the protocol removal that Discard does.
ImageManager::~ImageManager() {
  // The end of a boot: nothing of the images runs any more.
  for (auto &[handle, image] : images_) {
    if (image->library != nullptr) {
      dlclose(image->library);
    }
  }
}

std::string ImageManager::ModuleType(const std::string &name) {
  if (!typesRead_) {
    // Set before the file is opened, so a file that cannot be read is not tried again and lookups
    // then find no type.
    typesRead_ = true;
    std::ifstream in(platform_.ImageDirectory() + "/../gen/Images.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string image, type;
      // Lines with fewer than two words are skipped and further words are ignored. If an image is
      // listed twice, the later line wins.
      if (words >> image >> type) {
        moduleTypes_[image] = type;
      }
    }
  }
  auto it = moduleTypes_.find(name);
  return it != moduleTypes_.end() ? it->second : "";
}

namespace {

struct SegmentSearch {
  uint64_t base;
  std::vector<std::pair<uint64_t, uint64_t>> *segments;
};

// Callback of dl_iterate_phdr: returning 0 moves on to the next loaded object, returning 1 ends
// the walk once the object with the wanted load address has been recorded.
int CollectSegments(struct dl_phdr_info *info, size_t, void *data) {
  auto *search = static_cast<SegmentSearch *>(data);
  if (info->dlpi_addr != search->base) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      // p_vaddr is relative to the load address. p_memsz, unlike p_filesz, includes the
      // zero-filled data, so addresses of uninitialised globals count as part of the image too.
      search->segments->emplace_back(info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
  }
  return 1;
}

// The last non-empty line of text from offset on.
std::string LastLineFrom(const std::string &text, size_t offset) {
  if (offset >= text.size()) {
    return "";
  }
  // Walks backwards, with end as the exclusive end of the candidate line. For "a\nb\n\n" and
  // offset 0, end goes 5, 4, 3; the first two candidates are empty and the third is "b".
  size_t end = text.size();
  while (end > offset) {
    size_t start = text.rfind('\n', end - 1);
    // A newline before offset belongs to older text, so the line is cut at offset instead of
    // reaching back past it.
    start = (start == std::string::npos || start < offset) ? offset : start + 1;
    std::string line = text.substr(start, end - start);
    std::erase(line, '\r');
    if (line.find_first_not_of(" \t\n") != std::string::npos) {
      return line;
    }
    // Steps onto the newline that ended the previous line. When the line began at offset, end
    // becomes offset and the loop stops.
    end = start > offset ? start - 1 : offset;
  }
  return "";
}

}  // namespace

// A missing file is an ordinary EFI_NOT_FOUND, while a file that is there but cannot be used goes
// to Fail. The code after each Fail relies on it not returning.
EFI_STATUS ImageManager::Load(const std::string &name, EFI_HANDLE parent, EFI_HANDLE *handle) {
  if (handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto image = std::make_unique<LoadedImage>();
  image->name = name;
  image->path = platform_.ImageDirectory() + "/" + name + ".so";
  if (!std::filesystem::exists(image->path)) {
    return EFI_NOT_FOUND;
  }
  // RTLD_NOW resolves function symbols here, so an unresolved one shows up as a load failure and
  // not in the middle of a run. RTLD_LOCAL keeps the image's symbols from satisfying those of
  // images loaded later.
  image->library = dlopen(image->path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image->library == nullptr) {
    Fail("image " + name + " cannot be loaded: " + dlerror());
  }
  image->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(image->library, "_ModuleEntryPoint"));
  if (image->entry == nullptr) {
    dlclose(image->library);
    Fail("image " + name + " has no _ModuleEntryPoint");
  }
  // Patchable PCDs: the image's own variable, changed before it runs.
  for (const auto &[pcd, value] : platform_.PcdPatches()) {
    void *symbol = dlsym(image->library, ("_gPcd_BinaryPatch_" + pcd).c_str());
    Dl_info info;
    void *found = nullptr;
    // RTLD_DL_SYMENT makes dladdr1 hand back the ELF symbol entry, which holds the variable's
    // size. An image without this PCD has no such symbol and is passed over.
    if (symbol == nullptr || dladdr1(symbol, &info, &found, RTLD_DL_SYMENT) == 0 || found == nullptr) {
      continue;
    }
    const size_t size = static_cast<const ElfW(Sym) *>(found)->st_size;
    // Bounded by both sizes, so neighbouring variables stay untouched: a one-byte variable has
    // st_size 1 and takes just the first byte of value.
    std::memcpy(symbol, &value, std::min(size, sizeof value));
  }
  struct link_map *map = nullptr;
  dlinfo(image->library, RTLD_DI_LINKMAP, &map);
  // l_addr is the same load address that dl_iterate_phdr reports as dlpi_addr, which is how the
  // callback recognises this library.
  SegmentSearch search{map->l_addr, &image->segments};
  dl_iterate_phdr(CollectSegments, &search);
  const std::string type = ModuleType(name);
  // An image with no listed type is neither application nor runtime driver, so it gets the boot
  // services memory types below and stays resident if its entry succeeds.
  image->application = type == "UEFI_APPLICATION";
  const bool runtime = type == "DXE_RUNTIME_DRIVER";

  // The file path node names the image file, as a boot option would.
  std::u16string file = Utf8ToUcs2(name + ".efi");
  // The name is stored with its terminating NUL. "Tool.efi" has 8 characters, so the node takes 4
  // + 9 * 2 = 22 bytes, and the end node brings the buffer to 26.
  const size_t nodeBytes = SIZE_OF_FILEPATH_DEVICE_PATH + (file.size() + 1) * sizeof(CHAR16);
  image->filePath.assign(nodeBytes + END_DEVICE_PATH_LENGTH, 0);
  auto *node = reinterpret_cast<FILEPATH_DEVICE_PATH *>(image->filePath.data());
  // The node length is split into two bytes, low byte first: 300 (0x12C) is stored as 0x2C, 0x01.
  node->Header = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
                  {static_cast<UINT8>(nodeBytes), static_cast<UINT8>(nodeBytes >> 8)}};
  std::memcpy(node->PathName, file.c_str(), (file.size() + 1) * sizeof(CHAR16));
  auto *end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image->filePath.data() + nodeBytes);
  *end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

  // The base and size span from the lowest segment to the highest, gaps included. With no
  // segments, high stays below low and the size is 0.
  uint64_t low = UINT64_MAX, high = 0;
  for (auto &[start, stop] : image->segments) {
    low = std::min(low, start);
    high = std::max(high, stop);
  }
  EFI_LOADED_IMAGE_PROTOCOL &li = image->loaded;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.ParentHandle = parent;
  li.SystemTable = platform_.SystemTable();
  li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image->filePath.data());
  li.ImageBase = reinterpret_cast<VOID *>(low);
  li.ImageSize = high > low ? high - low : 0;
  li.ImageCodeType = image->application ? EfiLoaderCode : runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  li.ImageDataType = image->application ? EfiLoaderData : runtime ? EfiRuntimeServicesData : EfiBootServicesData;

  // A null handle makes the first Install create one; the second adds its protocol to that same
  // handle. The interfaces point into the LoadedImage and its filePath buffer, so neither may move
  // while they are installed.
  EFI_HANDLE h = nullptr;
  HandleDatabase &db = platform_.Handles();
  db.Install(&h, &gEfiLoadedImageProtocolGuid, &image->loaded);
  db.Install(&h, &gEfiLoadedImageDevicePathProtocolGuid, li.FilePath);
  image->handle = h;

  ImageRecord record;
  record.boot = platform_.BootNumber();
  record.name = name;
  record.application = image->application;
  image->record = platform_.AddImageRecord(record);
  // Moving the unique_ptr leaves the LoadedImage at its address, so the pointers installed above
  // stay good.
  images_[h] = std::move(image);
  *handle = h;
  return EFI_SUCCESS;
}

// The path must not be null; CoreLoadImage checks that before calling.
EFI_STATUS ImageManager::LoadFromDevicePath(EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, EFI_HANDLE *handle) {
  // Host images come only from the images folder, by the file name in the
  // path's last file node ("\EFI\Tool.efi" -> Tool).
  std::u16string file;
  for (auto *node = path; node->Type != END_DEVICE_PATH_TYPE;) {
    size_t length = node->Length[0] | (node->Length[1] << 8);
    // A length below the header size is refused, because a zero length would keep the walk on the
    // same node forever.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return EFI_INVALID_PARAMETER;
    }
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP) {
      file = FromFirmwareString(reinterpret_cast<FILEPATH_DEVICE_PATH *>(node)->PathName,
                                (length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16));
    }
    node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(node) + length);
  }
  std::string name = Ucs2ToUtf8(file);
  // For "\EFI\Tool.efi" the last separator is at index 4, which leaves "Tool.efi", and cutting at
  // the last dot leaves "Tool". A name such as "a.b.efi" keeps its inner dot and becomes "a.b".
  if (auto slash = name.find_last_of("\\/"); slash != std::string::npos) {
    name = name.substr(slash + 1);
  }
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    name = name.substr(0, dot);
  }
  if (name.empty()) {
    return EFI_NOT_FOUND;
  }
  return Load(name, parent, handle);
}

void ImageManager::SetLoadOptions(EFI_HANDLE handle, const std::u16string &options) {
  LoadedImage *image = Find(handle);
  if (image == nullptr) {
    Fail("SetLoadOptions: not an image handle");
  }
  // The image keeps its own copy because the protocol holds just a pointer to it. The size is in
  // bytes and counts the NUL: "-v" gives (2 + 1) * 2 = 6.
  image->loadOptions = options;
  image->loaded.LoadOptions = image->loadOptions.data();
  image->loaded.LoadOptionsSize = static_cast<UINT32>((image->loadOptions.size() + 1) * sizeof(CHAR16));
}

// filePath must bring its own end node, since the end node of the device's path is dropped when
// the two are joined. With no device, or one without a device path, the full path is the file's
// path alone.
void ImageManager::SetImageFile(EFI_HANDLE handle, EFI_HANDLE device, const std::vector<uint8_t> &filePath) {
  LoadedImage *image = Find(handle);
  if (image == nullptr) {
    Fail("SetImageFile: not an image handle");
  }
  // The assignment can move the buffer, so the protocol's FilePath is set again below, and the
  // installed device path is switched over to fullPath at the end.
  image->filePath = filePath;
  image->loaded.DeviceHandle = device;
  image->loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image->filePath.data());
  // The loaded-image device path: the device's own path, then the file.
  std::vector<uint8_t> full;
  if (ProtocolInterface *devicePath =
          device == nullptr ? nullptr : platform_.Handles().FindInterface(device, gEfiDevicePathProtocolGuid)) {
    // Every node of the device's path but its end.
    auto *node = static_cast<const uint8_t *>(devicePath->interface);
    const uint8_t *start = node;
    while (node[0] != END_DEVICE_PATH_TYPE) {
      const size_t length = node[2] | (node[3] << 8);
      // A node shorter than its header could stall the walk, so it is treated as a failure.
      if (length < END_DEVICE_PATH_LENGTH) {
        Fail("SetImageFile: the device's path has a node shorter than its header");
      }
      node += length;
    }
    full.assign(start, node);
  }
  full.insert(full.end(), filePath.begin(), filePath.end());
  // Stored before Reinstall, because the new interface is a pointer to this buffer.
  image->fullPath = std::move(full);
  ProtocolInterface *old = platform_.Handles().FindInterface(handle, gEfiLoadedImageDevicePathProtocolGuid);
  if (old == nullptr || EFI_ERROR(platform_.Handles().Reinstall(handle, &gEfiLoadedImageDevicePathProtocolGuid,
                                                                old->interface, image->fullPath.data()))) {
    Fail("SetImageFile: the loaded-image device path could not be replaced");
  }
}

EFI_STATUS ImageManager::Start(EFI_HANDLE handle, UINTN *exitDataSize, CHAR16 **exitData) {
  LoadedImage *image = Find(handle);
  if (image == nullptr || image->started) {
    return EFI_INVALID_PARAMETER;
  }
  // Not cleared again, so a second StartImage on the handle is refused. Exit and Unload also use
  // it to tell whether the image's code has run.
  image->started = true;
  Clock &clock = platform_.GetBoard().GetClock();
  {
    ImageRecord &r = platform_.ImageRecordAt(image->record);
    r.started = true;
    r.start = clock.Now();
  }

  const EFI_TPL tpl = platform_.Events().CurrentTpl();
  // Marks where the serial log stands now, so that lastMessage is taken from output written after
  // this point. Output of images started from within this entry counts as well.
  const size_t serialFrom = platform_.GetBoard().Serial().Text().size();
  EFI_STATUS status;
  UINTN dataSize = 0;
  CHAR16 *data = nullptr;
  running_.push_back(image);
  try {
    status = image->entry(handle, platform_.SystemTable());
  } catch (const ImageExit &exit) {
    // Exit throws just for the image on top of running_, which is the one this Start pushed. An
    // exit for another handle would be passed on outwards, after the stack is put right.
    if (exit.handle != handle) {
      running_.pop_back();
      throw;
    }
    status = exit.status;
    dataSize = exit.exitDataSize;
    data = exit.exitData;
  }
  running_.pop_back();

  // The record is looked up again, not kept from before the entry, since the entry may have loaded
  // images and so added records.
  ImageRecord &r = platform_.ImageRecordAt(image->record);
  r.finished = true;
  r.status = status;
  r.end = clock.Now();
  r.lastMessage = LastLineFrom(platform_.GetBoard().Serial().Text(), serialFrom);
  // An image has to come back at the TPL it was started at, whether it returned or called Exit.
  // The record is already complete here, so it shows the status even when this fails.
  if (platform_.Events().CurrentTpl() != tpl) {
    Fail("image " + image->name + " returned at TPL " + std::to_string(platform_.Events().CurrentTpl()) +
         "; it was started at TPL " + std::to_string(tpl));
  }
  if (exitDataSize != nullptr) {
    *exitDataSize = dataSize;
  }
  if (exitData != nullptr) {
    *exitData = data;
  } else if (data != nullptr) {
    // The caller did not ask for the exit data, so nobody else would release the pool buffer the
    // image passed to Exit.
    platform_.Memory().FreePool(data);
  }

  // A driver that fails and every application that ends leave nothing
  // behind; a driver that succeeds stays resident.
  if (EFI_ERROR(status) || image->application) {
    // The image is gone after this call, so only the local status is used from here on.
    Discard(*image, true, image->application ? "ended with " + StatusName(status) : "returned " + StatusName(status));
  }
  return status;
}

// Does not return for a running image: the throw unwinds its frames back to Start. An image that
// has not started is simply discarded, and a started one that is not innermost, such as a resident
// driver, gets EFI_INVALID_PARAMETER.
EFI_STATUS ImageManager::Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16 *exitData) {
  LoadedImage *image = Find(handle);
  if (image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!image->started) {
    Discard(*image, false, "exited before it started");
    return EFI_SUCCESS;
  }
  if (running_.empty() || running_.back() != image) {
    return EFI_INVALID_PARAMETER;
  }
  throw ImageExit{handle, status, exitDataSize, exitData};
}

EFI_STATUS ImageManager::Unload(EFI_HANDLE handle) {
  LoadedImage *image = Find(handle);
  if (image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!image->started) {
    Discard(*image, false, "was unloaded before it started");
    return EFI_SUCCESS;
  }
  // A started image can be unloaded only if it has set an Unload function in its loaded-image
  // protocol.
  if (image->loaded.Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // This function lies in the image itself, so the library may be closed only after it has
  // returned. If it reports an error, the image stays loaded.
  EFI_STATUS status = image->loaded.Unload(handle);
  if (EFI_ERROR(status)) {
    return status;
  }
  Discard(*image, true, "was unloaded");
  return EFI_SUCCESS;
}

// checkLeftovers is false for images whose entry never ran. The check has to come before dlclose,
// while the segment addresses still belong to this image.
void ImageManager::Discard(LoadedImage &image, bool checkLeftovers, const std::string &reason) {
  HandleDatabase &db = platform_.Handles();
  db.CloseOpensBy(image.handle);

  if (checkLeftovers) {
    // Once the image is gone its code and data are too: whatever still
    // points into it would crash a real machine later, and its memory can
    // never be freed.
    std::vector<std::string> problems;
    for (EFI_EVENT e : platform_.Events().Events()) {
      const Event *event = platform_.Events().Find(e);
      if (event->notify != nullptr && image.Contains(reinterpret_cast<uint64_t>(event->notify))) {
        problems.push_back("an open event whose notify function is in the image");
      }
    }
    for (EFI_HANDLE h : db.Handles()) {
      for (auto &pi : db.Find(h)->protocols) {
        // The image's own loaded-image protocol is not reported, because its interface lies in the
        // host's LoadedImage and not in a segment of the library.
        if (pi.interface != nullptr && image.Contains(reinterpret_cast<uint64_t>(pi.interface))) {
          problems.push_back("protocol " + GuidToString(pi.guid) + " installed with an interface in the image");
        }
      }
    }
    // Outstanding memory is looked up by image name, not by handle. An allocation with a page
    // count is reported in pages, otherwise in bytes of pool.
    for (const Allocation &a : platform_.Memory().OutstandingOf(image.name)) {
      problems.push_back((a.pages ? std::to_string(a.pages) + " pages" : std::to_string(a.size) + " bytes of pool") +
                         " at " + Hex(a.address));
    }
    if (!problems.empty()) {
      std::string text;
      for (auto &p : problems) {
        text += "\n  " + p;
      }
      Fail("image " + image.name + " " + reason + " and was unloaded leaving:" + text);
    }
  }

  if (Handle *h = db.Find(image.handle)) {
    // Works on a copy, because uninstalling changes the list being walked and would take away the
    // GUID passed to it.
    std::vector<std::pair<EFI_GUID, VOID *>> protocols;
    for (auto &pi : h->protocols) {
      protocols.emplace_back(pi.guid, pi.interface);
    }
    for (auto &[guid, interface] : protocols) {
      db.Uninstall(image.handle, &guid, interface);
    }
  }
  platform_.ImageRecordAt(image.record).unloaded = true;
  dlclose(image.library);
  // Destroys the LoadedImage that the image parameter refers to, so this has to be the last step.
  images_.erase(image.handle);
}

LoadedImage *ImageManager::Find(EFI_HANDLE handle) const {
  auto it = images_.find(handle);
  return (it == images_.end()) ? nullptr : it->second.get();
}

// If several loaded images share the name, the one with the lowest handle value is returned.
LoadedImage *ImageManager::ByName(const std::string &name) const {
  for (auto &[handle, image] : images_) {
    if (image->name == name) {
      return image.get();
    }
  }
  return nullptr;
}

// Returns the image whose segments hold the address, or null when it belongs to none, as with the
// host's own code or heap.
const LoadedImage *ImageManager::At(const void *address) const {
  for (auto &[handle, image] : images_) {
    if (image->Contains(reinterpret_cast<uint64_t>(address))) {
      return image.get();
    }
  }
  return nullptr;
}

std::vector<const LoadedImage *> ImageManager::Loaded() const {
  std::vector<const LoadedImage *> out;
  for (auto &[handle, image] : images_) {
    out.push_back(image.get());
  }
  // The map is ordered by handle value, which says nothing about loading, so the result is sorted
  // by record number.
  std::sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->record < b->record; });
  return out;
}

//
// The boot services of this area.
//
namespace {

EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                EFI_HANDLE *ImageHandle) {
  Platform &p = Platform::ForBootService("LoadImage");
  // The parent has to be an image that is still loaded; some other valid handle is not enough.
  // BootPolicy and SourceSize have no effect here.
  if (ImageHandle == nullptr || !p.Images().Find(ParentImageHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer != nullptr) {
    return EFI_UNSUPPORTED;  // a PE image in memory cannot run on the host
  }
  if (DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  return p.Images().LoadFromDevicePath(ParentImageHandle, DevicePath, ImageHandle);
}

EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return Platform::ForBootService("StartImage").Images().Start(ImageHandle, ExitDataSize, ExitData);
}

// For a running image the ImageExit passes through this function and the image's frames, so
// control returns to the image only when the exit is refused.
EFI_STATUS EFIAPI CoreExit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  return Platform::ForBootService("Exit").Images().Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE ImageHandle) {
  return Platform::ForBootService("UnloadImage").Images().Unload(ImageHandle);
}

}  // namespace

// Sets just the four image entries of the table and leaves the rest as they are.
void FillImageServices(EFI_BOOT_SERVICES &bs) {
  bs.LoadImage = CoreLoadImage;
  bs.StartImage = CoreStartImage;
  bs.Exit = CoreExit;
  bs.UnloadImage = CoreUnloadImage;
}

}  // namespace zv
