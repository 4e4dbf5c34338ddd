// Completions as the controller model delivers them and what the response
// functions make of them: error records and their codes, RESPONSE IU
// shapes, task management, SMP and STP answers.
#include "SasTestPlatform.h"

namespace sastest {
namespace {

using Answer = zv::SasTarget::Answer;
using Fault = zv::SasController::CompletionFault;

// Builds a RESPONSE IU: a header of 24 bytes with DATAPRES at byte 10 and the status at byte 11,
// then the data. The lengths are written as given and not checked against the data, so a caller
// can also build an IU whose parts do not agree.
std::vector<uint8_t> ResponseIu(uint8_t dataPres, uint8_t status, uint32_t senseLength = 0, uint32_t responseLength = 0,
                                std::vector<uint8_t> data = {}) {
  std::vector<uint8_t> iu(24, 0);
  iu[10] = dataPres;
  iu[11] = status;
  // SCSI lengths are big-endian. A sense length of 200 gives a shift of 0 for i = 3, so byte 19
  // becomes 0xC8 and bytes 16 to 18 stay 0.
  for (int i = 0; i < 4; i++) {
    iu[16 + i] = uint8_t(senseLength >> (24 - 8 * i));
    iu[20 + i] = uint8_t(responseLength >> (24 - 8 * i));
  }
  iu.insert(iu.end(), data.begin(), data.end());
  return iu;
}

// Three targets on three ports, one for each of SSP, SMP and SATA. A test scripts a target by
// setting its answer before the send, and that answer then serves the commands of one device only.
class Responses : public TavroCard {
 protected:
  void SetUp() override {
    TavroCard::SetUp();
    disk = Wire({0});
    expander = Wire({1}, zv::SasTarget::Kind::Sas, 2);
    sataTarget = Wire({2}, zv::SasTarget::Kind::SataDirect);
    ssp = Register(SAL_DEV_SAS, kTargetAddress, PortOf(0));
    exp = Register(SAL_DEV_EXP, kTargetAddress + 1, PortOf(1));
    sata = Register(SAL_DEV_SATA, 0x5000CCA0000000C2ULL, PortOf(2));
  }

