// The form browser stand-in over the fixture form set (FormFixture.h): the
// screen it draws, keys that move and edit, the config access calls in the
// order of the UEFI specification, the answers saved through each kind of
// variable store, the action requests a driver returns, BrowserCallback,
// and a form whose question names a store the form set does not declare.
// The screens are written as PNG under $ZV_BUILD/FormBrowser/.
#include <filesystem>

#include <Board/Failure.h>

#include "FormFixture.h"

namespace zv::test {
namespace {

// Runs the browser on scripted keys and compares the calls the fixture driver recorded, its stores
// and the console text with what those keys should give. Replies and the OnDraw and during hooks
// are set before Run, because Run returns only once the browser has left; screens are therefore
// captured inside the hook and checked afterwards. Expected calls are compared as text, so the hex
// helpers have to match the config strings digit for digit. Hex writes bytes in memory order, two
// lower-case digits each (2d 00 gives "2d00"), and a caller that needs the reverse order turns the
// bytes round first.
std::string Hex(const void *data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; i++) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", static_cast<const uint8_t *>(data)[i]);
    out += h;
  }
  return out;
}

// Four digits for each character, high byte first: u"Fi" gives "00460069". An empty name gives an
// empty string, which Header needs for the name/value store.
std::string NameHex(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) {
    char h[5];
    std::snprintf(h, sizeof h, "%04x", unsigned(c));
    out += h;
  }
  return out;
}

