// A boot of the host platform (boot services, tracked memory, the virtual
// clock, the board's bus with the SAS controllers of the default board) in
// which the storage code runs as in its image: the library constructors
// first, then the code under test called directly. The routines of the
// later layers are the recording stand-ins of SasStandIns.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>

#include <Library/MemoryAllocationLib.h>

#include "SasStandIns.h"

#include "LibraryConstructors.h"

namespace sastest {

inline constexpr uint64_t kCtrl1Base = 0xA2008000ULL;
inline constexpr uint64_t kCtrl1Reset = 0x140070A40ULL;
inline constexpr uint64_t kCtrl0Base = 0xA2000000ULL;
inline constexpr uint64_t kCtrl0Reset = 0x140070A18ULL;

class SasPlatform : public ::testing::Test {
 protected:
  SasPlatform() : platform(board) {}

  void SetUp() override {
    platform.PowerOn();
    st = platform.SystemTable();
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    ResetStandIns();
    // The module state an image starts with.
    std::memcpy(savedItems, gTavroCfgItems, sizeof(savedItems));
    gSalGlobal = SAL_GLOBAL{SAL_PRINT_LEVEL_DEFAULT, {}, 0, {}, 0};
    gTavroPrintLevel = SAL_PRINT_LEVEL_DEFAULT;
    gTavroIoQueueId = 0;
    gSasQuickFinish = 1;
  }

  void TearDown() override { std::memcpy(gTavroCfgItems, savedItems, sizeof(savedItems)); }

  // The driver edge's configuration of one controller: eight phys at their
  // maximum rate (12G), one SAS address, port i owning phy i.
  static SasCtrlConfig Config(uint32_t id = 1) {
    SasCtrlConfig c = {};
    c.ctrl_id = id;
    c.queue_id = 0;
    c.bus_addr = id == 0 ? kCtrl0Base : kCtrl1Base;
    c.ResetBase = id == 0 ? kCtrl0Reset : kCtrl1Reset;
    c.uiMaxTargets = 64;
    for (unsigned i = 0; i < 8; i++) {
      c.PhyMaxRate[i] = 4;
      c.SasAddrHigh[i] = 0x5000C500;
      c.SasAddrLow[i] = 0x12345670;
      c.PortPhyMask[i] = 1u << i;
    }
    return c;
  }

  zv::SasController &Controller(unsigned id = 1) { return *board.Soc().sas.Find(id); }

  // Pages and pool the storage code holds now.
  uint64_t PagesHeld() {
    uint64_t pages = 0;
    for (const zv::Allocation &a : platform.Memory().Outstanding()) pages += a.pages;
    return pages;
  }
  size_t PoolsHeld() {
    size_t pools = 0;
    for (const zv::Allocation &a : platform.Memory().Outstanding()) pools += a.pages == 0 ? 1 : 0;
    return pools;
  }

  std::vector<zv::BusAccess> Accesses(uint64_t base, uint64_t size) { return board.GetBus().TraceOf(base, size); }

  zv::Board board;
  zv::Platform platform;
  EFI_SYSTEM_TABLE *st = nullptr;
  EFI_HANDLE image = reinterpret_cast<EFI_HANDLE>(1);
  TAVRO_CFG_ITEM savedItems[TAVRO_CFG_ITEM_COUNT];
};

// A probed card: controller 1 of the default board. Tests of SAL put the
// recording slots in place of the low-level operations; tests of the low
// level keep the card's own.
class SasCard : public SasPlatform {
 protected:
  virtual bool RecordingSlots() const { return true; }

  void SetUp() override {
    SasPlatform::SetUp();
    SasCtrlConfig config = Config();
    ASSERT_EQ(sas_init(&config), SAL_OK);
    card = SAL_GetCard(1);
    ASSERT_NE(card, nullptr);
    if (RecordingSlots()) {
      InstallRecordingSlots(card);
    }
  }


 public:
  // A device on the card's active list, as discovery leaves it.
  SAL_DEV *AddDevice(uint32_t type, uint64_t address, uint32_t state = SAL_DEV_ST_ACTIVE) {
    SAL_DEV *dev = SAL_GetFreeDev(card);
    EXPECT_NE(dev, nullptr);
    dev->DevType = type;
    dev->SasAddr = address;
    dev->ST = state;
    dev->Port = card->Port[0];
    dev->Slot = 3;
    return dev;
  }

  SAL_CARD *card = nullptr;
};

}  // namespace sastest
