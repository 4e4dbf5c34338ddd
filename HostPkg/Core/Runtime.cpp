/*
 * Relocates live host memory with mremap to imitate an operating system switching firmware to
 * virtual addresses, and undoes it afterwards. Propose can reserve addresses first; Begin
 * validates a map, claims its targets and fills placed_ and map_; Convert then translates pointers
 * from map_; Move carries out the relocation and Restore reverses it from the same placed_.
 * Claimed address space stays listed in claims_ until Restore unmaps it. Moved ranges are also
 * entered in the global table gRetired, which OnFault searches when a signal arrives, so Move and
 * Restore must keep that table in step with the mappings.
 */
#include "Runtime.h"

#include <elf.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include <sanitizer/asan_interface.h>

#include <Board/Failure.h>

namespace zv {

namespace {

constexpr uint64_t kPage = EFI_PAGE_SIZE;

// --- The fault handler ----------------------------------------------------
//
// Ranges that moved, in a fixed table the handler can read without taking
// locks or allocating. A fault inside one is reported, then the previous
// handler takes the fault again (AddressSanitizer's prints the stack).

struct Retired {
  uint64_t start;
  uint64_t end;
  uint64_t now;
  // A fixed buffer rather than a std::string, so the handler reads the name without touching the
  // heap.
  char what[96];
  // False marks a free slot; the table is a zeroed global, so all slots start free.
  bool live;
};

constexpr size_t kMaxRetired = 512;
Retired gRetired[kMaxRetired];
struct sigaction gPreviousSegv;
struct sigaction gPreviousBus;
bool gHandlerInstalled = false;

// Uses write(2), which is async-signal-safe; stdio could deadlock on its own lock inside a
// handler.
void Write(const char *text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Counts the digits first, then fills them in from the right. For 0x1f0 the count is 3, and '0',
// 'f', '1' go to text[4], text[3], text[2]. Zero prints as 0x0, and 16 digits plus "0x" and the
// NUL fill the 19 bytes exactly.
void WriteHex(uint64_t value) {
  char text[19] = "0x";
  int digits = 1;
  for (uint64_t v = value >> 4; v != 0; v >>= 4) {
    digits++;
  }
  for (int i = digits - 1; i >= 0; i--) {
    text[2 + i] = "0123456789abcdef"[value & 15];
    value >>= 4;
  }
  text[2 + digits] = 0;
  Write(text);
}

void OnFault(int signal, siginfo_t *info, void *) {
  const uint64_t address = reinterpret_cast<uint64_t>(info->si_addr);
  for (const Retired &r : gRetired) {
    if (r.live && address >= r.start && address < r.end) {
      Write("zv: unconverted pointer used after SetVirtualAddressMap: ");
      WriteHex(address);
      Write(" lies in ");
      Write(r.what);
      Write(" [");
      WriteHex(r.start);
      Write(", ");
      WriteHex(r.end);
      Write("), which now lives at ");
      // The offset into the range survives the move: with start 0x1000 and now 0x9000, a fault at
      // 0x1010 is reported as living at 0x9010.
      WriteHex(r.now + (address - r.start));
      Write("; convert the pointer with ConvertPointer in a virtual-address-change notify\n");
      break;
    }
  }
  // The previous handler (or the default action) takes the fault again.
  sigaction(SIGSEGV, &gPreviousSegv, nullptr);
  // Returning re-runs the faulting instruction, which now faults into the restored handler.
  sigaction(SIGBUS, &gPreviousBus, nullptr);
  (void)signal;
}

void Retire(uint64_t start, uint64_t size, uint64_t now, const std::string &what) {
  // Installed once: a second sigaction would save OnFault as its own predecessor, and a fault
  // would then loop forever.
  if (!gHandlerInstalled) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &gPreviousSegv);
    sigaction(SIGBUS, &action, &gPreviousBus);
    gHandlerInstalled = true;
  }
  for (Retired &r : gRetired) {
    if (!r.live) {
      r.start = start;
      r.end = start + size;
      r.now = now;
      std::snprintf(r.what, sizeof r.what, "%s", what.c_str());
      r.live = true;
      return;
    }
  }
}

// Frees the slot for a later Retire. It must run before the old range is usable again, or a fault
// there would be blamed on a move already undone.
void Unretire(uint64_t start) {
  for (Retired &r : gRetired) {
    if (r.live && r.start == start) {
      r.live = false;
    }
  }
}

void *MapAnywhere(uint64_t size, int protection) {
  void *p = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    Fail("runtime memory: no host address space for " + std::to_string(size) + " bytes");
  }
  return p;
}

