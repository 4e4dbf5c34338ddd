// A form set written for the tests in IFR, and a driver behind it: the
// package list (strings and forms), a handle with a vendor device path and
// EFI_HII_CONFIG_ACCESS_PROTOCOL whose functions log every call and keep
// the driver's own copy of its settings, answering through the platform's
// HII config routing as a driver does.
//
// Form 1 "Fixture Main"                         store 1: buffer "FixtureConfig" (32 bytes)
//   subtitle "Options"                          store 2: EFI variable "FixtureNv" (1 byte)
//   0x0001 checkbox "Enable Feature"  1:0  callback
//   0x0002 one-of "Mode" Off/Auto*/On  1:1  callback
//   0x0003 numeric "Timeout" 0..300/5  1:2  (2 bytes, default 30), grayed out while 0x0001
//          is 0; 5 is inconsistent
//   0x0004 string "Name"  1:4 (6 characters)
//   text "Hidden Text", suppressed while 0x0002 is 0
//   0x2000 goto "Security" -> form 2  callback
//   0x3000 action "Apply Now"  callback
//   0x0005 checkbox "Fast Boot"  2:0  reset required
// Form 2 "Security"                             store 3: name/value
//   0x0101 password "Admin Password"  callback, no store, 0..8 characters
//   0x0102 password "User Password"  1:16 (8 characters)
//   0x0006 numeric "Speed"  3:"Speed"  0..255
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <Guid/MdeModuleHii.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <StandIns/Console/Console.h>
#include <StandIns/Hii/FormBrowser.h>

#include "IfrBuilder.h"

