// Fuzz target of IDENTIFY DEVICE data as a SATA disk returns it: the device
// information the translation keeps (SAT_SetDevInfo), the block size and
// last block the disk is published with (SAL_CalSTPBlockLBA), then READ and
// WRITE FISes across the range it claims, each command as long as the I/O
// path sends it. No published disk has a block size of 0; every request
// inside the claimed range is translated, and no FIS reaches past the
// command set's addressable range.
//
// Input: 512 bytes of IDENTIFY data (shorter input is padded with zeros);
// the bytes after them pick further LBAs and lengths to try.
#include <algorithm>

#include <Fuzz/FuzzPlatform.h>

#include "../Sat.h"
#include "LibraryConstructors.h"

namespace {

// The LBA and block count a FIS carries.
void Decode(const SATA_FIS_REG_H2D &fis, bool ext, uint64_t *lba, uint64_t *count) {
  *lba = uint64_t(fis.LbaLow) | (uint64_t(fis.LbaMid) << 8) | (uint64_t(fis.LbaHigh) << 16);
  if (ext) {
    *lba |= (uint64_t(fis.LbaLowExp) << 24) | (uint64_t(fis.LbaMidExp) << 32) | (uint64_t(fis.LbaHighExp) << 40);
    *count = uint64_t(fis.SectorCount) | (uint64_t(fis.SectorCountExp) << 8);
    *count = *count == 0 ? 65536 : *count;
  } else {
    *lba |= uint64_t(fis.Device & 0x0F) << 24;
    *count = fis.SectorCount == 0 ? 256 : fis.SectorCount;
  }
}

// READ(16) or READ(10) as SAL builds them for a SATA disk.
void Cdb(uint8_t *cdb, bool lba48, uint64_t lba, uint32_t blocks) {
  std::memset(cdb, 0, 16);
  if (lba48) {
    cdb[0] = 0x88;
    for (unsigned i = 0; i < 8; i++) cdb[2 + i] = uint8_t(lba >> (56 - 8 * i));
    for (unsigned i = 0; i < 4; i++) cdb[10 + i] = uint8_t(blocks >> (24 - 8 * i));
  } else {
    cdb[0] = 0x28;
    for (unsigned i = 0; i < 4; i++) cdb[2 + i] = uint8_t(lba >> (24 - 8 * i));
    cdb[7] = uint8_t(blocks >> 8), cdb[8] = uint8_t(blocks);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Once([&] {
    HostServicesLibConstructor(fp.Image(), fp.SystemTable());
    BaseDebugLibSerialPortConstructor(fp.Image(), fp.SystemTable());
    UefiBootServicesTableLibConstructor(fp.Image(), fp.SystemTable());
  });
  zv::fuzz::NoLeaks guard;

  std::vector<uint16_t> id(256, 0);
  std::memcpy(id.data(), data, std::min<size_t>(size, 512));
  static SAL_DEV dev;
  dev = SAL_DEV{};
  dev.DevType = SAL_DEV_SATA;
  dev.Sata.SataState = SAT_DEV_STATE_NORMAL;
  SAT_SetDevInfo(&dev.Sata, id.data());

  UINT32 blockSize = 0;
  UINT64 lastBlock = 0;
  SAL_CalSTPBlockLBA(&dev, &blockSize, &lastBlock);
  if (blockSize == 0) {
    return 0;  // not published: nothing to address
  }
  const bool lba48 = (dev.Sata.Capability & SAL_SATA_CAP_LBA48) != 0;
  const uint64_t reach = lba48 ? SAT_LBA48_LIMIT : SAT_LBA28_LIMIT;
  if (lastBlock >= reach) {
    std::abort();  // published past what its commands reach
  }
  const uint32_t maxBlocks = lba48 ? SAL_ATA48_MAX_BLOCKS : SAL_ATA28_MAX_BLOCKS;

  std::vector<std::pair<uint64_t, uint32_t>> tries = {{0, 1}, {lastBlock, 1}, {lastBlock / 2, maxBlocks}};
  if (lastBlock + 1 >= maxBlocks) tries.push_back({lastBlock + 1 - maxBlocks, maxBlocks});
  for (size_t at = 512; at + 12 <= size; at += 12) {
    uint64_t lba;
    uint32_t blocks;
    std::memcpy(&lba, data + at, 8);
    std::memcpy(&blocks, data + at + 8, 4);
    tries.push_back({lba, blocks});
  }
  for (auto [lba, blocks] : tries) {
    SAT_STP_REQ req = {};
    uint8_t cdb[16];
    const bool cdb16 = lba48 || lba > 0xFFFFFFFFull;
    if (!cdb16 && blocks > 0xFFFF) continue;  // the I/O path never builds it
    Cdb(cdb, cdb16, lba, blocks);
    const bool inside = blocks != 0 && blocks <= maxBlocks && lba <= lastBlock && blocks - 1 <= lastBlock - lba;
    const UINT32 result = SAT_FillReadWriteFis(&req, cdb, &dev.Sata);
    if (inside && result != SAL_OK) std::abort();  // a request the disk can take was refused
    if (result != SAL_OK || blocks == 0) continue;
    uint64_t fisLba, fisCount;
    Decode(req.H2dFis, lba48, &fisLba, &fisCount);
    if (fisLba != (lba & (lba48 ? 0xFFFFFFFFFFFFull : 0x0FFFFFFFull)) || fisCount != blocks ||
        fisLba + fisCount > reach) {
      std::abort();  // the FIS says other than the command, or reaches past the range
    }
  }
  return 0;
}
