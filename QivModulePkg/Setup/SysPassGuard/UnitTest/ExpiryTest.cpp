// The expiry notice after a successful verification and the day arithmetic
// behind it.
#include "SysPassGuardTestPlatform.h"

namespace syspass {
namespace {

// Years divisible by 100 are leap years only when 400 divides them too, so 1600, 2000 and 2400
// pass while 1700, 1900 and 2100 fail.
TEST(DayArithmetic, LeapYears) {
  for (UINT16 year : {1600, 2000, 2004, 2024, 2400}) EXPECT_TRUE(IsLeapYear(year)) << year;
  for (UINT16 year : {1700, 1900, 2023, 2100, 2025}) EXPECT_FALSE(IsLeapYear(year)) << year;
}

// The span is signed: it comes out negative when "to" lies before "from".
struct SpanCase {
  SYS_PD_DATE from, to;
  INTN days;
};

// 2000 to 2100 is 100 * 365 days plus 25 leap days, since 2000 counts and 2100 is outside the
// span: 36525. The span from 1 March 2024 back to 1 March 2023 crosses 29 February 2024, hence
// -366.
TEST(DayArithmetic, DaysBetween) {
  const SpanCase cases[] = {
      {{2023, 1, 1}, {2023, 4, 1}, 90},    {{2023, 1, 1}, {2023, 3, 31}, 89},
      {{2023, 3, 1}, {2024, 3, 1}, 366},   {{2024, 3, 1}, {2025, 3, 1}, 365},
      {{2024, 2, 28}, {2024, 3, 1}, 2},    {{2023, 2, 28}, {2023, 3, 1}, 1},
      {{2023, 12, 31}, {2024, 1, 1}, 1},   {{2000, 1, 1}, {2100, 1, 1}, 36525},
      {{2024, 5, 5}, {2024, 5, 5}, 0},     {{2024, 3, 1}, {2023, 3, 1}, -366},
      {{2024, 1, 10}, {2024, 1, 9}, -1},   {{1999, 12, 31}, {2000, 12, 31}, 366}};
  for (const auto &c : cases) {
    // The unary plus promotes the month and day to int, so a failure prints them as numbers and
    // not as characters.
    EXPECT_EQ(DaysBetween(&c.from, &c.to), c.days)
        << c.from.Year << "-" << +c.from.Month << "-" << +c.from.Day << " to " << c.to.Year << "-" << +c.to.Month
        << "-" << +c.to.Day;
  }
}

// 1900-01-01 and 9999-12-31 are the edges of the accepted range. The all-zero date has to be
// refused because a password set without a working clock is stored with it.
TEST(DayArithmetic, CalendarDates) {
  const SYS_PD_DATE good[] = {{2024, 2, 29}, {1900, 1, 1}, {9999, 12, 31}, {2023, 4, 30}};
  const SYS_PD_DATE bad[] = {{2023, 2, 29}, {0, 0, 0}, {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}, {1899, 12, 31}};
  for (const auto &d : good) EXPECT_TRUE(IsValidDate(&d)) << d.Year << "-" << +d.Month << "-" << +d.Day;
  for (const auto &d : bad) EXPECT_FALSE(IsValidDate(&d)) << d.Year << "-" << +d.Month << "-" << +d.Day;
}

// One password's history: the date it is set on, the day it is verified and the period in between.
// With todayFails the clock fails at the verification, not when the password is set.
struct ExpiryCase {
  const char *name;
  uint8_t validDays;
  EFI_TIME set;   // the date the password is set on (Year 0: GetTime fails then)
  EFI_TIME today;
  bool todayFails;
  bool warned;
};
void PrintTo(const ExpiryCase &c, std::ostream *os) { *os << c.name; }

class Expiry : public SysPassGuardPlatform, public ::testing::WithParamInterface<ExpiryCase> {};

// The other password is set on a date that gives the opposite answer, so
// that reading the wrong password's date shows.
TEST_P(Expiry, NoticeAfterTheValidityPeriod) {
  const auto &c = GetParam();
  Start();
  for (UINT32 which : {0u, 1u}) {
    // When a notice is expected the other password is set today, so its age is 0 days; otherwise
    // it dates from 2000 and would be long expired.
    platform.Rtc().Preset(c.warned ? c.today : Date(2000, 1, 1), board.GetClock().Now());
    ASSERT_EQ(Set(1 - which, u"other-password"), EFI_SUCCESS);
    if (c.set.Year == 0) {
      platform.Rtc().SetFailure(true, false);
    } else {
      platform.Rtc().Preset(c.set, board.GetClock().Now());
    }
    ASSERT_EQ(Set(which, u"old-password"), EFI_SUCCESS);
    // This also ends the failure used for a set date of Year 0, so in that case only the missing
    // stored date can hold back the notice.
    platform.Rtc().SetFailure(c.todayFails, false);
    platform.Rtc().Preset(c.today, board.GetClock().Now());
    // Byte 112 of the record is the validity period in days.
    SetByte(112, c.validDays);

    // The notice waits for Enter; without it the key stays unread.
    zv::PushKeys(platform, "{wait:30ms}{Enter}");
    // 10 ms falls before the Enter at 30 ms, so the screen is taken while the notice is still up.
    ScreenAt(10 * zv::kMillisecond, c.warned && which == 0 ? std::string("ExpiredNotice") : std::string());
    EXPECT_TRUE(Verify(which, u"old-password")) << "the notice does not change the answer";
    if (screenTimer != nullptr) {
      bs->CloseEvent(screenTimer);
      screenTimer = nullptr;
    }
    EXPECT_EQ(zv::KeysOf(platform).KeysLeft(), c.warned ? 0u : 1u) << "password " << which;
    if (c.warned) {
      EXPECT_NE(screenText.find("Password expired, Please change it as soon as possible!"), std::string::npos)
          << screenText;
      EXPECT_NE(screenText.find("Continue"), std::string::npos);
    }
    // Without a notice the Enter is still queued here; left in place, it would spoil the key count
    // for the second password.
    zv::KeysOf(platform).typed.clear();
    zv::KeysOf(platform).pending.clear();
    platform.Rtc().SetFailure(false, false);
  }
}

// The pairs sit on both sides of the limit: 1 January to 1 April 2023 is 31 + 28 + 31 = 90 days
// and warns, one day less does not. LongExpired is 300 days old, which cut to 8 bits would be 44
// and would miss the notice. LongestPeriod is exactly 255 days, the largest value the byte can
// hold.
INSTANTIATE_TEST_SUITE_P(Cases, Expiry, ::testing::Values(
  ExpiryCase{"NinetyDays", 90, Date(2023, 1, 1), Date(2023, 4, 1), false, true},
  ExpiryCase{"EightyNineDays", 90, Date(2023, 1, 1), Date(2023, 3, 31), false, false},
  ExpiryCase{"LongExpired", 90, Date(2023, 1, 1), Date(2023, 10, 28), false, true},
  ExpiryCase{"NoPeriod", 0, Date(2000, 1, 1), Date(2025, 1, 1), false, false},
  ExpiryCase{"LongestPeriod", 255, Date(2023, 3, 1), Date(2023, 11, 11), false, true},
  ExpiryCase{"AcrossLeapDay", 90, Date(2024, 1, 1), Date(2024, 3, 31), false, true},
  ExpiryCase{"AcrossLeapDayOneShort", 90, Date(2024, 1, 1), Date(2024, 3, 30), false, false},
  ExpiryCase{"AcrossLeapDayIntoNextYear", 200, Date(2023, 8, 15), Date(2024, 3, 2), false, true},
  ExpiryCase{"LeapYearFromFebruary29", 90, Date(2024, 2, 29), Date(2024, 5, 29), false, true},
  ExpiryCase{"LeapYearDayBefore", 90, Date(2024, 2, 29), Date(2024, 5, 28), false, false},
  ExpiryCase{"ClockBeforeSetDate", 1, Date(2025, 6, 1), Date(2024, 6, 1), false, false},
  ExpiryCase{"ClockUnreadableNow", 1, Date(2020, 1, 1), Date(2025, 1, 1), true, false},
  ExpiryCase{"NoDateWhenSet", 1, EFI_TIME{}, Date(2025, 1, 1), false, false}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(SysPassGuardPlatform, StoredDateThatIsNoDateGivesNoNotice) {
  Start();
  ASSERT_EQ(Set(0, u"pw-2023"), EFI_SUCCESS);
  Bytes r = SysPd().value();
  r[112] = 1;
  // The year is stored low byte first: 2023 is 0x07E7, so 0xE7 goes to byte 113 and 0x07 to byte
  // 114.
  r[113] = 2023 & 0xFF;
  r[114] = 2023 >> 8;
  r[115] = 2;
  r[116] = 29;  // 2023 has no 29 February
  PutSysPd(r);
  Today(2025, 1, 1);
  zv::PushKeys(platform, "{Enter}");
  EXPECT_TRUE(Verify(0, u"pw-2023"));
  EXPECT_EQ(zv::KeysOf(platform).KeysLeft(), 1u) << "no notice waited for the key";
}

// A removed password keeps its old set date in the record; an empty
// password that verifies against it is not "expired".
TEST_F(SysPassGuardPlatform, NoNoticeForAPasswordThatIsNotSet) {
  // The set date is 1827 days before the verification, far beyond the 90-day period, so only the
  // removal can suppress the notice.
  Today(2020, 1, 1);
  Start();
  ASSERT_EQ(Set(0, u"long-ago"), EFI_SUCCESS);
  ASSERT_EQ(Set(1, u"long-ago"), EFI_SUCCESS);
  SetByte(112, 90);
  Today(2025, 1, 1);
  // Both ways of removing a password are covered: setting an empty one for password 0,
  // ClearPassword for password 1.
  ASSERT_EQ(Set(0, u""), EFI_SUCCESS);
  ASSERT_EQ(store->ClearPassword(1), EFI_SUCCESS);
  const Bytes r = SysPd().value();
  // If removal wiped the dates, the test would pass without proving anything, so the old year is
  // checked first. Each date takes four bytes, starting at 113 and 117.
  ASSERT_EQ(r[113] | (r[114] << 8), 2020) << "the date stays in the record";
  ASSERT_EQ(r[117] | (r[118] << 8), 2020);
  for (UINT32 which : {0u, 1u}) {
    zv::KeysOf(platform).typed.clear();
    zv::PushKeys(platform, "{Enter}");
    EXPECT_TRUE(Verify(which, u""));
    EXPECT_EQ(zv::KeysOf(platform).KeysLeft(), 1u) << "no notice waited for the key, password " << which;
  }
  zv::KeysOf(platform).typed.clear();
}

// A failing clock does not stop the password from being stored; its four date bytes, 113 to 116,
// are just left at zero.
TEST_F(SysPassGuardPlatform, SetWithoutAClockStoresNoDate) {
  Start();
  platform.Rtc().SetFailure(true, false);
  ASSERT_EQ(Set(0, u"no-clock"), EFI_SUCCESS);
  Bytes r = SysPd().value();
  EXPECT_EQ(Bytes(r.begin() + 113, r.begin() + 117), Bytes(4, 0));
}

}  // namespace
}  // namespace syspass