// Moves the pages of one range; the source becomes a hole.
void MovePages(uint64_t from, uint64_t to, const RuntimeRange &range) {
  // AddressSanitizer's shadow belongs to addresses, not pages, so mremap does not carry it along.
  // The source is cleared here and the unused tail is poisoned again at the destination.
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(from), range.size);
  void *p = mremap(reinterpret_cast<void *>(from), range.size, range.size, MREMAP_MAYMOVE | MREMAP_FIXED,
                   reinterpret_cast<void *>(to));
  if (p == MAP_FAILED || reinterpret_cast<uint64_t>(p) != to) {
    Fail("runtime memory: cannot move " + range.what + " from " + Hex(from) + " to " + Hex(to));
  }
  if (range.used < range.size) {
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<void *>(to + range.used), range.size - range.used);
  }
}

// The host mappings that make up [start, end), from /proc/self/maps.
std::vector<std::tuple<uint64_t, uint64_t, int>> MappingsIn(uint64_t start, uint64_t end) {
  std::vector<std::tuple<uint64_t, uint64_t, int>> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream words(line);
    std::string range, perms;
    words >> range >> perms;
    const size_t dash = range.find('-');
    const uint64_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
    const uint64_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Both intervals are half-open, so a mapping that merely touches either end is left out.
    if (hi <= start || lo >= end) {
      continue;
    }
    const int protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                           (perms[2] == 'x' ? PROT_EXEC : 0);
    // Clipped to the asked range: for [0x2000, 0x5000), a line "1000-3000 rw-p" yields 0x2000 to
    // 0x3000, readable and writable.
    out.emplace_back(std::max(lo, start), std::min(hi, end), protection);
  }
  return out;
}

}  // namespace

// Unwind-table pointer encoding: PC-relative, signed 4 bytes.
constexpr uint8_t kPcRelSdata4 = 0x1b;

// Entry points of the compiler's unwinder runtime, declared by hand. A table is deregistered by
// the pointer it was registered with, hence Placed::unwindTables.
extern "C" void __register_frame(void *);
extern "C" void __deregister_frame(void *);

