// ZorvSpiFlashProtocol over the board's NOR flash chip, and the firmware
// volume of the flash description, as platform stand-ins.
#include "Flash.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>

#include <Protocol/FirmwareVolume2.h>
#include <Protocol/ZorvSpiFlash.h>

namespace zv {

// ------------------------------------------------------------------ board

uint64_t FlashWindowOf(const Board &board) {
  const nlohmann::json &json = board.Config().Json();
  if (json.contains("devices") && json["devices"].contains("spiFlash") &&
      json["devices"]["spiFlash"].contains("window")) {
    return ConfigNumber(json["devices"]["spiFlash"]["window"], "devices.spiFlash.window");
  }
  return SpiNorFlash::kDefaultWindow;
}

namespace {

std::vector<uint8_t> FirstContents(const Board &board) {
  const nlohmann::json &json = board.Config().Json();
  if (json.contains("devices") && json["devices"].contains("spiFlash") &&
      json["devices"]["spiFlash"].contains("image")) {
    std::string path = json["devices"]["spiFlash"]["image"].get<std::string>();
    // One read into the buffer the chip then keeps as its array.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
      Fail("board configuration " + board.Config().Origin() + ": flash image " + path + " cannot be read");
    }
    const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(in.tellg()), SpiNorFlash::kSize);
    std::vector<uint8_t> bytes(size);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size))) {
      Fail("board configuration " + board.Config().Origin() + ": flash image " + path + " cannot be read");
    }
    return bytes;
  }
  return FlashImage::Make();
}

template <typename ModelType>
ModelType *ModelAt(Board &board, uint64_t base, uint64_t size, const char *name, std::function<std::shared_ptr<ModelType>()> make) {
  if (const Bus::Mapping *m = board.GetBus().Find(base)) {
    return dynamic_cast<ModelType *>(m->model.get());
  }
  auto model = make();
  ModelType *raw = model.get();
  board.AddModel(base, size, std::move(model), name);
  return raw;
}

}  // namespace

namespace {

// The chip's part of the simulator's report: what the flash did over the
// whole run and the time it took on its own clock.
void AddFlashReport(Board &board, const SpiNorFlash &chip) {
  board.Report().Add(
      "spiFlash",
      [&chip] {
        const SpiNorFlash::Counters &c = chip.Stats();
        nlohmann::json erased = nlohmann::json::array();
        for (const auto &[block, count] : c.erasesPerBlock) {
          erased.push_back({{"block", Hex(block)}, {"erases", count}});
        }
        return nlohmann::json{{"reads", c.reads},
                              {"bytesRead", c.bytesRead},
                              {"blockErases", c.erases},
                              {"pagePrograms", c.pagePrograms},
                              {"bytesProgrammed", c.bytesProgrammed},
                              {"failedReads", c.failedReads},
                              {"failedErases", c.failedErases},
                              {"failedPrograms", c.failedPrograms},
                              {"busySeconds", static_cast<double>(c.busy) / kSecond},
                              {"erasedBlocks", erased}};
      },
      [&chip] {
        const SpiNorFlash::Counters &c = chip.Stats();
        return "SPI flash: " + std::to_string(c.reads) + " reads, " + std::to_string(c.erases) + " block erases (" +
               std::to_string(c.erasesPerBlock.size()) + " blocks), " + std::to_string(c.pagePrograms) +
               " page programs, " + std::to_string(c.failedReads + c.failedErases + c.failedPrograms) +
               " failed operations; flash busy " + FormatTime(c.busy);
      });
}

}  // namespace

SpiNorFlash &FlashChipOf(Board &board) {
  uint64_t window = FlashWindowOf(board);
  bool made = false;
  SpiNorFlash *chip = ModelAt<SpiNorFlash>(board, window, SpiNorFlash::kSize, "SPI flash read window", [&] {
    made = true;
    return std::make_shared<SpiNorFlash>(board.GetClock(), FirstContents(board));
  });
  if (chip == nullptr) {
    Fail("the SPI flash read window at " + Hex(window) + " is taken by another model");
  }
  if (made) {
    AddFlashReport(board, *chip);
  }
  return *chip;
}

