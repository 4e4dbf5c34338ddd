// Recording operation slots that tests of SAL install in a probed card in
// place of the low-level layer. Each records its calls; a test scripts the
// answers it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../SalEvent.h"
#include "../Tavro.h"

namespace zv {
class Board;
}

namespace sastest {

struct PhyOpCall {
  uint32_t card;
  uint32_t opcode;
  uint32_t phy;
  uint32_t param;
};

struct StandIns {
  // Operation slots.
  std::vector<PhyOpCall> phyOps;
  std::function<uint32_t(SAL_CARD *, uint32_t, SAL_PHY_OPT_REQ *)> phyOp;   // default: 0, phy state follows
  std::function<uint32_t(SAL_CARD *, uint32_t, uint32_t)> inquiry;          // default: 4 (nothing)
  std::vector<std::pair<uint32_t, uint32_t>> inquiries;                     // (mode, phy)
  std::vector<std::pair<uint32_t, uint32_t>> phyServices;                   // (result, phy)
  uint32_t phyServiceResult = SAL_OK;
  int cqServices = 0;
  uint32_t cqServiceResult = SAL_OK;
  std::vector<std::pair<uint32_t, void *>> aborts;
  uint32_t abortResult = SAL_OK;                                            // 0: a device abort is answered at once
  std::function<uint32_t(SAL_MSG *)> sendMsg;                               // default: SSP as below, others refused
  std::vector<void *> portOps;
  std::vector<uint32_t> chipOps;
  uint32_t chipOpResult = SAL_OK;

  // The device operation slot: (address, opcode); a test may answer it.
  std::vector<std::pair<uint64_t, uint32_t>> devOps;
  std::function<uint32_t(SAL_DEV *, uint32_t)> devOp;

  // How the recording send operation answers SSP commands, by SAS address:
  // TEST UNIT READY and READ CAPACITY complete at once with these results
  // and data (a result other than 0: the send fails); everything else is
  // refused.
  std::map<uint64_t, uint32_t> testUnitResult;          // default 0
  std::map<uint64_t, uint32_t> readCap10Result;         // default 0
  std::map<uint64_t, std::pair<uint32_t, uint64_t>> readCap10;  // block size, last block
  std::map<uint64_t, uint32_t> readCap16Result;         // default 0
  std::map<uint64_t, std::pair<uint32_t, uint64_t>> readCap16;
  std::vector<uint64_t> testUnitCalls;
  std::vector<uint64_t> readCap16Calls;
};

// The one instance; Reset() before each test.
StandIns &Calls();
void ResetStandIns();

// Puts the recording slots in place of the card's low-level operations.
void InstallRecordingSlots(SAL_CARD *card);

// Places a controller's register block as the driver edge does before the
// probe: BAR 5 of its PCI function at the base, memory space and bus
// mastering on (through the ECAM window).
void PlaceControllerRegisters(zv::Board &board, unsigned id, uint64_t base);

}  // namespace sastest
