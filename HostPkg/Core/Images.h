// Images: a host image is a shared object with its own copies of the
// libraries it links and one visible symbol, _ModuleEntryPoint. Loading one
// creates its image handle with the loaded-image protocol; starting it runs
// the entry point; an entry that fails (and every application, when it
// ends) unloads it. Exit unwinds out of the image back to StartImage.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Board/Clock.h>
#include <Protocol/LoadedImage.h>
#include <Uefi.h>

namespace zv {

class Platform;

// What happened to one image in one boot; kept across reboots.
struct ImageRecord {
  int boot = 0;
  std::string name;
  bool application = false;
  bool started = false;
  bool finished = false;  // the entry returned or the image called Exit
  bool unloaded = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  VirtualTime start = 0;
  VirtualTime end = 0;
  // The last line the serial log got while the image's entry ran (why a
  // driver that failed gave up, as it said it).
  std::string lastMessage;
};

struct LoadedImage {
  std::string name;
  std::string path;
  void *library = nullptr;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  EFI_HANDLE handle = nullptr;
  bool application = false;
  bool started = false;
  size_t record = 0;
  std::vector<std::pair<uint64_t, uint64_t>> segments;  // [start, end)
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  std::vector<uint8_t> filePath;  // the image file's path on its device
  std::vector<uint8_t> fullPath;  // the device's path and the file's (set by SetImageFile)
  std::u16string loadOptions;

  bool Contains(uint64_t address, uint64_t length = 1) const;
};

// gBS->Exit unwinds the image's frames with this, up to its StartImage.
struct ImageExit {
  EFI_HANDLE handle;
  EFI_STATUS status;
  UINTN exitDataSize;
  CHAR16 *exitData;
};

class ImageManager {
 public:
  explicit ImageManager(Platform &platform) : platform_(platform) {}
  ~ImageManager();

  EFI_STATUS Load(const std::string &name, EFI_HANDLE parent, EFI_HANDLE *handle);
  EFI_STATUS LoadFromDevicePath(EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, EFI_HANDLE *handle);
  // Gives an image its load options (an application's command line).
  void SetLoadOptions(EFI_HANDLE handle, const std::u16string &options);
  // Where the image was loaded from: the device (a volume's handle, or
  // none) and the path of the image file on it (a device path of file-path
  // nodes). The loaded-image device path becomes the device's path
  // followed by the file's.
  void SetImageFile(EFI_HANDLE handle, EFI_HANDLE device, const std::vector<uint8_t> &filePath);
  EFI_STATUS Start(EFI_HANDLE handle, UINTN *exitDataSize, CHAR16 **exitData);
  EFI_STATUS Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16 *exitData);
  EFI_STATUS Unload(EFI_HANDLE handle);

  LoadedImage *Find(EFI_HANDLE handle) const;
  LoadedImage *ByName(const std::string &name) const;
  const LoadedImage *At(const void *address) const;
  std::vector<const LoadedImage *> Loaded() const;

 private:
  void Discard(LoadedImage &image, bool checkLeftovers, const std::string &reason);
  // The module type of an image (gen/Images.txt), or empty.
  std::string ModuleType(const std::string &name);

  Platform &platform_;
  std::map<EFI_HANDLE, std::unique_ptr<LoadedImage>> images_;
  std::vector<LoadedImage *> running_;
  std::map<std::string, std::string> moduleTypes_;
  bool typesRead_ = false;
};

}  // namespace zv