namespace zv::test {

constexpr EFI_GUID kFormSetGuid = {0x5e7f0c3a, 0x14d2, 0x4b6e, {0x9a, 0x11, 0x3c, 0x52, 0x7d, 0x80, 0x2b, 0x61}};
constexpr EFI_GUID kVarGuid = {0x8c2d4e17, 0x6a90, 0x4f3b, {0xb5, 0x2e, 0x71, 0x0c, 0x94, 0xd3, 0x5a, 0x08}};

enum : EFI_STRING_ID {
  sEnglish = 1, sTitle, sHelp, sMain, sOptions, sEnable, sEnableHelp, sMode, sModeHelp, sOff, sAuto, sOn,
  sTimeout, sTimeoutHelp, sName, sNameHelp, sHidden, sSecurity, sSecurityHelp, sApply, sApplyHelp, sFastBoot,
  sFastBootHelp, sAdmin, sAdminHelp, sStandard, sManufacturing, sTimeoutError, sBlank, sUser, sSpeed, sSpeedName,
};

inline const std::vector<std::u16string> &FixtureStrings() {
  static const std::vector<std::u16string> strings = {
      u"English", u"Fixture Setup", u"Settings of the test fixture.", u"Fixture Main", u"Options",
      u"Enable Feature", u"Turns the feature on.", u"Mode", u"How the feature runs.", u"Off", u"Auto", u"On",
      u"Timeout", u"Seconds to wait.", u"Name", u"A short name.", u"Hidden Text", u"Security", u"Passwords.",
      u"Apply Now", u"Applies the settings at once.", u"Fast Boot", u"Skips checks; needs a reset.",
      u"Admin Password", u"Sets the admin password.", u"Standard", u"Manufacturing", u"Timeout must not be 5",
      u"", u"User Password", u"Speed", u"Speed"};
  return strings;
}

constexpr uint16_t kStoreSize = 32;

// The fixture's IFR; enableStore lets a test point the first question
// elsewhere, inserted adds a text line at the label (as HiiUpdateForm does),
// extraStore a 2-byte buffer store "Extra" (4) that no question uses.
inline std::vector<uint8_t> FixtureForms(EFI_VARSTORE_ID enableStore = 1, EFI_STRING_ID inserted = 0,
                                         bool extraStore = false) {
  IfrBuilder f;
  const uint8_t cb = EFI_IFR_FLAG_CALLBACK;
  f.FormSet(kFormSetGuid, sTitle, sHelp)
      .DefaultStore(sStandard, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(sManufacturing, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .VarStore(1, kFormSetGuid, "FixtureConfig", kStoreSize)
      .VarStoreEfi(2, kVarGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, "FixtureNv", 1)
      .VarStoreNameValue(3, kFormSetGuid);
  if (extraStore) {
    f.VarStore(4, kFormSetGuid, "Extra", 2);
  }
  f.Form(1, sMain)
      .Subtitle(sOptions)
      .CheckBox({sEnable, sEnableHelp, 0x0001, enableStore, 0, cb}, 0)
      .OneOf({sMode, sModeHelp, 0x0002, 1, 1, cb}, EFI_IFR_NUMERIC_SIZE_1)
      .Option(sOff, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(sAuto, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .Option(sOn, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2)
      .End()
      .GrayOutIf().EqIdVal(0x0001, 0)
      .Numeric({sTimeout, sTimeoutHelp, 0x0003, 1, 2, 0}, EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 300,
               5, true)
      .Default(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_16, 30)
      .InconsistentIf(sTimeoutError).EqIdVal(0x0003, 5).End()
      .End()
      .End()
      .String({sName, sNameHelp, 0x0004, 1, 4, 0}, 0, 6)
      .SuppressIf().EqIdVal(0x0002, 0)
      .Text(sHidden, 0, sBlank)
      .End()
      .Label(gEfiIfrTianoGuid, 0x1234);
  if (inserted != 0) {
    f.Text(inserted, 0, sBlank);
  }
  f.Goto({sSecurity, sSecurityHelp, 0x2000, 0, 0, cb}, 2)
      .Action({sApply, sApplyHelp, 0x3000, 0, 0, cb}, 0)
      .CheckBox({sFastBoot, sFastBootHelp, 0x0005, 2, 0, EFI_IFR_FLAG_RESET_REQUIRED}, 0)
      .End()
      .Form(2, sSecurity)
      .Password({sAdmin, sAdminHelp, 0x0101, 0, 0, cb}, 0, 8)
      .Password({sUser, 0, 0x0102, 1, 16, 0}, 0, 8)
      .Numeric({sSpeed, 0, 0x0006, 3, sSpeedName, 0}, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 255, 1)
      .End()
      .End();
  return f.Package();
}

// The driver behind the fixture.
class FixtureDriver {
 public:
  struct Reply {
    EFI_STATUS status = EFI_SUCCESS;
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  };

  explicit FixtureDriver(Platform &platform) : platform_(platform), bs_(platform.BootServices()) {
    self_ = this;
    access_ = {ExtractConfig, RouteConfig, Callback};
    config.assign(kStoreSize, 0);
    config[1] = 1;      // Mode: Auto
    config[2] = 30;     // Timeout: 30
    config[4] = 'Z', config[6] = 'v';
  }
  ~FixtureDriver() { self_ = nullptr; }

  // Installs the device path and config access on a new handle and
  // registers the package list (forms as given).
  void Install(const std::vector<uint8_t> &forms = FixtureForms()) {
    path_.vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    path_.vendor.Guid = kFormSetGuid;
    path_.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    ASSERT_EQ(bs_->InstallMultipleProtocolInterfaces(&handle, &gEfiDevicePathProtocolGuid, &path_,
                                                     &gEfiHiiConfigAccessProtocolGuid, &access_, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(bs_->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&database)),
              EFI_SUCCESS);
    ASSERT_EQ(bs_->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, reinterpret_cast<VOID **>(&routing)),
              EFI_SUCCESS);
    ASSERT_EQ(bs_->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID **>(&strings)),
              EFI_SUCCESS);
    ASSERT_EQ(bs_->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&browser)),
              EFI_SUCCESS);
    const auto list = PackageList(kFormSetGuid, {StringPackage("en-US", FixtureStrings()), forms});
    ASSERT_EQ(database->NewPackageList(database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()),
                                       handle, &hii),
              EFI_SUCCESS);
  }

