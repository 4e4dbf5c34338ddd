// ZorvSpiFlashProtocol over the board's NOR flash chip, and the firmware
// volume of the flash description, as platform stand-ins.
#include "Flash.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <sys/mman.h>

#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Memory.h>
#include <Core/Platform.h>

#include <Protocol/FirmwareVolume2.h>
#include <Protocol/SpiFlash.h>
#include <Protocol/ZorvSpiFlash.h>

namespace zv {

// ------------------------------------------------------------------ board

uint64_t FlashWindowOf(const Board &board) {
  // Each level is tested with contains() first, because operator[] on a const JSON object must not
  // be given a missing key.
  const nlohmann::json &json = board.Config().Json();
  if (json.contains("devices") && json["devices"].contains("spiFlash") &&
      json["devices"]["spiFlash"].contains("window")) {
    return ConfigNumber(json["devices"]["spiFlash"]["window"], "devices.spiFlash.window");
  }
  return SpiNorFlash::kDefaultWindow;
}

namespace {

// The bytes a newly made chip starts with: the configured file, or an image from the default
// recipe when none is named. A file longer than the chip is cut to its first 16 MiB; a shorter one
// is passed on at its own length.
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
    // The stream was opened at its end, so tellg() gives the file's size; the seek to 0 below is
    // needed before reading.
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

// Returns the model already mapped at base, or makes and maps one. The result is null when
// something of another type is mapped there, so the caller has to check it. make runs only when
// the address is free.
template <typename ModelType>
ModelType *ModelAt(Board &board, uint64_t base, uint64_t size, const char *name, std::function<std::shared_ptr<ModelType>()> make) {
  if (const Bus::Mapping *m = board.GetBus().Find(base)) {
    return dynamic_cast<ModelType *>(m->model.get());
  }
  auto model = make();
  // The raw pointer is taken before the shared pointer is moved into the board, which holds the
  // model from then on.
  ModelType *raw = model.get();
  board.AddModel(base, size, std::move(model), name);
  return raw;
}

}  // namespace

namespace {

// The chip's part of the simulator's report: what the flash did over the
// whole run and the time it took on its own clock.
void AddFlashReport(Board &board, const SpiNorFlash &chip) {
  // Registers two views of the same counters, one as JSON and one as a line of text. Both lambdas
  // hold the chip by reference and read it when they run, so the chip must live as long as the
  // report can be asked for.
  board.Report().Add(
      "spiFlash",
      [&chip] {
        const SpiNorFlash::Counters &c = chip.Stats();
        // One entry for each block in the erase map, so wear on single blocks can be seen beside
        // the total.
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
                              {"erasedBlocks", erased},
                              {"contentsCrc32", Hex(Crc32(chip.Contents().data(), chip.Contents().size()))}};
      },
      [&chip] {
        // The text adds the three kinds of failure into one number, while the JSON keeps them
        // apart.
        const SpiNorFlash::Counters &c = chip.Stats();
        return "SPI flash: " + std::to_string(c.reads) + " reads, " + std::to_string(c.erases) + " block erases (" +
               std::to_string(c.erasesPerBlock.size()) + " blocks), " + std::to_string(c.pagePrograms) +
               " page programs, " + std::to_string(c.failedReads + c.failedErases + c.failedPrograms) +
               " failed operations; flash busy " + FormatTime(c.busy);
      });
}

}  // namespace