const char *FlashCallName(FlashCall::Kind kind) {
  switch (kind) {
    case FlashCall::Erase: return "Erase";
    case FlashCall::Write: return "Write";
    case FlashCall::Read: return "Read";
    case FlashCall::EraseWrite: return "EraseWrite";
  }
  return "?";
}

// --------------------------------------------------------------- sessions

namespace {

struct FvFile {
  EFI_GUID name;
  std::vector<FirmwareVolumeSection> sections;
};

// One protocol instance per boot; the interface comes first so that This
// leads back to it.
struct SpiFlashInstance {
  ZORV_SPI_FLASH_PROTOCOL protocol;
  Platform *platform;
};

struct FvInstance {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
  Platform *platform;
};

struct FlashSession {
  int installedBoot = 0;
  std::vector<FlashCall> calls;
  std::function<void(const FlashCall &)> watcher;
  std::vector<FvFile> describedFiles;  // read at each boot
  std::vector<FvFile> extraFiles;
  std::vector<EFI_GUID> hiddenFiles;
  std::unique_ptr<SpiFlashInstance> spi;
  std::unique_ptr<FvInstance> fv;
};

std::map<const Platform *, FlashSession> &Sessions() {
  static std::map<const Platform *, FlashSession> sessions;
  return sessions;
}

// As the console's sessions: an entry whose boot numbers run ahead of the
// platform's was left by an earlier platform at the same address.
FlashSession &SessionOf(Platform &platform) {
  FlashSession &session = Sessions()[&platform];
  if (platform.BootNumber() < session.installedBoot) {
    session = FlashSession{};
  }
  return session;
}

// ------------------------------------------------------------ ZorvSpiFlash

Platform &PlatformOf(ZORV_SPI_FLASH_PROTOCOL *This) {
  return *reinterpret_cast<SpiFlashInstance *>(This)->platform;
}

EFI_STATUS Record(Platform &platform, FlashCall::Kind kind, UINT32 offset, UINT32 length, EFI_STATUS status) {
  FlashSession &session = SessionOf(platform);
  FlashCall call{kind, offset, length, status, platform.GetBoard().GetClock().Now()};
  session.calls.push_back(call);
  if (session.watcher) {
    session.watcher(call);
  }
  return status;
}

bool InChip(UINT32 offset, UINT32 length) { return uint64_t{offset} + length <= SpiNorFlash::kSize; }

bool BlockAligned(UINT32 offset, UINT32 length) {
  return offset % SpiNorFlash::kBlockSize == 0 && length % SpiNorFlash::kBlockSize == 0;
}

EFI_STATUS EFIAPI SpiErase(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT32 Length) {
  Platform &platform = PlatformOf(This);
  if (!InChip(Offset, Length) || !BlockAligned(Offset, Length)) {
    return Record(platform, FlashCall::Erase, Offset, Length, EFI_INVALID_PARAMETER);
  }
  SpiNorFlash &chip = FlashChipOf(platform.GetBoard());
  bool ok = true;
  for (UINT32 done = 0; ok && done < Length; done += SpiNorFlash::kBlockSize) {
    ok = chip.EraseBlock(Offset + done);
  }
  return Record(platform, FlashCall::Erase, Offset, Length, ok ? EFI_SUCCESS : EFI_DEVICE_ERROR);
}

EFI_STATUS EFIAPI SpiWrite(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  Platform &platform = PlatformOf(This);
  if (Buffer == nullptr || !InChip(Offset, Length)) {
    return Record(platform, FlashCall::Write, Offset, Length, EFI_INVALID_PARAMETER);
  }
  bool ok = FlashChipOf(platform.GetBoard()).Program(Offset, Buffer, Length);
  return Record(platform, FlashCall::Write, Offset, Length, ok ? EFI_SUCCESS : EFI_DEVICE_ERROR);
}

EFI_STATUS EFIAPI SpiRead(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  Platform &platform = PlatformOf(This);
  if (Buffer == nullptr || !InChip(Offset, Length)) {
    return Record(platform, FlashCall::Read, Offset, Length, EFI_INVALID_PARAMETER);
  }
  bool ok = FlashChipOf(platform.GetBoard()).ReadArray(Offset, Buffer, Length);
  return Record(platform, FlashCall::Read, Offset, Length, ok ? EFI_SUCCESS : EFI_DEVICE_ERROR);
}

// Erases the blocks the range covers and programs Buffer into it; the rest
// of a partly covered block comes back as it was.
EFI_STATUS EFIAPI SpiEraseWrite(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  Platform &platform = PlatformOf(This);
  if (Buffer == nullptr || Length == 0 || !InChip(Offset, Length)) {
    return Record(platform, FlashCall::EraseWrite, Offset, Length, EFI_INVALID_PARAMETER);
  }
  SpiNorFlash &chip = FlashChipOf(platform.GetBoard());
  const UINT32 first = Offset / SpiNorFlash::kBlockSize * SpiNorFlash::kBlockSize;
  const UINT32 end = (Offset + Length - 1) / SpiNorFlash::kBlockSize * SpiNorFlash::kBlockSize + SpiNorFlash::kBlockSize;
  std::vector<uint8_t> blocks(chip.Contents().begin() + first, chip.Contents().begin() + end);
  std::copy_n(Buffer, Length, blocks.begin() + (Offset - first));
  bool ok = true;
  for (UINT32 block = first; ok && block < end; block += SpiNorFlash::kBlockSize) {
    ok = chip.EraseBlock(block) && chip.Program(block, blocks.data() + (block - first), SpiNorFlash::kBlockSize);
  }
  return Record(platform, FlashCall::EraseWrite, Offset, Length, ok ? EFI_SUCCESS : EFI_DEVICE_ERROR);
}

// ---------------------------------------------------------- firmware volume

// The files of the flash description: gen/FvFiles.txt of the build that
// holds the images folder.
std::vector<FvFile> DescribedFiles(Platform &platform) {
  std::vector<FvFile> files;
  std::ifstream list(platform.ImageDirectory() + "/../gen/FvFiles.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string guid, fileType, sectionType, path;
    if (!(fields >> guid >> fileType >> sectionType >> path)) {
      continue;
    }
    if (sectionType != "RAW") {
      Fail("firmware volume stand-in: section type " + sectionType + " of " + guid + " is not served");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Fail("firmware volume stand-in: " + path + " cannot be read");
    }
    FirmwareVolumeSection section{EFI_SECTION_RAW, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                                                         std::istreambuf_iterator<char>())};
    EFI_GUID name = ParseGuid(guid);
    auto it = std::find_if(files.begin(), files.end(), [&](const FvFile &f) { return f.name == name; });
    if (it == files.end()) {
      files.push_back({name, {}});
      it = files.end() - 1;
    }
    it->sections.push_back(std::move(section));
  }
  return files;
}