// Moves a loaded image by (virt - physical), or back, and adjusts the slots
// of its relocations that point into it. The image's own dynamic section
// keeps the addresses of where it was loaded (the loader's), so both
// directions read it relative to that. The image's memory is read here as
// raw memory: where it lies, AddressSanitizer's view of its globals does
// not hold.
__attribute__((no_sanitize("address"))) void RuntimeSpace::MoveImage(Placed &p, bool back) {
  const uint64_t loaded = p.range.physical;
  const uint64_t from = back ? p.virt : loaded;
  const uint64_t to = back ? loaded : p.virt;
  const uint64_t size = p.range.size;
  if (!back) {
    // Recorded before anything moves, because the move changes /proc/self/maps. The way back
    // reuses this list, which is kept in load addresses for both directions.
    for (auto &[lo, hi, protection] : MappingsIn(loaded, loaded + size)) {
      p.mappings.push_back(Mapping{lo, hi, protection});
    }
  } else if (p.unwindTables != nullptr) {
    // Dropped before the pages leave, while the table is still readable at this address.
    __deregister_frame(p.unwindTables);
    p.unwindTables = nullptr;
  }
  // One mremap per mapping, since a single call cannot span mappings with different protections.
  // With loaded 0x10000 and virt 0x50000, the mapping at 0x12000 goes to 0x52000, and on the way
  // back from 0x52000 to 0x12000.
  for (const Mapping &m : p.mappings) {
    void *moved = mremap(reinterpret_cast<void *>(m.start - loaded + from), m.end - m.start, m.end - m.start,
                         MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void *>(m.start - loaded + to));
    if (moved == MAP_FAILED) {
      Fail("SetVirtualAddressMap: cannot move " + p.range.what + " from " + Hex(from) + " to " + Hex(to));
    }
  }

  // From here on the image is read at its new place; the old addresses are no longer mapped.
  const auto *elf = reinterpret_cast<const Elf64_Ehdr *>(to);
  if (std::memcmp(elf->e_ident, ELFMAG, SELFMAG) != 0) {
    Fail("SetVirtualAddressMap: " + p.range.what + " does not start with its ELF header");
  }
  const auto *phdr = reinterpret_cast<const Elf64_Phdr *>(to + elf->e_phoff);
  const Elf64_Dyn *dynamic = nullptr;
  const uint8_t *frameHeader = nullptr;
  for (int i = 0; i < elf->e_phnum; i++) {
    if (phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const Elf64_Dyn *>(to + phdr[i].p_vaddr);
    } else if (phdr[i].p_type == PT_GNU_EH_FRAME) {
      frameHeader = reinterpret_cast<const uint8_t *>(to + phdr[i].p_vaddr);
    }
  }
  // Accepts both forms of a dynamic entry: an address the loader has already rewritten, or a plain
  // offset. With loaded 0x10000 and size 0x4000, 0x10500 and 0x500 both give 0x500.
  auto offsetOf = [&](uint64_t value) { return value >= loaded && value < loaded + size ? value - loaded : value; };
  uint64_t rela = 0, relaSize = 0, plt = 0, pltSize = 0;
  // Without a dynamic section the sizes stay 0 and no slot is touched.
  for (const Elf64_Dyn *d = dynamic; d != nullptr && d->d_tag != DT_NULL; d++) {
    switch (d->d_tag) {
      case DT_RELA: rela = offsetOf(d->d_un.d_ptr); break;
      case DT_RELASZ: relaSize = d->d_un.d_val; break;
      case DT_JMPREL: plt = offsetOf(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: pltSize = d->d_un.d_val; break;
    }
  }

  // The slots lie in data the loader made read-only after relocating it.
  for (const Mapping &m : p.mappings) {
    // Selects read-only mappings. Those with no access at all are gaps and stay closed, and
    // executable ones are not opened for writing.
    if ((m.protection & (PROT_WRITE | PROT_EXEC)) == 0 && m.protection != 0) {
      mprotect(reinterpret_cast<void *>(m.start - loaded + to), m.end - m.start, PROT_READ | PROT_WRITE);
    }
  }
  for (auto [table, bytes] : {std::pair{rela, relaSize}, std::pair{plt, pltSize}}) {
    const auto *r = reinterpret_cast<const Elf64_Rela *>(to + table);
    for (size_t i = 0; i < bytes / sizeof(Elf64_Rela); i++) {
      auto *slot = reinterpret_cast<uint64_t *>(to + r[i].r_offset);
      // Decides by the slot's value, not its relocation type: moving 0x10000 to 0x50000 turns
      // 0x11230 into 0x51230, while a pointer into another library stays. A slot listed in both
      // tables shifts once, as it then already points into the new range.
      if (*slot >= from && *slot < from + size) {
        *slot = *slot - from + to;
      }
    }
  }
  for (const Mapping &m : p.mappings) {
    if ((m.protection & (PROT_WRITE | PROT_EXEC)) == 0 && m.protection != 0) {
      mprotect(reinterpret_cast<void *>(m.start - loaded + to), m.end - m.start, m.protection);
    }
  }

  // Exceptions of the platform (a reset, a failure) unwind through the
  // image's frames: its unwind tables must be found where its code now is.
  if (!back && frameHeader != nullptr && frameHeader[1] == kPcRelSdata4) {
    int32_t relative;
    std::memcpy(&relative, frameHeader + 4, sizeof relative);
    // The offset is relative to its own field at byte 4, so it holds after the move: a header at
    // 0x52000 with offset 0x3c gives a table at 0x52040.
    p.unwindTables = const_cast<uint8_t *>(frameHeader + 4 + relative);
    __register_frame(p.unwindTables);
  }
}

RuntimeSpace::RuntimeSpace() {
  tables_.size = kPage;
  tables_.physical = reinterpret_cast<uint64_t>(MapAnywhere(kPage, PROT_READ | PROT_WRITE));
  // Fully used, so MovePages poisons nothing in this page.
  tables_.used = kPage;
  tables_.what = "the system and runtime services tables";
}

RuntimeSpace::~RuntimeSpace() {
  // Must come first: it brings the tables page back to its physical address, where the munmap
  // below expects it.
  Restore();
  munmap(reinterpret_cast<void *>(tables_.physical), tables_.size);
}

// Makes sure a target range is reserved for this object. A range wholly inside an earlier claim,
// such as one from Propose, passes at once; otherwise the address space must be free, because
// NOREPLACE refuses to map over something in use.
bool RuntimeSpace::Claim(uint64_t base, uint64_t size) {
  for (auto &[start, length] : claims_) {
    if (base >= start && base + size <= start + length) {
      return true;
    }
  }
  void *p = mmap(reinterpret_cast<void *>(base), size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) {
    return false;
  }
  // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
  // elsewhere.
  if (reinterpret_cast<uint64_t>(p) != base) {
    munmap(p, size);
    return false;
  }
  claims_.emplace_back(base, size);
  return true;
}

std::vector<EFI_MEMORY_DESCRIPTOR> RuntimeSpace::Propose(const std::vector<RuntimeRange> &ranges) {
  // One leading guard page, then each movable range with a guard after it. Sizes 0x2000 and 0x1000
  // need 0x6000 in all and land at offsets 0x1000 and 0x4000.
  uint64_t total = kPage;
  for (const RuntimeRange &r : ranges) {
    if (r.movable) {
      total += r.size + kPage;
    }
  }
  uint64_t next = reinterpret_cast<uint64_t>(MapAnywhere(total, PROT_NONE));
  // Listed as a claim so that Begin accepts these addresses later and Restore releases them.
  claims_.emplace_back(next, total);
  next += kPage;
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  for (const RuntimeRange &r : ranges) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = r.type;
    d.PhysicalStart = r.physical;
    d.NumberOfPages = r.size / kPage;
    d.Attribute = EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;
    if (r.movable) {
      d.VirtualStart = next;
      next += r.size + kPage;
    } else {
      d.VirtualStart = r.physical;
    }
    map.push_back(d);
  }
  return map;
}