// Falls back to the test temp directory when ZV_BUILD is not set. The directory is created here so
// that writing a PNG does not fail for want of it.
std::string ScreenDirectory() {
  const char *build = std::getenv("ZV_BUILD");
  std::filesystem::path dir = std::filesystem::path(build != nullptr ? build : testing::TempDir()) / "FormBrowser";
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The row of the console that holds text, or -1.
int RowOf(const Console &console, const std::string &text) {
  // Rows are searched from the top, so the first match counts when a text stands on the screen
  // more than once.
  for (uint32_t row = 0; row < console.Rows(); row++) {
    if (console.Line(row).find(text) != std::string::npos) return int(row);
  }
  return -1;
}

class FormBrowserTest : public BrowserPlatform {
 protected:
  // The GUID goes in as its bytes in memory, not in the usual dashed form. The result is the
  // prefix of the ExtractConfig and RouteConfig calls expected below.
  std::string Header(std::u16string_view name) const {
    return "GUID=" + Hex(&kFormSetGuid, sizeof kFormSetGuid) + "&NAME=" + NameHex(name) + "&PATH=" + driver->PathHex();
  }
};

// One key script goes through both forms and each kind of store, and the whole call list is
// compared at the end. A change to the script, the fixture's questions or the browser's call order
// therefore shows up in the expected list.
TEST_F(FormBrowserTest, ShowsNavigatesEditsAndSavesInTheUefiOrder) {
  driver->Install();
  FormBrowser *browser = FormBrowserOf(platform);
  ASSERT_NE(browser, nullptr);
  Console *console = ConsoleOf(platform);
  std::map<EFI_FORM_ID, std::string> first;  // the first screen of each form, as text
  std::map<EFI_FORM_ID, std::vector<std::pair<int, uint8_t>>> attributes;
  browser->OnDraw([&](EFI_FORM_ID form) {
    // The hook runs on every draw. Keeping only the first one per form preserves the state before
    // any key has changed a value.
    if (first.count(form)) return;
    first[form] = console->Text();
    for (const char *prompt : {"Enable Feature", "Timeout", "Admin Password"}) {
      const int row = RowOf(*console, prompt);
      // Column 2 lies within the prompt's line. A prompt that is not on this form is recorded as
      // row -1 with attribute 0, which keeps the positions in the list fixed.
      attributes[form].push_back({row, row < 0 ? 0 : console->Cell(2, row).Attribute});
    }
    std::string error;
    EXPECT_TRUE(console->WritePng(ScreenDirectory() + "/form" + std::to_string(form) + ".png", &error)) << error;
  });

  // Starts at a value the test does not expect, so the check at the end shows that the run really
  // set it.
  EFI_BROWSER_ACTION_REQUEST request = 0xFF;
  ASSERT_EQ(Run("{Enter}"                      // Enable Feature on
                "{Down}{Enter}{Up}{Enter}"     // Mode: Auto -> Off
                "{Down}{Enter}5{Enter}{Enter}" // Timeout 5: inconsistent, refused
                "{Enter}45{Enter}"             // Timeout 45
                "{Down}{Enter}Qv4{Enter}"      // Name
                "{Down}{Down}{Down}{Enter}"    // Fast Boot on
                "{Up}{Up}{Enter}"              // Security
                "{Enter}abc{Enter}abc{Enter}"  // Admin Password (the driver's)
                "{Down}{Enter}pw{Enter}pw{Enter}"  // User Password (the store's)
                "{Down}{Enter}32{Enter}"       // Speed
                "{Esc}{F10}y",
                &request),
            EFI_SUCCESS);

  // The first screen: title, prompts with values, help of the highlighted
  // line, the key help; grayed-out Timeout, highlighted Enable Feature.
  const std::string &main = first[1];
  for (const char *text : {"Fixture Main", "Options", "Enable Feature", "[ ]", "<Auto>", "[30]", "[Zv]",
                           "Hidden Text", "> Security", "Apply Now", "Fast Boot", "Turns the feature on.",
                           "<Enter>=Select Entry", "F10=Save"}) {
    EXPECT_NE(main.find(text), std::string::npos) << text << "\n" << main;
  }
  // Indexes follow the prompt list in the draw hook: 0 is Enable Feature, 1 is Timeout. Timeout is
  // still gray because this screen was drawn before the first Enter.
  EXPECT_EQ(attributes[1][0].second, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK));
  EXPECT_EQ(attributes[1][1].second, EFI_TEXT_ATTR(EFI_DARKGRAY, EFI_LIGHTGRAY));
  EXPECT_NE(first[2].find("Admin Password"), std::string::npos) << first[2];
  EXPECT_NE(first[2].find("[31]"), std::string::npos) << first[2];  // Speed, from ExtractConfig

  // Every call the driver saw, in order.
  const std::string store1 = Header(u"FixtureConfig");
  // The name/value store has no name, so its header carries an empty NAME.
  const std::string store3 = Header(u"");
  const std::vector<std::string> formOpen = {"FORM_OPEN 0x0001", "FORM_OPEN 0x0002", "FORM_OPEN 0x2000",
                                             "FORM_OPEN 0x3000", "RETRIEVE 0x0001",  "RETRIEVE 0x0002",
                                             "RETRIEVE 0x2000",  "RETRIEVE 0x3000"};
  const std::vector<std::string> formClose = {"FORM_CLOSE 0x0001", "FORM_CLOSE 0x0002", "FORM_CLOSE 0x2000",
                                              "FORM_CLOSE 0x3000"};
  // Numbers in config strings are hexadecimal: WIDTH=20 asks for 32 bytes, the whole buffer store
  // in one request. The name/value store is asked by the name Speed instead.
  std::vector<std::string> expected = {"ExtractConfig " + store1 + "&OFFSET=0&WIDTH=20",
                                       "ExtractConfig " + store3 + "&Speed"};
  expected.insert(expected.end(), formOpen.begin(), formOpen.end());
  // Only questions with a callback appear here, so the edits of Timeout, Name and Fast Boot leave
  // no trace in the list. The goto 0x2000 gets its CHANGING while form 1 is still open.
  for (const char *c : {"CHANGING 0x0001 1", "CHANGED 0x0001 1", "CHANGING 0x0002 0", "CHANGED 0x0002 0",
                        "CHANGING 0x2000"})
    expected.push_back(c);
  expected.insert(expected.end(), formClose.begin(), formClose.end());
  // CHANGED for the goto comes only after form 2 has opened and retrieved its values. The driver's
  // password gets CHANGING twice, first with an empty string and then with the typed text, and no
  // CHANGED. User Password and Speed make no calls.
  for (const char *c : {"FORM_OPEN 0x0101", "RETRIEVE 0x0101", "CHANGED 0x2000", "CHANGING 0x0101 \"\"",
                        "CHANGING 0x0101 \"abc\"", "FORM_CLOSE 0x0101"})
    expected.push_back(c);
  // Esc leads back to form 1, which runs its full open and retrieve sequence again.
  expected.insert(expected.end(), formOpen.begin(), formOpen.end());
  // The store as the keys leave it: Enable 1, Mode 0, Timeout 45 in two bytes, then Name in UCS-2
  // from offset 4. Fast Boot is missing because it lives in the EFI variable checked below.
  uint8_t after[kStoreSize] = {1, 0, 45, 0, 'Q', 0, 'v', 0, '4', 0};
  // User Password is UCS-2 too, at offset 16, so its second character lands at 18.
  after[16] = 'p', after[18] = 'w';
  // VALUE is written with the highest offset first, so the store is reversed before it is turned
  // to hex. The string ends in 002d0001: Timeout 0x002d, Mode 00, Enable 01.
  std::vector<uint8_t> reversed(std::rbegin(after), std::rend(after));
  expected.push_back("RouteConfig " + store1 + "&OFFSET=0&WIDTH=20&VALUE=" + Hex(reversed.data(), reversed.size()));
  // The 32 typed at Speed goes out as hexadecimal 20.
  expected.push_back("RouteConfig " + store3 + "&Speed=20");
  // SUBMITTED reaches the questions of both forms, 0x0101 included, although form 2 was closed
  // before the save. Only form 1 is still open, so only its questions get FORM_CLOSE after this.
  for (const char *c : {"SUBMITTED 0x0001", "SUBMITTED 0x0002", "SUBMITTED 0x2000", "SUBMITTED 0x3000",
                        "SUBMITTED 0x0101"})
    expected.push_back(c);
  expected.insert(expected.end(), formClose.begin(), formClose.end());
  // Comparing whole lists also catches extra, missing or repeated calls, not just a wrong order.
  EXPECT_EQ(driver->calls, expected);

  // The answers reached each store; the password strings are emptied.
  EXPECT_EQ(driver->config, std::vector<uint8_t>(std::begin(after), std::end(after)));
  EXPECT_EQ(driver->speed, 0x20);
  EXPECT_EQ(Variable(u"FixtureNv"), std::vector<uint8_t>{1});
  EXPECT_EQ(driver->adminPassword, "abc");
  // The password texts pass through HII strings, and none of those may still hold one after the
  // run.
  for (EFI_STRING_ID id : driver->passwordIds) EXPECT_EQ(driver->StringOf(id), u"") << id;
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_RESET);  // Fast Boot needs a reset
  EXPECT_NE(std::find(browser->Log().begin(), browser->Log().end(), "message: Timeout must not be 5"),
            browser->Log().end());
}

