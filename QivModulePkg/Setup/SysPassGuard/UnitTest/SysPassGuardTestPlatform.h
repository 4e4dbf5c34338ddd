// A boot of the host platform (console, HII, variables, RTC) with the
// SysPassGuard driver started in it as its image would be: the library
// constructors in the image's order, then SysPassGuardInit. The code under
// test is the driver's own; the services are the platform's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Test/ImagePlatform.h>

#include <Protocol/UiLanguageBuffer.h>

#include "SysPassGuard.h"

#include "../../../Library/SysPassGuardLib/UnitTest/PasswordDigest.h"

#include "LibraryConstructors.h"

// The driver's entry function.
EFI_STATUS EFIAPI SysPassGuardInit (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Module state of the libraries that an image loaded anew would start with.
extern EFI_HII_HANDLE  mPasswordStringHandle;
extern EFI_HII_HANDLE  mSetupUiStringHandle;
extern UINT32          mPreviousDialogType;
extern UI_LANGUAGE_BUFFER  *mPlatLang;

namespace syspass {

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_GUID kTestImageGuid = {
    0x4c1e9a27, 0x0d3b, 0x4f65, {0x8e, 0x21, 0x6a, 0x90, 0x3c, 0x55, 0x12, 0x7b}};

inline EFI_TIME Date(UINT16 year, UINT8 month, UINT8 day) {
  EFI_TIME time = {};
  time.Year = year;
  time.Month = month;
  time.Day = day;
  time.Hour = 12;
  time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return time;
}

using passwordtest::ExpectedDigest;
using passwordtest::Sha256;

inline Bytes SaltOf(const Bytes &record) {
  Bytes salt(PASSWORD_SALT_SIZE);
  for (size_t i = 0; i < salt.size(); i++) salt[i] = static_cast<uint8_t>(record[2 * i] + record[53 + 2 * i]);
  return salt;
}

// A record with fixed salt material and the given digests and bytes.
inline Bytes Record(uint8_t seed = 1) {
  Bytes r(sizeof(SYS_PD), 0);
  for (size_t i = 0; i < SYS_PD_SALT_MATERIAL_SIZE; i++) {
    r[i] = static_cast<uint8_t>(seed * 7 + i * 13);
    r[53 + i] = static_cast<uint8_t>(seed * 11 + i * 5);
  }
  r[110] = 1;
  r[111] = 1;
  return r;
}

class SysPassGuardPlatform : public zv::test::ImagePlatform {
 protected:
  void SetUp() override {
    // A field or dialog that waits for a key that never comes fails the
    // test instead of blinking for ever.
    ASSERT_NO_FATAL_FAILURE(PowerOn(kTestImageGuid, 120 * zv::kSecond));
    platform.Rtc().Preset(Date(2025, 6, 1), board.GetClock().Now());
    // English screens (the platform's default UI language is Chinese).
    platform.Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, SYS_PD_VARIABLE_ATTRIBUTES,
                             Bytes{'e', 'n', '-', 'U', 'S', 0});

    // The state an image starts with.
    mPasswordStringHandle = nullptr;
    mSetupUiStringHandle = nullptr;
    mPreviousDialogType = 6;
    mPlatLang = nullptr;
    gStringSysPasswordHandle = nullptr;
    mRetryMode = PASSWORD_RETRY_UNSET;
    mPasswordVerified = FALSE;
  }

  void TearDown() override {
    if (started) {
      SysPassGuardLibDestructor(image, st);
      SetupUiLibDestructor(image, st);
    }
  }

  // The image's start: constructors in order, then the driver's entry.
  void Start() {
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    UefiRuntimeServicesTableLibConstructor(image, st);
    UefiHiiServicesLibConstructor(image, st);
    SysPassGuardLibConstructor(image, st);
    SetupUiLibConstructor(image, st);
    started = true;
    ASSERT_EQ(SysPassGuardInit(image, st), EFI_SUCCESS);
    ASSERT_EQ(bs->LocateProtocol(&gPasswordStoreProtocolGuid, nullptr, reinterpret_cast<VOID **>(&store)),
              EFI_SUCCESS);
  }

  void PutSysPd(const Bytes &record, UINT32 attributes = SYS_PD_VARIABLE_ATTRIBUTES) {
    platform.Variables().Put(SYS_PD_VARIABLE_NAME, gSysPdVariableGuid, attributes, record);
  }
  std::optional<Bytes> SysPd() {
    const zv::Variable *v = platform.Variables().Find(SYS_PD_VARIABLE_NAME, gSysPdVariableGuid);
    return v ? std::optional<Bytes>(v->data) : std::nullopt;
  }
  uint8_t Byte(size_t offset) { return SysPd().value().at(offset); }
  void SetByte(size_t offset, uint8_t value) {
    Bytes r = SysPd().value();
    r.at(offset) = value;
    PutSysPd(r);
  }

  void Today(UINT16 year, UINT8 month, UINT8 day) { platform.Rtc().Preset(Date(year, month, day), board.GetClock().Now()); }

  BOOLEAN Verify(UINT32 which, const char16_t *password) {
    return store->VerifyPassword(which, const_cast<CHAR16 *>(password));
  }
  EFI_STATUS Set(UINT32 which, const char16_t *password) {
    return store->SetPassword(which, const_cast<CHAR16 *>(password));
  }

  // Calls action, which must end in ResetSystem; the reset it asked for.
  std::optional<zv::ResetRequest> ExpectReset(const std::function<void()> &action) {
    try {
      action();
    } catch (const zv::ResetRequest &request) {
      return request;
    }
    return std::nullopt;
  }

  // Takes the text screen (and a PNG under $ZV_BUILD/SysPassGuard/ when
  // named) at a virtual time from now, while the code under test waits.
  void ScreenAt(zv::VirtualTime delay, std::string png = "") {
    pngName = std::move(png);
    screenText.clear();
    ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TakeScreen, this, &screenTimer), EFI_SUCCESS);
    ASSERT_EQ(bs->SetTimer(screenTimer, TimerRelative, delay), EFI_SUCCESS);
  }
  static VOID EFIAPI TakeScreen(EFI_EVENT event, VOID *context) {
    auto *self = static_cast<SysPassGuardPlatform *>(context);
    self->screenText = self->console->Text();
    if (!self->pngName.empty()) {
      const char *build = std::getenv("ZV_BUILD");
      const std::filesystem::path dir = std::filesystem::path(build ? build : ".") / "SysPassGuard";
      std::filesystem::create_directories(dir);
      std::string error;
      EXPECT_TRUE(self->console->WritePng((dir / (self->pngName + ".png")).string(), &error)) << error;
    }
    self->platform.BootServices()->CloseEvent(event);
    self->screenTimer = nullptr;
  }

  PASSWORD_STORE_PROTOCOL *store = nullptr;
  bool started = false;
  EFI_EVENT screenTimer = nullptr;
  std::string pngName;
  std::string screenText;
};

}  // namespace syspass