// The error returns all come before the object changes, so a refused map leaves the earlier state
// in place.
EFI_STATUS RuntimeSpace::Begin(const std::vector<EFI_MEMORY_DESCRIPTOR> &map, const std::vector<RuntimeRange> &ranges) {
  for (const EFI_MEMORY_DESCRIPTOR &d : map) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0 &&
        ((d.PhysicalStart | d.VirtualStart) & (kPage - 1)) != 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  std::vector<Placed> placed;
  for (const RuntimeRange &r : ranges) {
    // The range must fit inside a single descriptor; one that straddles two neighbours counts as
    // unmapped.
    auto d = std::find_if(map.begin(), map.end(), [&](const EFI_MEMORY_DESCRIPTOR &d) {
      return (d.Attribute & EFI_MEMORY_RUNTIME) != 0 && r.physical >= d.PhysicalStart &&
             r.physical + r.size <= d.PhysicalStart + d.NumberOfPages * kPage;
    });
    if (d == map.end()) {
      return EFI_NO_MAPPING;
    }
    // Keeps the offset within the descriptor: physical 0x10000 mapped to 0x90000 puts a range at
    // 0x12000 at 0x92000.
    const uint64_t virt = d->VirtualStart + (r.physical - d->PhysicalStart);
    placed.push_back(Placed{r, virt, {}});
  }
  // No two ranges may share virtual addresses.
  std::vector<Placed> byVirtual = placed;
  std::sort(byVirtual.begin(), byVirtual.end(), [](const Placed &a, const Placed &b) { return a.virt < b.virt; });
  // Once sorted by address, comparing neighbours is enough to find an overlap. Ranges that just
  // touch are accepted.
  for (size_t i = 1; i < byVirtual.size(); i++) {
    if (byVirtual[i - 1].virt + byVirtual[i - 1].range.size > byVirtual[i].virt) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const Placed &p : placed) {
    // A range that stays put is skipped: its target is its own live memory, which cannot be
    // claimed.
    if (p.range.movable && p.virt != p.range.physical && !Claim(p.virt, p.range.size)) {
      Fail("SetVirtualAddressMap: the virtual range " + Hex(p.virt) + " of " + p.range.what +
           " is host memory already in use; take the addresses of Platform::ProposeVirtualMap");
    }
  }
  map_ = map;
  placed_ = std::move(placed);
  converting_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeSpace::Convert(UINTN disposition, VOID **address) const {
  if (address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t value = reinterpret_cast<uint64_t>(*address);
  if (value == 0) {
    // Null is acceptable just for pointers the caller marks optional, and it stays null.
    return (disposition & EFI_OPTIONAL_PTR) != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  for (const EFI_MEMORY_DESCRIPTOR &d : map_) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0 && value >= d.PhysicalStart &&
        value < d.PhysicalStart + d.NumberOfPages * kPage) {
      *address = reinterpret_cast<VOID *>(value - d.PhysicalStart + d.VirtualStart);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void RuntimeSpace::Move() {
  converting_ = false;
  for (Placed &p : placed_) {
    // Restore repeats this test, so that it reverses exactly the ranges moved here.
    if (!p.range.movable || p.virt == p.range.physical) {
      continue;
    }
    if (p.range.image) {
      MoveImage(p, false);
    } else {
      MovePages(p.range.physical, p.virt, p.range);
    }
    // The old range stays reserved, so that nothing else lands there and a
    // stale pointer always faults.
    void *hole = mmap(reinterpret_cast<void *>(p.range.physical), p.range.size, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (hole == MAP_FAILED) {
      Fail("runtime memory: cannot keep the old range of " + p.range.what + " reserved");
    }
    Retire(p.range.physical, p.range.size, p.virt, p.range.what);
    if (p.range.physical == tables_.physical) {
      // Lets Tables() follow the page. A move downwards wraps and still adds up: from 0x9000 to
      // 0x5000 the shift is -0x4000 modulo 2^64.
      shift_ = p.virt - p.range.physical;
    }
  }
  moved_ = true;
}

uint64_t RuntimeSpace::Current(uint64_t physical) const {
  if (moved_) {
    for (const Placed &p : placed_) {
      if (physical >= p.range.physical && physical < p.range.physical + p.range.size) {
        return physical - p.range.physical + p.virt;
      }
    }
  }
  return physical;
}

// Before Move it just releases the claims, and a second call finds nothing left to do, so the
// destructor can call it in any state.
void RuntimeSpace::Restore() {
  if (moved_) {
    for (Placed &p : placed_) {
      if (!p.range.movable || p.virt == p.range.physical) {
        continue;
      }
      Unretire(p.range.physical);
      munmap(reinterpret_cast<void *>(p.range.physical), p.range.size);
      if (p.range.image) {
        MoveImage(p, true);
      } else {
        MovePages(p.virt, p.range.physical, p.range);
      }
    }
  }
  // Comes after the ranges have left: they lay inside these claims, and unmapping earlier would
  // discard their pages. Unmapping addresses that are already empty is no error.
  for (auto &[start, length] : claims_) {
    munmap(reinterpret_cast<void *>(start), length);
  }
  claims_.clear();
  placed_.clear();
  map_.clear();
  shift_ = 0;
  moved_ = false;
  converting_ = false;
}

}  // namespace zv
