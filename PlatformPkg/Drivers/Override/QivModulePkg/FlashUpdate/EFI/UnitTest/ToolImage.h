// Image files for ShellFlashTool: a chip image (FlashImage) with a BiosInfo
// table, an FvMain with its FV signature and a "$BIOSID$".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::test {

constexpr uint64_t kToolWindow = 0x08000000;     // the host board's flash window
constexpr uint32_t kToolTableOffset = 0x800200;  // inside FvMain
constexpr uint32_t kToolBiosIdOffset = 0x800100;

struct ToolRegion {
  uint32_t type;
  int64_t offset;   // file offset: address - FlashBase
  uint32_t size;
  std::u16string name;
};

struct ToolImageRecipe {
  uint32_t seed = 1;
  uint64_t flashBase = kToolWindow;   // -c images: 0 (addresses are chip offsets)
  uint64_t flashSize = 0x1000000;
  std::vector<ToolRegion> regions = DefaultRegions();
  std::string biosId = "Q17.V100\n";  // empty: no "$BIOSID$"
  uint32_t biosIdOffset = kToolBiosIdOffset;
  uint32_t entryCount = 0;            // 0: the regions' count

  static std::vector<ToolRegion> DefaultRegions();
};

std::vector<uint8_t> MakeToolImage(const ToolImageRecipe &recipe = {});

}  // namespace zv::test