// A callback's status and action request, and what the browser does then.
struct RequestCase {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char *name;
  // Action and question together are the key under which the reply is stored, so the reply meets
  // just that one callback.
  EFI_BROWSER_ACTION action;
  EFI_QUESTION_ID question;
  FixtureDriver::Reply reply;
  std::string keys;
  size_t routes;                    // RouteConfig calls
  uint8_t enable;                   // the driver's Enable Feature at the end
  EFI_BROWSER_ACTION_REQUEST result;
};
// GoogleTest finds this by its name and argument type, and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

class ActionRequests : public FormBrowserTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ActionRequests, AreHonoured) {
  const auto &c = GetParam();
  driver->Install();
  // Replaces the driver's answer for this one action and question; it has to be in place before
  // Run, which makes the callbacks.
  driver->replies[{c.action, c.question}] = c.reply;
  EFI_BROWSER_ACTION_REQUEST request = 0xFF;
  ASSERT_EQ(Run(c.keys, &request), EFI_SUCCESS);
  EXPECT_EQ(CallsStarting("RouteConfig").size(), c.routes);
  // Byte 0 of the store is Enable Feature, so it tells whether the first Enter was saved or
  // dropped.
  EXPECT_EQ(driver->config[0], c.enable);
  EXPECT_EQ(request, c.result);
  // 0x3000 is the last callback question of form 1. Its close as the last call shows that the form
  // was closed properly on every way out, and that nothing was routed after it.
  EXPECT_EQ(driver->calls.back(), "FORM_CLOSE 0x3000");
}