const FvFile *FindFile(FlashSession &session, const EFI_GUID &name) {
  for (const FvFile &f : session.extraFiles) {
    if (f.name == name) {
      return &f;
    }
  }
  for (const EFI_GUID &hidden : session.hiddenFiles) {
    if (hidden == name) {
      return nullptr;
    }
  }
  for (const FvFile &f : session.describedFiles) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI FvReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Platform &platform = *reinterpret_cast<const FvInstance *>(This)->platform;
  const FvFile *file = FindFile(SessionOf(platform), *NameGuid);
  if (file == nullptr) {
    return EFI_NOT_FOUND;
  }
  const FirmwareVolumeSection *section = nullptr;
  UINTN seen = 0;
  for (const FirmwareVolumeSection &s : file->sections) {
    if (s.type == SectionType && seen++ == SectionInstance) {
      section = &s;
      break;
    }
  }
  if (section == nullptr) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  if (*Buffer == nullptr) {
    EFI_STATUS status = platform.AllocatePoolFor(platform.OwnerOf(__builtin_return_address(0)), EfiBootServicesData,
                                                 section->data.size(), Buffer);
    if (EFI_ERROR(status)) {
      return status;
    }
    std::memcpy(*Buffer, section->data.data(), section->data.size());
    *BufferSize = section->data.size();
    return EFI_SUCCESS;
  }
  UINTN copied = std::min<UINTN>(*BufferSize, section->data.size());
  std::memcpy(*Buffer, section->data.data(), copied);
  EFI_STATUS status = copied < section->data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
  *BufferSize = section->data.size();
  return status;
}

