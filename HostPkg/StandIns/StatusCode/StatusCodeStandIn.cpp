// The status code runtime protocol as a platform stand-in (StatusCode.h).
#include "StatusCode.h"

#include <cstring>

#include <Board/Failure.h>
#include <Core/Platform.h>

#include <Guid/StatusCodeDataTypeId.h>
#include <Protocol/StatusCode.h>

namespace zv {

namespace {

struct StatusCodeRun {
  explicit StatusCodeRun(Platform &) {}
  std::vector<StatusCodeReport> reports;
};

std::string StringOf(const EFI_STATUS_CODE_DATA *data) {
  if (data == nullptr || data->HeaderSize != sizeof(EFI_STATUS_CODE_DATA) ||
      std::memcmp(&data->Type, &gEfiStatusCodeDataTypeStringGuid, sizeof(EFI_GUID)) != 0) {
    return {};
  }
  if (data->Size < sizeof(EFI_STATUS_CODE_STRING_DATA) - sizeof(EFI_STATUS_CODE_DATA)) {
    Fail("status code: string data of " + std::to_string(data->Size) + " bytes is too short");
  }
  const auto *s = reinterpret_cast<const EFI_STATUS_CODE_STRING_DATA *>(data);
  std::string text;
  if (s->StringType == EfiStringAscii && s->String.Ascii != nullptr) {
    text = s->String.Ascii;
  } else if (s->StringType == EfiStringUnicode && s->String.Unicode != nullptr) {
    for (const CHAR16 *c = s->String.Unicode; *c != 0; c++) {
      text.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
  }
  return text;
}

EFI_STATUS EFIAPI StandInReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          CONST EFI_GUID *, EFI_STATUS_CODE_DATA *Data) {
  Platform &p = Platform::Current();
  Board &board = p.GetBoard();
  StatusCodeReport report{Type,
                          Value,
                          Instance,
                          StringOf(Data),
                          p.OwnerOf(__builtin_return_address(0)),
                          p.AtRuntime(),
                          p.VirtualMode(),
                          board.GetClock().Now()};
  if (!report.text.empty()) {
    board.Serial().Write(reinterpret_cast<const uint8_t *>(report.text.data()), report.text.size(),
                         board.GetClock().Now());
  }
  p.RunState<StatusCodeRun>().reports.push_back(std::move(report));
  return EFI_SUCCESS;
}

// The interface is the platform's own, outside the firmware's memory: it
// stays where it is at SetVirtualAddressMap (ConvertPointer leaves a pointer
// to it unchanged) and is no allocation of any boot.
EFI_STATUS_CODE_PROTOCOL gStatusCodeProtocol = {StandInReportStatusCode};

void InstallStatusCodeStandIn(Platform &platform) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.BootServices()->InstallProtocolInterface(
      &handle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE, &gStatusCodeProtocol);
  if (EFI_ERROR(status)) {
    Fail("status code stand-in: installing the status code runtime protocol failed with " + Hex(status));
  }
}

StandInRegistration gRegistration(5, "status code runtime protocol", InstallStatusCodeStandIn);

}  // namespace

const std::vector<StatusCodeReport> &StatusCodesOf(Platform &platform) {
  return platform.RunState<StatusCodeRun>().reports;
}

}  // namespace zv