  std::shared_ptr<zv::ScriptedTarget> disk, expander, sataTarget;
  SAL_DEV *ssp = nullptr, *exp = nullptr, *sata = nullptr;
};

// Each row pairs the IU the disk returns with an optional fault on the completion, then checks the
// status the message ends up with, the sense copied, the log and that the request is free again.
TEST_F(Responses, SspCompletions) {
  const std::vector<uint8_t> read10 = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const std::vector<uint8_t> tur = {0x00, 0, 0, 0, 0, 0};
  std::vector<uint8_t> sense18(18, 0x70), sense200(200, 0x71);
  struct Case {
    const char *name;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> iu;
    Fault fault;
    // Tells whether the message is reported as done; Serve() then returns SAL_OK, otherwise
    // SAL_FAIL. CHECK CONDITION counts as not done although its driver response is SUCCESS.
    bool done;
    uint32_t drvResp, status, senseLen;
    const char *logged;  // a line the failure prints, or nullptr
  };
  // In the rows with a completion fault the IU says GOOD, yet the expected SCSI status is 2: the
  // driver sets it itself to mark the failure. The DATAPRES 3 row ends with 2 as well, without any
  // sense.
  const Case cases[] = {
      {"GOOD", tur, ResponseIu(0, 0), {}, true, SAL_DRV_RESP_SUCCESS, 0, 0, nullptr},
      {"RESPONSE_DATA to TEST UNIT READY", tur, ResponseIu(1, 0x18), {}, true, SAL_DRV_RESP_SUCCESS, 0x18, 0, nullptr},
      {"RESPONSE_DATA to READ(10)", read10, ResponseIu(1, 0), {}, false, SAL_DRV_RESP_FAILED, 0, 0, nullptr},
      {"CHECK CONDITION, 18 bytes of sense", tur, ResponseIu(2, 2, 18, 0, sense18), {}, false, SAL_DRV_RESP_SUCCESS, 2, 18,
       nullptr},
      {"sense of 200 bytes", tur, ResponseIu(2, 2, 200, 0, sense200), {}, false, SAL_DRV_RESP_SUCCESS, 2, 96, nullptr},
      {"DATAPRES 3", tur, ResponseIu(3, 0), {}, false, SAL_DRV_RESP_SUCCESS, 2, 0, "not match"},
      {"CQ status 2, empty error record", tur, ResponseIu(0, 0), Fault{2}, false, SAL_DRV_RESP_FAILED, 2, 0,
       "eIOErrorType 5000"},
      {"dword 3 bit 17", tur, ResponseIu(0, 0), Fault{0, true}, false, SAL_DRV_RESP_FAILED, 2, 0, "eIOErrorType 5000"},
      {"CRC error (error dword 0 bit 0)", tur, ResponseIu(0, 0), Fault{0, false, {1, 0, 0, 0}}, false, SAL_DRV_RESP_FAILED,
       2, 0, "eIOErrorType 1001"},
      {"only bits without a code", tur, ResponseIu(0, 0), Fault{0, false, {0xC0000000u, 0, 0, 0}}, false,
       SAL_DRV_RESP_FAILED, 2, 0, "eIOErrorType 5000"},
      {"code 4007 fails silently", tur, ResponseIu(0, 0), Fault{0, false, {0, 0, 0, 4}}, false, SAL_DRV_RESP_FAILED, 2, 0,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Done().clear();
    board.Serial().Clear();
    // The lambda refers to c and is replaced in each pass, so it is good only for commands served
    // before the pass ends.
    disk->answer = [&](const zv::SasTarget::Exchange &ex) {
      Answer a;
      a.response = c.iu;
      // Returns just as much data as the command asked for, which leaves the fault or the IU as
      // the only cause of a failure.
      a.dataIn.assign(ex.length, 0x5A);
      return a;
    };
    // Armed only for rows that have a fault. A fault injected for a plain row would spoil both
    // that row and the count of injected errors at the end.
    if (c.fault.cqStatus || c.fault.failedBit || c.fault.errorRecord != std::array<uint32_t, 4>{}) {
      Controller().InjectCompletionFault(c.fault);
    }
    const bool reads = c.cdb[0] == 0x28;
    SAL_MSG *msg = Ssp(ssp, c.cdb, reads ? SAL_XFER_FROM_DEVICE : SAL_XFER_NONE, reads ? 512 : 0);
    // Set to 0 beforehand, so that a status of 2 below can only have been written while the
    // completion was handled.
    msg->stStatus.ScsiStatus = 0;
    ASSERT_EQ(Send(msg), 0u);
    EXPECT_EQ(Serve(), c.done ? SAL_OK : SAL_FAIL);
    EXPECT_EQ(Done().size(), c.done ? 1u : 0u);
    EXPECT_EQ(msg->stStatus.enDrvResp, c.drvResp);
    EXPECT_EQ(msg->stStatus.ScsiStatus, c.status);
    EXPECT_EQ(msg->stStatus.Resp.SenseLen, c.senseLen);
    if (c.senseLen != 0) {
      EXPECT_EQ(msg->stStatus.Resp.Sense[0], c.iu[24]);
      // Sense data starts at byte 24 of the IU. Of the 200 bytes only 96 are kept, so the last
      // byte compared there is Sense[95] against iu[119].
      EXPECT_EQ(msg->stStatus.Resp.Sense[c.senseLen - 1], c.iu[24 + c.senseLen - 1]);
    }
    EXPECT_EQ(FreeRequests(), 64u) << "the request is freed on every path";
    if (c.logged != nullptr) EXPECT_TRUE(board.Serial().Contains(c.logged)) << board.Serial().Text();
    // Checked in every pass, although only the last row sets the bit for this code (bit 2 of error
    // dword 3). That row has no line to look for, so this is its check on the log.
    EXPECT_FALSE(board.Serial().Contains("eIOErrorType 4007"));
    SAL_FreeMsg(msg);
  }
  // The five rows with a fault: CQ status 2, dword 3 bit 17, the CRC error, the bits without a
  // code and code 4007.
  EXPECT_EQ(Controller().GetCounters().errorsInjected, 5u);
}

// Calls the look-up directly, without a controller, so that combinations of bits can be tried. The
// rows fix the order of the search: error dword 3, then 2, then 1, then 0, and the first bit with
// a code wins.
TEST_F(Responses, ErrorCodeLookUp) {
  struct Case {
    // Dwords 0 and 3 of the completion entry. Bit 12 of dword 0 says that an error record is
    // present; without it the record is ignored and the result is 100, even if bits are set in it.
    uint32_t cq0, cq3;
    std::array<uint32_t, 4> err;
    uint32_t code;
  };
  const Case cases[] = {
      {0, 0, {1, 0, 0, 0}, 100},                         // no error record flagged
      {1u << 12, 0, {0, 0, 0, 0}, 100},                  // flagged but empty
      {2, 0, {0, 0, 0, 0}, 5000},                        // CQ status 2
      {0, 1u << 17, {0, 0, 0, 0}, 5000},                 // dword 3 bit 17
      {1u << 12, 0, {1u << 5, 0, 0, 0}, 1007},
      {1u << 12, 0, {1u << 7, 1u << 6, 0, 0}, 2001},     // dword 1 before dword 0
      {1u << 12, 0, {0, 1u << 23, 1u << 16, 0}, 3017},   // dword 2 before dword 1
      {1u << 12, 0, {1, 1, 1, 1u << 20}, 4001},          // dword 3 first
      {1u << 12, 0, {0, 0, 1u << 11, 1u << 31}, 5000},   // set bits without codes
      {1u << 12, 0, {1u << 31, 0, 1u << 12, 1u << 0}, 4026},
  };
  TAVRO_CMD_TABLE *table = reinterpret_cast<TAVRO_CMD_TABLE *>(Buffer(sizeof(TAVRO_CMD_TABLE)));
  for (const Case &c : cases) {
    std::copy(c.err.begin(), c.err.end(), table->ErrorRecord);
    // The function takes the entry in two halves, so dword 3 is the second element of dw23. Dwords
    // 1 and 2 are 0 in every case.
    const uint32_t dw01[2] = {c.cq0, 0}, dw23[2] = {0, c.cq3};
    EXPECT_EQ(Tavro_GetErrorDetail(table, nullptr, dw01, dw23), c.code) << std::hex << c.cq0 << " " << c.err[0];
  }
}

TEST_F(Responses, TaskManagement) {
  // Two requests of the disk are outstanding when an abort marks them; the
  // ABORT TASK SET's success frees them.
  disk->answer = [](const zv::SasTarget::Exchange &) {
    Answer a;
    // Ten seconds keeps both requests unanswered while the task management cases run.
    a.latency = 10 * zv::kSecond;
    return a;
  };
  ASSERT_EQ(Send(Ssp(ssp, {0})), 0u);
  ASSERT_EQ(Send(Ssp(ssp, {0})), 0u);
  // Free tags have a null slot. The two requests found are given the disk's address as their mark
  // and go from ACTIVE to SUSPECT, which is how the ABORT TASK SET's success can find and free
  // them.
  for (TAVRO_REQ *r : ll->ActiveReq) {
    if (r != nullptr) {
      r->MarkedDevAddr = ssp->SasAddr;
      Tavro_ReqStateChg(r, TAVRO_REQ_EVENT_ABORT_MARK);
    }
  }
  struct Case {
    const char *name;
    std::vector<uint8_t> iu;
    bool done;
    // The number of requests that return to the pool, counting the task management request itself:
    // 3 is the two marked ones plus its own, 1 is only its own, and 0 means that even its own
    // stays in use.
    uint32_t result, freed;
    const char *logged;
  };
  // The order matters. The rejected function frees nothing, so both marked requests are still
  // there for the second row, and the third row finds none left. The response code is the last of
  // the four data bytes: 4 for rejected, 0 for complete.
  const Case cases[] = {
      {"FUNCTION REJECTED", ResponseIu(1, 0, 0, 4, {0, 0, 0, 4}), false, SAL_FAIL, 0, "fail!"},
      {"TASK MANAGEMENT FUNCTION COMPLETE", ResponseIu(1, 0, 0, 4, {0, 0, 0, 0}), true, SAL_OK, 3, nullptr},
      {"no response data: traced, and taken as done", ResponseIu(0, 0), true, SAL_OK, 1, "Not RESPONSE_DATA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Done().clear();
    board.Serial().Clear();
    disk->answer = [&](const zv::SasTarget::Exchange &) { return Answer{c.iu}; };
    const uint32_t freeBefore = FreeRequests();
    SAL_MSG *tm = Message(ssp, SAL_MSG_TM);
    tm->TmfFunc = SAL_TMF_ABORT_TASK_SET;
    tm->stStatus.ScsiStatus = 0;
    ASSERT_EQ(Send(tm), 0u);
    EXPECT_EQ(Serve(), c.result);
    EXPECT_EQ(Done().size(), c.done ? 1u : 0u);
    // The send takes one request. Starting with 62 free, the rows end with 61, then 61 - 1 + 3 =
    // 63, then 63 - 1 + 1 = 63.
    EXPECT_EQ(FreeRequests(), freeBefore - 1 + c.freed);
    if (c.logged != nullptr) EXPECT_TRUE(board.Serial().Contains(c.logged));
    if (!c.done) {
      // A failed task management response leaves its request active.
      EXPECT_EQ(ll->ActiveReq[tm->Htag]->Type, uint32_t(TAVRO_REQ_TYPE_TM));
    }
  }
}

// Checks how many bytes of an SMP answer reach the caller's buffer. The length comes from the
// RESPONSE LENGTH in the frame, or from the caller if that is 0, and is bounded by the caller's
// buffer and the response area.
TEST_F(Responses, SmpAnswers) {
  std::vector<uint8_t> general(32, 0);
  general[0] = 0x41;
  general[1] = 0x00;
  // The copy is the header plus the counted dwords, 4 + 6 * 4 = 28 bytes, although the frame has
  // 32.
  general[3] = 6;  // 6 dwords after the header
  // Each byte holds its own index, at most 31, so no byte of the frame can be mistaken for the
  // 0xEE that marks untouched buffer space.
  for (size_t i = 4; i < general.size(); i++) general[i] = uint8_t(i);
  std::vector<uint8_t> oldLength = general;
  oldLength[3] = 0;
  std::vector<uint8_t> refused = general;
  refused[2] = 0x02;  // function result: function failed
  struct Case {
    const char *name;
    std::vector<uint8_t> frame;
    uint32_t responseLength;
    size_t copied;
    uint32_t drvResp;
  };
  const Case cases[] = {
      {"RESPONSE LENGTH 6", general, 64, 28, SAL_DRV_RESP_SUCCESS},
      {"clipped to the caller's buffer", general, 16, 16, SAL_DRV_RESP_SUCCESS},
      {"RESPONSE LENGTH 0: the caller's length", oldLength, 32, 32, SAL_DRV_RESP_SUCCESS},
      {"RESPONSE LENGTH 0 bounded by the response area", oldLength, 2000, 0x418, SAL_DRV_RESP_SUCCESS},
      {"function result not accepted", refused, 64, 0, SAL_DRV_RESP_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Done().clear();
    expander->answer = [&](const zv::SasTarget::Exchange &) { return Answer{c.frame}; };
    SAL_MSG *msg = Smp(exp, {0x40, 0x00, 0, 0, 0, 0, 0, 0}, c.responseLength);
    const uint8_t *response = static_cast<const uint8_t *>(msg->Proto.Smp.Response);
    ASSERT_EQ(Send(msg), 0u);
    // Also SAL_OK for the refused function: an SMP failure shows only in the message's driver
    // response, and the message is still done.
    EXPECT_EQ(Serve(), SAL_OK);
    EXPECT_EQ(Done().size(), 1u);
    EXPECT_EQ(msg->stStatus.enDrvResp, c.drvResp);
    // Counts the bytes before the first 0xEE. This relies on the buffer being filled with 0xEE
    // before the send.
    size_t copied = 0;
    while (copied < c.responseLength && response[copied] != 0xEE) copied++;
    // True only for the 2000-byte row, where more is copied than the target sent. The response
    // area ends at 0x418 = 1048 bytes, so 2000 - 1048 = 952 bytes of the buffer keep their 0xEE.
    if (c.copied > c.frame.size()) {
      EXPECT_EQ(std::count(response, response + c.responseLength, uint8_t(0xEE)), 2000 - 0x418);
      EXPECT_EQ(response[0x417], 0) << "the rest of the response area";
    } else {
      EXPECT_EQ(copied, c.copied);
    }
    if (c.copied != 0) EXPECT_EQ(response[0], 0x41);
    EXPECT_EQ(FreeRequests(), 64u);
  }
}

// An ATA error in the D2H FIS is not a transport failure: the message is done with SUCCESS and the
// FIS is handed on for translation. Only the transport error row leaves the FIS marked as not
// valid.
TEST_F(Responses, StpAnswers) {
  std::vector<uint8_t> d2h(20, 0);
  d2h[0] = SATA_FIS_TYPE_D2H;
  // Byte 2 of the FIS is the ATA status and byte 3 the error. 0x50 is a ready device without an
  // error; 0x51 below adds the ERR bit, and error 0x04 is an aborted command.
  d2h[2] = 0x50;
  std::vector<uint8_t> d2hErr = d2h;
  d2hErr[2] = 0x51;
  d2hErr[3] = 0x04;
  struct Case {
    const char *name;
    std::vector<uint8_t> fis;
    Fault fault;
    bool done;
    uint32_t drvResp;
  };
  const Case cases[] = {
      {"good", d2h, {}, true, SAL_DRV_RESP_SUCCESS},
      {"D2H with ERR reaches the translation", d2hErr, {}, true, SAL_DRV_RESP_SUCCESS},
      {"not complete (status 3) passes", d2h, Fault{3}, true, SAL_DRV_RESP_SUCCESS},
      {"transport error", d2h, Fault{0, false, {0, 1, 0, 0}}, false, SAL_DRV_RESP_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Done().clear();
    sataTarget->answer = [&](const zv::SasTarget::Exchange &ex) {
      Answer a{c.fis};
      a.dataIn.assign(ex.length, 0x11);
      return a;
    };
    if (c.fault.cqStatus || c.fault.errorRecord != std::array<uint32_t, 4>{}) Controller().InjectCompletionFault(c.fault);
    SAL_MSG *msg = Ata(sata, 0xEC, SAL_XFER_FROM_DEVICE, 512);
    ASSERT_EQ(Send(msg), 0u);
    Serve();
    // Looked up from the message after the completion. The copied FIS and the data buffer belong
    // to this request, so they are read before anything is released.
    SAT_STP_REQ *sat = SAT_ReqOf(msg);
    EXPECT_EQ(Done().size(), c.done ? 1u : 0u);
    EXPECT_EQ(msg->stStatus.enDrvResp, c.drvResp);
    EXPECT_EQ(sat->D2hValid, c.done ? 1u : 0u);
    if (c.done) {
      EXPECT_EQ(std::memcmp(&sat->D2hFis, c.fis.data(), 20), 0);
      // The last of the 512 bytes, so a transfer that stopped early would be noticed.
      EXPECT_EQ(static_cast<uint8_t *>(sat->ReqBuf)[511], 0x11) << "IDENTIFY data moved by DMA";
    }
    EXPECT_EQ(FreeRequests(), 64u);
  }
}

// A device answering with more data than the command's length is a fault
// the summary names; one answering with less is how SCSI answers (an
// allocation length is a limit) and is only counted in the report. Only
// data from the device counts: a write or a command without data moves
// none, whatever the device sends. The test keeps its own tally of the
// commands it sent, by what their answers were, and the report must agree.
TEST_F(Responses, DataLengthDisagreeingWithTheCommandIsReported) {
  // What the report must make of a row. Both WRITE rows and the one without a data phase are
  // AsAsked whatever the device sends, since only data for a read is compared.
  enum Kind { AsAsked, Longer, Shorter };
  struct Case {
    const char *what;
    bool sata;
    uint32_t dir;
    uint32_t asked;  // the command's data length
    size_t sent;     // the data the device sends back
    Kind kind;
  };
  const uint32_t in = SAL_XFER_FROM_DEVICE, out = SAL_XFER_TO_DEVICE, none = SAL_XFER_NONE;
  const Case cases[] = {
      {"READ, more than asked", false, in, 512, 1024, Longer},
      {"READ, less than asked", false, in, 512, 8, Shorter},
      {"READ, as asked", false, in, 512, 512, AsAsked},
      {"READ, a block of eight", false, in, 4096, 512, Shorter},
      {"WRITE, nothing comes back", false, out, 512, 0, AsAsked},
      {"WRITE, the device sends data anyway", false, out, 512, 16, AsAsked},
      {"no data phase, the device sends data anyway", false, none, 0, 16, AsAsked},
      {"IDENTIFY over STP, half of it", true, in, 512, 256, Shorter},
      {"READ, more than asked again", false, in, 512, 513, Longer},
  };
  // Looks the section up afresh on each call. If there is none it returns an empty section, whose
  // json and summary test false, so the assertion below fails in place of a call to an empty
  // function.
  auto section = [&]() {
    const auto &sections = board.Report().All();
    auto sas = std::find_if(sections.begin(), sections.end(), [](const auto &s) { return s.name == "sas"; });
    return sas == sections.end() ? zv::ReportSection{} : *sas;
  };
  ASSERT_TRUE(section().json && section().summary) << "the board reports on its SAS controllers";
  // The baseline. The report's counters run on from whatever was counted before, so the loop
  // compares differences and not absolute values.
  const nlohmann::json start = section().json()["controllers"][1];
  uint64_t longer = 0, shorter = 0, sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Done().clear();
    std::vector<uint8_t> d2h(20, 0);
    d2h[0] = SATA_FIS_TYPE_D2H;
    d2h[2] = 0x50;
    // Refers to c and d2h, which live only for this pass; the command is served before the pass
    // ends.
    auto answer = [&](const zv::SasTarget::Exchange &) {
      Answer a{c.sata ? d2h : ResponseIu(0, 0)};
      a.dataIn.assign(c.sent, 0x33);
      return a;
    };
    SAL_MSG *msg;
    if (c.sata) {
      sataTarget->answer = answer;
      msg = Ata(sata, 0xEC, c.dir, c.asked);
    } else {
      disk->answer = answer;
      const uint8_t opcode = c.dir == in ? 0x28 : c.dir == out ? 0x2A : 0x00;
      // The CDB counts blocks of 512 bytes: 512 gives 1 and 4096 gives 8. The length in the CDB
      // and the one handed to Ssp therefore agree, and only the device's answer can differ.
      const uint8_t blocks = uint8_t(c.asked / 512);
      msg = c.dir == none ? Ssp(ssp, {opcode, 0, 0, 0, 0, 0})
                          : Ssp(ssp, {opcode, 0, 0, 0, 0, 0, 0, 0, blocks, 0}, c.dir, c.asked);
    }
    ASSERT_EQ(Send(msg), 0u);
    EXPECT_EQ(Serve(), SAL_OK);
    EXPECT_EQ(Done().size(), 1u);
    sent++;
    // The comparison adds 1 or 0, so these are running totals over the rows so far, to match the
    // report's cumulative counters.
    longer += c.kind == Longer;
    shorter += c.kind == Shorter;

    const nlohmann::json now = section().json()["controllers"][1];
    const nlohmann::json &lengths = now["dataLengths"];
    EXPECT_EQ(lengths["answersLonger"].get<uint64_t>() - start["dataLengths"]["answersLonger"].get<uint64_t>(), longer);
    EXPECT_EQ(lengths["answersShorter"].get<uint64_t>() - start["dataLengths"]["answersShorter"].get<uint64_t>(),
              shorter);
    EXPECT_EQ(lengths["sglDisagreeing"], start["dataLengths"]["sglDisagreeing"]) << "the driver's lists add up";
    EXPECT_EQ(now["completionsPosted"].get<uint64_t>() - start["completionsPosted"].get<uint64_t>(), sent);
    const std::string summary = section().summary();
    // The summary line holds the total itself and not a difference, so this match needs the count
    // to have been 0 when the test began. The first row already makes it 1.
    EXPECT_EQ(summary.find(std::to_string(longer) + " answers longer than the command's data length") !=
                  std::string::npos,
              longer != 0)
        << summary;
    EXPECT_EQ(summary.find("shorter"), std::string::npos) << summary;
  }
  // Guards the test's own tally: the longer answers are 1024 and 513 bytes for 512 asked. The
  // shorter ones are 8 for 512, 512 for 4096 and 256 for 512.
  EXPECT_EQ(longer, 2u);
  EXPECT_EQ(shorter, 3u);
}

}  // namespace
}  // namespace sastest
