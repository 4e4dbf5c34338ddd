// Beep on the board's buzzer, pattern by pattern: what sounds and when, a
// type beyond the table (set up, silent), no repetitions, and the count that
// plays for ever.
#include <string>
#include <vector>

#include "../../PlatformLib/UnitTest/BoardFixture.h"

#include <Board/Failure.h>

#include <Library/BoardMiscLib.h>

namespace {

using zv::kMillisecond;
using zv::VirtualTime;

class Beeper : public PlatformLibBoard {
 protected:
  // The sounds as (start from the call, length), in milliseconds.
  std::vector<std::pair<VirtualTime, VirtualTime>> Heard(VirtualTime from) {
    std::vector<std::pair<VirtualTime, VirtualTime>> heard;
    for (const zv::Buzzer::Sound &sound : board.Soc().buzzer->Sounds()) {
      heard.push_back({(sound.start - from) / kMillisecond, sound.length / kMillisecond});
    }
    return heard;
  }
};

struct BeepCase {
  const char *name;
  UINT8 type, count;
  std::vector<std::pair<VirtualTime, VirtualTime>> heard;  // ms
  VirtualTime duration;                                    // ms
};
void PrintTo(const BeepCase &c, std::ostream *os) { *os << c.name; }

class Patterns : public Beeper, public ::testing::WithParamInterface<BeepCase> {};

TEST_P(Patterns, SoundAsTheTableSays) {
  const BeepCase &c = GetParam();
  const VirtualTime start = board.GetClock().Now();
  Beep(c.type, c.count);
  EXPECT_EQ(Heard(start), c.heard);
  EXPECT_EQ((board.GetClock().Now() - start) / kMillisecond, c.duration);

  // Every call sets the pin up first, whatever it then plays.
  EXPECT_EQ(board.Soc().ioIomux->Function(zv::SocDevices::kBuzzerPin), zv::SocDevices::kBuzzerPinGpio);
  EXPECT_TRUE(board.Soc().ioGpio->IsOutput(zv::SocDevices::kBuzzerLine));
  EXPECT_FALSE(board.Soc().buzzer->Sounding());
}

INSTANTIATE_TEST_SUITE_P(Calls, Patterns, ::testing::Values(
  BeepCase{"OneBeepTwice", 0, 2, {{0, 750}, {1500, 750}}, 3000},
  BeepCase{"TwoShort", 1, 1, {{0, 250}, {300, 250}}, 1300},
  BeepCase{"OneLongThreeShort", 2, 1, {{0, 1000}, {1250, 250}, {1550, 250}, {1850, 250}}, 2850},
  BeepCase{"NoRepetition", 2, 0, {}, 0},
  BeepCase{"TypeBeyondTheTable", 4, 1, {}, 0},
  BeepCase{"LargestType", 255, 2, {}, 0}),
  [](const auto &info) { return std::string(info.param.name); });

// Count 255 plays the pattern until the machine stops: here until the run's
// time budget ends it, after ten rounds of pattern 1.
TEST_F(Beeper, Count255PlaysForEver) {
  const VirtualTime start = board.GetClock().Now();
  board.GetClock().SetBudget(start + 13 * zv::kSecond + 100 * kMillisecond);
  EXPECT_THROW(Beep(1, BEEP_FOREVER), zv::PlatformFailure);
  const auto heard = Heard(start);
  ASSERT_EQ(heard.size(), 21u);
  for (size_t i = 0; i < 20; i++) {
    EXPECT_EQ(heard[i].first, (i / 2) * 1300 + (i % 2) * 300) << i;
    EXPECT_EQ(heard[i].second, 250u) << i;
  }
}

}  // namespace