  EFI_STATUS Show(EFI_BROWSER_ACTION_REQUEST *request, EFI_FORM_ID form = 0) {
    return browser->SendForm(browser, &hii, 1, const_cast<EFI_GUID *>(&kFormSetGuid), form, nullptr, request);
  }

  // The device path's bytes as the PATH of a <ConfigHdr>.
  std::string PathHex() const {
    std::string out;
    const auto *p = reinterpret_cast<const uint8_t *>(&path_);
    for (size_t i = 0; i < sizeof path_; i++) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", p[i]);
      out += h;
    }
    return out;
  }

  std::vector<uint8_t> PathBytes() const {
    const auto *p = reinterpret_cast<const uint8_t *>(&path_);
    return {p, p + sizeof path_};
  }

  std::u16string StringOf(EFI_STRING_ID id) const {
    CHAR16 text[64] = {};
    UINTN size = sizeof text;
    if (EFI_ERROR(strings->GetString(strings, "en-US", hii, id, text, &size, nullptr))) return u"?";
    return text;
  }

  Platform &platform_;
  EFI_BOOT_SERVICES *bs_;
  EFI_HANDLE handle = nullptr;
  EFI_HII_HANDLE hii = nullptr;
  EFI_HII_DATABASE_PROTOCOL *database = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = nullptr;
  EFI_HII_STRING_PROTOCOL *strings = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL *browser = nullptr;

  std::vector<uint8_t> config;       // the driver's own copy of store 1
  uint8_t speed = 0x1F;              // store 3
  EFI_STATUS extractStatus = EFI_SUCCESS;  // ExtractConfig of store 1
  std::vector<std::string> calls;    // every call, in order
  std::map<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>, Reply> replies;
  std::function<void(EFI_BROWSER_ACTION, EFI_QUESTION_ID)> during;  // runs inside Callback
  std::string adminPassword;         // set through the password callback
  std::vector<EFI_STRING_ID> passwordIds;

 private:
  struct Path {
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
  } path_ = {};
  static_assert(sizeof(Path) == 24);
  EFI_HII_CONFIG_ACCESS_PROTOCOL access_ = {};
  inline static FixtureDriver *self_ = nullptr;

  static std::string Hex4(unsigned v) {
    char h[8];
    std::snprintf(h, sizeof h, "0x%04X", v);
    return h;
  }

  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING request,
                                         EFI_STRING *progress, EFI_STRING *results) {
    FixtureDriver &d = *self_;
    const std::u16string text = request ? FromFirmwareString(request) : u"";
    d.calls.push_back("ExtractConfig " + Ucs2ToUtf8(text));
    *progress = request;
    if (text.find(u"&NAME=&") != std::u16string::npos) {
      std::u16string answer = text.substr(0, text.find(u"&Speed"));
      char value[8];
      std::snprintf(value, sizeof value, "%x", d.speed);
      answer += u"&Speed=" + Utf8ToUcs2(value);
      d.bs_->AllocatePool(EfiBootServicesData, (answer.size() + 1) * 2, reinterpret_cast<VOID **>(results));
      std::memcpy(*results, answer.c_str(), (answer.size() + 1) * 2);
      *progress = request + text.size();
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(d.extractStatus)) {
      return d.extractStatus;
    }
    return d.routing->BlockToConfig(d.routing, request, d.config.data(), d.config.size(), results, progress);
  }

  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING configuration,
                                       EFI_STRING *progress) {
    FixtureDriver &d = *self_;
    const std::u16string text = FromFirmwareString(configuration);
    d.calls.push_back("RouteConfig " + Ucs2ToUtf8(text));
    if (auto at = text.find(u"&Speed="); at != std::u16string::npos) {
      d.speed = static_cast<uint8_t>(std::stoul(Ucs2ToUtf8(text.substr(at + 7)), nullptr, 16));
      *progress = configuration + text.size();
      return EFI_SUCCESS;
    }
    UINTN size = d.config.size();
    return d.routing->ConfigToBlock(d.routing, configuration, d.config.data(), &size, progress);
  }

  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION action,
                                    EFI_QUESTION_ID question, UINT8 type, EFI_IFR_TYPE_VALUE *value,
                                    EFI_BROWSER_ACTION_REQUEST *request) {
    FixtureDriver &d = *self_;
    static const std::map<EFI_BROWSER_ACTION, std::string> kNames = {
        {EFI_BROWSER_ACTION_CHANGING, "CHANGING"}, {EFI_BROWSER_ACTION_CHANGED, "CHANGED"},
        {EFI_BROWSER_ACTION_RETRIEVE, "RETRIEVE"}, {EFI_BROWSER_ACTION_FORM_OPEN, "FORM_OPEN"},
        {EFI_BROWSER_ACTION_FORM_CLOSE, "FORM_CLOSE"}, {EFI_BROWSER_ACTION_SUBMITTED, "SUBMITTED"},
        {EFI_BROWSER_ACTION_DEFAULT_STANDARD, "DEFAULT_STANDARD"}};
    std::string line = kNames.at(action) + " " + Hex4(question);
    if (action == EFI_BROWSER_ACTION_CHANGING || action == EFI_BROWSER_ACTION_CHANGED) {
      if (type == EFI_IFR_TYPE_STRING) {
        line += value->string == 0 ? " #0" : " \"" + Ucs2ToUtf8(d.StringOf(value->string)) + "\"";
      } else if (type != EFI_IFR_TYPE_ACTION && type != EFI_IFR_TYPE_REF) {
        line += " " + std::to_string(type == EFI_IFR_TYPE_BOOLEAN ? value->b : value->u8);
      }
    }
    d.calls.push_back(line);
    if (question == 0x0101 && action == EFI_BROWSER_ACTION_CHANGING && type == EFI_IFR_TYPE_STRING &&
        value->string != 0) {
      d.passwordIds.push_back(value->string);
      d.adminPassword = Ucs2ToUtf8(d.StringOf(value->string));
    }
    if (d.during) d.during(action, question);
    auto it = d.replies.find({action, question});
    if (it == d.replies.end()) {
      return action <= EFI_BROWSER_ACTION_CHANGED ? EFI_SUCCESS : EFI_UNSUPPORTED;
    }
    *request = it->second.request;
    return it->second.status;
  }
};