// Can be called at any time and as often as needed: the first call for a board makes the chip,
// later ones find it through the bus. That is how the contents outlast a boot, as no session owns
// the chip.
SpiNorFlash &FlashChipOf(Board &board) {
  uint64_t window = FlashWindowOf(board);
  bool made = false;
  // made is set inside the factory, so it tells a new chip from one that was found.
  SpiNorFlash *chip = ModelAt<SpiNorFlash>(board, window, SpiNorFlash::kSize, "SPI flash read window", [&] {
    made = true;
    return std::make_shared<SpiNorFlash>(board.GetClock(), FirstContents(board));
  });
  if (chip == nullptr) {
    Fail("the SPI flash read window at " + Hex(window) + " is taken by another model");
  }
  // Only a new chip is added to the report; otherwise each call of this function would add the
  // section again.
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
    case FlashCall::UpdateImage: return "UpdateImage";
    case FlashCall::CheckImage: return "CheckImage";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// ------------------------------------------------------------ read window

namespace {

// The read window as plain memory for the firmware's own loads: one fixed
// host mapping per process at the window's address (below the sanitizers'
// shadow), read-only to the firmware, refreshed from the chip at each boot
// and after every operation through the protocols.
struct WindowMirror {
  // Null until the first refresh maps the window.
  uint8_t *bytes = nullptr;
  // The address the mapping was made for, compared with the board's window at each refresh.
  uint64_t at = 0;
};

// One mirror serves the whole process, whichever board is running. The full refresh in
// InstallFlashStandIns replaces what another board's chip left in it.
WindowMirror &Mirror() {
  static WindowMirror mirror;
  return mirror;
}

// Copies a range of the chip's contents into the host mapping, making or moving the mapping first
// if needed. Operations that change the chip must call it afterwards, or the firmware's direct
// loads would see the old bytes. offset must not exceed the chip's size.
void RefreshWindow(Board &board, uint32_t offset, uint64_t length) {
  WindowMirror &m = Mirror();
  const uint64_t window = FlashWindowOf(board);
  // A board with a different window address needs the mapping elsewhere, so the old one is dropped
  // and the next step maps anew.
  if (m.bytes != nullptr && m.at != window) {
    munmap(m.bytes, SpiNorFlash::kSize);
    m.bytes = nullptr;
  }
  if (m.bytes == nullptr) {
    // MAP_FIXED_NOREPLACE makes the call fail rather than replace a mapping already there. A
    // kernel that does not know the flag takes the address as a hint and may return another one,
    // so the result is compared with the window and given back if it differs.
    void *p = mmap(reinterpret_cast<void *>(window), SpiNorFlash::kSize, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != reinterpret_cast<void *>(window)) {
      if (p != MAP_FAILED) {
        munmap(p, SpiNorFlash::kSize);
      }
      Fail("the SPI flash read window at " + Hex(window) + " cannot be mapped into the host process");
    }
    m.bytes = static_cast<uint8_t *>(p);
    m.at = window;
    // A new mapping holds only zeros, so the whole chip is copied whatever range the caller asked
    // for.
    offset = 0;
    length = SpiNorFlash::kSize;
  }
  const SpiNorFlash &chip = FlashChipOf(board);
  // Keeps the copy inside the mapping: offset 0xFF0000 with length 0x20000 copies only 0x10000
  // bytes.
  length = std::min<uint64_t>(length, SpiNorFlash::kSize - offset);
  // The pages are writable only for the length of the copy. At other times a direct store by the
  // firmware faults instead of changing the mirror without the chip.
  mprotect(m.bytes, SpiNorFlash::kSize, PROT_READ | PROT_WRITE);
  std::memcpy(m.bytes + offset, chip.Contents().data() + offset, length);
  mprotect(m.bytes, SpiNorFlash::kSize, PROT_READ);
}

}  // namespace

// --------------------------------------------------------------- sessions

namespace {

struct FvFile {
  EFI_GUID name;
  std::vector<FirmwareVolumeSection> sections;
  // Files added through AddFirmwareVolumeFile keep this default; described files take their type
  // from the list.
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_FREEFORM;
};

// Maps the list's type names to the file types served. An unknown name is reported as a failure
// rather than given a default type.
EFI_FV_FILETYPE FileTypeOf(const std::string &name) {
  static const std::map<std::string, EFI_FV_FILETYPE> kTypes = {{"RAW", EFI_FV_FILETYPE_RAW},
                                                               {"FREEFORM", EFI_FV_FILETYPE_FREEFORM}};
  auto it = kTypes.find(name);
  if (it == kTypes.end()) {
    Fail("firmware volume stand-in: file type " + name + " is not served");
  }
  return it->second;
}

// A file's contents as the volume holds them: each section behind its
// common header (a 24-bit size that includes the header, and the type),
// every section starting 4-byte aligned.
std::vector<uint8_t> FileImage(const FvFile &file) {
  std::vector<uint8_t> image;
  for (const FirmwareVolumeSection &s : file.sections) {
    // Pads before a section, not after it, so the image ends with the last section's own bytes.
    // With 5 data bytes the first section takes 9, and the second starts at 12.
    image.resize((image.size() + 3) & ~size_t{3});
    const size_t size = s.data.size() + 4;
    if (size > 0xFFFFFF) {
      Fail("firmware volume stand-in: a section of 16 MiB or more needs the extended header");
    }
    // The size goes low byte first: 300 data bytes make 304 = 0x130, stored as 30 01 00.
    image.push_back(static_cast<uint8_t>(size));
    image.push_back(static_cast<uint8_t>(size >> 8));
    image.push_back(static_cast<uint8_t>(size >> 16));
    image.push_back(s.type);
    image.insert(image.end(), s.data.begin(), s.data.end());
  }
  return image;
}

// One protocol instance per boot; the interface comes first so that This
// leads back to it.
struct SpiFlashInstance {
  // Must stay the first member: the protocol functions cast This straight to the instance.
  ZORV_SPI_FLASH_PROTOCOL protocol;
  Platform *platform;
};

struct AddressFlashInstance {
  SPI_FLASH_PROTOCOL protocol;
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
  // Looked up before the described files, so a file here replaces a described one of the same
  // name.
  std::vector<FvFile> extraFiles;
  // Names hidden from describedFiles only; extraFiles are searched before this list is consulted.
  std::vector<EFI_GUID> hiddenFiles;
  // Held by pointer so that the interface address given to the boot services stays put when the
  // session is moved.
  std::unique_ptr<SpiFlashInstance> spi;
  std::unique_ptr<AddressFlashInstance> addressSpi;
  std::unique_ptr<FvInstance> fv;
  std::map<FlashCall::Kind, int> failures;  // calls of a kind that fail before touching the chip
};

// Keyed by address and kept for the life of the process. References to entries of a std::map stay
// good when others are added, so callers may hold a session while another platform gets its own.
std::map<const Platform *, FlashSession> &Sessions() {
  static std::map<const Platform *, FlashSession> sessions;
  return sessions;
}

// As the console's sessions: an entry whose boot numbers run ahead of the
// platform's was left by an earlier platform at the same address.
FlashSession &SessionOf(Platform &platform) {
  // Creates an empty session on first use, so a test can set a watcher, failures or files before
  // the first boot.
  FlashSession &session = Sessions()[&platform];
  // For example, a session installed at boot 3 cannot belong to a platform now at boot 1, so it is
  // emptied.
  if (platform.BootNumber() < session.installedBoot) {
    session = FlashSession{};
  }
  return session;
}

// ------------------------------------------------------------ ZorvSpiFlash

EFI_STATUS Record(Platform &platform, FlashCall::Kind kind, UINT32 offset, UINT32 length, EFI_STATUS status,
                  bool byAddress) {
  // Each protocol call on the flash ends here, failed and rejected ones included, and returns the
  // status unchanged. The time is taken now, after the operation, so it includes what the chip
  // spent on the board's clock.
  FlashSession &session = SessionOf(platform);
  FlashCall call{kind, offset, length, status, platform.GetBoard().GetClock().Now(), byAddress};
  session.calls.push_back(call);
  // The call is already in the log when the watcher runs. The watcher gets the local copy, which
  // stays valid even if the log grows meanwhile.
  if (session.watcher) {
    session.watcher(call);
  }
  return status;
}

// Compares by subtraction, so a huge length cannot wrap round as offset + length could. An empty
// range at the very end of the chip passes.
bool InChip(uint64_t offset, uint64_t length) { return offset <= SpiNorFlash::kSize && length <= SpiNorFlash::kSize - offset; }

// A length of 0 counts as aligned, so an empty erase at a block boundary succeeds without touching
// a block.
bool BlockAligned(UINT32 offset, UINT32 length) {
  return offset % SpiNorFlash::kBlockSize == 0 && length % SpiNorFlash::kBlockSize == 0;
}

// Asking uses up one failure, so it must be called once per protocol call. A positive count goes
// down to 0 and then has no effect; a negative one is never changed and fails each call of that
// kind.
bool InjectedFailure(Platform &platform, FlashCall::Kind kind) {
  auto &failures = SessionOf(platform).failures;
  auto it = failures.find(kind);
  if (it == failures.end() || it->second == 0) {
    return false;
  }
  if (it->second > 0) {
    it->second--;
  }
  return true;
}

// The operations on the chip, shared by both protocols (chip offsets).
EFI_STATUS ChipErase(Platform &platform, UINT32 Offset, UINT32 Length) {
  // Unlike ChipEraseWrite, an erase is not widened to whole blocks: a range that does not start
  // and end on a block boundary is refused.
  if (!InChip(Offset, Length) || !BlockAligned(Offset, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  SpiNorFlash &chip = FlashChipOf(platform.GetBoard());
  bool ok = true;
  // Stops at the first block that fails; the blocks before it stay erased.
  for (UINT32 done = 0; ok && done < Length; done += SpiNorFlash::kBlockSize) {
    ok = chip.EraseBlock(Offset + done);
  }
  // Done after a failure too, since part of the range may have changed.
  RefreshWindow(platform.GetBoard(), Offset, Length);
  return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Programs without erasing first, so the caller must have erased the range if it needs that. Any
// offset and length inside the chip are accepted, without block alignment.
EFI_STATUS ChipWrite(Platform &platform, UINT32 Offset, const UINT8 *Buffer, UINT32 Length) {
  if (Buffer == nullptr || !InChip(Offset, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  bool ok = FlashChipOf(platform.GetBoard()).Program(Offset, Buffer, Length);
  RefreshWindow(platform.GetBoard(), Offset, Length);
  return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Changes nothing on the chip, so the mirror needs no refresh.
EFI_STATUS ChipRead(Platform &platform, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  if (Buffer == nullptr || !InChip(Offset, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  return FlashChipOf(platform.GetBoard()).ReadArray(Offset, Buffer, Length) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Erases the blocks the range covers and programs Buffer into it; the rest
// of a partly covered block comes back as it was.
EFI_STATUS ChipEraseWrite(Platform &platform, UINT32 Offset, const UINT8 *Buffer, UINT32 Length) {
  // Length 0 is refused because the last covered byte, Offset + Length - 1, would not exist; at
  // offset 0 the sum would wrap.
  if (Buffer == nullptr || Length == 0 || !InChip(Offset, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  SpiNorFlash &chip = FlashChipOf(platform.GetBoard());
  // Rounds the range outwards to whole blocks. Offset 0x1FFF0 with length 0x20 gives first 0x10000
  // and end 0x30000, so two blocks are rewritten for 32 bytes.
  const UINT32 first = Offset / SpiNorFlash::kBlockSize * SpiNorFlash::kBlockSize;
  const UINT32 end = (Offset + Length - 1) / SpiNorFlash::kBlockSize * SpiNorFlash::kBlockSize + SpiNorFlash::kBlockSize;
  // The old contents have to be saved before the first erase; the new bytes are then laid over
  // them, here from offset 0xFFF0 of the copy in the example above.
  std::vector<uint8_t> blocks(chip.Contents().begin() + first, chip.Contents().begin() + end);
  std::copy_n(Buffer, Length, blocks.begin() + (Offset - first));
  bool ok = true;
  // Each block is erased and programmed before the next one is touched. A failure therefore leaves
  // later blocks as they were, but the failing block itself may be left erased.
  for (UINT32 block = first; ok && block < end; block += SpiNorFlash::kBlockSize) {
    ok = chip.EraseBlock(block) && chip.Program(block, blocks.data() + (block - first), SpiNorFlash::kBlockSize);
  }
  // Covers the whole blocks rather than the caller's range, since a failure can also change the
  // bytes around it.
  RefreshWindow(platform.GetBoard(), first, end - first);
  return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// ------------------------------------------------------------ ZorvSpiFlash

Platform &PlatformOf(ZORV_SPI_FLASH_PROTOCOL *This) {
  return *reinterpret_cast<SpiFlashInstance *>(This)->platform;
}

// The common path of the four chip-offset calls: ask for an injected failure, run the operation
// unless there is one, then log the result. The operation checks its own arguments, so a call with
// bad arguments still uses up an injected failure here, unlike in AddressCall.
template <typename Operation>
EFI_STATUS ZorvCall(ZORV_SPI_FLASH_PROTOCOL *This, FlashCall::Kind kind, UINT32 Offset, UINT32 Length, Operation op) {
  Platform &platform = PlatformOf(This);
  EFI_STATUS status = InjectedFailure(platform, kind) ? EFI_DEVICE_ERROR : op(platform);
  return Record(platform, kind, Offset, Length, status, false);
}

// The operation is passed as a lambda so that ZorvCall can leave it out when a failure is
// injected.
EFI_STATUS EFIAPI SpiErase(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT32 Length) {
  return ZorvCall(This, FlashCall::Erase, Offset, Length, [&](Platform &p) { return ChipErase(p, Offset, Length); });
}

EFI_STATUS EFIAPI SpiWrite(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  return ZorvCall(This, FlashCall::Write, Offset, Length,
                  [&](Platform &p) { return ChipWrite(p, Offset, Buffer, Length); });
}

EFI_STATUS EFIAPI SpiRead(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  return ZorvCall(This, FlashCall::Read, Offset, Length, [&](Platform &p) { return ChipRead(p, Offset, Buffer, Length); });
}

// The log holds the caller's own offset and length, not the whole blocks that are rewritten.
EFI_STATUS EFIAPI SpiEraseWrite(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  return ZorvCall(This, FlashCall::EraseWrite, Offset, Length,
                  [&](Platform &p) { return ChipEraseWrite(p, Offset, Buffer, Length); });
}

// -------------------------------------------------------------- SpiFlash

// The address-based protocol: addresses inside the read window, else
// EFI_INVALID_PARAMETER; the call log holds chip offsets.
template <typename Operation>
EFI_STATUS AddressCall(SPI_FLASH_PROTOCOL *This, FlashCall::Kind kind, UINTN Address, UINTN Length, Operation op) {
  Platform &platform = *reinterpret_cast<AddressFlashInstance *>(This)->platform;
  const uint64_t window = FlashWindowOf(platform.GetBoard());
  // Wraps to a huge value when Address lies below the window, so it means something only after the
  // comparison below.
  const uint64_t offset = Address - window;
  EFI_STATUS status;
  // The range is checked before the injected failure, so a call outside the window does not use
  // one up.
  if (Address < window || !InChip(offset, Length)) {
    status = EFI_INVALID_PARAMETER;
  } else if (InjectedFailure(platform, kind)) {
    status = EFI_DEVICE_ERROR;
  } else {
    // Both values fit in 32 bits here, as InChip has limited them to the chip's size.
    status = op(platform, static_cast<UINT32>(offset), static_cast<UINT32>(Length));
  }
  // A rejected call is logged as well, with the low 32 bits of its values: an address 0x1000 below
  // the window shows as offset 0xFFFFF000.
  return Record(platform, kind, static_cast<UINT32>(offset), static_cast<UINT32>(Length), status, true);
}

// The block alignment rule of ChipErase applies to the chip offset, after the window's base has
// been taken off.
EFI_STATUS EFIAPI AddressErase(SPI_FLASH_PROTOCOL *This, UINTN Address, UINTN Length) {
  return AddressCall(This, FlashCall::Erase, Address, Length,
                     [](Platform &p, UINT32 offset, UINT32 length) { return ChipErase(p, offset, length); });
}

// A null Buffer passes AddressCall and is refused by ChipWrite, with the same
// EFI_INVALID_PARAMETER as a bad address.
EFI_STATUS EFIAPI AddressWrite(SPI_FLASH_PROTOCOL *This, UINTN Address, VOID *Buffer, UINTN Length) {
  return AddressCall(This, FlashCall::Write, Address, Length, [&](Platform &p, UINT32 offset, UINT32 length) {
    return ChipWrite(p, offset, static_cast<const UINT8 *>(Buffer), length);
  });
}

// Reads through the chip model and so can fail, whereas a direct load from the window takes its
// bytes from the mirror.
EFI_STATUS EFIAPI AddressRead(SPI_FLASH_PROTOCOL *This, UINTN Address, VOID *Buffer, UINTN Length) {
  return AddressCall(This, FlashCall::Read, Address, Length, [&](Platform &p, UINT32 offset, UINT32 length) {
    return ChipRead(p, offset, static_cast<UINT8 *>(Buffer), length);
  });
}

EFI_STATUS EFIAPI AddressEraseWrite(SPI_FLASH_PROTOCOL *This, UINTN Address, VOID *Buffer, UINTN Length) {
  return AddressCall(This, FlashCall::EraseWrite, Address, Length, [&](Platform &p, UINT32 offset, UINT32 length) {
    return ChipEraseWrite(p, offset, static_cast<const UINT8 *>(Buffer), length);
  });
}

// What the platform's driver accepts as fitting this machine: a whole chip
// image whose descriptor names the platform the chip's own descriptor names.
EFI_STATUS ImageFits(Platform &platform, const VOID *Image, UINTN ImageSize) {
  // The order decides the status: no image at all is an invalid parameter, an image of any other
  // size than the chip's is a bad buffer size, and only then is the descriptor read, which needs
  // the full length.
  if (Image == nullptr || ImageSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (ImageSize != SpiNorFlash::kSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const uint8_t *image = static_cast<const uint8_t *>(Image);
  const uint8_t *chip = FlashChipOf(platform.GetBoard()).Contents().data();
  // The descriptor's two platform strings, 16 bytes each.
  for (uint32_t id : {FlashImage::kDescriptorOffset + 0x30, FlashImage::kDescriptorOffset + 0x50}) {
    // Compares all 16 bytes, so what follows a shorter name's terminator has to match too. Both
    // names must agree, and the comparison is with what the chip holds now, not with a fixed name.
    if (!std::equal(image + id, image + id + 16, chip + id)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

// Takes no address, so the log shows offset 0 and the image's size. The chip is only read.
EFI_STATUS EFIAPI AddressCheckImage(SPI_FLASH_PROTOCOL *This, VOID *Image, UINTN ImageSize) {
  Platform &platform = *reinterpret_cast<AddressFlashInstance *>(This)->platform;
  EFI_STATUS status = InjectedFailure(platform, FlashCall::CheckImage) ? EFI_DEVICE_ERROR
                                                                       : ImageFits(platform, Image, ImageSize);
  return Record(platform, FlashCall::CheckImage, 0, static_cast<UINT32>(ImageSize), status, true);
}

// Programs every block that differs from the chip.
EFI_STATUS EFIAPI AddressUpdateImage(SPI_FLASH_PROTOCOL *This, VOID *Image, UINTN ImageSize) {
  Platform &platform = *reinterpret_cast<AddressFlashInstance *>(This)->platform;
  EFI_STATUS status = InjectedFailure(platform, FlashCall::UpdateImage) ? EFI_DEVICE_ERROR
                                                                        : ImageFits(platform, Image, ImageSize);
  // A refused image or an injected failure skips the loop, so the chip is left untouched and only
  // the record is made.
  if (!EFI_ERROR(status)) {
    SpiNorFlash &chip = FlashChipOf(platform.GetBoard());
    const uint8_t *image = static_cast<const uint8_t *>(Image);
    // Goes up through the chip in 64 KiB steps and stops at the first failure, leaving earlier
    // blocks new and later ones old. Running it again continues the work, as blocks that already
    // match are passed over.
    for (UINT32 block = 0; !EFI_ERROR(status) && block < SpiNorFlash::kSize; block += SpiNorFlash::kBlockSize) {
      if (!std::equal(image + block, image + block + SpiNorFlash::kBlockSize, chip.Contents().begin() + block)) {
        // Calls the chip operation directly, not the protocol function: the update leaves one
        // UpdateImage record instead of one per block, and failures set for EraseWrite do not
        // apply to it. The mirror follows block by block.
        status = ChipEraseWrite(platform, block, image + block, SpiNorFlash::kBlockSize);
      }
    }
  }
  return Record(platform, FlashCall::UpdateImage, 0, static_cast<UINT32>(ImageSize), status, true);
}

// ---------------------------------------------------------- firmware volume

// The files of the flash description: gen/FvFiles.txt of the build that
// holds the images folder.
std::vector<FvFile> DescribedFiles(Platform &platform) {
  std::vector<FvFile> files;
  // If the list cannot be opened, the loop below ends at once and the result is empty; only files
  // added by AddFirmwareVolumeFile are then served.
  std::ifstream list(platform.ImageDirectory() + "/../gen/FvFiles.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string guid, fileType, sectionType, path;
    // Four fields separated by white space: GUID, file type, section type and path. Lines with
    // fewer, blank ones included, are skipped, and a path ends at its first space.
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
    // Lines with the same GUID build one file, with its sections in the order of the list. The
    // file type is taken from the first of those lines; on later ones it is not looked at.
    auto it = std::find_if(files.begin(), files.end(), [&](const FvFile &f) { return f.name == name; });
    if (it == files.end()) {
      files.push_back({name, {}, FileTypeOf(fileType)});
      // push_back may have moved the elements, so the iterator is taken again before it is used.
      it = files.end() - 1;
    }
    it->sections.push_back(std::move(section));
  }
  return files;
}

// The search order is the rule: an added file wins even if its name is hidden, and a hidden name
// then stops the search before the described files. The pointer leads into the session's vectors,
// so it must not be kept across a change to them.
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

// Hands data to a ReadFile or ReadSection caller: *Buffer NULL gets pool
// of the caller's (freed by it), else the caller's buffer takes what fits.
EFI_STATUS Deliver(Platform &platform, const std::string &owner, const std::vector<uint8_t> &data, VOID **Buffer,
                   UINTN *BufferSize) {
  // Here *Buffer is the caller's pointer, and Buffer itself must not be null. The size returned is
  // the full size in both cases, so the caller can tell how much there was.
  if (*Buffer == nullptr) {
    // The allocation is booked to the owner passed in, the module that called the protocol.
    EFI_STATUS status = platform.AllocatePoolFor(owner, EfiBootServicesData, data.size(), Buffer);
    if (EFI_ERROR(status)) {
      return status;
    }
    std::memcpy(*Buffer, data.data(), data.size());
    *BufferSize = data.size();
    return EFI_SUCCESS;
  }
  // A buffer of 100 bytes for 300 bytes of data gets the first 100, with 300 reported as the size.
  UINTN copied = std::min<UINTN>(*BufferSize, data.size());
  std::memcpy(*Buffer, data.data(), copied);
  *BufferSize = data.size();
  // A warning status, which EFI_ERROR does not count as an error, so callers have to compare for
  // it explicitly.
  return copied < data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                UINT32 *AuthenticationStatus) {
  // All four pointers are required here; FvReadFile, by contrast, gives a null Buffer a meaning of
  // its own.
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
    // seen goes up only for sections of the wanted type, because && skips the right side
    // otherwise. Instance 1 is thus the second section of that type, whatever other types lie
    // between.
    if (s.type == SectionType && seen++ == SectionInstance) {
      section = &s;
      break;
    }
  }
  if (section == nullptr) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  // The return address has to be taken in this function, where it points into the caller; inside
  // Deliver it would point back here and name the wrong owner.
  return Deliver(platform, platform.OwnerOf(__builtin_return_address(0)), section->data, Buffer, BufferSize);
}

// Reports no attribute bits at all, and FvSetAttributes offers no way to change that.
EFI_STATUS EFIAPI FvGetAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvSetAttributes(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) { return EFI_UNSUPPORTED; }

// The whole file (its sections with their headers); Buffer NULL asks only
// for the size, type and attributes.
EFI_STATUS EFIAPI FvReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer,
                             UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                             UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr || FileAttributes == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Platform &platform = *reinterpret_cast<const FvInstance *>(This)->platform;
  const FvFile *file = FindFile(SessionOf(platform), *NameGuid);
  if (file == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Built anew at each call, even when only the size is wanted, because the padding between
  // sections counts towards it.
  const std::vector<uint8_t> image = FileImage(*file);
  *FoundType = file->type;
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  // Two different nulls: Buffer null asks for the size only, while *Buffer null, handled in
  // Deliver, asks for an allocation.
  if (Buffer == nullptr) {
    *BufferSize = image.size();
    return EFI_SUCCESS;
  }
  return Deliver(platform, platform.OwnerOf(__builtin_return_address(0)), image, Buffer, BufferSize);
}

// The volume is read-only to the firmware; its files change only through AddFirmwareVolumeFile and
// RemoveFirmwareVolumeFile.
EFI_STATUS EFIAPI FvWriteFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                              EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}

// The files cannot be listed through the protocol; a caller has to know the name it wants.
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
  // Runs at each boot. SessionOf has already emptied a session whose boot number is ahead of the
  // platform's; the test below also catches an equal one, since a platform installs only once per
  // boot. With installedBoot 0 and boot 1, settings made before the first boot are kept.
  FlashSession &session = SessionOf(platform);
  if (session.installedBoot >= platform.BootNumber()) {
    FlashSession fresh;
    session = std::move(fresh);  // left by an earlier platform
  }
  session.installedBoot = platform.BootNumber();

  // Read again at each boot, so a rebuilt list or file takes effect at the next one.
  session.describedFiles = DescribedFiles(platform);

  Board &board = platform.GetBoard();
  FlashChipOf(board);  // the power-interrupt GPIO line is the board's own (Board::Soc())
  // The full copy brings the mirror into line with this board's chip before any firmware of this
  // boot can load from the window.
  RefreshWindow(board, 0, SpiNorFlash::kSize);

  EFI_BOOT_SERVICES *bs = platform.BootServices();

  // Replaced at each boot. The session owns the instance because the boot services are given only
  // its address.
  session.spi = std::make_unique<SpiFlashInstance>();
  // The functions are assigned by position, so their order must follow the protocol structure's
  // members.
  session.spi->protocol = {SpiErase, SpiWrite, SpiRead, SpiEraseWrite};
  session.spi->platform = &platform;
  // A null handle asks InstallProtocolInterface to create a new one, so each of the three
  // protocols gets a handle of its own.
  EFI_HANDLE spiHandle = nullptr;
  EFI_STATUS status = bs->InstallProtocolInterface(&spiHandle, &gZorvSpiFlashProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &session.spi->protocol);
  if (EFI_ERROR(status)) {
    Fail("flash stand-in: installing ZorvSpiFlashProtocol failed with " + Hex(status));
  }

  session.addressSpi = std::make_unique<AddressFlashInstance>();
  // Also by position: the first four mirror the chip-offset protocol, followed by the update and
  // the check.
  session.addressSpi->protocol = {AddressErase,       AddressWrite, AddressRead, AddressEraseWrite,
                                  AddressUpdateImage, nullptr,      AddressCheckImage};
  session.addressSpi->platform = &platform;
  EFI_HANDLE addressHandle = nullptr;
  status = bs->InstallProtocolInterface(&addressHandle, &gSpiFlashProtocolGuid, EFI_NATIVE_INTERFACE,
                                        &session.addressSpi->protocol);
  if (EFI_ERROR(status)) {
    Fail("flash stand-in: installing SpiFlashProtocol failed with " + Hex(status));
  }

  session.fv = std::make_unique<FvInstance>();
  // The 0 and nullptr in the middle are data members, the key size and the parent handle, not
  // functions.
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
    // Looks the session up with find() rather than SessionOf, which could create or empty one.
    // Only the interfaces are freed; the log, the watcher, the failures and the file lists carry
    // on into the next boot.
    auto it = Sessions().find(&platform);
    if (it != Sessions().end()) {
      it->second.spi.reset();
      it->second.addressSpi.reset();
      it->second.fv.reset();
    }
  });
}

// This is the log Record appends to, so later calls show up in it. References to single entries
// may not outlast the next call, as the vector can move them.
const std::vector<FlashCall> &FlashCallsOf(Platform &platform) { return SessionOf(platform).calls; }

// Replaces the watcher set before; an empty function turns watching off.
void WatchFlashCalls(Platform &platform, std::function<void(const FlashCall &)> watcher) {
  SessionOf(platform).watcher = std::move(watcher);
}

// Sets the count instead of adding to it: 2 lets the next two calls of the kind fail, 0 cancels
// what was pending.
void FailFlashCalls(Platform &platform, FlashCall::Kind kind, int times) { SessionOf(platform).failures[kind] = times; }

void AddFirmwareVolumeFile(Platform &platform, const EFI_GUID &name, std::vector<FirmwareVolumeSection> sections) {
  FlashSession &session = SessionOf(platform);
  // Dropping an earlier file of the same name keeps names unique in the list, where FindFile would
  // otherwise stop at the older one. The change shows at the next read, without waiting for a
  // boot.
  std::erase_if(session.extraFiles, [&](const FvFile &f) { return f.name == name; });
  session.extraFiles.push_back({name, std::move(sections)});
}

// Takes away an added file of that name too, and the name stays hidden across boots. Adding a file
// under it later serves that file, as added ones are searched first.
void RemoveFirmwareVolumeFile(Platform &platform, const EFI_GUID &name) {
  FlashSession &session = SessionOf(platform);
  std::erase_if(session.extraFiles, [&](const FvFile &f) { return f.name == name; });
  session.hiddenFiles.push_back(name);
}

namespace {
// InstallFlashStandIns is not declared in Flash.h; it is handed over here, when the program's
// static objects are set up.
StandInRegistration gRegistration(30, "SPI flash and firmware volume", InstallFlashStandIns);
}  // namespace

}  // namespace zv
