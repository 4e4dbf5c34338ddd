// The password library on a boot of the host platform: the digest against
// its definition (computed here with the host's OpenSSL) for each source
// of the salt, the ASCII conversion, the SHA-256 helper's arguments, the
// characters a password may hold, and the library's string package.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>

#include <Guid/SysPdVariable.h>
#include <Library/HiiLib.h>
#include <Library/SysPassGuardLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Protocol/UiLanguageBuffer.h>

#include "PasswordDigest.h"

#include "SysPassGuardLibStrDefs.h"

#include "LibraryConstructors.h"

// Runs the library against a simulated platform that is powered on afresh for each fixture test.
// SetUp runs the library constructors by hand, and the tests then write a SysPd record, call the
// library and compare the result with ExpectedDigest or with fixed bytes. Pool allocations are
// counted around the calls, so buffer sizes and leaks are checked along with the values. The
// library's globals outlive a test, which is why the fixture resets them before the constructors
// run.
extern EFI_HII_HANDLE      mPasswordStringHandle;
extern UI_LANGUAGE_BUFFER  *mPlatLang;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kTestImageGuid = {0x91d1e0b4, 0x3c7a, 0x4e22, {0xa5, 0x0f, 0x18, 0x6b, 0x2d, 0x77, 0xc4, 0x03}};

using passwordtest::ExpectedDigest;
using passwordtest::Sha256;

// Fixture for the tests that need memory, variables or the HII database; IsValidPasswordKey needs
// none of these and is tested without it.
class PasswordLib : public ::testing::Test {
 protected:
  PasswordLib() : platform(board) {}

  void SetUp() override {
    platform.PowerOn();
    st = platform.SystemTable();
    // The handle starts as NULL, so this install creates it; the string package is later
    // registered with it as the device handle.
    ASSERT_EQ(platform.Handles().Install(&image, &kTestImageGuid, nullptr), EFI_SUCCESS);
    // A handle left from an earlier test would make SysPassGuardLibConstructor skip the
    // registration on this new platform.
    mPasswordStringHandle = nullptr;
    mPlatLang = nullptr;
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    UefiRuntimeServicesTableLibConstructor(image, st);
    UefiHiiServicesLibConstructor(image, st);
    // Comes last because it registers strings through HiiAddPackages, which already uses the boot
    // services and the HII database.
    ASSERT_EQ(SysPassGuardLibConstructor(image, st), EFI_SUCCESS);
  }

  void TearDown() override { SysPassGuardLibDestructor(image, st); }

  void PutSysPd(const Bytes &record) {
    platform.Variables().Put(SYS_PD_VARIABLE_NAME, gSysPdVariableGuid, SYS_PD_VARIABLE_ATTRIBUTES, record);
  }

  // The size of the live pool allocation at address, 0 when there is none.
  uint64_t PoolSize(const void *address) {
    for (const auto &a : platform.Memory().Outstanding())
      if (a.address == reinterpret_cast<uint64_t>(address)) return a.size;
    return 0;
  }

  // Encodes and releases one password, checking on the way that the result is 12 bytes in a
  // 13-byte allocation with a closing zero. A return of 0 becomes nullopt, and the pointer must
  // then be null.
  std::optional<Bytes> Encode(const std::string &password) {
    UINT8 *digest = nullptr;
    // Counted before the call, so a work buffer, salt or hash context left behind shows up as more
    // than one new allocation.
    const size_t before = platform.Memory().Outstanding().size();
    UINTN length = EncodePassword(password.data(), password.size(), &digest);
    if (length == 0) {
      EXPECT_EQ(digest, nullptr);
      return std::nullopt;
    }
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(PoolSize(digest), 13u);
    EXPECT_EQ(digest[12], 0);
    EXPECT_EQ(platform.Memory().Outstanding().size(), before + 1) << "only the digest stays";
    Bytes out(digest, digest + 12);
    FreePasswordBuffer(digest, 13);
    return out;
  }

  // Declared before platform, whose constructor takes it: members are built in the order of
  // declaration.
  zv::Board board;
  zv::Platform platform;
  EFI_SYSTEM_TABLE *st = nullptr;
  EFI_HANDLE image = nullptr;
};

// Builds a whole record of 121 bytes with the two salt materials at offsets 0 and 53, 40 bytes
// each. The values are chosen so that sums overflow a byte: the first is 0xF0 + 0x80 = 0x170,
// which leaves 0x70.
Bytes RecordWithMaterial() {
  Bytes r(121, 0);
  for (size_t i = 0; i < 40; i++) {
    r[i] = static_cast<uint8_t>(0xF0 + i * 3);
    r[53 + i] = static_cast<uint8_t>(0x31 * i + 0x80);
  }
  return r;
}