// A platform booted on a bare board, with the console and HII stand-ins.
class BrowserPlatform : public ::testing::Test {
 protected:
  BrowserPlatform() : board(BoardConfig(nlohmann::json::object())), platform(board) {}
  void SetUp() override {
    platform.PowerOn();
    driver = std::make_unique<FixtureDriver>(platform);
  }
  // Keys typed, the form set shown until the browser leaves.
  EFI_STATUS Run(const std::string &keys, EFI_BROWSER_ACTION_REQUEST *request = nullptr) {
    PushKeys(platform, keys);
    EFI_BROWSER_ACTION_REQUEST ignored = 0;
    return driver->Show(request != nullptr ? request : &ignored);
  }
  // The calls of one kind, in order.
  std::vector<std::string> CallsStarting(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const auto &c : driver->calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  std::vector<uint8_t> Variable(const std::u16string &name) {
    std::vector<uint8_t> data(64);
    UINTN size = data.size();
    UINT32 attributes = 0;
    if (EFI_ERROR(platform.RuntimeServices()->GetVariable(const_cast<CHAR16 *>(name.c_str()),
                                                          const_cast<EFI_GUID *>(&kVarGuid), &attributes, &size,
                                                          data.data())))
      return {};
    data.resize(size);
    return data;
  }

  Board board;
  Platform platform;
  std::unique_ptr<FixtureDriver> driver;
};

}  // namespace zv::test
