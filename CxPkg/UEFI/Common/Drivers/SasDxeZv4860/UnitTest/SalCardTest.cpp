// SAL's objects: the device state machine, the message and device pools,
// the card table and the module state.
#include "SasTestPlatform.h"

namespace sastest {
namespace {

// Checks the bookkeeping beneath the driver's I/O: state transitions, card slots, message and
// device pools, and the one-time module set-up. The tests call SAL functions directly and read the
// structures back; counts of held pool blocks, pages and list entries show that nothing leaked or
// moved. The card tests share the global slot table, so the marker one of them writes by hand is
// cleared again. The pool tests use a second fixture that puts a card in slot 0, and they set the
// card's limits before the init call that sizes a pool from them.
class SalCards : public SasPlatform {};

// --------------------------------------------------- device state machine

TEST_F(SalCards, DeviceStateMachineOverEveryStateAndEvent) {
  // The transitions that exist; every other (state, event) pair is refused.
  const std::map<std::pair<uint32_t, uint32_t>, uint32_t> allowed = {
      {{0, 0}, 1}, {{1, 2}, 2}, {{2, 4}, 4}, {{2, 5}, 7}, {{4, 1}, 5},
      {{5, 3}, 6}, {{6, 6}, 7}, {{6, 7}, 7}, {{7, 0}, 1}, {{7, 9}, 0},
  };
  // Runs 9 x 11 = 99 pairs, of which ten are in the table and 89 must be refused. State 8 and
  // event 10 appear in no row, so values past the known ones are covered too.
  for (uint32_t state = 0; state <= 8; state++) {
    for (uint32_t event = 0; event <= 10; event++) {
      // A fresh device for each pair, so that an accepted event cannot change the start state of
      // the next pair.
      SAL_DEV dev = {};
      dev.ST = state;
      auto it = allowed.find({state, event});
      const uint32_t result = SAL_DevStateChg(&dev, event);
      if (it != allowed.end()) {
        EXPECT_EQ(result, SAL_OK) << state << "," << event;
        EXPECT_EQ(dev.ST, it->second) << state << "," << event;
      } else {
        EXPECT_EQ(result, SAL_FAIL) << state << "," << event;
        EXPECT_EQ(dev.ST, state) << "a refused event leaves the state: " << state << "," << event;
      }
    }
  }
  // A null device reads as 8, a value that no transition above leads to.
  EXPECT_EQ(SAL_GetDevSate(nullptr), 8u);
  // State 3 has a name although no transition above enters or leaves it.
  EXPECT_STREQ(SAL_DevStateName(3), "Reg OK");
  EXPECT_STREQ(SAL_DevEventName(9), "Free Dev");
}

// ------------------------------------------------------------ card table

TEST_F(SalCards, SlotsEmptyReservedOccupiedAndOutOfRange) {
  // The first value picks the slot and the third the number of phys, as the checks on slot 2 and
  // on PhyNum show.
  SAL_CHIP_INFO info = {2, 6, 8, 0};
  EXPECT_EQ(SAL_GetCard(2), nullptr) << "empty";
  SAL_CARD *card = SAL_AllocCard(&info, 64);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(SAL_GetCard(2), card) << "occupied";
  EXPECT_EQ(SAL_GetCard(6), nullptr) << "out of range";
  // The reserved mark is a pointer value with no card behind it, so a lookup that returned it
  // would hand the caller something it must not follow.
  gSalGlobal.CardTable[3] = SAL_CARD_RESERVED;
  EXPECT_EQ(SAL_GetCard(3), nullptr) << "reserved counts as empty";
  // Cleared by hand, because there is no card behind the mark for SAL_PutCard to release.
  gSalGlobal.CardTable[3] = nullptr;

  // A second card in an occupied slot fails and leaves the first alone.
  const size_t pools = PoolsHeld();
  // A mark that a fresh initialisation would overwrite. Together with the unchanged pointer and
  // pool count it shows that the refused call neither replaced, reset nor leaked anything.
  card->Flags = 0x55;
  EXPECT_EQ(SAL_AllocCard(&info, 64), nullptr);
  EXPECT_EQ(SAL_GetCard(2), card);
  EXPECT_EQ(card->Flags, 0x55u);
  EXPECT_EQ(PoolsHeld(), pools);

  // The new card: phys stopped-to-be with no port, ports unnumbered, the
  // private area behind the ports.
  EXPECT_EQ(card->PhyNum, 8u);
  EXPECT_EQ(card->RetryCount, 2);
  // Port[7] + 1 is the first byte after the eighth port. A layout change that puts anything
  // between the ports and the private area fails here.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(card->pvDrvData), reinterpret_cast<uint8_t *>(card->Port[7] + 1));
  for (unsigned i = 0; i < 8; i++) {
    EXPECT_EQ(card->Phy[i]->PhyId, i);
    // Zeroed memory would read as number 0, so the allocator has to write 255 to say that no
    // number is assigned yet.
    EXPECT_EQ(card->Phy[i]->PortId, 255);
    EXPECT_EQ(card->Phy[i]->CableType, uint32_t(SAL_CABLE_NONE));
    EXPECT_EQ(card->Port[i]->Card, card);
    EXPECT_EQ(card->Port[i]->FwPortId, 255u);
    EXPECT_EQ(card->Port[i]->LogicPortId, SAL_INVALID_LOGIC_ID);
    EXPECT_EQ(card->Port[i]->NewPort, 1u);
  }

  SAL_PutCard(card);
  EXPECT_EQ(SAL_GetCard(2), nullptr);
  EXPECT_EQ(PoolsHeld(), 0u);

  // Bad chip information.
  SAL_CHIP_INFO bad[] = {{6, 6, 8, 0}, {1, 6, 0, 0}, {1, 6, 9, 0}};
  // The entries fail for slot 6, the first past the table, for no phys at all, and for nine phys
  // where eight are accepted.
  for (const SAL_CHIP_INFO &b : bad) EXPECT_EQ(SAL_AllocCard(&b, 0), nullptr);
  EXPECT_EQ(SAL_AllocCard(nullptr, 0), nullptr);
  EXPECT_EQ(PoolsHeld(), 0u);
}

// The slot is marked before the card's memory is there, so the failure path has to undo the mark.
// The second call, with the fault removed, shows that slot 4 can be taken again.
TEST_F(SalCards, AllocationFailureEmptiesTheReservedSlot) {
  SAL_CHIP_INFO info = {4, 6, 8, 0};
  platform.Memory().InjectAllocationFailure("", 0);
  EXPECT_EQ(SAL_AllocCard(&info, 64), nullptr);
  platform.Memory().ClearAllocationFailure();
  EXPECT_EQ(gSalGlobal.CardTable[4], nullptr) << "not left reserved";
  EXPECT_NE(SAL_AllocCard(&info, 64), nullptr);
}

TEST_F(SalCards, ModuleInitRunsOnce) {
  EXPECT_EQ(SAL_GetModuleState(), 0u);
  EXPECT_EQ(SAL_ModuleInit(), SAL_OK);
  EXPECT_EQ(SAL_GetModuleState(), 1u);
  EXPECT_EQ(SAL_ModuleInit(), SAL_FAIL);
  // The table is indexed by SCSI opcode; 0x28 is READ(10).
  EXPECT_EQ(SAT_CmdTable[0x28], SAT_ReadWrite) << "the translation's table is built";
}

// --------------------------------------------------------- message pool

class SalPools : public SasPlatform {
 protected:
  // The base fixture goes first, since the card's memory comes from the platform it sets up.
  void SetUp() override {
    SasPlatform::SetUp();
    SAL_CHIP_INFO info = {0, 6, 8, 0};
    card = SAL_AllocCard(&info, 0);
    ASSERT_NE(card, nullptr);
  }
  // Tests may leave their pools built: removing and then putting the card has to give everything
  // back. The check for outstanding memory comes before the base class takes the platform down.
  void TearDown() override {
    SAL_RemoveCard(card);
    SAL_PutCard(card);
    EXPECT_TRUE(platform.Memory().Outstanding().empty());
    SasPlatform::TearDown();
  }
  SAL_CARD *card = nullptr;
};

TEST_F(SalPools, PoolSizesAreClamped) {
  struct Case {
    uint32_t asked;
    uint32_t messages;
    uint32_t devices;
  } cases[] = {{10000, 8192, 4096}, {5000, 5000, 4096}, {64, 64, 64}, {0, 0, 0}};
  // Messages stop at 8192 and devices at 4096, so 5000 is granted in full for messages but cut to
  // 4096 for devices. Asking for 0 succeeds and leaves both lists empty.
  for (const Case &c : cases) {
    card->MaxActiveIo = c.asked;
    card->MaxTargets = c.asked;
    ASSERT_EQ(SAL_MsgRscInit(card), SAL_OK);
    ASSERT_EQ(SAL_DevInit(card), SAL_OK);
    EXPECT_EQ(SasListCount(&card->FreeMsgList), c.messages) << c.asked;
    EXPECT_EQ(SasListCount(&card->FreeDevList), c.devices) << c.asked;
    // Both pools go back before the next round, because init builds them anew on the same card.
    SAL_MsgRscRelease(card);
    SAL_DevRscRelease(card);
  }
}

TEST_F(SalPools, MessagesCycleAndRefuseADoubleFree) {
  // Two messages are enough to reach exhaustion with the third request.
  card->MaxActiveIo = 2;
  ASSERT_EQ(SAL_MsgRscInit(card), SAL_OK);

  SAL_MSG *a = SAL_GetMsg(card);
  SAL_MSG *b = SAL_GetMsg(card);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->Index, 0u) << "taken from the head of the free list";
  EXPECT_EQ(b->Index, 1u);
  EXPECT_EQ(SAL_GetMsg(card), nullptr) << "pool exhausted";
  EXPECT_EQ(a->ST, 1u);
  EXPECT_EQ(a->IOType, 2u);
  EXPECT_EQ(SasListCount(&card->ActiveMsgList), 2u);

