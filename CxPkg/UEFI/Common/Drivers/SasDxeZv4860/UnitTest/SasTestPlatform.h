// A boot of the host platform (boot services, tracked memory, the virtual
// clock, the board's bus with the SAS controllers of the default board) in
// which the storage code runs as in its image: the library constructors
// first, then the code under test called directly. Tests of SAL may put
// the recording slots of SasStandIns.h in place of the low-level layer. The
// controllers' phys are bare (tests wire their own targets) unless a
// fixture asks for the default board as it is, disks and expander included.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <Board/Models/SasController.h>

#include "../Sat.h"
#include "../Saini.h"
#include "../SasBlockIo.h"
#include "SasStandIns.h"
#include "SasTestBoard.h"
#include "SasTestConfig.h"

#include "LibraryConstructors.h"

namespace sastest {

class SasPlatform : public ::testing::Test {
 protected:
  explicit SasPlatform(zv::BoardConfig config = BareControllers()) : board(std::move(config)), platform(board) {}


  void SetUp() override {
    platform.PowerOn();
    st = platform.SystemTable();
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    ResetStandIns();
    PlaceControllerRegisters(board, 0, kCtrl0Base);
    PlaceControllerRegisters(board, 1, kCtrl1Base);
    // The module state an image starts with.
    std::memcpy(savedItems, gTavroCfgItems, sizeof(savedItems));
    gSalGlobal = SAL_GLOBAL{SAL_PRINT_LEVEL_DEFAULT, {}, 0, {}, 0};
    std::memset(gSainiDiscCard, 0, sizeof(gSainiDiscCard));
    gTavroPrintLevel = SAL_PRINT_LEVEL_DEFAULT;
    gTavroIoQueueId = 0;
    gSasQuickFinish = 1;
  }

  void TearDown() override { std::memcpy(gTavroCfgItems, savedItems, sizeof(savedItems)); }

  static SasCtrlConfig Config(uint32_t id = 1) { return TestCtrlConfig(id); }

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

  // The disks published so far (Block I/O handles), in the order they were
  // registered.
  struct Published {
    EFI_HANDLE handle;
    SAS_DEVICE_PRIVATE_DATA *device;
    SasDevInfo info;                     // the record's copy
    std::vector<uint16_t> identify;      // empty for a SAS disk
  };
  std::vector<Published> Registered() {
    std::vector<Published> disks;
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    if (gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &count, &handles) != EFI_SUCCESS) {
      return disks;
    }
    for (UINTN i = 0; i < count; i++) {
      VOID *blockIo = nullptr;
      EXPECT_EQ(gBS->HandleProtocol(handles[i], &gEfiBlockIoProtocolGuid, &blockIo), EFI_SUCCESS);
      SAS_DEVICE_PRIVATE_DATA *device = SAS_DEVICE_FROM_BLOCK_IO(static_cast<EFI_BLOCK_IO_PROTOCOL *>(blockIo));
      EXPECT_EQ(device->Signature, SAS_DEVICE_SIGNATURE);
      const uint16_t *id = device->DevInfo->SataIdentify;
      disks.push_back({handles[i], device, *device->DevInfo,
                       id ? std::vector<uint16_t>(id, id + SAL_IDENTIFY_WORDS) : std::vector<uint16_t>()});
    }
    FreePool(handles);
    return disks;
  }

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
  using SasPlatform::SasPlatform;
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

// A probed card with its own low-level operations, phys wired to scripted
// targets of the controller model, devices registered in its ITCT and
// messages sent through the card's send operation.
class TavroCard : public SasCard {
 protected:
  using SasCard::SasCard;
  bool RecordingSlots() const override { return false; }

  void SetUp() override {
    SasCard::SetUp();
    ll = Tavro_CardOf(card);
    // The low level's tests run without discovery: a link up keeps SAL's
    // phy and port records, and no device is registered by itself.
    SAINI_ReleaseDiscRsc(card->CardId);
  }

  static constexpr uint64_t kTargetAddress = 0x5000CCA000000A00ULL;

  // A target on the given phys (one target: one wide port), its phys started
  // and their link-up served, so that the low-level port exists.
  std::shared_ptr<zv::ScriptedTarget> Wire(std::vector<unsigned> phys,
                                           zv::SasTarget::Kind kind = zv::SasTarget::Kind::Sas,
                                           uint8_t deviceType = 1) {
    auto target = std::make_shared<zv::ScriptedTarget>(kind);
    target->identify[0] = uint8_t(deviceType << 4);
    target->identify[3] = deviceType == 1 ? 0x08 : 0x02;  // SSP or SMP target
    for (unsigned i = 0; i < 8; i++) target->identify[12 + i] = uint8_t((kTargetAddress + phys[0]) >> (56 - 8 * i));
    for (unsigned phy : phys) {
      Controller().AttachTarget(phy, target);
      card->Phy[phy]->CableType = SAL_CABLE_ELECTRICAL;
      EXPECT_EQ(Tavro_StartPhy(ll, phy, card->Phy[phy]->SasAddr, 4), SAL_OK);
    }
    board.GetClock().Advance(zv::SasController::kLinkUpTime);
    for (unsigned phy : phys) {
      uint32_t code = Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, phy);
      EXPECT_EQ(Tavro_PhyIntrSer(card, code, phy), SAL_OK) << "phy " << phy;
    }
    return target;
  }

