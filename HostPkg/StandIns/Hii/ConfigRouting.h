// The HII config routing stand-in: EFI_HII_CONFIG_ROUTING_PROTOCOL on the
// HII database's handle. Requests and responses are routed by their PATH to
// the handle that carries that device path and
// EFI_HII_CONFIG_ACCESS_PROTOCOL (the driver of the store); BlockToConfig
// and ConfigToBlock convert as ConfigString.h says.
//
//   ExtractConfig  each <ConfigRequest> of a <MultiConfigRequest> to its
//                  driver's ExtractConfig; the results joined with '&'
//   ExportConfig   every driver's ExtractConfig with no request, joined
//   RouteConfig    each <ConfigResp> to its driver's RouteConfig
//   BlockToConfig, ConfigToBlock
//   GetAltConfig   EFI_NOT_FOUND (no alternative configurations are kept)
//
// Strings handed out (Results, Config) are pool the caller frees. A PATH no
// handle carries gives EFI_NOT_FOUND with Progress at its request.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zv {

class ConfigRouting {
 public:
  ConfigRouting();
  ~ConfigRouting();
  ConfigRouting(const ConfigRouting &) = delete;
  ConfigRouting &operator=(const ConfigRouting &) = delete;

  // Installs the protocol on handle (the HII database's).
  EFI_STATUS Install(EFI_BOOT_SERVICES *bootServices, EFI_HANDLE handle);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol();

  // The driver handle that carries this device path and config access.
  EFI_HANDLE DriverFor(std::span<const uint8_t> devicePath) const;
  // Host-side routing of one request or response (the browser's own use):
  // the driver's status; results in *results.
  EFI_STATUS Extract(std::u16string_view request, std::u16string *results, size_t *progress);
  EFI_STATUS Route(std::u16string_view response, size_t *progress);

 private:
  friend struct RoutingProtocol;
  EFI_BOOT_SERVICES *bs_ = nullptr;
  std::unique_ptr<struct RoutingInterface> interface_;
};

}  // namespace zv
