// NicPortSetup on the simulated board, with a test driver calling its
// protocol across resets: set and get, generated records read back on the
// next boot, the refusals that make no I2C traffic, and each injected bus
// or device fault with the status the caller gets.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <Core/Scenario.h>

#include "NicProbe.h"

namespace {

using namespace nicprobe;
using zv::test::Scenario;

constexpr uint64_t kPort4 = 0x201160000ULL;
constexpr uint64_t kPort5 = 0x202020000ULL;

struct ProbeRun {
  std::unique_ptr<Scenario> s;
  std::vector<Result> results;
};

ProbeRun Boot(const std::vector<NIC_MAC_PROBE_OP> &ops, const std::function<void(nlohmann::json &)> &edit = nullptr,
         const std::function<void(zv::Board &)> &prepare = nullptr) {
  // The board with an erased EEPROM (no factory records): the driver's
  // records are the only ones there.
  zv::BoardConfig config = zv::BoardConfig::Load(ZV_SOURCE_DIR "/HostPkg/Board/Variants/Q17-EepromEmpty.json");
  if (edit) {
    edit(config.Json());
  }
  ProbeRun run;
  run.s = std::make_unique<Scenario>(std::move(config));
  run.s->Drivers({"NicPortSetup", "NicMacProbe"}).StopAfter(zv::Stage::Dispatch).MaxResets(4);
  run.s->Variables().Put(u"NicMacProbeOps", gProbeGuid, kAttributes, OpsBytes(ops));
  if (prepare) {
    prepare(run.s->GetBoard());
  }
  EXPECT_TRUE(run.s->Boot()) << run.s->Failure();
  run.results = Results(*run.s);
  EXPECT_EQ(run.results.size(), ops.size()) << run.s->Serial().Text();
  return run;
}

size_t I2cAccesses(Scenario &s) {
  return s.GetBoard().GetBus().TraceOf(kPort4, 0x1000).size() + s.GetBoard().GetBus().TraceOf(kPort5, 0x1000).size();
}

zv::I2cDevices &I2c(Scenario &s) { return s.GetBoard().Soc().i2c; }

TEST(NicPortSetup, SetResetGetReturnsTheSetAddress) {
  const Mac mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  ProbeRun run = Boot({Op(NIC_MAC_PROBE_SET, 1, mac), Op(NIC_MAC_PROBE_RESET, 0), Op(NIC_MAC_PROBE_GET, 1)});
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.results[0].status, EFI_SUCCESS);
  EXPECT_EQ(run.results[2].status, EFI_SUCCESS);
  EXPECT_EQ(run.results[2].mac, mac);
  EXPECT_EQ(run.s->Resets().size(), 1u);
  EXPECT_EQ(I2c(*run.s).MacRecord(1)["state"], "valid");
  EXPECT_EQ(I2c(*run.s).MacRecord(1)["mac"], "02:00:00:00:00:01");
  // The protocol sits on the driver's own image handle.
  EXPECT_EQ(run.s->Image("NicPortSetup")->status, EFI_SUCCESS);
}

TEST(NicPortSetup, ErasedEepromGetsRecordsTheNextBootReadsUnchanged) {
  // Ports 0 and 5 one after the other: on this board their clock readings
  // make the same address (00:01:08:00:01:B8), which only one may keep.
  ProbeRun run = Boot({Op(NIC_MAC_PROBE_GET, 0), Op(NIC_MAC_PROBE_GET, 5), Op(NIC_MAC_PROBE_GET, 1),
                       Op(NIC_MAC_PROBE_RESET, 0), Op(NIC_MAC_PROBE_GET, 0), Op(NIC_MAC_PROBE_GET, 1),
                       Op(NIC_MAC_PROBE_GET, 5)});
  ASSERT_EQ(run.results.size(), 7u);
  for (const Result &r : run.results) {
    EXPECT_EQ(r.status, EFI_SUCCESS);
  }
  EXPECT_EQ(run.results[0].mac, (Mac{0x00, 0x01, 0x08, 0x00, 0x01, 0xB8}));  // made from the clock
  EXPECT_EQ(run.results[4].mac, run.results[0].mac);
  EXPECT_EQ(run.results[5].mac, run.results[2].mac);
  EXPECT_EQ(run.results[6].mac, run.results[1].mac);
  EXPECT_NE(run.results[0].mac, run.results[1].mac);
  EXPECT_NE(run.results[0].mac, run.results[2].mac);
  EXPECT_NE(run.results[1].mac, run.results[2].mac);
  EXPECT_EQ(run.results[1].mac[0], 0x00);
  // One write cycle per port (two for port 5, whose record crosses a
  // page), all in the first boot.
  EXPECT_EQ(I2c(*run.s).Eeprom()->Stats().writeCycles, 4u);
  for (unsigned port : {0u, 1u, 5u}) {
    EXPECT_EQ(I2c(*run.s).MacRecord(port)["state"], "valid") << port;
  }
  EXPECT_NE(I2c(*run.s).MacRecord(5)["mac"], I2c(*run.s).MacRecord(0)["mac"]);
}

