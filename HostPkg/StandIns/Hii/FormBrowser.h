// The form browser stand-in: EFI_FORM_BROWSER2_PROTOCOL (SendForm,
// BrowserCallback) over the HII database, the system console and the HII
// config routing stand-in.
//
// SendForm reads the form set from the package list's form package (the
// IFR reader: a form set it cannot show, or a question on a variable store
// the form set does not declare, fails the run with the reason), loads every
// variable store (buffer and name/value stores through config routing
// ExtractConfig to the driver of the package list; EFI variable stores with
// GetVariable; a store that cannot be read starts from the questions'
// defaults), and shows one form at a time:
//
//   +--------------------------------------------------------------+
//   |                         form title                           |
//   +-----------------------------------------+--------------------+
//   | prompt                  [value]         | help of the        |
//   | ...                                     | highlighted line   |
//   +-----------------------------------------+--------------------+
//   | ^v=Move Highlight  <Enter>=Select Entry  Esc=Exit            |
//   | F9=Reset to Defaults  F10=Save  +/-=Change Value             |
//   +--------------------------------------------------------------+
//
// Keys: Up/Down move between the questions that can be selected (suppressed
// and disabled statements are not shown, grayed-out ones are shown dim and
// are skipped); Enter toggles a checkbox, opens the options of a one-of, an
// entry box for a numeric or string, the password dialogs, takes a goto or
// runs an action; +/- step a numeric or one-of; F9 loads the standard
// defaults; F10 saves (after a Y/N confirmation) and leaves; Esc leaves a
// form for the one before, and at the first form leaves the browser (asking
// Y/N/Esc when answers are not saved).
//
// Config access calls, in the order of the UEFI specification:
//   a form shown:      FORM_OPEN for each callback question on it, then
//                      RETRIEVE for each with its value (a value handed back
//                      with EFI_SUCCESS is taken)
//   a value changed:   CHANGING with the new value (EFI_SUCCESS: the value
//                      handed back is taken; EFI_UNSUPPORTED: the new value;
//                      another error: the change is refused), then the
//                      value stored in the browser's copy, then CHANGED
//   a goto:            CHANGING, the old form closed and the new one shown,
//                      then CHANGED
//   an action:         CHANGING, its configuration string (if any) routed
//                      with RouteConfig, CHANGED
//   a password:        CHANGING with string 0 asks the driver whether a
//                      password is set (EFI_SUCCESS: none, go on to the new
//                      one; EFI_NOT_AVAILABLE_YET/EFI_UNSUPPORTED: it cannot
//                      be set now; other errors: ask for the old one and
//                      send it, EFI_NOT_READY meaning wrong), then the new
//                      password twice and CHANGING with it (a mismatch sends
//                      string 0 again). Passwords reach the driver as strings
//                      of the package list that are emptied right after.
//   saved:             RouteConfig (buffer and name/value stores: a
//                      <ConfigResp> with the questions' OFFSET/WIDTH/VALUE)
//                      or SetVariable (EFI variable stores), then SUBMITTED
//                      for each callback question of the form set
//   a form left:       FORM_CLOSE for each callback question on it
// The action requests a callback returns are honoured: RESET (leave, and
// SendForm reports it), SUBMIT (save all, leave), EXIT (leave unsaved),
// FORM_SUBMIT_EXIT / FORM_DISCARD_EXIT (save or drop the form's stores,
// leave the form), FORM_APPLY / FORM_DISCARD (the same, stay),
// QUESTION_APPLY (save the question's store); RECONNECT is logged only.
// SendForm's ActionRequest is RESET when a callback asked for it or a saved
// question carries the reset-required flag, else NONE.
//
// BrowserCallback works while SendForm runs (EFI_NOT_FOUND otherwise): with
// RetrieveData it gives the store's pending values as a <ConfigResp> body
// ("OFFSET=0&WIDTH=..&VALUE=.." or "name=value&.."), otherwise it applies
// one to them; a store is named by GUID and name, or (both NULL) is the
// form set's first buffer or EFI variable store.
//
// When the key script runs out while the browser waits for a key, the
// browser leaves without saving (as a person walking away) and logs it.
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv {

class Platform;
class HiiDatabase;
class ConfigRouting;

class FormBrowser {
 public:
  FormBrowser(Platform &platform, HiiDatabase &database, ConfigRouting &routing);
  ~FormBrowser();
  FormBrowser(const FormBrowser &) = delete;
  FormBrowser &operator=(const FormBrowser &) = delete;

  // Installs EFI_FORM_BROWSER2_PROTOCOL on a new handle.
  EFI_STATUS Install(EFI_BOOT_SERVICES *bootServices);
  EFI_FORM_BROWSER2_PROTOCOL *Protocol();

  // The package list that holds a form set of this GUID (nullptr if none).
  EFI_HII_HANDLE FindFormSet(const EFI_GUID &guid) const;

  // Called after each screen the browser draws, with the form shown.
  void OnDraw(std::function<void(EFI_FORM_ID)> hook) { onDraw_ = std::move(hook); }
  // What the browser did, a line each ("FORM_OPEN 0x1000 -> EFI_SUCCESS",
  // "RouteConfig GUID=...", "key script ended", ...).
  const std::vector<std::string> &Log() const { return log_; }

 private:
  friend struct BrowserProtocol;
  friend class BrowserSession;
  Platform &platform_;
  HiiDatabase &database_;
  ConfigRouting &routing_;
  EFI_BOOT_SERVICES *bs_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  std::unique_ptr<struct BrowserInterface> interface_;
  class BrowserSession *session_ = nullptr;
  std::function<void(EFI_FORM_ID)> onDraw_;
  std::vector<std::string> log_;
};

// The form browser of a platform's current boot; nullptr between boots.
FormBrowser *FormBrowserOf(Platform &platform);

}  // namespace zv
