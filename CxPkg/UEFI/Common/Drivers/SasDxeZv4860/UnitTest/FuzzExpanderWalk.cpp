// Fuzz target of what an expander answers over SMP: a full discovery pass
// on a port whose device is an expander, every SMP response of the walk
// (the buffer switch, REPORT GENERAL, DISCOVER, DISCOVER LIST) taken from
// the input.
//
// Input: byte 0 bits 0-3 the discovered devices SAL refuses to register
// (bit i: every i-th addition in turn fails), bit 7 a step pass after the
// full one; then one response per SMP request: a length byte (0xFF: no
// answer, the send fails) and that many bytes of response frame, copied
// into the caller's buffer as far as it goes. When the input ends, every
// further send fails.
#include <Fuzz/FuzzPlatform.h>

#include "../Saini.h"
#include "../Sal.h"
#include "LibraryConstructors.h"
#include "SasStandIns.h"

#include <Library/BaseMemoryLib.h>

namespace {

constexpr UINT8 kCard = 2;
constexpr UINT32 kPort = 3;
constexpr uint64_t kExpander = 0x500605B000000100ULL;

struct Input {
  const uint8_t *at = nullptr;
  const uint8_t *end = nullptr;
  uint8_t refuse = 0;
  uint32_t additions = 0;
};

Input &In() {
  static Input input;
  return input;
}

UINT32 Send(SAINI_Device *, VOID *, UINT32, VOID *Response, UINT32 ResponseLen) {
  Input &in = In();
  if (in.at >= in.end) return SAL_FAIL;
  const uint8_t length = *in.at++;
  if (length == 0xFF) return SAL_FAIL;
  const size_t n = std::min<size_t>({length, size_t(in.end - in.at), ResponseLen});
  CopyMem(Response, in.at, n);
  in.at += std::min<size_t>(length, size_t(in.end - in.at));
  return SAL_OK;
}

UINT32 Add(SAINI_Device *Dev) {
  Input &in = In();
  const uint32_t n = ++in.additions;
  for (uint32_t bit = 0; bit < 4; bit++) {
    if ((in.refuse >> bit) & 1 && n % (bit + 2) == 0) return SAL_FAIL;
  }
  Dev->State = SAINI_DEV_ST_REGISTERED;
  return SAL_OK;
}

VOID Del(SAINI_Device *) {}

constexpr SAINI_EventFuncs kFuncs = {Send, Add, Del};

void SetUp() {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  HostServicesLibConstructor(fp.Image(), fp.SystemTable());
  BaseDebugLibSerialPortConstructor(fp.Image(), fp.SystemTable());
  UefiBootServicesTableLibConstructor(fp.Image(), fp.SystemTable());
  gSalGlobal.PrintLevel = SAL_PRINT_LEVEL_DEFAULT;
  if (SAINI_InitDiscRsc(kCard, &kFuncs) != SAINI_OK) {
    zv::Fail("fuzz: discovery resources");
  }
}

void Pass(uint32_t type) {
  SAINI_DiscRequest request{};
  request.CardId = kCard;
  request.FwPortId = kPort;
  request.LinkRate = 11;
  request.DiscType = type;
  request.LocalSasAddr = 0x5000C50012345670ULL;
  request.IdentifyFrame[0] = 0x20;
  request.IdentifyFrame[3] = 0x02;
  for (unsigned i = 0; i < 8; i++) request.IdentifyFrame[12 + i] = uint8_t(kExpander >> (56 - 8 * i));
  SAINI_PortUpNotify(kCard, kPort);
  SAINI_DiscThread(&request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Once(SetUp);
  if (size < 1) return 0;
  auto input = zv::fuzz::ExactCopy(data, size);

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks guard;
    zv::Clock &clock = fp.GetBoard().GetClock();
    clock.SetBudget(clock.Now() + 3600 * zv::kSecond);  // the buffer switch waits up to 110 s
    In() = Input{input.get() + 1, input.get() + size, uint8_t(input[0] & 0x0F), 0};
    Pass(SAINI_DISC_TYPE_FULL);
    if (input[0] & 0x80) Pass(SAINI_DISC_TYPE_STEP);

    // The port goes down: every record goes back to the pools.
    SAINI_PortDownNotify(kCard, kPort);
    SAINI_DiscPort &port = gSainiDiscCard[kCard].Port[kPort];
    if (port.DiscState == SAINI_DISC_IDLE &&
        (SasListCount(&gSainiDiscCard[kCard].FreeDevList) != SAINI_MAX_DEVICES ||
         SasListCount(&gSainiDiscCard[kCard].FreeExpList) != SAINI_MAX_EXPANDERS)) {
      zv::Fail("fuzz: discovery records lost");
    }
    if (port.DiscState != SAINI_DISC_IDLE) {
      // A pass that stopped early leaves its state; the next port-down
      // notice then finds the port idle.
      port.DiscState = SAINI_DISC_IDLE;
      SAINI_PortDownNotify(kCard, kPort);
    }
    fp.GetBoard().Serial().Clear();
  });
  return 0;
}
