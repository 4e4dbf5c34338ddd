// Disks as UEFI devices on the whole stack: controller 1 brought up with a
// SAS disk on phy 0 and a SATA disk on phy 1 (disk models over sparse
// memory), phys polled and disks handed over as at the driver's start, then
// their device paths, Block I/O and Disk Info; a second registration of one
// path, registrations failing at each allocation, and a consumer reading
// from its Block I/O notify while discovery is still handing disks over.
#include "SasDiskPlatform.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>

namespace sastest {
namespace {

// ------------------------------------------------------------ device paths

TEST_F(SasDisks, EachDiskHasItsNodeAndTheEndNode) {
  // ASSERT, not EXPECT: the test indexes both entries below and must stop if a disk is missing.
  ASSERT_EQ(published.size(), 2u);
  const SasDevInfo &sas = published[0].info;
  const SasDevInfo &sata = published[1].info;
  EXPECT_EQ(sas.DevType, 1u);
  EXPECT_EQ(sata.DevType, 2u);

  auto path = [&](EFI_HANDLE handle) {
    VOID *p = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, &p), EFI_SUCCESS);
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(p);
  };
  // The SAS disk: the 44-byte vendor node, then the end.
  EFI_DEVICE_PATH_PROTOCOL *p = path(published[0].handle);
  ASSERT_EQ(GetDevicePathSize(p), 44u + 4u);
  SAS_DEVICE_PATH sasNode;
  // Copied into a local structure, since a device path node has no guaranteed alignment for its
  // 64-bit fields.
  std::memcpy(&sasNode, p, sizeof(sasNode));
  // The first 24 bytes are compared raw; the fields after them are checked one by one through the
  // copy.
  const uint8_t sasHead[] = {0x03, 0x0A, 44, 0,    0xB4, 0xDD, 0x87, 0xD4, 0x8B, 0x00, 0xD9, 0x11,
                             0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D, 0,    0,    0,    0};
  EXPECT_EQ(std::memcmp(p, sasHead, sizeof(sasHead)), 0);
  EXPECT_EQ(sasNode.SasAddress, kSasAddress);
  EXPECT_EQ(sasNode.Lun, 0u);
  EXPECT_EQ(sasNode.DeviceTopology, 0u);
  EXPECT_EQ(sasNode.RelativeTargetPort, uint16_t(sas.Slot));
  EXPECT_TRUE(IsDevicePathEnd(NextDevicePathNode(p)));

  // The SATA disk: the 10-byte SATA node (slot, card, low 16 bits of the
  // address), then the end.
  p = path(published[1].handle);
  ASSERT_EQ(GetDevicePathSize(p), 10u + 4u);
  // The fields are 16 bits wide, low byte first: an address ending in 0x3456 would give 0x56,
  // 0x34. The whole node is compared, so its length is covered too.
  const uint8_t sataNode[] = {0x03, 0x12, 10, 0, uint8_t(sata.Slot), 0, 1, 0, uint8_t(sata.SasAddr), uint8_t(sata.SasAddr >> 8)};
  EXPECT_EQ(std::memcmp(p, sataNode, sizeof(sataNode)), 0);
  EXPECT_EQ(sata.Slot, 1u);
  EXPECT_TRUE(IsDevicePathEnd(NextDevicePathNode(p)));