  // The SAL port that came up on a phy.
  SAL_PORT *PortOf(unsigned phy) {
    TAVRO_PORT *port = Tavro_FindPortByChipId(ll, card->Phy[phy]->PortId);
    return port == nullptr ? nullptr : port->SalPort;
  }

  // A device of the given SAL type on a port, registered in the ITCT.
  SAL_DEV *Register(uint32_t type, uint64_t address, SAL_PORT *port, uint32_t rate = 4) {
    SAL_DEV *dev = AddDevice(type, address);
    dev->Port = port;
    dev->LinkRate = rate;
    EXPECT_EQ(Tavro_DevOperation(dev, 0), SAL_OK);
    return dev;
  }

  // A taken message to a device.
  SAL_MSG *Message(SAL_DEV *dev, uint32_t type, uint32_t dir = SAL_XFER_NONE) {
    SAL_MSG *msg = SAL_GetMsg(card);
    EXPECT_NE(msg, nullptr);
    msg->Dev = dev;
    msg->MsgType = type;
    msg->TransferDir = dir;
    msg->IOType = dir == SAL_XFER_NONE ? SAL_IO_NONE : SAL_IO_ONE_BUFFER;
    msg->pfnDone = [](SAL_MSG *m) { Done().push_back(m); };
    return msg;
  }

  // An SSP command; a data buffer of `length` bytes when it moves data.
  SAL_MSG *Ssp(SAL_DEV *dev, std::vector<uint8_t> cdb, uint32_t dir = SAL_XFER_NONE, uint32_t length = 0) {
    SAL_MSG *msg = Message(dev, SAL_MSG_SSP, dir);
    std::copy(cdb.begin(), cdb.end(), msg->Cmd.Cdb);
    std::copy(cdb.begin(), cdb.end(), &msg->Proto.Ssp.CommandIu[12]);
    msg->Cmd.DataLen = length;
    if (length != 0) {
      msg->Proto.Ssp.DataBuffer = reinterpret_cast<uint64_t>(Buffer(length));
      msg->Proto.Ssp.DataLen = length;
      msg->Proto.Ssp.BufferCount = 1;
    }
    return msg;
  }

  // An ATA command for an STP/SATA device.
  SAL_MSG *Ata(SAL_DEV *dev, uint8_t command, uint32_t dir = SAL_XFER_NONE, uint32_t length = 0) {
    SAL_MSG *msg = Message(dev, SAL_MSG_STP, dir);
    SAT_STP_REQ *sat = SAT_ReqOf(msg);
    sat->H2dFis.FisType = SATA_FIS_TYPE_H2D;
    sat->H2dFis.PmPortC = 0x80;
    sat->H2dFis.Command = command;
    msg->Cmd.DataLen = length;
    if (length != 0) {
      sat->ReqBuf = Buffer(length);
      sat->ReqBufBytes = length;
      sat->BufferCount = 1;
    }
    return msg;
  }

  SAL_MSG *Smp(SAL_DEV *dev, std::vector<uint8_t> request, uint32_t responseLength) {
    SAL_MSG *msg = Message(dev, SAL_MSG_SMP);
    std::copy(request.begin(), request.end(), msg->Proto.Smp.Request);
    msg->Proto.Smp.RequestLen = uint32_t(request.size());
    msg->Proto.Smp.Response = Buffer(responseLength, 0xEE);
    msg->Proto.Smp.ResponseLen = responseLength;
    return msg;
  }

  uint32_t Send(SAL_MSG *msg) { return card->Ops.pfnSendMsg(msg); }

  // Lets the controller work, then serves the completion queue once.
  uint32_t Serve(zv::VirtualTime time = 100 * zv::kMicrosecond) {
    board.GetClock().Advance(time);
    return Tavro_CQIntrSer(card);
  }

  static std::vector<SAL_MSG *> &Done() {
    static std::vector<SAL_MSG *> done;
    return done;
  }

  uint32_t FreeRequests() const { return ll->FreeReqNum; }

  // Pool the firmware owns (the controller's DMA may reach it), freed at
  // the end of the test.
  uint8_t *Buffer(size_t length, uint8_t fill = 0) {
    auto *buffer = static_cast<uint8_t *>(AllocatePool(length));
    std::memset(buffer, fill, length);
    buffers.push_back(buffer);
    return buffer;
  }

  void TearDown() override {
    for (uint8_t *buffer : buffers) FreePool(buffer);
    Done().clear();
    SasCard::TearDown();
  }

  TAVRO_CARD *ll = nullptr;
  std::vector<uint8_t *> buffers;
};

}  // namespace sastest
