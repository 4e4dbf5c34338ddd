// Controller 1 of the board brought up as the driver does at its start,
// with a SAS disk on phy 0 and a SATA disk on phy 1: the card probed, its
// phys opened, polled and the disks handed over in a first pass, and a
// second pass a second later; the disks are then published as UEFI devices.
#pragma once

#include <numeric>

#include <Board/Models/SasDisk.h>

#include "SasTestPlatform.h"

namespace sastest {

class SasDisks : public SasPlatform {
 protected:
  static constexpr uint64_t kSasAddress = 0x5000C50000001000ULL;
  static constexpr uint64_t kSataAddress = 0x5000C50000002000ULL;
  static constexpr uint64_t kBlocks = 0x1000000;  // 8 GiB of 512-byte blocks

  SasDisks() = default;
  explicit SasDisks(zv::BoardConfig config) : SasPlatform(std::move(config)) {}

  // The disk on phy i (0 SAS, 1 SATA); sparse memory unless a test gives
  // it a backing file.
  virtual zv::Disk::Config DiskConfig(unsigned i) {
    zv::Disk::Config c;
    c.address = i == 0 ? kSasAddress : kSataAddress;
    c.blocks = kBlocks;
    return c;
  }

  void SetUp() override {
    SasPlatform::SetUp();
    disks.push_back(std::make_shared<zv::SasDisk>(DiskConfig(0)));
    disks.push_back(std::make_shared<zv::SataDisk>(DiskConfig(1)));
    for (unsigned phy = 0; phy < disks.size(); phy++) Controller().AttachTarget(phy, disks[phy]);
    ASSERT_NO_FATAL_FAILURE(Publish());
    published = Registered();
  }

  virtual void Publish() {
    SasCtrlConfig config = Config();
    ASSERT_EQ(sas_init(&config), SAL_OK);
    ASSERT_EQ(SasScanDisk(1), SAL_OK);
    SasInquiryPhyInter(&context);
    passesDone = 1;
    board.GetClock().Advance(zv::kSecond);
    SasInquiryPhyInter(&context);
    passesDone = 2;
  }

  // Commands that reached a disk model.
  static uint64_t Commands(const zv::Disk &disk) {
    uint64_t n = 0;
    for (const auto &[op, count] : disk.GetCounters().commands) n += count;
    return n;
  }
  static std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> data(bytes);
    uint32_t x = seed;
    for (auto &b : data) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    return data;
  }


 public:
  zv::Platform &GetPlatform() { return platform; }
  SAS_DRIVER_CONTEXT context = {};
  std::vector<std::shared_ptr<zv::Disk>> disks;
  std::vector<Published> published;
  unsigned passesDone = 0;
};

}  // namespace sastest