  // The medium each disk is published with.
  for (const Published &d : published) {
    // One set of values for both disks: nothing in the medium depends on the disk being SAS or
    // SATA. LastBlock is the last valid address, hence one less than the block count.
    const EFI_BLOCK_IO_MEDIA &m = *d.device->BlockIo.Media;
    EXPECT_EQ(d.device->BlockIo.Revision, 0x00010000u);
    EXPECT_EQ(m.MediaId, 0u);
    EXPECT_FALSE(m.RemovableMedia);
    EXPECT_TRUE(m.MediaPresent);
    EXPECT_FALSE(m.LogicalPartition);
    EXPECT_FALSE(m.ReadOnly);
    EXPECT_FALSE(m.WriteCaching);
    EXPECT_EQ(m.IoAlign, 0u);
    EXPECT_EQ(m.LogicalBlocksPerPhysicalBlock, 1u);
    EXPECT_EQ(m.BlockSize, 512u);
    EXPECT_EQ(m.LastBlock, kBlocks - 1);
    VOID *diskInfo = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(d.handle, &gEfiDiskInfoProtocolGuid, &diskInfo), EFI_SUCCESS);
    EXPECT_TRUE(CompareGuid(&static_cast<EFI_DISK_INFO_PROTOCOL *>(diskInfo)->Interface, &gEfiDiskInfoIdeInterfaceGuid))
        << "the IDE interface GUID on every disk, SAS or SATA";
  }
}

// ------------------------------------------------- Block I/O and Disk Info