// Apply Now is five Downs from Enable Feature once that is on. With it off, Timeout is grayed out
// and passed over, so the reset case, which has no first Enter, needs only four. In the discard
// case the reply comes from Mode, yet the earlier change to Enable Feature is dropped with it,
// which is why Esc has nothing left to save.
INSTANTIATE_TEST_SUITE_P(Browser, ActionRequests, ::testing::Values(
  RequestCase{"ChangingRefusedKeepsTheValue", EFI_BROWSER_ACTION_CHANGING, 0x0001, {EFI_ACCESS_DENIED, 0},
              "{Enter}{F10}y", 0, 0, EFI_BROWSER_ACTION_REQUEST_NONE},
  RequestCase{"ChangedSubmitSavesAndLeaves", EFI_BROWSER_ACTION_CHANGED, 0x0001,
              {EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_SUBMIT}, "{Enter}", 1, 1,
              EFI_BROWSER_ACTION_REQUEST_NONE},
  RequestCase{"ActionFormApplySavesAndStays", EFI_BROWSER_ACTION_CHANGED, 0x3000,
              {EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_APPLY}, "{Enter}{Down}{Down}{Down}{Down}{Down}{Enter}{Esc}",
              1, 1, EFI_BROWSER_ACTION_REQUEST_NONE},
  RequestCase{"ActionExitDropsTheChanges", EFI_BROWSER_ACTION_CHANGING, 0x3000,
              {EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_EXIT}, "{Enter}{Down}{Down}{Down}{Down}{Down}{Enter}", 0, 0,
              EFI_BROWSER_ACTION_REQUEST_NONE},
  RequestCase{"ActionResetLeavesAndReportsIt", EFI_BROWSER_ACTION_CHANGED, 0x3000,
              {EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_RESET}, "{Down}{Down}{Down}{Down}{Enter}", 0, 0,
              EFI_BROWSER_ACTION_REQUEST_RESET},
  RequestCase{"FormDiscardDropsTheForm", EFI_BROWSER_ACTION_CHANGED, 0x0002,
              {EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD}, "{Enter}{Down}{Enter}{Down}{Enter}{Esc}", 0, 0,
              EFI_BROWSER_ACTION_REQUEST_NONE}),
  [](const auto &info) { return std::string(info.param.name); });

// The table above counts the RouteConfig calls for the same keys; this test pins down when the
// call comes.
TEST_F(FormBrowserTest, ActionFormApplyRoutesTheFormsStoreAtOnce) {
  driver->Install();
  driver->replies[{EFI_BROWSER_ACTION_CHANGED, 0x3000}] = {EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_APPLY};
  ASSERT_EQ(Run("{Enter}{Down}{Down}{Down}{Down}{Down}{Enter}{Esc}"), EFI_SUCCESS);
  // Saved when the action asked, before the form closed; Esc then has nothing to ask.
  const auto changed = std::find(driver->calls.begin(), driver->calls.end(), "CHANGED 0x3000");
  ASSERT_NE(changed, driver->calls.end());
  ASSERT_NE(changed - 1, driver->calls.begin());
  // rfind with position 0 matches at the start only, so the call directly after CHANGED must be
  // the route.
  EXPECT_EQ((changed + 1)->rfind("RouteConfig ", 0), 0u) << *(changed + 1);
  EXPECT_EQ(driver->config[0], 1);
}

