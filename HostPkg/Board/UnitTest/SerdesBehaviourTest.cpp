// The SerDes macros' times and faults as the board description gives them:
// both macro types read through one reader (times, never, finite times read
// as 0 when null, their own settings, faults), and what it refuses.
#include <gtest/gtest.h>

#include <Board/Failure.h>
#include <Board/Models/SerdesMacro.h>
#include <Board/Models/SerdesZ30Macro.h>
#include <nlohmann/json.hpp>

namespace {

using zv::kMicrosecond;

TEST(SerdesBehaviour, SixteenGigabitSettings) {
  zv::SerdesMacroBehaviour b;
  b.Apply(nlohmann::json::parse(R"({"about": "x", "slicePowerUs": null, "dsCalibrationUs": 7, "pllPowerDownUs": null,
                                    "badRamWord": 3, "faults": ["wrong-image", "lane-status-never"]})"),
          "macros.5");
  // A null time means never where the field is optional, but reads as 0 for pllPowerDown, which
  // always has a value.
  EXPECT_FALSE(b.slicePower.has_value());
  EXPECT_EQ(b.pllPowerDown, 0u);
  // Virtual time counts tenths of a microsecond, so 7 us become 70.
  EXPECT_EQ(b.dsCalibration, 70u);
  // The single fault lane-status-never empties both lane times, though neither is named in the
  // description.
  EXPECT_FALSE(b.laneReset.has_value());
  EXPECT_FALSE(b.laneCalibration.has_value());
  EXPECT_EQ(b.badRamWord, 3u);
  EXPECT_TRUE(b.wrongImage);
  // A setting that is not mentioned keeps its default.
  EXPECT_EQ(b.pllLock, 20 * kMicrosecond);
}

TEST(SerdesBehaviour, ThirtyGigabitSettings) {
  zv::SerdesZ30Behaviour b;
  b.Apply(nlohmann::json::parse(R"({"tapLoadUs": 2.5, "revision": 33, "ramError": {"address": 4, "stuck": true},
                                    "faults": ["calibration-never", "rom-parity"]})"),
          "z30");
  // Fractions of a microsecond are accepted: 2.5 us are 25 ticks.
  EXPECT_EQ(b.tapLoad, 25u);
  EXPECT_EQ(b.revision, 1u);
  ASSERT_TRUE(b.ramError.has_value());
  EXPECT_EQ(b.ramError->address, 4u);
  EXPECT_TRUE(b.ramError->stuck);
  // One fault stops the three calibrations together.
  EXPECT_FALSE(b.ssCalibration || b.csCalibration || b.dsCalibration);
  EXPECT_TRUE(b.romParity);
}

TEST(SerdesBehaviour, RefusesWhatItDoesNotKnow) {
  // In order: not an object, a setting of the other macro, a fault of the other macro, a negative
  // time, and a fault that is not a string.
  const char *z16[] = {R"([])", R"({"tapLoadUs": 1})", R"({"faults": ["rom-parity"]})", R"({"laneResetUs": -1})",
                       R"({"faults": [7]})"};
  for (const char *text : z16) {
    zv::SerdesMacroBehaviour b;
    EXPECT_THROW(b.Apply(nlohmann::json::parse(text), "macros.5"), zv::PlatformFailure) << text;
  }
  // The last entry fails because ramError lacks its "stuck" member.
  const char *z30[] = {R"({"laneResetUs": 1})", R"({"faults": ["wrong-image"]})",
                       R"({"ramError": {"address": 3}})"};
  for (const char *text : z30) {
    zv::SerdesZ30Behaviour b;
    EXPECT_THROW(b.Apply(nlohmann::json::parse(text), "z30"), zv::PlatformFailure) << text;
  }
}

}  // namespace