TEST_F(SasDisks, BlockIoAndDiskInfoCases) {
  ASSERT_EQ(published.size(), 2u);
  constexpr uint64_t kLast = kBlocks - 1;
  enum Op { Read, Write, Identify, WhichIde, Inquiry, Sense, Reset, Flush };
  // One call and all that is expected of it. The loop below runs each row on the same two disks,
  // so whatever arrange changes has to be undone at the end of the row.
  struct Case {
    const char *name;
    unsigned disk;          // 0 SAS, 1 SATA
    Op op;
    uint32_t mediaId;
    uint64_t lba;
    uint64_t size;          // bytes (Identify: the caller's size)
    bool nullBuffer;
    std::function<void(SasDisks &)> arrange;
    EFI_STATUS status;
    bool reachesDisk;       // a command reached the disk model
  };
  // The limits are tried from both sides: from kLast - 1, 1024 bytes end on the last block and
  // 1536 run one past it. LBA ~0 plus two blocks would wrap to 1, so a check on the plain sum
  // would let it through. In the medium error row, 4096 bytes from block 100 cover blocks 100 to
  // 107, which include the bad block 103.
  const Case cases[] = {
      {"read of 0 bytes", 0, Read, 0, 0, 0, false, nullptr, EFI_SUCCESS, false},
      {"write of 0 bytes", 1, Write, 0, 0, 0, false, nullptr, EFI_SUCCESS, false},
      {"read of 513 bytes", 0, Read, 0, 0, 513, false, nullptr, EFI_BAD_BUFFER_SIZE, false},
      {"write of 513 bytes", 1, Write, 0, 0, 513, false, nullptr, EFI_BAD_BUFFER_SIZE, false},
      {"read ending on the last block", 0, Read, 0, kLast - 1, 1024, false, nullptr, EFI_SUCCESS, true},
      {"write ending on the last block", 1, Write, 0, kLast, 512, false, nullptr, EFI_SUCCESS, true},
      {"read one block past the end", 1, Read, 0, kLast - 1, 1536, false, nullptr, EFI_INVALID_PARAMETER, false},
      {"write starting past the end", 0, Write, 0, kLast + 1, 512, false, nullptr, EFI_INVALID_PARAMETER, false},
      {"LBA near 2^64 does not wrap (read)", 0, Read, 0, ~0ULL, 1024, false, nullptr, EFI_INVALID_PARAMETER, false},
      {"LBA near 2^64 does not wrap (write)", 1, Write, 0, ~0ULL - 1, 1536, false, nullptr, EFI_INVALID_PARAMETER,
       false},
      {"MediaId 1 (read)", 0, Read, 1, 0, 512, false, nullptr, EFI_MEDIA_CHANGED, false},
      {"MediaId 1 (write)", 1, Write, 1, 0, 512, false, nullptr, EFI_MEDIA_CHANGED, false},
      {"read into no buffer", 0, Read, 0, 0, 512, true, nullptr, EFI_INVALID_PARAMETER, false},
      {"write from no buffer", 1, Write, 0, 0, 512, true, nullptr, EFI_INVALID_PARAMETER, false},
      {"write from no buffer, other medium: the medium first", 1, Write, 1, 0, 512, true, nullptr,
       EFI_MEDIA_CHANGED, false},
      {"read, no bounce buffer", 0, Read, 0, 0, 512, false,
       [](SasDisks &t) { t.GetPlatform().Memory().InjectAllocationFailure("", 0); }, EFI_OUT_OF_RESOURCES, false},
      {"write, no bounce buffer", 1, Write, 0, 0, 512, false,
       [](SasDisks &t) { t.GetPlatform().Memory().InjectAllocationFailure("", 0); }, EFI_OUT_OF_RESOURCES, false},
      // More than one request carries: never a request cut to 32 bits (it
      // would read one block and succeed); here the first request's bounce
      // buffer is already more than the platform's memory.
      {"read of 4 GiB + 512 is not cut to 512", 0, Read, 0, 0, 0x100000200ULL, false, nullptr,
       EFI_OUT_OF_RESOURCES, false},
      {"read of a medium error", 0, Read, 0, 100, 4096, false,
       [](SasDisks &t) { t.disks[0]->GetFaults().mediumErrorLba = 103; }, EFI_DEVICE_ERROR, true},
      {"write to a disk gone from SAL's list", 1, Write, 0, 0, 512, false,
       [](SasDisks &t) { t.published[1].device->DevInfo->SasAddr ^= 1; }, EFI_DEVICE_ERROR, false},
      {"Identify of a SATA disk", 1, Identify, 0, 0, 512, false, nullptr, EFI_SUCCESS, false},
      {"Identify of a SATA disk into exactly 510 bytes", 1, Identify, 0, 0, 510, false, nullptr, EFI_SUCCESS, false},
      {"Identify of a SATA disk into 509 bytes", 1, Identify, 0, 0, 509, false, nullptr, EFI_BUFFER_TOO_SMALL, false},
      {"Identify of a SAS disk", 0, Identify, 0, 0, 512, false, nullptr, EFI_BUFFER_TOO_SMALL, false},
      {"WhichIde", 1, WhichIde, 0, 0, 0, false, nullptr, EFI_SUCCESS, false},
      {"Inquiry", 0, Inquiry, 0, 0, 96, false, nullptr, EFI_NOT_FOUND, false},
      {"SenseData", 1, Sense, 0, 0, 96, false, nullptr, EFI_NOT_FOUND, false},
      {"Reset", 0, Reset, 0, 0, 0, false, nullptr, EFI_SUCCESS, false},
      {"FlushBlocks", 1, Flush, 0, 0, 0, false, nullptr, EFI_SUCCESS, false},
  };
  const std::vector<uint16_t> identify = published[1].identify;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SAS_DEVICE_PRIVATE_DATA *device = published[c.disk].device;
    // Saved because the row for a disk gone from the list flips a bit of the address in the live
    // device; the copy is put back at the end of the row.
    const SasDevInfo saved = *device->DevInfo;
    if (c.arrange) c.arrange(*this);
    // The counts are taken after arrange, so they measure the call alone.
    const uint64_t commandsBefore = Commands(*disks[c.disk]);
    const size_t poolsBefore = PoolsHeld();
    const uint64_t pagesBefore = PagesHeld();
    // A request of 1 MiB or more gets a 4096-byte pattern. That suits the 4 GiB row, which has to
    // fail before any data is copied.
    const std::vector<uint8_t> pattern = Pattern(c.size < (1u << 20) ? size_t(c.size) : 4096, 7);
    // At least one byte, so a read of 0 bytes still passes a real pointer. The 0xA5 fill shows
    // later whether the call wrote to the buffer.
    std::vector<uint8_t> buffer(std::max<size_t>(pattern.size(), 1), 0xA5);
    if (c.op == Write) buffer = pattern;
    void *data = c.nullBuffer ? nullptr : buffer.data();
    EFI_BLOCK_IO_PROTOCOL *bio = &device->BlockIo;
    EFI_DISK_INFO_PROTOCOL *info = &device->DiskInfo;
    UINT32 size = UINT32(c.size);
    // Marker values for the outputs of WhichIde and SenseData, checked below to be unchanged.
    UINT32 channel = 0x55, drive = 0x66;
    UINT8 senseCount = 0x77;
    // No row expects EFI_ABORTED, so an operation the switch does not handle fails the status
    // check.
    EFI_STATUS status = EFI_ABORTED;
    switch (c.op) {
      case Read: status = bio->ReadBlocks(bio, c.mediaId, c.lba, UINTN(c.size), data); break;
      case Write: status = bio->WriteBlocks(bio, c.mediaId, c.lba, UINTN(c.size), data); break;
      case Identify: status = info->Identify(info, data, &size); break;
      case WhichIde: status = info->WhichIde(info, &channel, &drive); break;
      case Inquiry: status = info->Inquiry(info, data, &size); break;
      case Sense: status = info->SenseData(info, data, &size, &senseCount); break;
      case Reset: status = bio->Reset(bio, TRUE); break;
      case Flush: status = bio->FlushBlocks(bio); break;
    }
    EXPECT_EQ(status, c.status);
    // Compares whether the command count moved, not by how much, so a transfer may take any number
    // of commands.
    EXPECT_EQ(Commands(*disks[c.disk]) != commandsBefore, c.reachesDisk);
    EXPECT_EQ(PoolsHeld(), poolsBefore) << "nothing kept";
    EXPECT_EQ(PagesHeld(), pagesBefore) << "bounce buffers freed";
    // RaiseTPL returns the level that was current, which makes it a way to read the TPL; the next
    // line restores it.
    EXPECT_EQ(gBS->RaiseTPL(TPL_HIGH_LEVEL), TPL_APPLICATION) << "the TPL restored";
    gBS->RestoreTPL(TPL_APPLICATION);

    // Success alone is not enough: the bytes must match the disk model's image at that LBA.
    if (c.op == Read && status == EFI_SUCCESS && c.size != 0) {
      EXPECT_EQ(buffer, disks[c.disk]->ReadImage(c.lba, c.size / 512)) << "the disk's data";
    }
    if (c.op == Read && status != EFI_SUCCESS) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xA5)) << "nothing copied out of a failed read";
    }
    if (c.op == Write && status == EFI_SUCCESS && c.size != 0) {
      EXPECT_EQ(disks[c.disk]->ReadImage(c.lba, c.size / 512), pattern) << "the data on the disk";
    }
    // A successful Identify reports 510 bytes even when the caller offered 512, and byte 510 must
    // still hold the 0xA5 fill.
    if (c.op == Identify) {
      if (status == EFI_SUCCESS) {
        EXPECT_EQ(size, 510u);
        EXPECT_EQ(std::memcmp(buffer.data(), identify.data(), 510), 0);
        if (buffer.size() > 510) EXPECT_EQ(buffer[510], 0xA5) << "510 bytes, no more";
      } else {
        // The SAS disk was published without identify data, which is how the two kinds of refusal
        // are told apart here.
        EXPECT_EQ(size, published[c.disk].identify.empty() ? c.size : 510u)
            << "a SAS disk leaves the size alone; a small buffer is told 510";
        EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xA5)) << "nothing written";
      }
    }
    // WhichIde returns success, yet is expected to leave channel and drive as they were, just like
    // the calls that return EFI_NOT_FOUND.
    if (c.op == WhichIde || c.op == Inquiry || c.op == Sense) {
      EXPECT_EQ(channel, 0x55u);
      EXPECT_EQ(drive, 0x66u);
      EXPECT_EQ(senseCount, 0x77u);
      if (c.op != WhichIde) EXPECT_EQ(size, UINT32(c.size));
    }
    // Faults are removed after each row, as a leftover one would make later rows on the same disk
    // or allocator fail.
    platform.Memory().ClearAllocationFailure();
    disks[c.disk]->GetFaults().mediumErrorLba.reset();
    *device->DevInfo = saved;
  }
  // A null This is refused by both transfers.
  uint8_t block[512];
  EXPECT_EQ(published[0].device->BlockIo.ReadBlocks(nullptr, 0, 0, 512, block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(published[0].device->BlockIo.WriteBlocks(nullptr, 0, 0, 512, block), EFI_INVALID_PARAMETER);
}

// Larger transfers go as several requests, each a whole number of blocks
// no larger than one request and one bounded copy carry, never cut.
TEST(SasBlockIoRequests, RequestBytes) {
  // The largest multiple of 512 not above 0x7FFFFFFF.
  constexpr uint64_t kMost512 = 0x7FFFFE00ULL;  // 2 GiB - 512
  struct Case {
    uint32_t blockSize;
    uint64_t remaining;
    uint64_t bytes;
  } cases[] = {
      {512, 512, 512},
      {512, 1 << 20, 1 << 20},
      {512, kMost512, kMost512},
      {512, kMost512 + 512, kMost512},
      {512, 0x100000200ULL, kMost512},                   // 4 GiB + 512
      {512, 0x10000000000ULL, kMost512},                 // 1 TiB
      {4096, 0x100001000ULL, 0x7FFFF000ULL},
      {520, 520ULL * 0x1000000, (0x7FFFFFFFULL / 520) * 520},
      {0x80000000u, 0x100000000ULL, 0x80000000ULL},      // a block past the bound goes alone
  };
  for (const auto &c : cases) {
    // The 520 row shows that the bound is rounded to the block size and not to a power of two:
    // 0x7FFFFFFF / 520 is 4129776, giving 2147483520 bytes. A block of 0x80000000 bytes exceeds
    // the bound by itself, and one whole block is still returned.
    const uint64_t bytes = SasBlockIoRequestBytes(c.blockSize, c.remaining);
    EXPECT_EQ(bytes, c.bytes) << c.blockSize << " " << c.remaining;
    EXPECT_EQ(bytes % c.blockSize, 0u);
    EXPECT_LE(bytes, 0xFFFFFFFFULL) << "fits a request's byte count";
  }
  // Every byte of a large transfer goes, in requests that add up.
  uint64_t remaining = 0x240000600ULL, requests = 0;
  // A result of 0 would keep this loop from ending, so finishing also shows that each request
  // makes progress.
  while (remaining != 0) {
    remaining -= SasBlockIoRequestBytes(512, remaining);
    requests++;
  }
  // The total is 9 GiB + 1536 bytes. Four requests of 2 GiB - 512 leave 1073745408 bytes, which go
  // in the fifth.
  EXPECT_EQ(requests, 5u);
}

// A read or write holds TPL_CALLBACK for its whole transfer: the driver's
// timer (a TPL_CALLBACK notify) coming due in the middle of it runs only
// once the transfer is over and its bounce buffer freed.
TEST_F(SasDisks, TransfersRunAtTplCallback) {
  // Static because the notify is a lambda without captures, as a plain function pointer requires.
  // The values outlive the test, so both are set again on each run.
  static decltype(this) self;
  static std::vector<uint64_t> pagesSeen;
  self = this;
  pagesSeen.clear();
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                             [](EFI_EVENT, VOID *) { pagesSeen.push_back(self->PagesHeld()); }, nullptr, &timer),
            EFI_SUCCESS);
  std::vector<uint8_t> buffer(64 * 1024);
  EFI_BLOCK_IO_PROTOCOL *bio = &published[1].device->BlockIo;
  // The baseline without a bounce buffer. A notify running in the middle of a transfer would
  // record more pages than this.
  const uint64_t pages = PagesHeld();
  const zv::VirtualTime start = board.GetClock().Now();
  ASSERT_EQ(gBS->SetTimer(timer, TimerRelative, 1), EFI_SUCCESS);  // due at the first step of the clock
  EXPECT_EQ(bio->WriteBlocks(bio, 0, 8, buffer.size(), buffer.data()), EFI_SUCCESS);
  // Armed again because a relative timer fires once; the read needs its own expiry.
  ASSERT_EQ(gBS->SetTimer(timer, TimerRelative, 1), EFI_SUCCESS);
  EXPECT_EQ(bio->ReadBlocks(bio, 0, 8, buffer.size(), buffer.data()), EFI_SUCCESS);
  EXPECT_GT(board.GetClock().Now() - start, 2u) << "the timer came due inside the transfers";
  // Two entries, one for each transfer. A missing one means the timer did not run after its
  // transfer, a larger value that it ran while the buffer was still held.
  EXPECT_EQ(pagesSeen, (std::vector<uint64_t>{pages, pages})) << "each notify ran once its transfer was over";
  // Closed before the test ends, as the notify uses self, which points at this fixture.
  gBS->CloseEvent(timer);
}