TEST(NicPortSetup, RefusalsMakeNoI2cTraffic) {
  const Mac mac = {0x02, 1, 2, 3, 4, 5};
  ProbeRun run = Boot({Op(NIC_MAC_PROBE_GET, 85), Op(NIC_MAC_PROBE_SET, 85, mac), Op(NIC_MAC_PROBE_GET_NULL, 0),
                  Op(NIC_MAC_PROBE_SET_NULL, 0)});
  ASSERT_EQ(run.results.size(), 4u);
  for (const Result &r : run.results) {
    EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(run.results[0].mac, Mac{});  // no address for a port without a record
  EXPECT_EQ(I2cAccesses(*run.s), 0u);
  EXPECT_TRUE(run.s->Serial().Contains("Mac buffer is null!"));
}

TEST(NicPortSetup, UnreadableEepromLeavesTheRecordAsItWas) {
  const Mac stored = {0x02, 0x4D, 0x51, 0x01, 0x02, 0x03};
  ProbeRun first = Boot({Op(NIC_MAC_PROBE_SET, 1, stored)});
  ASSERT_EQ(first.results.size(), 1u);
  ASSERT_EQ(first.results[0].status, EFI_SUCCESS);

  // The same EEPROM, no longer answering.
  std::vector<uint8_t> before;
  ProbeRun busy = Boot({Op(NIC_MAC_PROBE_GET, 1)}, nullptr, [&](zv::Board &board) {
    zv::I2cEeprom &eeprom = *board.Soc().i2c.Eeprom();
    eeprom.Load(I2c(*first.s).Eeprom()->Contents());
    before = eeprom.Contents();
    eeprom.SetBusyForever(true);
  });
  ASSERT_EQ(busy.results.size(), 1u);
  EXPECT_EQ(busy.results[0].status, EFI_TIMEOUT);
  EXPECT_EQ(busy.results[0].mac[0], 0x00);  // this boot's address, from the clock
  EXPECT_EQ(I2c(*busy.s).Eeprom()->Contents(), before);
  EXPECT_EQ(I2c(*busy.s).MacRecord(1)["mac"], "02:4D:51:01:02:03");
}

TEST(NicPortSetup, SetMacReportsAnEepromThatDoesNotAnswer) {
  ProbeRun run = Boot({Op(NIC_MAC_PROBE_SET, 1, {0x02, 0, 0, 0, 0, 1})},
                      [](nlohmann::json &j) { j["devices"]["macEeprom"]["faults"] = {"busy"}; });
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].status, EFI_DEVICE_ERROR);
  EXPECT_TRUE(run.s->Serial().Contains("Set mac failed!"));
  EXPECT_EQ(I2c(*run.s).MacRecord(1)["state"], "erased");
}

TEST(NicPortSetup, Port5IsWrittenWholeWhileTheEepromIsBusy) {
  const Mac mac = {0x02, 0x4D, 0x51, 0x00, 0x00, 0x05};
  ProbeRun run = Boot({Op(NIC_MAC_PROBE_SET, 5, mac), Op(NIC_MAC_PROBE_GET, 5)},
                 [](nlohmann::json &j) { j["devices"]["macEeprom"]["writeCycleUs"] = 10000; });
  ASSERT_EQ(run.results.size(), 2u);
  EXPECT_EQ(run.results[0].status, EFI_SUCCESS);
  EXPECT_EQ(run.results[1].status, EFI_SUCCESS);
  EXPECT_EQ(run.results[1].mac, mac);
  EXPECT_EQ(I2c(*run.s).MacRecord(5)["state"], "valid");
}

struct FaultCase {
  const char *name;
  std::function<void(nlohmann::json &)> edit;
  EFI_STATUS status;
  bool stored;       // a record was written
  bool fromDefault;  // the address is the default one
};

class NicPortSetupFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(NicPortSetupFault, GetMacReportsTheFault) {
  const FaultCase &c = GetParam();
  ProbeRun run = Boot({Op(NIC_MAC_PROBE_GET, 0)}, c.edit);
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].status, c.status);
  if (c.fromDefault) {
    EXPECT_EQ(run.results[0].mac, (Mac{0x02, 0x4D, 0x51, 0x2F, 0x02, 0x00}));
  } else {
    EXPECT_EQ(run.results[0].mac[0], 0x00);
  }
  if (I2c(*run.s).Eeprom() != nullptr) {
    EXPECT_EQ(I2c(*run.s).MacRecord(0)["state"], c.stored ? "valid" : "erased");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NicPortSetupFault,
    ::testing::Values(
        FaultCase{"EepromAbsent", [](nlohmann::json &j) { j["devices"].erase("macEeprom"); }, EFI_TIMEOUT, false, false},
        FaultCase{"EepromBusyForEver", [](nlohmann::json &j) { j["devices"]["macEeprom"]["faults"] = {"busy"}; },
                  EFI_TIMEOUT, false, false},
        FaultCase{"EepromHoldsSda", [](nlohmann::json &j) { j["devices"]["macEeprom"]["faults"] = {"sda-low"}; },
                  EFI_SUCCESS, true, false},
        FaultCase{"ClockAbsent", [](nlohmann::json &j) { j["devices"].erase("rtcClock"); }, EFI_SUCCESS, true, true},
        FaultCase{"Port4SclLow",
                  [](nlohmann::json &j) { j["devices"]["i2c"]["controllers"]["4"]["faults"] = {"scl-low"}; },
                  EFI_ABORTED, false, false},
        FaultCase{"Port4EnableStuck",
                  [](nlohmann::json &j) { j["devices"]["i2c"]["controllers"]["4"]["faults"] = {"enable-stuck"}; },
                  EFI_DEVICE_ERROR, false, false},
        FaultCase{"Port5SclLow",
                  [](nlohmann::json &j) { j["devices"]["i2c"]["controllers"]["5"]["faults"] = {"scl-low"}; },
                  EFI_SUCCESS, true, true},
        FaultCase{"Port5EnableStuck",
                  [](nlohmann::json &j) { j["devices"]["i2c"]["controllers"]["5"]["faults"] = {"enable-stuck"}; },
                  EFI_SUCCESS, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