  // Dirty the message as a request would, then free it: every field is back
  // at its reset value.
  a->Htag = 7;
  a->MsgType = SAL_MSG_SSP;
  a->TransferDir = 1;
  a->TmfFunc = 2;
  a->Cmd.Cdb[0] = 0x28;
  a->Proto.Raw[100] = 0xAA;
  a->stStatus.enDrvResp = SAL_DRV_RESP_SUCCESS;
  a->stStatus.HostResult = 0;
  a->stStatus.ScsiStatus = 2;
  a->stStatus.Resp.Sense[5] = 0x11;
  a->Reserved = 9;
  // Zeroing alone would not do: Htag returns to all ones, TmfFunc to 255, MsgType and TransferDir
  // to 4. The driver response and HostResult, dirtied with success and 0, must come back as 0x803
  // and 0x70000, so that a reused message does not start out looking like a finished success.
  EXPECT_EQ(SAL_FreeMsg(a), SAL_OK);
  EXPECT_EQ(a->ST, 0u);
  EXPECT_EQ(a->Htag, 0xFFFFFFFFu);
  EXPECT_EQ(a->TransferDir, 4u);
  EXPECT_EQ(a->MsgType, 4u);
  EXPECT_EQ(a->stStatus.enDrvResp, 0x803u);
  EXPECT_EQ(a->stStatus.HostResult, 0x70000u);
  EXPECT_EQ(a->stStatus.ScsiStatus, 0u);
  EXPECT_EQ(a->TmfFunc, 255u);
  EXPECT_EQ(a->IOType, 3u);
  EXPECT_EQ(a->Reserved, 0u);
  EXPECT_EQ(a->Card, card);
  EXPECT_EQ(a->Dev, nullptr);
  EXPECT_EQ(a->pfnDone, nullptr);
  EXPECT_EQ(a->Cmd.Cdb[0], 0);
  EXPECT_EQ(a->Proto.Raw[100], 0);
  EXPECT_EQ(a->stStatus.Resp.Sense[5], 0);
  EXPECT_EQ(a->Index, 0u) << "keeps its place in the pool";