TEST_F(FormBrowserTest, BrowserCallbackReadsAndWritesThePendingValues) {
  driver->Install(FixtureForms(1, 0, true));
  UINTN size = 0;
  EXPECT_EQ(driver->browser->BrowserCallback(driver->browser, &size, nullptr, TRUE, nullptr, nullptr),
            EFI_NOT_FOUND);  // no form shown
  std::u16string seen;
  // Runs inside the CHANGED callback of Enable Feature, so the form is open and the new value is
  // pending but not yet saved.
  driver->during = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID question) {
    if (action != EFI_BROWSER_ACTION_CHANGED || question != 0x0001) return;
    EFI_FORM_BROWSER2_PROTOCOL *b = driver->browser;
    UINTN needed = 0;
    // The first call only asks for the size. It comes back in bytes, hence the division by 2 for
    // the CHAR16 buffer.
    ASSERT_EQ(b->BrowserCallback(b, &needed, nullptr, TRUE, &kFormSetGuid, u"FixtureConfig"), EFI_BUFFER_TOO_SMALL);
    std::vector<CHAR16> text(needed / 2);
    ASSERT_EQ(b->BrowserCallback(b, &needed, text.data(), TRUE, &kFormSetGuid, u"FixtureConfig"), EFI_SUCCESS);
    seen = text.data();
    // Writes 0x0078, which is 120, over the two bytes of Timeout at offset 2. No GUID or name is
    // given, and the value still lands in FixtureConfig, as the check of config[2] shows.
    CHAR16 set[] = u"OFFSET=2&WIDTH=2&VALUE=0078";
    UINTN setSize = sizeof set;
    EXPECT_EQ(b->BrowserCallback(b, &setSize, set, FALSE, nullptr, nullptr), EFI_SUCCESS);
    // Offset 0x1f plus 2 bytes ends at 0x21, one past the 0x20 bytes of the store, so the write is
    // refused.
    CHAR16 bad[] = u"OFFSET=1f&WIDTH=2&VALUE=0078";
    EXPECT_EQ(b->BrowserCallback(b, &setSize, bad, FALSE, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(b->BrowserCallback(b, &setSize, set, FALSE, &kVarGuid, u"Other"), EFI_NOT_FOUND);
    CHAR16 extra[] = u"OFFSET=0&WIDTH=2&VALUE=abcd";  // a store no question uses
    EXPECT_EQ(b->BrowserCallback(b, &setSize, extra, FALSE, &kFormSetGuid, u"Extra"), EFI_SUCCESS);
  };
  Console *console = ConsoleOf(platform);
  std::string screen;
  // Each draw overwrites the text, so what remains is the last screen, drawn after the callback
  // changed Timeout.
  FormBrowserOf(platform)->OnDraw([&](EFI_FORM_ID) { screen = console->Text(); });
  ASSERT_EQ(Run("{Enter}{Down}{Down}{F10}y"), EFI_SUCCESS);
  // The pending value (Enable on) went to the driver, whose change shows and is saved.
  EXPECT_EQ(seen.substr(0, 22), u"OFFSET=0&WIDTH=20&VALU");
  // The tail holds offsets 2, 1 and 0 in that order, because VALUE runs from the highest offset
  // down.
  EXPECT_EQ(seen.substr(seen.size() - 6), u"1e0101");  // ... Timeout 30, Mode 1, Enable 1
  EXPECT_NE(screen.find("[120]"), std::string::npos) << screen;
  EXPECT_EQ(driver->config[2], 120);
  const auto routed = CallsStarting("RouteConfig");
  // One route for FixtureConfig and one for Extra: a store changed only through BrowserCallback is
  // saved as well.
  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[1], "RouteConfig " + Header(u"Extra") + "&OFFSET=0&WIDTH=2&VALUE=abcd");
}