// ----------------------------------------------------------- registration

TEST_F(SasDisks, ASecondRegistrationOfOnePathInstallsNothing) {
  ASSERT_EQ(published.size(), 2u);
  const size_t pools = PoolsHeld();
  for (const Published &d : published) {
    // A fresh copy with its own IDENTIFY buffer, so the refusal has to come from the device path
    // being the same and not from equal pointers.
    SasDevInfo again = d.info;
    std::vector<uint16_t> id = d.identify;
    again.SataIdentify = id.empty() ? nullptr : id.data();
    EXPECT_EQ(RegisterSasDevice(&context, &again), EFI_ALREADY_STARTED);
  }
  // Counted again from the handle database: a refusal must not leave a second handle behind.
  EXPECT_EQ(Registered().size(), 2u);
  EXPECT_EQ(PoolsHeld(), pools) << "the refused registrations keep nothing";
  EXPECT_EQ(RegisterSasDevice(&context, nullptr), EFI_INVALID_PARAMETER);
}

// Each allocation of a registration failing in turn: the error comes back,
// nothing is installed and nothing is kept (the IDENTIFY copy and the
// appended path included). Then the registration goes through.
TEST_F(SasDisks, AFailedRegistrationFreesAllItTook) {
  for (bool sata : {true, false}) {
    SCOPED_TRACE(sata ? "SATA" : "SAS");
    std::vector<uint16_t> id(SAL_IDENTIFY_WORDS, 0x1234);
    SasDevInfo info = {};
    // A slot and addresses the published disks do not use, and different ones for each round, so
    // that no registration is refused as a duplicate. The SATA path holds just the low 16 bits of
    // the address, and those differ as well.
    info.Slot = 6;
    info.SasAddr = sata ? 0x5000C50000003000ULL : 0x5000C50000004000ULL;
    info.DevType = sata ? 2 : 1;
    info.CardId = 1;
    info.BlockSize = 512;
    info.LastBlock = 100;
    info.SataIdentify = sata ? id.data() : nullptr;
    // Taken anew in each round, since the device registered in the SATA round stays installed
    // during the SAS round.
    const size_t handles = Registered().size();
    const size_t pools = PoolsHeld();
    EFI_STATUS status = EFI_OUT_OF_RESOURCES;
    uint64_t failing = 0;
    // Fails allocation 0, then 1, and so on, until the registration no longer reaches the failing
    // one. The value left in failing is then the number of allocations a full registration makes.
    // The limit of 20 ends the loop if it never succeeds.
    for (; failing < 20; failing++) {
      platform.Memory().InjectAllocationFailure("", failing);
      status = RegisterSasDevice(&context, &info);
      // Cleared before the checks, so that they run with a working allocator.
      platform.Memory().ClearAllocationFailure();
      if (status == EFI_SUCCESS) break;
      EXPECT_EQ(status, EFI_OUT_OF_RESOURCES) << "allocation " << failing;
      EXPECT_EQ(Registered().size(), handles) << "allocation " << failing;
      EXPECT_EQ(PoolsHeld(), pools) << "allocation " << failing;
    }
    EXPECT_EQ(status, EFI_SUCCESS);
    // A lower bound, so a registration that makes further allocations still passes; SATA needs one
    // more than SAS for the IDENTIFY copy.
    EXPECT_GE(failing, sata ? 4u : 3u) << "copy, (IDENTIFY,) node, path, record";
    const auto now = Registered();
    ASSERT_EQ(now.size(), handles + 1);
    EXPECT_EQ(now.back().info.SasAddr, info.SasAddr);
    EXPECT_EQ(now.back().identify, sata ? id : std::vector<uint16_t>()) << "the registration's own copy";
    // For the SATA disk the stored pointer must not be the caller's: id is destroyed at the end of
    // this round while the device stays registered.
    EXPECT_NE(now.back().device->DevInfo->SataIdentify, sata ? id.data() : reinterpret_cast<uint16_t *>(1));
  }
}