TEST_F(PasswordLib, DigestFromTheRecordsSalt) {
  Bytes r = RecordWithMaterial();
  PutSysPd(r);
  Bytes salt(8);
  // Repeats the library's rule on raw offsets, without SYS_PD, so a shift in the structure's
  // layout would fail here too.
  for (size_t i = 0; i < 8; i++) salt[i] = static_cast<uint8_t>(r[2 * i] + r[53 + 2 * i]);  // wraps mod 256

  UINT8 *got = nullptr;
  ASSERT_EQ(GetPasswordSalt(&got), 8u);
  EXPECT_EQ(PoolSize(got), 9u);
  EXPECT_EQ(Bytes(got, got + 8), salt);
  EXPECT_EQ(got[8], 0);
  FreePasswordBuffer(got, 9);

  for (std::string password : {"a", "Password1", "abcdefghij0123456789", " ~!@#$%^&*()"}) {
    EXPECT_EQ(Encode(password), ExpectedDigest(salt, password)) << password;
  }
}

// The stored form pinned as bytes: SHA-256 computed outside the project
// (sha256sum and openssl dgst over the salt followed by the inner digest),
// so that the firmware and the reference computation above cannot agree on
// a mistake they share.
TEST_F(PasswordLib, DigestsPinnedAsBytes) {
  // With B zero at the even positions, each salt byte equals the A byte, 0x00, 0x11 up to 0x77;
  // the 0x5A at the odd positions would change the digest if it were read.
  Bytes second(121, 0x5A);  // bytes outside the salt positions do not enter it
  for (size_t i = 0; i < 8; i++) {
    second[2 * i] = static_cast<uint8_t>(0x11 * i);
    second[53 + 2 * i] = 0;
  }
  const struct {
    Bytes record;
    Bytes salt;
    std::string password;
    Bytes digest;
  } cases[] = {
      {RecordWithMaterial(), {0x70, 0xd8, 0x40, 0xa8, 0x10, 0x78, 0xe0, 0x48}, "Password1",
       {0x6b, 0x0a, 0x14, 0x66, 0xfb, 0x6f, 0xd0, 0xf5, 0xa2, 0x34, 0x2c, 0xaa}},
      {RecordWithMaterial(), {0x70, 0xd8, 0x40, 0xa8, 0x10, 0x78, 0xe0, 0x48}, "abcdefghij0123456789",
       {0x32, 0xdf, 0x67, 0x76, 0x7f, 0xa3, 0x62, 0x54, 0x3f, 0x37, 0xab, 0x4b}},
      {second, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, "Password1",
       {0xb0, 0x86, 0x70, 0x7f, 0xec, 0x99, 0xe7, 0x32, 0x01, 0x68, 0xa8, 0x63}},
      {second, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, "abcdefghij0123456789",
       {0xea, 0xcf, 0x91, 0x4f, 0x9f, 0x88, 0x6e, 0xf8, 0x21, 0x80, 0xd3, 0x36}},
  };
  for (const auto &c : cases) {
    PutSysPd(c.record);
    EXPECT_EQ(Encode(c.password), c.digest) << c.password;
    // Checks the reference computation against the same bytes, so a failure tells which side
    // moved.
    EXPECT_EQ(ExpectedDigest(c.salt, c.password), c.digest) << c.password;
  }
}

// An empty recordSize means that no variable is written.
struct FallbackCase {
  const char *name;
  std::optional<size_t> recordSize;
};
void PrintTo(const FallbackCase &c, std::ostream *os) { *os << c.name; }

class FallbackSalt : public PasswordLib, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackSalt, BuildDigitsWhenTheRecordCannotBeRead) {
  if (GetParam().recordSize) {
    Bytes r = RecordWithMaterial();
    // The two sizes reach the fallback by different ways: 120 bytes are read without error but
    // fail the size comparison, while 200 do not fit the buffer and GetVariable fails.
    r.resize(*GetParam().recordSize, 0x44);
    PutSysPd(r);
  }
  const std::string digits = FixedPcdGetPtr(PcdSysPasswordFallbackSalt);
  ASSERT_EQ(digits.size(), 8u);
  for (char ch : digits) EXPECT_TRUE(ch >= '0' && ch <= '9') << digits;
  EXPECT_EQ(Encode("Password1"), ExpectedDigest(Bytes(digits.begin(), digits.end()), "Password1"));
}

