// The password store through its protocol: the record at the driver's
// start, storing and verifying, the retry modes with the warning and the
// warm reset, and a record that cannot be read.
#include "SysPassGuardTestPlatform.h"

namespace syspass {
namespace {

// Drives the started driver through its protocol and compares the answers with the raw bytes of
// the stored record. The tests prepare a record where needed, call Start, act through the store
// and then read single offsets: salt material at 0 to 39 and 53 to 92, digests at 40 and 93, set
// flags at 52 and 105, counters at 107 to 109 and dates from 113 on. The retry mode is not part of
// that record, so tests that count must choose one after Start. Parameterized suites cover the
// start repair, verification, unreadable sizes and counting.
class Store : public SysPassGuardPlatform {};

// ------------------------------------------------------------ the start

TEST_F(Store, NewSystemGetsARecordWithRandomSaltMaterial) {
  Start();
  auto record = SysPd();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->size(), 121u);
  EXPECT_EQ(platform.Variables().Find(SYS_PD_VARIABLE_NAME, gSysPdVariableGuid)->attributes,
            SYS_PD_VARIABLE_ATTRIBUTES);
  const Bytes &r = *record;
  EXPECT_EQ(r[106], 0);
  EXPECT_EQ(r[110], 1);
  EXPECT_EQ(r[111], 1);
  EXPECT_FALSE(std::all_of(r.begin(), r.begin() + 40, [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(std::all_of(r.begin() + 53, r.begin() + 93, [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(std::equal(r.begin(), r.begin() + 40, r.begin() + 53)) << "A and B are drawn apart";
  // Gathers the bytes outside the two salt arrays: 40 to 52 first, then 93 to 120, 41 in all.
  Bytes rest(r.begin() + 40, r.begin() + 53);
  rest.insert(rest.end(), r.begin() + 93, r.end());
  // Offset 110 sits at index 30 of rest (110 - 93 + 13) and 111 at index 31. These two hold 1 in a
  // new record, so they are blanked before the test for zeros.
  rest[110 - 93 + 13] = 0;
  rest[111 - 93 + 13] = 0;
  EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(store->IsPasswordSet(0));
  EXPECT_FALSE(store->IsPasswordSet(1));
  EXPECT_EQ(store->GetPasswordStatusFlag(), 0);
}

// The new record cannot be written (the store is full): the driver starts
// all the same, without a record, and says why at error level.
TEST_F(Store, NewSystemInAFullStoreStartsAndSaysSo) {
  static const EFI_GUID filler = {0x2e7d4b19, 0x8a06, 0x4f3c, {0xb5, 0x12, 0x6c, 0x90, 0x4e, 0xa1, 0x37, 0xd8}};
  // The filler takes the whole non-volatile space, so it must be in place before Start tries to
  // write the record.
  platform.Variables().Put(u"Filler", filler, SYS_PD_VARIABLE_ATTRIBUTES, Bytes(zv::VariableStore::kNonVolatileSpace));
  Start();
  EXPECT_FALSE(SysPd().has_value());
  EXPECT_TRUE(board.Serial().Contains("SysPd")) << board.Serial().Text();
  EXPECT_TRUE(board.Serial().Contains("Out of Resources")) << board.Serial().Text();
  EXPECT_FALSE(store->IsPasswordSet(0));
}

struct RepairCase {
  const char *name;
  std::vector<std::pair<size_t, uint8_t>> bytes;  // set before the start
  bool rewritten;
};
// Makes a failing case print its name instead of raw bytes.
void PrintTo(const RepairCase &c, std::ostream *os) { *os << c.name; }

class StartRepair : public Store, public ::testing::WithParamInterface<RepairCase> {};

// Plants an inconsistent record, starts the driver and checks that the counters are 0 and each set
// flag agrees with its digest.
TEST_P(StartRepair, CountersClearedAndFlagsFollowTheDigests) {
  const auto &c = GetParam();
  Bytes r = Record();
  r[40] = 0x5A;  // password 0 has a digest
  r[52] = 1;
  r[106] = 9;    // only a repair writes it
  // Applied last, so a case can override the bytes prepared above, as DigestWithoutFlag does with
  // byte 52.
  for (auto [offset, value] : c.bytes) r[offset] = value;
  PutSysPd(r);
  Start();
  Bytes after = SysPd().value();
  EXPECT_EQ(after[52], 1);
  // The digest decides, not the old flag: FlagWithoutDigest goes from 1 to 0,
  // Password1DigestNoFlag from 0 to 1.
  EXPECT_EQ(after[105], r[93] != 0 ? 1 : 0);
  EXPECT_EQ(after[107], 0);
  EXPECT_EQ(after[108], 0);
  EXPECT_EQ(after[109], 0);
  // The planted 9 tells whether the record was written: it survives when nothing needed repair and
  // becomes 0 with a repair.
  EXPECT_EQ(after[106], c.rewritten ? 0 : 9);
  // Samples from the salt, the digest of password 0 and the trailing fields; a repair must not
  // disturb them.
  for (size_t i : {0, 39, 40, 53, 92, 110, 111, 112, 113, 120}) EXPECT_EQ(after[i], r[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Records, StartRepair, ::testing::Values(
  RepairCase{"Consistent", {}, false},
  RepairCase{"SharedCounter", {{107, 2}}, true},
  RepairCase{"Counter0", {{108, 1}}, true},
  RepairCase{"Counter1", {{109, 3}}, true},
  RepairCase{"FlagWithoutDigest", {{105, 1}}, true},
  RepairCase{"DigestWithoutFlag", {{52, 0}}, true},
  RepairCase{"Password1DigestNoFlag", {{93, 7}}, true}),
  [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------ store and verify

TEST_F(Store, StoresTheSaltedTruncatedDigestWithTheDate) {
  PutSysPd(Record(3));
  // A leap day, so the month and day are also tested at an unusual but valid date.
  Today(2024, 2, 29);
  Start();
  ASSERT_EQ(Set(1, u"Guard 2024!"), EFI_SUCCESS);
  Bytes r = SysPd().value();
  // The expected digest is computed from the salt in the stored record, because a random salt
  // rules out a fixed value.
  EXPECT_EQ(Bytes(r.begin() + 93, r.begin() + 105), ExpectedDigest(SaltOf(r), "Guard 2024!"));
  EXPECT_EQ(r[105], 1);
  // The year is stored low byte first: 2024 is 0x07E8, so byte 117 is 0xE8 and byte 118 is 0x07.
  EXPECT_EQ(r[117] | (r[118] << 8), 2024);
  EXPECT_EQ(r[119], 2);
  EXPECT_EQ(r[120], 29);
  EXPECT_TRUE(std::all_of(r.begin() + 40, r.begin() + 53, [](uint8_t b) { return b == 0; })) << "password 0 untouched";

  UINT8 *digest = nullptr;
  ASSERT_EQ(store->GetPasswordDigest(1, &digest), EFI_SUCCESS);
  EXPECT_EQ(Bytes(digest, digest + 12), ExpectedDigest(SaltOf(r), "Guard 2024!"));
  // GetPasswordDigest hands out an allocated copy, which the caller frees.
  bs->FreePool(digest);
  EXPECT_EQ(store->GetPasswordDigest(2, &digest), EFI_INVALID_PARAMETER);
}

struct VerifyCase {
  const char *name;
  const char16_t *stored;  // nullptr: no password
  UINT32 which;
  const char16_t *typed;
  bool match;
};
void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.name; }

class Verification : public Store, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verification, MatchesAndCountsOnlyMistypes) {
  const auto &c = GetParam();
  Start();
  // The password is stored under the number being verified, so OtherPasswordsDigest exercises the
  // digest of password 1.
  if (c.stored != nullptr) ASSERT_EQ(Set(c.which, c.stored), EFI_SUCCESS);
  ASSERT_EQ(store->SetRetryMode(PASSWORD_RETRY_SHARED), EFI_SUCCESS);
  // Starting at 1 separates the three outcomes: 0 after a match, 1 when nothing is counted, 2
  // after a mistype. It also stays below the third mistype, which would reset the platform.
  SetByte(107, 1);
  // Every mistype of a non-empty password counts, also against no password.
  const bool counted = !c.match && c.typed[0] != u'\0';

  EXPECT_EQ(Verify(c.which, c.typed), c.match);
  EXPECT_EQ(store->IsPasswordVerified(), c.match);
  EXPECT_EQ(Byte(107), c.match ? 0 : (counted ? 2 : 1)) << "a match clears the count, a mistype adds one";
}

// An empty entry never counts: EmptyAgainstSet leaves the counter at 1, whereas WordAgainstNone
// raises it to 2.
INSTANTIATE_TEST_SUITE_P(Cases, Verification, ::testing::Values(
  VerifyCase{"Same", u"letmein", 0, u"letmein", true},
  VerifyCase{"UpperCaseOfLower", u"letmein", 0, u"LETMEIN", false},
  VerifyCase{"LowerCaseOfUpper", u"LetMeIn", 0, u"letmein", false},
  VerifyCase{"OtherPasswordsDigest", u"letmein", 1, u"letmein", true},
  VerifyCase{"Prefix", u"letmein", 0, u"letme", false},
  VerifyCase{"Longer", u"letmein", 0, u"letmein!", false},
  VerifyCase{"TwentyCharacters", u"abcdefghij0123456789", 0, u"abcdefghij0123456789", true},
  VerifyCase{"EmptyAgainstNone", nullptr, 1, u"", true},
  VerifyCase{"EmptyAgainstSet", u"letmein", 1, u"", false},
  VerifyCase{"WordAgainstNone", nullptr, 0, u"letmein", false}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(Store, EmptyPasswordRemovesItAndKeepsTheDate) {
  Today(2023, 5, 6);
  Start();
  ASSERT_EQ(Set(0, u"abc"), EFI_SUCCESS);
  // Moves the clock on, so a date rewritten by the removal would show as 2024.
  Today(2024, 1, 1);
  ASSERT_EQ(Set(0, u""), EFI_SUCCESS);
  Bytes r = SysPd().value();
  EXPECT_FALSE(store->IsPasswordSet(0));
  EXPECT_EQ(r[52], 0);
  EXPECT_EQ(r[113] | (r[114] << 8), 2023);
  EXPECT_EQ(r[116], 6);
}

// Memory that runs out at any one allocation of SetPassword (the ASCII copy,
// the salt, the work buffers, the hash contexts) fails the call and leaves
// the record byte for byte; in VerifyPassword it is no match and no mistype.
TEST_F(Store, NoMemoryAtAnyAllocationChangesNothing) {
  // Runs each call once to learn how many allocations it makes, then repeats it with one of them
  // failing at a time. With three allocations, skip takes the values 0, 1 and 2.
  Today(2023, 5, 6);
  Start();
  ASSERT_EQ(Set(0, u"zero0"), EFI_SUCCESS);
  ASSERT_EQ(Set(1, u"one11"), EFI_SUCCESS);
  ASSERT_EQ(store->SetRetryMode(PASSWORD_RETRY_SHARED), EFI_SUCCESS);
  SetByte(107, 1);
  const Bytes record = SysPd().value();
  Today(2024, 1, 1);

  zv::MemoryTracker &memory = platform.Memory();
  const size_t live = memory.Outstanding().size();
  uint64_t before = memory.AllocationsBy("");
  ASSERT_EQ(Set(0, u"replacement"), EFI_SUCCESS);
  const uint64_t setAllocations = memory.AllocationsBy("") - before;
  ASSERT_GT(setAllocations, 0u);
  // Undoes the successful trial run, so the comparisons below start from the old password and the
  // old date.
  PutSysPd(record);
  for (uint64_t skip = 0; skip < setAllocations; skip++) {
    memory.InjectAllocationFailure("", skip);
    EXPECT_EQ(Set(0, u"replacement"), EFI_OUT_OF_RESOURCES) << "allocation " << skip;
    // The injected failure is lifted before the record is read back, so it cannot hit the test's
    // own calls.
    memory.ClearAllocationFailure();
    EXPECT_EQ(SysPd().value(), record) << "allocation " << skip;
  }
  // Compared with the number before the trial run: each failing path has to free what it had
  // already allocated.
  EXPECT_EQ(memory.Outstanding().size(), live) << "nothing leaked";

  // The same for a typed password against one that is set and one that is not.
  for (UINT32 which : {0u, 1u}) {
    // Removes password 1 so that the second round types against no password. Clearing also zeroes
    // the counter, hence the new snapshot afterwards.
    if (which == 1) {
      ASSERT_EQ(store->ClearPassword(1), EFI_SUCCESS);
    }
    const Bytes stored = SysPd().value();
    before = memory.AllocationsBy("");
    EXPECT_FALSE(Verify(which, u"not-it"));
    const uint64_t verifyAllocations = memory.AllocationsBy("") - before;
    // The trial mistype was counted and must be taken back, or the snapshot would no longer match.
    PutSysPd(stored);
    for (uint64_t skip = 0; skip < verifyAllocations; skip++) {
      memory.InjectAllocationFailure("", skip);
      // False is also the answer to a wrong password, so the proof that no mistype was counted is
      // the unchanged record below.
      EXPECT_FALSE(Verify(which, u"not-it")) << "password " << which << ", allocation " << skip;
      memory.ClearAllocationFailure();
      EXPECT_FALSE(store->IsPasswordVerified());
      EXPECT_EQ(SysPd().value(), stored) << "password " << which << ", allocation " << skip;
    }
  }
  EXPECT_EQ(memory.Outstanding().size(), live) << "nothing leaked";
}

// Number 2 stands for both passwords here, while 0 and 1 clear one and leave the other.
TEST_F(Store, ClearOneOrBoth) {
  Start();
  for (UINT32 which : {0u, 1u, 2u}) {
    ASSERT_EQ(Set(0, u"zero0"), EFI_SUCCESS);
    ASSERT_EQ(Set(1, u"one11"), EFI_SUCCESS);
    ASSERT_TRUE(Verify(1, u"one11"));
    // Set after the verification, because a match would clear the counter again. Byte 111 starts
    // at 0 so that the 1 written when password 0 is cleared can be seen.
    SetByte(111, 0);
    SetByte(107, 2);
    ASSERT_EQ(store->ClearPassword(which), EFI_SUCCESS);
    EXPECT_FALSE(store->IsPasswordVerified());
    EXPECT_EQ(store->IsPasswordSet(0), which == 1) << which;
    EXPECT_EQ(store->IsPasswordSet(1), which == 0) << which;
    Bytes r = SysPd().value();
    EXPECT_EQ(r[52], which == 1 ? 1 : 0);
    EXPECT_EQ(r[105], which == 0 ? 1 : 0);
    EXPECT_EQ(r[111], which == 1 ? 0 : 1) << "marks a cleared password 0";
    EXPECT_EQ(r[107], 0);
  }
  // The last round cleared both passwords, so an empty entry matches and raises the verified flag
  // that the rejected call has to drop.
  ASSERT_TRUE(Verify(0, u""));
  EXPECT_EQ(store->ClearPassword(3), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(store->IsPasswordVerified()) << "any clear drops the verified flag";
}

TEST_F(Store, BadPasswordNumberIsFalseAndCountsNothing) {
  Start();
  ASSERT_EQ(Set(0, u"secret"), EFI_SUCCESS);
  ASSERT_EQ(store->SetRetryMode(PASSWORD_RETRY_SHARED), EFI_SUCCESS);
  // Taken with a counting mode active, so a counted mistype would show up as a difference in the
  // record.
  const Bytes before = SysPd().value();
  // The first number out of range, the next one and the largest; even the correct password of
  // number 0 must not match under them.
  for (UINT32 which : {2u, 3u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(Verify(which, u"secret"));
    EXPECT_FALSE(Verify(which, u"wrong"));
    EXPECT_FALSE(Verify(which, u""));
    EXPECT_FALSE(store->IsPasswordSet(which));
    EXPECT_EQ(Set(which, u"x"), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(SysPd().value(), before);
  EXPECT_FALSE(store->IsPasswordVerified());
}

// ---------------------------------------------- a record that cannot be read

struct UnreadableCase {
  const char *name;
  size_t size;
};
void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

class Unreadable : public Store, public ::testing::WithParamInterface<UnreadableCase> {};

// A record of the wrong size must be neither repaired nor replaced, and each call has to report
// that it is unavailable and not pretend there are no passwords.
TEST_P(Unreadable, LeftAloneAndEveryAnswerSaysSo) {
  Bytes r = Record();
  r.resize(GetParam().size, 0x33);
  r[107] = 2;
  PutSysPd(r);
  Start();
  EXPECT_EQ(SysPd().value(), r) << "the start leaves it alone";

  // Choosing a mode succeeds without a readable record, so the unknown count below comes from the
  // record and not from a missing mode.
  ASSERT_EQ(store->SetRetryMode(PASSWORD_RETRY_SHARED), EFI_SUCCESS);
  EXPECT_FALSE(store->IsPasswordSet(0));
  EXPECT_FALSE(Verify(0, u"anything"));
  // Differs from a readable record without a password, where an empty entry matches.
  EXPECT_FALSE(Verify(0, u""));
  EXPECT_FALSE(store->IsPasswordVerified());
  EXPECT_EQ(store->GetRetryCount(0), PASSWORD_RETRY_COUNT_UNKNOWN);
  EXPECT_EQ(store->GetPasswordStatusFlag(), PASSWORD_STATUS_UNKNOWN);
  UINT8 *digest = nullptr;
  EXPECT_EQ(store->GetPasswordDigest(0, &digest), EFI_NOT_FOUND);
  EXPECT_EQ(Set(0, u"new"), EFI_NOT_FOUND);
  EXPECT_EQ(store->ClearPassword(2), EFI_NOT_FOUND);
  EXPECT_EQ(store->UpdateRetryCount(0, PASSWORD_RETRY_COUNT_FAILURE), EFI_NOT_FOUND);
  EXPECT_EQ(SysPd().value(), r) << "never written back";
}

// 120 and 122 lie one byte either side of the valid 121, so a size check that accepts a longer
// record would be noticed.
INSTANTIATE_TEST_SUITE_P(Sizes, Unreadable, ::testing::Values(
  UnreadableCase{"Short", 120}, UnreadableCase{"Tiny", 8}, UnreadableCase{"Long", 122}),
  [](const auto &info) { return std::string(info.param.name); });

// -------------------------------------------------------------- retry modes

TEST_F(Store, RetryModeChoice) {
  Start();
  EXPECT_EQ(store->GetRetryCount(0), PASSWORD_RETRY_COUNT_UNKNOWN) << "no mode chosen yet";
  EXPECT_EQ(store->UpdateRetryCount(0, PASSWORD_RETRY_COUNT_FAILURE), EFI_NOT_READY);
  // The loop ends on mode 3, which the next line relies on for its count of 0.
  for (UINT32 mode = 0; mode < 4; mode++) EXPECT_EQ(store->SetRetryMode(mode), EFI_SUCCESS) << mode;
  EXPECT_EQ(store->GetRetryCount(0), 0) << "mode 3 counts nothing";
  EXPECT_EQ(store->SetRetryMode(4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store->GetRetryCount(0), PASSWORD_RETRY_COUNT_UNKNOWN) << "a bad mode leaves none chosen";
  EXPECT_EQ(store->SetRetryMode(0x80000000), EFI_INVALID_PARAMETER);
  // The second bad mode leaves none chosen as well, so even a reset of the counter is refused.
  EXPECT_EQ(store->UpdateRetryCount(0, PASSWORD_RETRY_RESET), EFI_NOT_READY);
}

struct CountCase {
  const char *name;
  UINT32 mode;
  UINT32 which;
  // Passed to UpdateRetryCount in order: 0 adds a failure, 1 takes one back, 2 resets the counter.
  std::vector<UINT32> actions;
  uint8_t shared, first, second;  // bytes 107, 108, 109 afterwards
};
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class RetryCount : public Store, public ::testing::WithParamInterface<CountCase> {};

// Calls UpdateRetryCount directly, and each action must return success, even where nothing is
// counted.
TEST_P(RetryCount, Actions) {
  const auto &c = GetParam();
  Start();
  ASSERT_EQ(store->SetRetryMode(c.mode), EFI_SUCCESS);
  for (UINT32 action : c.actions) EXPECT_EQ(store->UpdateRetryCount(c.which, action), EFI_SUCCESS);
  EXPECT_EQ(Byte(107), c.shared);
  EXPECT_EQ(Byte(108), c.first);
  EXPECT_EQ(Byte(109), c.second);
}

// TakeBack goes 1, 2, 1, and TakeBackStopsAtZero shows that the byte does not wrap to 255. Modes 0
// and 1 use byte 107 for either password, mode 2 uses 108 or 109. A password number of 5 in mode 2
// changes no counter.
INSTANTIATE_TEST_SUITE_P(Cases, RetryCount, ::testing::Values(
  CountCase{"SharedCounts", 0, 1, {0, 0}, 2, 0, 0},
  CountCase{"ModeOneShares", 1, 0, {0}, 1, 0, 0},
  CountCase{"TakeBack", 0, 0, {0, 0, 1}, 1, 0, 0},
  CountCase{"TakeBackStopsAtZero", 0, 0, {1, 1}, 0, 0, 0},
  CountCase{"Reset", 0, 0, {0, 0, 2}, 0, 0, 0},
  CountCase{"AtLimitStartsOver", 0, 0, {0, 0, 0, 0}, 0, 0, 0},
  CountCase{"PerPassword0", 2, 0, {0, 0}, 0, 2, 0},
  CountCase{"PerPassword1", 2, 1, {0}, 0, 0, 1},
  CountCase{"PerPasswordBadWhich", 2, 5, {0, 0}, 0, 0, 0},
  CountCase{"NoneCounted", 3, 0, {0, 0}, 0, 0, 0}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(Store, UnknownActionWritesNothing) {
  Start();
  ASSERT_EQ(store->SetRetryMode(PASSWORD_RETRY_SHARED), EFI_SUCCESS);
  // A non-zero start makes an unwanted reset visible as well as an unwanted count.
  SetByte(107, 1);
  const Bytes before = SysPd().value();
  EXPECT_EQ(store->UpdateRetryCount(0, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SysPd().value(), before);
  EXPECT_EQ(store->GetRetryCount(7), 1) << "modes 0 and 1 take no password number";
}

// ------------------------------------------------------ the warm reset

class Lockout : public Store {
 protected:
  // The driver has to be started before the passwords can be stored; the tests below then begin
  // with both set and no retry mode chosen.
  void SetUp() override {
    Store::SetUp();
    Start();
    ASSERT_EQ(Set(0, u"Right-0"), EFI_SUCCESS);
    ASSERT_EQ(Set(1, u"Right-1"), EFI_SUCCESS);
  }
};

TEST_F(Lockout, ThirdMistypeInARowShowsTheWarningAndWarmResets) {
  ASSERT_EQ(store->SetRetryMode(PASSWORD_RETRY_SHARED), EFI_SUCCESS);
  EXPECT_FALSE(Verify(0, u"wrong"));
  // In the shared mode mistypes of either password add to one counter, so one for each gives 2.
  EXPECT_FALSE(Verify(1, u"wrong"));
  EXPECT_EQ(store->GetRetryCount(0), 2);
  EXPECT_TRUE(Verify(0, u"Right-0")) << "a success in between";
  EXPECT_EQ(store->GetRetryCount(0), 0);
  EXPECT_FALSE(Verify(0, u"wrong"));
  EXPECT_FALSE(Verify(1, u"wrong"));
  // Four mistypes have been made by now, but the success between them keeps the count at 2, so no
  // reset may have happened.
  EXPECT_TRUE(platform.Resets().empty());

  // Queued before the call because VerifyPassword waits for the key and does not come back to the
  // test in between.
  zv::PushKeys(platform, "{wait:50ms}{Enter}");
  // 20 ms falls before the Enter at 50 ms, so the screen is captured while the warning is still
  // up.
  ScreenAt(20 * zv::kMillisecond, "MistypedWarning");
  auto reset = ExpectReset([&] { Verify(0, u"wrong"); });
  ASSERT_TRUE(reset.has_value()) << "no reset";
  EXPECT_EQ(reset->type, EfiResetWarm);
  EXPECT_EQ(reset->status, EFI_SUCCESS);
  EXPECT_NE(screenText.find("The password was mistyped three times. Press the Enter will restart."),
            std::string::npos)
      << screenText;
  EXPECT_NE(screenText.find("Warning"), std::string::npos) << "the red warning box";
  // Otherwise the next boot would begin with the limit already reached.
  EXPECT_EQ(Byte(107), 0) << "stored as 0 before the reset";
  EXPECT_EQ(zv::KeysOf(platform).KeysLeft(), 0u) << "the Enter answered the warning";
}

TEST_F(Lockout, NeverResetsWithoutACountingMode) {
  for (UINT32 mode : {PASSWORD_RETRY_NONE, PASSWORD_RETRY_UNSET}) {
    store->SetRetryMode(mode);
    // Five mistypes are more than the three that cause a reset in a counting mode.
    for (int i = 0; i < 5; i++) EXPECT_FALSE(Verify(0, u"wrong"));
    EXPECT_EQ(Byte(107), 0);
  }
  // The loop ends with PASSWORD_RETRY_UNSET, which again leaves no mode chosen.
  EXPECT_EQ(store->GetRetryCount(0), PASSWORD_RETRY_COUNT_UNKNOWN);
  EXPECT_TRUE(platform.Resets().empty());
}

TEST_F(Lockout, PerPasswordCountersAreApart) {
  ASSERT_EQ(store->SetRetryMode(PASSWORD_RETRY_PER_PASSWORD), EFI_SUCCESS);
  EXPECT_FALSE(Verify(0, u"wrong"));
  EXPECT_FALSE(Verify(0, u"wrong"));
  EXPECT_FALSE(Verify(1, u"wrong"));
  // The fourth mistype overall, yet no reset follows, as each password has had just two.
  EXPECT_FALSE(Verify(1, u"wrong"));
  EXPECT_EQ(store->GetRetryCount(0), 2);
  EXPECT_EQ(store->GetRetryCount(1), 2);
  // With separate counters the password number matters, unlike in modes 0 and 1, so number 2 has
  // no count.
  EXPECT_EQ(store->GetRetryCount(2), PASSWORD_RETRY_COUNT_UNKNOWN);
  EXPECT_EQ(Byte(107), 0) << "the shared counter is not used";
  EXPECT_TRUE(Verify(1, u"Right-1"));
  EXPECT_EQ(store->GetRetryCount(0), 2) << "password 1's success leaves password 0's count";
  EXPECT_EQ(store->GetRetryCount(1), 0);

  zv::PushKeys(platform, "{Enter}");
  // Password 0 still stands at 2, so this is its third mistype despite the success of password 1
  // in between.
  auto reset = ExpectReset([&] { Verify(0, u"wrong"); });
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->type, EfiResetWarm);
  EXPECT_EQ(Byte(108), 0);
}

// --------------------------------------------------------- the interface

TEST_F(Store, ElevenSlotsInOrderOnANewHandle) {
  Start();
  // Callers reach these functions by their position in the table, so exchanging two entries would
  // break them even if the signatures agree.
  const VOID *slots[] = {
      (VOID *)GetPasswordDigest, (VOID *)SetPassword,   (VOID *)IsPasswordSet,    (VOID *)VerifyPassword,
      (VOID *)ClearPassword,     (VOID *)ReadPassword,  (VOID *)SetRetryMode,     (VOID *)UpdateRetryCount,
      (VOID *)GetRetryCount,     (VOID *)IsPasswordVerified, (VOID *)GetPasswordStatusFlag};
  // Reads the protocol as a plain array of pointers, which tests the layout itself and not the
  // member names.
  auto *table = reinterpret_cast<VOID *const *>(store);
  for (size_t i = 0; i < 11; i++) EXPECT_EQ(table[i], slots[i]) << "slot " << i;
  auto holders = platform.Handles().HandlesWith(gPasswordStoreProtocolGuid);
  ASSERT_EQ(holders.size(), 1u);
  // The protocol sits on a handle of its own and not on the driver's image handle.
  EXPECT_NE(holders[0], image);
  EXPECT_NE(gStringSysPasswordHandle, nullptr);
}

}  // namespace
}  // namespace syspass