  // A second free changes nothing.
  const SAS_LIST_HEAD freeHead = card->FreeMsgList;
  // The pointers are compared as well as the count, because inserting an entry twice would relink
  // the head and the entry. Only a is in the free list here; b is still active.
  const SAS_LIST_HEAD link = a->Link;
  EXPECT_EQ(SAL_FreeMsg(a), SAL_FAIL);
  EXPECT_EQ(card->FreeMsgList.Next, freeHead.Next);
  EXPECT_EQ(card->FreeMsgList.Prev, freeHead.Prev);
  EXPECT_EQ(a->Link.Next, link.Next);
  EXPECT_EQ(SasListCount(&card->FreeMsgList), 1u);
  EXPECT_EQ(SAL_FreeMsg(nullptr), SAL_FAIL);

  // Left-over messages go back without a reset; an STP one gives back its
  // inner buffer.
  b->MsgType = SAL_MSG_STP;
  const uint64_t pagesBefore = PagesHeld();
  ASSERT_EQ(SAT_AllocInnerMem(b, 512), 0u);
  EXPECT_EQ(PagesHeld(), pagesBefore + 1);
  // b is the one message still active, so its return brings the free list to both messages.
  SAL_FreeLeftIO(card);
  EXPECT_EQ(SasListCount(&card->FreeMsgList), 2u);
  EXPECT_TRUE(SasListEmpty(&card->ActiveMsgList));
  // ST still reads 1 although b is in the free list, so ST alone does not tell whether a message
  // is in use.
  EXPECT_EQ(b->ST, 1u) << "not reset";
  EXPECT_EQ(PagesHeld(), pagesBefore) << "the inner buffer went back";
}

TEST_F(SalPools, DevicesCycleThroughTheLists) {
  card->MaxTargets = 3;
  ASSERT_EQ(SAL_DevInit(card), SAL_OK);
  SAL_DEV *dev = SAL_GetFreeDev(card);
  ASSERT_NE(dev, nullptr);
  // The SATA part points back to the device that holds it, so code given only that part can reach
  // the device.
  EXPECT_EQ(dev->Sata.SalDev, dev);
  EXPECT_EQ(dev->Card, card);
  EXPECT_EQ(card->ActiveDevNum, 1u);
  dev->SasAddr = 0x5000C50000000001ULL;
  // The transition table takes Free Dev (event 9) from state 7 alone, so this start state forces
  // the refusal.
  dev->ST = SAL_DEV_ST_IN_DEREG;

  // Freeing from "In Dereg" is refused by the state machine, but the device
  // still goes back to the pool, reset.
  SAL_PutDev(dev);
  EXPECT_EQ(card->ActiveDevNum, 0u);
  EXPECT_EQ(SasListCount(&card->FreeDevList), 3u);
  EXPECT_EQ(dev->ST, 0u);
  EXPECT_EQ(dev->SasAddr, 0u);
  EXPECT_EQ(card->FreeDevList.Prev, &dev->Link) << "returned to the tail";
}

TEST_F(SalPools, AbortAllDevIOsAbortsActiveDisksAndReleasesAll) {
  card->MaxTargets = 4;
  card->Flags = SAL_CARD_ACTIVE;
  ASSERT_EQ(SAL_DevInit(card), SAL_OK);
  // Without the recording operations installed the call fails before any device is touched.
  EXPECT_EQ(SAL_AbortAllDevIOs(card), SAL_FAIL) << "no abort slot";

  InstallRecordingSlots(card);
  // Reports a completion event at once, so the wait after the abort ends with a single service of
  // the queue.
  Calls().inquiry = [](SAL_CARD *, uint32_t, uint32_t) { return uint32_t(SAL_INQ_CQ_EVENT); };
  SAL_DEV *disk = SAL_GetFreeDev(card);
  SAL_DEV *expander = SAL_GetFreeDev(card);
  SAL_DEV *found = SAL_GetFreeDev(card);
  disk->ST = SAL_DEV_ST_ACTIVE;
  disk->DevType = SAL_DEV_SAS;
  expander->ST = SAL_DEV_ST_ACTIVE;
  expander->DevType = SAL_DEV_EXP;
  found->ST = SAL_DEV_ST_INIT;
  Calls().abortResult = SAL_FAIL;  // traced, and the walk goes on

  EXPECT_EQ(SAL_AbortAllDevIOs(card), SAL_OK);
  // Of the three devices only the disk qualifies: the expander is active but no disk, and the
  // third is still in its initial state.
  ASSERT_EQ(Calls().aborts.size(), 1u);
  EXPECT_EQ(Calls().aborts[0].first, 1u);
  EXPECT_EQ(Calls().aborts[0].second, disk);
  EXPECT_EQ(Calls().cqServices, 1) << "one wait for the abort's completion";
  // All three devices are released, those that were not aborted included, even though the abort
  // itself reported failure.
  EXPECT_TRUE(SasListEmpty(&card->ActiveDevList));
  EXPECT_EQ(card->ActiveDevNum, 0u);
}

}  // namespace
}  // namespace sastest