EFI_STATUS EFIAPI FvGetAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvSetAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI FvReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, VOID **, UINTN *,
                             EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvWriteFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                              EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FvGetNextFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *, EFI_GUID *,
                                EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvGetInfo(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvSetInfo(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, UINTN, CONST VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// ------------------------------------------------------------ the stand-in

void InstallFlashStandIns(Platform &platform) {
  FlashSession &session = SessionOf(platform);
  if (session.installedBoot >= platform.BootNumber()) {
    FlashSession fresh;
    session = std::move(fresh);  // left by an earlier platform
  }
  session.installedBoot = platform.BootNumber();

  session.describedFiles = DescribedFiles(platform);

  Board &board = platform.GetBoard();
  FlashChipOf(board);  // the power-interrupt GPIO line is the board's own (Board::Soc())

  EFI_BOOT_SERVICES *bs = platform.BootServices();

  session.spi = std::make_unique<SpiFlashInstance>();
  session.spi->protocol = {SpiErase, SpiWrite, SpiRead, SpiEraseWrite};
  session.spi->platform = &platform;
  EFI_HANDLE spiHandle = nullptr;
  EFI_STATUS status = bs->InstallProtocolInterface(&spiHandle, &gZorvSpiFlashProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &session.spi->protocol);
  if (EFI_ERROR(status)) {
    Fail("flash stand-in: installing ZorvSpiFlashProtocol failed with " + Hex(status));
  }

  session.fv = std::make_unique<FvInstance>();
  session.fv->protocol = {FvGetAttributes, FvSetAttributes, FvReadFile, FvReadSection, FvWriteFile,
                          FvGetNextFile,   0,               nullptr,    FvGetInfo,     FvSetInfo};
  session.fv->platform = &platform;
  EFI_HANDLE fvHandle = nullptr;
  status = bs->InstallProtocolInterface(&fvHandle, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                        &session.fv->protocol);
  if (EFI_ERROR(status)) {
    Fail("firmware volume stand-in: installing the Firmware Volume 2 protocol failed with " + Hex(status));
  }

  // The handles go with the boot; the interfaces with them.
  platform.AtBootEnd([&platform] {
    auto it = Sessions().find(&platform);
    if (it != Sessions().end()) {
      it->second.spi.reset();
      it->second.fv.reset();
    }
  });
}

const std::vector<FlashCall> &FlashCallsOf(Platform &platform) { return SessionOf(platform).calls; }

void WatchFlashCalls(Platform &platform, std::function<void(const FlashCall &)> watcher) {
  SessionOf(platform).watcher = std::move(watcher);
}

void AddFirmwareVolumeFile(Platform &platform, const EFI_GUID &name, std::vector<FirmwareVolumeSection> sections) {
  FlashSession &session = SessionOf(platform);
  std::erase_if(session.extraFiles, [&](const FvFile &f) { return f.name == name; });
  session.extraFiles.push_back({name, std::move(sections)});
}

void RemoveFirmwareVolumeFile(Platform &platform, const EFI_GUID &name) {
  FlashSession &session = SessionOf(platform);
  std::erase_if(session.extraFiles, [&](const FvFile &f) { return f.name == name; });
  session.hiddenFiles.push_back(name);
}

namespace {
StandInRegistration gRegistration(30, "SPI flash and firmware volume", InstallFlashStandIns);
}  // namespace

}  // namespace zv