TEST_F(FormBrowserTest, AFormUpdatedByACallbackIsShownAsUpdated) {
  driver->Install();
  driver->during = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID question) {
    // The update happens while the form is being opened, so the browser already holds the old
    // forms and has to read the package list again to show the new line.
    if (action != EFI_BROWSER_ACTION_FORM_OPEN || question != 0x0001) return;
    const auto list = PackageList(kFormSetGuid, {FixtureForms(1, sOptions)});
    EXPECT_EQ(driver->database->UpdatePackageList(
                  driver->database, driver->hii, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data())),
              EFI_SUCCESS);
  };
  Console *console = ConsoleOf(platform);
  std::string screen;
  FormBrowserOf(platform)->OnDraw([&](EFI_FORM_ID) { screen = console->Text(); });
  ASSERT_EQ(Run("{Esc}"), EFI_SUCCESS);
  // The last occurrence is compared with the first; they differ only if the text stands there
  // twice.
  const size_t inserted = screen.rfind("Options");  // the subtitle, then the line put at the label
  ASSERT_NE(inserted, std::string::npos);
  EXPECT_LT(screen.find("Options"), inserted) << screen;
  EXPECT_LT(inserted, screen.find("> Security")) << screen;
}

TEST_F(FormBrowserTest, ANoSubmitIfThatHoldsKeepsEverythingUnsaved) {
  IfrBuilder f;
  // The check holds while the checkbox is 1. It borrows the Timeout message, so that text appears
  // in the log although this form has no Timeout. The four End calls close the check, the
  // checkbox, the form and the form set.
  f.FormSet(kFormSetGuid, sTitle, sHelp)
      .VarStore(1, kFormSetGuid, "FixtureConfig", kStoreSize)
      .Form(1, sMain)
      .CheckBox({sEnable, sEnableHelp, 0x0001, 1, 0, 0}, 0, true)
      .NoSubmitIf(sTimeoutError).EqIdVal(0x0001, 1).End()
      .End()
      .End()
      .End();
  driver->Install(f.Package());
  // On, F10 refused with the message, off again, F10 leaves with nothing to save.
  ASSERT_EQ(Run("{Enter}{F10}y{Enter}{Enter}{F10}y"), EFI_SUCCESS);
  EXPECT_TRUE(CallsStarting("RouteConfig").empty());
  const auto &log = FormBrowserOf(platform)->Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "no-submit-if of question 0x0001 holds: nothing saved"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "message: Timeout must not be 5"), log.end());
  // The second F10 does get out, so a failed check blocks the save but does not trap the user in
  // the form.
  EXPECT_EQ(log.back(), "browser left");
}

TEST_F(FormBrowserTest, KeyScriptThatEndsLeavesWithoutSaving) {
  driver->Install();
  // The only key turns Enable Feature on and the script then runs dry. The run still succeeds, but
  // the pending change is dropped, so the driver's byte stays 0.
  ASSERT_EQ(Run("{Enter}"), EFI_SUCCESS);
  EXPECT_TRUE(CallsStarting("RouteConfig").empty());
  EXPECT_EQ(driver->config[0], 0);
  const auto &log = FormBrowserOf(platform)->Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "key script ended: the browser leaves without saving"), log.end());
}

TEST_F(FormBrowserTest, AQuestionOnAStoreTheFormSetLacksFailsTheRun) {
  driver->Install(FixtureForms(9));  // Enable Feature on store 9
  try {
    Run("{Esc}");
    FAIL() << "the browser showed the form";
  } catch (const PlatformFailure &failure) {
    // The message is checked in two pieces, so the op-code's offset may change with the fixture
    // without breaking the test.
    EXPECT_NE(std::string(failure.what()).find("question 0x0001 (op-code at offset"), std::string::npos)
        << failure.what();
    EXPECT_NE(std::string(failure.what()).find("uses variable store 9, which the form set does not declare"),
              std::string::npos)
        << failure.what();
  }
}