INSTANTIATE_TEST_SUITE_P(Records, FallbackSalt, ::testing::Values(
  FallbackCase{"Missing", std::nullopt}, FallbackCase{"Short", 120}, FallbackCase{"Long", 200}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(PasswordLib, CaseMattersAndEmptyHasNoDigest) {
  PutSysPd(RecordWithMaterial());
  // Holds only while PcdPasswordCaseSensitive is not 0; with folding on, both passwords would give
  // one digest.
  EXPECT_NE(Encode("secret"), Encode("SECRET"));
  EXPECT_EQ(Encode(""), std::nullopt);
}

TEST_F(PasswordLib, PasswordToAsciiKeepsLowBytes) {
  // U+0141 loses its high byte and becomes 0x41, while U+00E9 fits in one byte and stays 0xE9.
  struct { const char16_t *in; std::string out; } cases[] = {
      {u"Ab1 ~", "Ab1 ~"}, {u"\u0141\u00e9", "\x41\xe9"}, {u"x", "x"}};
  for (const auto &c : cases) {
    CHAR8 *ascii = nullptr;
    ASSERT_EQ(PasswordToAscii(c.in, &ascii), c.out.size());
    ASSERT_NE(ascii, nullptr);
    EXPECT_EQ(PoolSize(ascii), c.out.size() + 1);
    EXPECT_EQ(std::string(ascii, c.out.size()), c.out);
    EXPECT_EQ(ascii[c.out.size()], '\0');
    FreePasswordBuffer(ascii, c.out.size() + 1);
  }
  // Starts from a non-null value to prove that the function itself clears the output for an empty
  // password.
  CHAR8 *ascii = reinterpret_cast<CHAR8 *>(1);
  EXPECT_EQ(PasswordToAscii(u"", &ascii), 0u);
  EXPECT_EQ(ascii, nullptr);
  EXPECT_EQ(PasswordToAscii(nullptr, &ascii), 0u);
}

TEST_F(PasswordLib, Sha256DigestArguments) {
  UINT8 digest[32] = {};
  const Bytes abc = {'a', 'b', 'c'};
  const size_t before = platform.Memory().Outstanding().size();
  ASSERT_EQ(Sha256Digest(abc.data(), abc.size(), digest, sizeof(digest)), EFI_SUCCESS);
  EXPECT_EQ(Bytes(digest, digest + 32), Sha256(abc));
  EXPECT_EQ(platform.Memory().Outstanding().size(), before) << "the context is freed";
  EXPECT_EQ(Sha256Digest(nullptr, 3, digest, 32), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sha256Digest(abc.data(), 0, digest, 32), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sha256Digest(abc.data(), 3, nullptr, 32), EFI_INVALID_PARAMETER);
  // One byte less than a digest is the nearest size that must be refused.
  EXPECT_EQ(Sha256Digest(abc.data(), 3, digest, 31), EFI_INVALID_PARAMETER);
}

TEST(PasswordKey, PrintableAsciiOnly) {
  // Going past 0xFF catches a check on the low byte alone: U+0141 ends in 0x41 but must be
  // refused. The counter is wider than CHAR16 and is narrowed for each key.
  for (UINT32 ch = 0; ch <= 0x24FF; ch++) {
    EFI_INPUT_KEY key = {SCAN_NULL, static_cast<CHAR16>(ch)};
    EXPECT_EQ(IsValidPasswordKey(&key) != 0, ch >= 0x20 && ch <= 0x7E) << std::hex << ch;
  }
  for (UINT16 scan : {SCAN_UP, SCAN_LEFT, SCAN_F1, SCAN_ESC}) {
    // The character alone would be accepted, so the refusal can come only from the scan code.
    EFI_INPUT_KEY key = {scan, u'a'};
    EXPECT_FALSE(IsValidPasswordKey(&key)) << scan;
  }
  EXPECT_FALSE(IsValidPasswordKey(nullptr));
}

TEST_F(PasswordLib, StringPackageUnderTheRecordsGuid) {
  ASSERT_NE(mPasswordStringHandle, nullptr);
  EFI_HII_HANDLE first = mPasswordStringHandle;
  // A second constructor call must find the handle set and leave it alone.
  ASSERT_EQ(SysPassGuardLibConstructor(image, st), EFI_SUCCESS);
  EXPECT_EQ(mPasswordStringHandle, first) << "registered once";

  struct { EFI_STRING_ID id; const char16_t *english; } strings[] = {
      {STR_LANGUAGE_NAME, u"English"},
      {STR_PASSWORD_REQUIRED, u"System Security: Password Required."},
      {STR_ENTER_PASSWORD, u"Enter Password and Press <Enter>:"},
      {STR_INVALID_PASSWORD, u"Invalid Password"}};
  for (const auto &s : strings) {
    EFI_STRING en = HiiGetString(first, s.id, "en-US");
    ASSERT_NE(en, nullptr) << s.id;
    EXPECT_EQ(std::u16string(en), s.english);
    FreePool(en);
    EFI_STRING zh = HiiGetString(first, s.id, "zh-Hans");
    ASSERT_NE(zh, nullptr) << s.id;
    EXPECT_EQ(zh[0], 0xFFF1) << "Chinese opens a wide run";
    FreePool(zh);
  }
  CHAR8 *languages = HiiGetSupportedLanguages(first);
  ASSERT_NE(languages, nullptr);
  EXPECT_STREQ(languages, "en-US;zh-Hans");
  FreePool(languages);

  // TearDown calls the destructor again, which then finds a null handle and does nothing.
  SysPassGuardLibDestructor(image, st);
  EXPECT_EQ(mPasswordStringHandle, nullptr);
  // The value in first is stale by now; the database no longer knows it, so the size query fails
  // and NULL comes back.
  EXPECT_EQ(HiiGetSupportedLanguages(first), nullptr) << "the package list is gone";
}

}  // namespace
