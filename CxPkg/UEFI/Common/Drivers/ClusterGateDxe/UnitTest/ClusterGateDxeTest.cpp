// ClusterGateDxe on the cluster power-down model: for each core
// configuration byte the request writes in order, the clusters left down,
// and the message with its level (seen with every level on, and with the
// build's error-only level).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>
#include <Core/Scenario.h>

namespace {

// Table-driven check that boots a simulated board twice per case and compares what the driver did
// with what the row predicts. A row's configuration byte goes into the board description before
// the scenario is built, and the results are read back from the power model and the serial log
// once the boot has stopped after driver dispatch. Each pass builds its own scenario, so no writes
// or log text carry over.
struct Case {
  uint8_t config;
  std::vector<unsigned> clusters;
  const char *message;  // "" none
  bool errorLevel;
};

TEST(ClusterGateDxe, CoreConfigurationPowersDownClusters) {
  const Case cases[] = {
      {0, {2, 3, 4, 5, 6, 7}, "Power down skt0 cluster 2/3/4/5/6/7.", false},
      {1, {}, "", false},
      {2, {4, 5, 6, 7}, "Power down skt0 cluster 4 & 5 & 6 & 7.", true},
      {3, {}, "", false},
  };
  for (const Case &c : cases) {
    for (bool everyLevel : {true, false}) {
      SCOPED_TRACE("core configuration " + std::to_string(c.config) + (everyLevel ? ", every level" : ""));
      zv::BoardConfig config = zv::BoardConfig::Default();
      config.Json()["variantWords"]["SRAM_MBX_CORE_CONFIG"]["value"] = c.config;
      zv::test::Scenario scenario(config);
      scenario.Drivers({"ClusterGateDxe"}).StopAfter(zv::Stage::Dispatch);
      if (everyLevel) {
        scenario.GetPlatform().PatchPcd("PcdDebugPrintErrorLevel", 0xFFFFFFFF);
      }
      // The checks below read the booted image and board, so a failed boot ends the whole test,
      // including the rows still to come.
      ASSERT_TRUE(scenario.Boot()) << scenario.Failure();
      EXPECT_EQ(scenario.Image("ClusterGateDxe")->status, EFI_SUCCESS);

      std::vector<std::pair<uint64_t, uint32_t>> expected;
      for (unsigned cluster : c.clusters) {
        // Cluster 2 gives 0x90228008 and then 0x90229008; the vector comparison also fixes the
        // order.
        expected.push_back({0x90208008ULL + cluster * 0x10000ULL, 1});
        expected.push_back({0x90209008ULL + cluster * 0x10000ULL, 1});
      }
      std::vector<std::pair<uint64_t, uint32_t>> writes;
      const zv::PowerControl &power = *scenario.GetBoard().Soc().power;
      for (const auto &w : power.ClusterWrites()) writes.push_back({w.address, w.value});
      EXPECT_EQ(writes, expected);
      EXPECT_EQ(power.ClustersDown(), c.clusters);

      // A row without a message searches for the common prefix instead, which must then be absent.
      const bool shown = *c.message != '\0' && (everyLevel || c.errorLevel);
      EXPECT_EQ(scenario.Serial().Contains(*c.message ? c.message : "Power down"), shown) << scenario.Serial().Text();
    }
  }
}

}  // namespace