// A consumer that reads each disk from its Block I/O notify, while the
// first pass is still handing disks over.
class SasDiskConsumer : public SasDisks {
 protected:
  // Sets up the notify and the disk contents first and then lets the base class publish, so the
  // event is in place when the first Block I/O is installed.
  void Publish() override {
    // The notify is a lambda without captures and reaches the fixture through this static.
    static SasDiskConsumer *self;
    self = this;
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                               [](EFI_EVENT event, VOID *) {
                                 EFI_HANDLE handle;
                                 UINTN size = sizeof(handle);
                                 // Each call returns one handle not yet seen under this
                                 // registration, so the loop runs until none is left; one signal
                                 // may stand for several disks.
                                 while (gBS->LocateHandle(ByRegisterNotify, nullptr, self->registration, &size,
                                                          &handle) == EFI_SUCCESS) {
                                   VOID *p = nullptr;
                                   gBS->HandleProtocol(handle, &gEfiBlockIoProtocolGuid, &p);
                                   auto *bio = static_cast<EFI_BLOCK_IO_PROTOCOL *>(p);
                                   std::vector<uint8_t> block(bio->Media->BlockSize);
                                   // The braces matter: their elements are evaluated from left to
                                   // right, so ReadBlocks has filled block before block is copied
                                   // into the record.
                                   self->reads.push_back(
                                       {bio->ReadBlocks(bio, bio->Media->MediaId, 2, block.size(), block.data()), block,
                                        self->passesDone});
                                 }
                               },
                               nullptr, &event),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->RegisterProtocolNotify(&gEfiBlockIoProtocolGuid, event, &registration), EFI_SUCCESS);
    // Written before publishing, because the reads happen during it. Seeds 40 and 41 give each
    // disk its own data, so a read from the wrong disk shows.
    for (unsigned i = 0; i < 2; i++) disks[i]->WriteImage(2, Pattern(512, 40 + i));
    SasDisks::Publish();
  }
  // The event is closed before the base class takes the stack down, so the notify cannot run on a
  // fixture that is being dismantled.
  void TearDown() override {
    gBS->CloseEvent(event);
    SasDisks::TearDown();
  }
  // One read made in the notify. The pass is the value of passesDone at that moment.
  struct Read {
    EFI_STATUS status;
    std::vector<uint8_t> data;
    unsigned pass;
  };
  std::vector<Read> reads;
  EFI_EVENT event = nullptr;
  VOID *registration = nullptr;
};

TEST_F(SasDiskConsumer, ReadsFromItsNotifyDuringTheFirstPass) {
  ASSERT_EQ(reads.size(), 2u);
  for (unsigned i = 0; i < 2; i++) {
    EXPECT_EQ(reads[i].status, EFI_SUCCESS) << i;
    EXPECT_EQ(reads[i].data, Pattern(512, 40 + i)) << i;
    // passesDone is still 0 while the first pass runs; a read put off until after it would record
    // a higher number.
    EXPECT_EQ(reads[i].pass, 0u) << "inside the first pass";
  }
}

}  // namespace
}  // namespace sastest
