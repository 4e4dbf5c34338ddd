// The SATA optical-drive wait on the AHCI model: which ports stay on, when
// the others are switched off, the messages, and the strap that gates it.
#include <optional>
#include <string>
#include <vector>

#include "BoardStatusFixture.h"

#include <Library/BoardMiscLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

using zv::kMillisecond;

nlohmann::json Port(const char *device, unsigned linkUpUs = 12000, unsigned signatureUs = 400000,
                    std::vector<std::string> faults = {}) {
  return {{"device", device}, {"detectUs", 1000}, {"linkUpUs", linkUpUs}, {"signatureUs", signatureUs},
          {"faults", faults}};
}

class DriveCd : public BoardStatusPlatform {
 protected:
  void BootWith(nlohmann::json port0, nlohmann::json port1, uint16_t command = 0x2) {
    Boot({{"sata", {{"ports", {port0, port1}}}}});
    board->Soc().pcie->Named("SATA")->ConfigWrite(4, 2, command);
  }
  // The wait as the SATA controller notify runs it.
  void RunWait() {
    start = Now();
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    EXPECT_EQ(DriveCdIdentifyStart(), EFI_SUCCESS);
    gBS->RestoreTPL(old);
  }
  std::optional<double> OffAtMs(unsigned port) {
    const auto &h = board->Soc().sata->History(port);
    if (!h.switchedOff) return std::nullopt;
    return double(*h.switchedOff - start) / kMillisecond;
  }
  zv::VirtualTime start = 0;
};

struct WaitCase {
  const char *name;
  nlohmann::json port0, port1;
  std::optional<double> off0, off1;  // ms from the start; none: left on
  double endMs;
  std::vector<const char *> messages;
};
void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

class Waits : public DriveCd, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(Waits, PortsOnAndOffAtTheirTimes) {
  const WaitCase &c = GetParam();
  BootWith(c.port0, c.port1);
  RunWait();
  const auto near = [](std::optional<double> got, std::optional<double> want) {
    return got.has_value() == want.has_value() && (!got || (*got >= *want - 0.2 && *got <= *want + 0.3));
  };
  EXPECT_TRUE(near(OffAtMs(0), c.off0)) << (OffAtMs(0) ? *OffAtMs(0) : -1.0);
  EXPECT_TRUE(near(OffAtMs(1), c.off1)) << (OffAtMs(1) ? *OffAtMs(1) : -1.0);
  EXPECT_NEAR(double(Now() - start) / kMillisecond, c.endMs, 0.3);
  for (const char *message : c.messages) {
    EXPECT_NE(Log().find(Printed(message)), std::string::npos) << message << "\n" << Log();
  }
  EXPECT_TRUE(Logged("START: address_0xd7418004 [0x00100002]\n")) << Log();