TEST_F(FormBrowserTest, AConditionThatCannotBeEvaluatedFailsTheRun) {
  IfrBuilder f;
  // The End calls balance, so the package's scopes add up and it is the evaluation that fails.
  // Each of the two comparisons leaves a value, and no op-code joins them into one.
  f.FormSet(kFormSetGuid, sTitle, sHelp)
      .Form(1, sMain)
      // Two values and no operator, in the expression's own scope.
      .SuppressIf().Op(EFI_IFR_EQ_ID_VAL_OP, true, Bytes().u16(0x0001).u16(0)).EqIdVal(0x0001, 1).End()
      .Subtitle(sOptions)
      .End()
      .End()
      .End();
  driver->Install(f.Package());
  try {
    Run("{Esc}");
    FAIL() << "the browser showed the form";
  } catch (const PlatformFailure &failure) {
    EXPECT_NE(std::string(failure.what()).find("expression leaves 2 values"), std::string::npos) << failure.what();
  }
}

TEST_F(FormBrowserTest, SendFormFindsTheFormSetOrSaysNotFound) {
  driver->Install();
  EFI_FORM_BROWSER2_PROTOCOL *b = driver->browser;
  EFI_GUID other = kVarGuid;
  // No keys are queued for the refused calls; they must return without showing a form.
  EXPECT_EQ(b->SendForm(b, &driver->hii, 1, &other, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(b->SendForm(b, nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b->SendForm(b, &driver->hii, 1, nullptr, 7, nullptr, nullptr), EFI_NOT_FOUND);  // no form 7
  EXPECT_EQ(FormBrowserOf(platform)->FindFormSet(kFormSetGuid), driver->hii);
  // Opened at form 2 with no form set GUID given: the first form set.
  PushKeys(platform, "{Esc}");
  // SendForm is called directly here, without Run, so the keys had to be queued first: it returns
  // only when the browser is left.
  ASSERT_EQ(b->SendForm(b, &driver->hii, 1, nullptr, 2, nullptr, nullptr), EFI_SUCCESS);
  // 0x0101 is the only callback question on form 2. Its single open shows that form 1 was never
  // opened on the way and that the refused calls opened nothing.
  EXPECT_EQ(CallsStarting("FORM_OPEN"), std::vector<std::string>{"FORM_OPEN 0x0101"});
}

TEST_F(FormBrowserTest, DefaultsFillAStoreThatCannotBeReadAndF9LoadsThem) {
  driver->Install();
  driver->extractStatus = EFI_DEVICE_ERROR;
  // Filled with a value that is no default, so bytes that came from the driver and not from the
  // defaults would stand out.
  driver->config.assign(kStoreSize, 0xEE);
  Console *console = ConsoleOf(platform);
  std::string screen;
  FormBrowserOf(platform)->OnDraw([&](EFI_FORM_ID) {
    // Kept from the first draw, before any key, so it shows the defaults that replaced the failed
    // read and not those F9 loads later.
    if (screen.empty()) screen = console->Text();
  });
  // Mode to On by its options, F9, Enable on, saved.
  ASSERT_EQ(Run("{Down}{Enter}{Down}{Enter}{F9}{Up}{Enter}{F10}y"), EFI_SUCCESS);
  EXPECT_NE(screen.find("<Auto>"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[30]"), std::string::npos) << screen;
  // Six bytes cover Enable, Mode, Timeout and the first character of Name; the rest of the store
  // is not compared.
  const std::vector<uint8_t> head(driver->config.begin(), driver->config.begin() + 6);
  EXPECT_EQ(head, (std::vector<uint8_t>{1, 1, 30, 0, 0, 0}));  // Mode back to Auto, Timeout 30, Name empty
}

}  // namespace
}  // namespace zv::test