  // A port switched off: vendor field 0x2A, PHY back from offline, spun down.
  for (unsigned p = 0; p < 2; p++) {
    if (!OffAtMs(p)) continue;
    const uint64_t base = 0x100 + p * 0x80;
    EXPECT_EQ((board->Soc().sata->Word(base + 0x74) >> 20) & 0x7F, 0x2Au);
    EXPECT_EQ(board->Soc().sata->Word(base + 0x2C) & 0xF, 0u);
    EXPECT_EQ(board->Soc().sata->Word(base + 0x18) & 0xF, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, Waits, ::testing::Values(
  // The link wait ends at 90 ms for the empty port; the drive's signature
  // comes 400 ms after its link (12 ms).
  WaitCase{"OpticalDriveLeftOn", Port("optical"), Port("none"), std::nullopt, 90.0, 412.0,
           {"Read Ssts Timer out Port1 \n"}},
  WaitCase{"DiskOffAtItsSignature", Port("disk", 8000, 150000), Port("optical"), 158.0, std::nullopt, 412.0, {}},
  WaitCase{"EmptyPortsOffAt90ms", Port("none"), Port("none"), 90.0, 90.0, 90.0,
           {"Read Ssts Timer out Port0 \n", "Read Ssts Timer out Port1 \n"}},
  WaitCase{"SignatureNeverComes", Port("optical", 12000, 400000, {"no-signature"}), Port("none"), 20090.0, 90.0,
           20090.0, {"Read Ssts Timer out Port1 \n", "Read Sig Timer out \n"}},
  WaitCase{"LinkNeverComes", Port("disk", 12000, 400000, {"no-link"}), Port("optical"), 90.0, std::nullopt, 412.0,
           {"Read Ssts Timer out Port0 \n"}}),
  [](const auto &info) { return std::string(info.param.name); });

// Memory decoding off (bit 1 clear, the capabilities bit set): the ports are
// left alone and nothing waits.
TEST_F(DriveCd, StrapWithoutMemoryDecodeChangesNothing) {
  BootWith(Port("optical"), Port("none"), 0);
  board->GetBus().ClearTrace();
  RunWait();
  EXPECT_TRUE(Logged("START: address_0xd7418004 [0x00100000]\n")) << Log();
  EXPECT_TRUE(board->GetBus().TraceOf(0xA2010000, 0x1000).empty());
  EXPECT_LT(Now() - start, zv::kMicrosecond * 10);
  EXPECT_FALSE(board->Soc().sata->History(0).spunUp);
}

// A timer event that cannot be made leaves nothing to close; one that
// cannot be armed is closed once. Either wait reports it and stops.
struct TimerFault {
  const char *name;
  bool createFails;
  unsigned linkedPorts;  // the signature wait runs for linked ports only
  const char *message;
  int closes;
};
void PrintTo(const TimerFault &c, std::ostream *os) { *os << c.name; }

EFI_CREATE_EVENT gRealCreate;
EFI_SET_TIMER gRealSetTimer;
EFI_CLOSE_EVENT gRealClose;
int gCreates, gFailAtCreate, gCloses;
bool gFailCreate;

EFI_STATUS EFIAPI FailingCreate(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
  if (++gCreates == gFailAtCreate && gFailCreate) return EFI_OUT_OF_RESOURCES;
  return gRealCreate(Type, Tpl, Notify, Context, Event);
}
EFI_STATUS EFIAPI FailingSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 Time) {
  if (gCreates == gFailAtCreate && !gFailCreate) return EFI_INVALID_PARAMETER;
  return gRealSetTimer(Event, Type, Time);
}
EFI_STATUS EFIAPI CountingClose(EFI_EVENT Event) {
  gCloses++;
  return gRealClose(Event);
}

class TimerFaults : public DriveCd, public ::testing::WithParamInterface<TimerFault> {};

TEST_P(TimerFaults, ReportedAndClosedOnlyWhenMade) {
  const TimerFault &c = GetParam();
  BootWith(Port("optical"), Port("none"));
  gRealCreate = gBS->CreateEvent;
  gRealSetTimer = gBS->SetTimer;
  gRealClose = gBS->CloseEvent;
  gBS->CreateEvent = FailingCreate;
  gBS->SetTimer = FailingSetTimer;
  gBS->CloseEvent = CountingClose;
  gCreates = gCloses = 0;
  gFailCreate = c.createFails;
  gFailAtCreate = c.linkedPorts == 0 ? 1 : 2;  // the link wait's event, or the signature wait's
  RunWait();
  gBS->CreateEvent = gRealCreate;
  gBS->SetTimer = gRealSetTimer;
  gBS->CloseEvent = gRealClose;
  EXPECT_NE(Log().find(Printed(c.message)), std::string::npos) << Log();
  EXPECT_EQ(gCloses, c.closes);
  EXPECT_FALSE(board->Soc().sata->History(0).switchedOff);
}

INSTANTIATE_TEST_SUITE_P(Calls, TimerFaults, ::testing::Values(
  TimerFault{"LinkWaitCreate", true, 0, "Set SstsEvent Fail: Status = ", 0},
  TimerFault{"LinkWaitSetTimer", false, 0, "Set SstsEvent Fail: Status = ", 1},
  // The link wait's own event is closed once in both.
  TimerFault{"SignatureWaitCreate", true, 1, "Set SigEvent Fail: Status = ", 1},
  TimerFault{"SignatureWaitSetTimer", false, 1, "Set SigEvent Fail: Status = ", 2}),
  [](const auto &info) { return std::string(info.param.name); });

}  // namespace
