/*
 * Splits configuration strings into sections, finds for each one the driver whose device path it
 * names, and passes the section to that driver's config access protocol. Firmware callers enter
 * through the static functions of RoutingProtocol, which check arguments, recover the
 * ConfigRouting object and convert strings, while Extract and Route do the same work on host
 * strings. Both go through EachSection, which turns a driver's progress into an offset in the
 * whole text. The block conversions need no driver and go to the config helpers. Install has to
 * run before any routing, since it sets the boot services that lookups and pool strings use.
 */
#include "ConfigRouting.h"

#include <cstring>
#include <vector>

#include <Core/Guid.h>
#include <Protocol/DevicePath.h>

#include "ConfigString.h"

namespace zv {

// The protocol must stay the first member: firmware holds only a pointer to it, and Owner() casts
// that pointer back to this struct to reach the object.
struct RoutingInterface {
  EFI_HII_CONFIG_ROUTING_PROTOCOL protocol;
  ConfigRouting *owner;
};

namespace {

// Copies text into pool with a terminator, so two characters take 6 bytes. The caller owns the
// result and releases it with FreePool; null means the allocation failed.
CHAR16 *PoolString(EFI_BOOT_SERVICES *bs, std::u16string_view text) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, (text.size() + 1) * sizeof(CHAR16), &buffer))) {
    return nullptr;
  }
  auto *out = static_cast<CHAR16 *>(buffer);
  std::memcpy(out, text.data(), text.size() * sizeof(CHAR16));
  out[text.size()] = 0;
  return out;
}

// The config access protocol of every handle that has one, with its device
// path bytes (empty without one).
struct Driver {
  EFI_HANDLE handle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access;
  std::vector<uint8_t> path;
};

// Looks the handles up anew on each call, so drivers that come or go between two requests are
// taken into account. A failed lookup gives an empty list and no error.
std::vector<Driver> Drivers(EFI_BOOT_SERVICES *bs) {
  std::vector<Driver> out;
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &count, &handles))) {
    return out;
  }
  for (UINTN i = 0; i < count; i++) {
    Driver d{handles[i], nullptr, {}};
    bs->HandleProtocol(handles[i], &gEfiHiiConfigAccessProtocolGuid, reinterpret_cast<VOID **>(&d.access));
    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    if (!EFI_ERROR(bs->HandleProtocol(handles[i], &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&path)))) {
      const auto *bytes = reinterpret_cast<const uint8_t *>(path);
      // The path bytes are copied, so they can be compared without going back to the driver's own
      // path.
      d.path.assign(bytes, bytes + config::DevicePathSize(path));
    }
    out.push_back(std::move(d));
  }
  // The handle array belongs to the caller of LocateHandleBuffer; the handles themselves have
  // already been copied out.
  bs->FreePool(handles);
  return out;
}

}  // namespace

struct RoutingProtocol {
  // Valid only for the pointer that Protocol() gives out, as the cast relies on the struct around
  // it. A null self gives null, which the callers turn into EFI_INVALID_PARAMETER.
  static ConfigRouting *Owner(const EFI_HII_CONFIG_ROUTING_PROTOCOL *self) {
    return self == nullptr ? nullptr : reinterpret_cast<const RoutingInterface *>(self)->owner;
  }

  // Runs one host-side routing step over a firmware string and hands back
  // the results as pool and the progress as a pointer into the input.
  template <typename Step>
  static EFI_STATUS Run(ConfigRouting *r, const CHAR16 *input, EFI_STRING *progress, EFI_STRING *results,
                        Step step) {
    const std::u16string text = FromFirmwareString(input);
    std::u16string out;
    size_t at = 0;
    // The step reports its progress as a character offset. It is capped at the text length, so the
    // pointer given back goes no further than the terminator of the caller's own string.
    EFI_STATUS status = step(text, &out, &at);
    *progress = const_cast<EFI_STRING>(input) + std::min(at, text.size());
    if (results != nullptr) {
      *results = nullptr;
      // On a failed step the caller's results pointer is left null, so there is nothing to free.
      // If only the pool copy fails, progress still shows how far the step came.
      if (!EFI_ERROR(status)) {
        *results = PoolString(r->bs_, out);
        if (*results == nullptr) {
          return EFI_OUT_OF_RESOURCES;
        }
      }
    }
    return status;
  }

  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *self, const EFI_STRING request,
                                         EFI_STRING *progress, EFI_STRING *results) {
    ConfigRouting *r = Owner(self);
    if (r == nullptr || request == nullptr || progress == nullptr || results == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Run(r, request, progress, results, [r](const std::u16string &text, std::u16string *out, size_t *at) {
      return r->Extract(text, out, at);
    });
  }

  static EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *self, EFI_STRING *results) {
    ConfigRouting *r = Owner(self);
    if (r == nullptr || results == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A null request asks each driver for its whole configuration. Drivers that fail or return
    // nothing are skipped, and the others are joined with '&', so "A" and "B" give "A&B". With no
    // driver the result is an empty string and success.
    std::u16string all;
    for (const Driver &d : Drivers(r->bs_)) {
      EFI_STRING progress = nullptr;
      EFI_STRING one = nullptr;
      if (!EFI_ERROR(d.access->ExtractConfig(d.access, nullptr, &progress, &one)) && one != nullptr) {
        if (!all.empty()) {
          all += u'&';
        }
        all += FromFirmwareString(one);
        r->bs_->FreePool(one);
      }
    }
    *results = PoolString(r->bs_, all);
    return *results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *self, const EFI_STRING configuration,
                                       EFI_STRING *progress) {
    ConfigRouting *r = Owner(self);
    if (r == nullptr || configuration == nullptr || progress == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Routing gives no text back, so results is null and Run sets only the progress.
    return Run(r, configuration, progress, nullptr, [r](const std::u16string &text, std::u16string *, size_t *at) {
      return r->Route(text, at);
    });
  }

  static EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *self, const EFI_STRING request,
                                         const UINT8 *block, const UINTN blockSize, EFI_STRING *config,
                                         EFI_STRING *progress) {
    ConfigRouting *r = Owner(self);
    if (r == nullptr || request == nullptr || progress == nullptr || config == nullptr || block == nullptr) {
      // Even a refused call reports progress if it can, pointing at the start of the request.
      if (progress != nullptr) {
        *progress = request;
      }
      return EFI_INVALID_PARAMETER;
    }
    return Run(r, request, progress, config, [&](const std::u16string &text, std::u16string *out, size_t *at) {
      return config::BlockToConfig(text, {block, blockSize}, out, at);
    });
  }

  static EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *self, const EFI_STRING response,
                                         UINT8 *block, UINTN *blockSize, EFI_STRING *progress) {
    ConfigRouting *r = Owner(self);
    // A null block is allowed only with a size of 0; a null block with a size above 0 is refused
    // before anything is written.
    if (r == nullptr || response == nullptr || progress == nullptr || blockSize == nullptr ||
        (block == nullptr && *blockSize != 0)) {
      if (progress != nullptr) {
        *progress = response;
      }
      return EFI_INVALID_PARAMETER;
    }
    size_t size = *blockSize;
    // The size goes through a local size_t and is written back whatever the status, so the caller
    // sees the value the conversion left there even after an error.
    EFI_STATUS status = Run(r, response, progress, nullptr, [&](const std::u16string &text, std::u16string *, size_t *at) {
      return config::ConfigToBlock(text, block, &size, at);
    });
    *blockSize = size;
    return status;
  }

  static EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *self, const EFI_STRING response,
                                        const EFI_GUID *, const EFI_STRING, const EFI_DEVICE_PATH_PROTOCOL *,
                                        const UINT16 *, EFI_STRING *altConfig) {
    // There are no alternative configurations here: a call with valid arguments gets
    // EFI_NOT_FOUND, the filter arguments are ignored and *altConfig is not written.
    if (self == nullptr || response == nullptr || altConfig == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_NOT_FOUND;
  }
};

ConfigRouting::ConfigRouting() : interface_(std::make_unique<RoutingInterface>()) {
  // The functions are listed by position, so their order has to be that of the protocol's members.
  interface_->protocol = {RoutingProtocol::ExtractConfig, RoutingProtocol::ExportConfig, RoutingProtocol::RouteConfig,
                          RoutingProtocol::BlockToConfig, RoutingProtocol::ConfigToBlock,
                          RoutingProtocol::GetAltConfig};
  // The interface keeps this address, so the object must not move while firmware can still call
  // the protocol.
  interface_->owner = this;
}

// Defined here because destroying the unique_ptr needs the complete RoutingInterface, which only
// this source file defines.
ConfigRouting::~ConfigRouting() = default;

EFI_HII_CONFIG_ROUTING_PROTOCOL *ConfigRouting::Protocol() { return &interface_->protocol; }

EFI_STATUS ConfigRouting::Install(EFI_BOOT_SERVICES *bootServices, EFI_HANDLE handle) {
  // Stored before the protocol is installed, so that it is set by the time a caller can find the
  // protocol. What gets installed is a pointer into this object, which therefore has to outlive
  // the installation.
  bs_ = bootServices;
  return bs_->InstallProtocolInterface(&handle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &interface_->protocol);
}

EFI_HANDLE ConfigRouting::DriverFor(std::span<const uint8_t> devicePath) const {
  for (const Driver &d : Drivers(bs_)) {
    // The match is exact over all path bytes. Comparing the sizes first keeps memcmp inside both
    // buffers and stops a path from matching a longer one that begins with it. Drivers without a
    // path are never chosen, and the first match wins.
    if (!d.path.empty() && d.path.size() == devicePath.size() &&
        std::memcmp(d.path.data(), devicePath.data(), d.path.size()) == 0) {
      return d.handle;
    }
  }
  return nullptr;
}

namespace {

// Calls the driver of each section of text; join collects its output.
template <typename Call>
EFI_STATUS EachSection(EFI_BOOT_SERVICES *bs, const ConfigRouting &routing, std::u16string_view text,
                       size_t *progress, Call call) {
  // The whole text is parsed before any driver is called, so a malformed string has no effect on
  // any of them. Text without a section is refused too.
  size_t errorAt = 0;
  auto sections = config::Sections(text, &errorAt);
  if (!sections || sections->empty()) {
    *progress = errorAt;
    return EFI_INVALID_PARAMETER;
  }
  // Sections go out in order and the first failure ends the loop. Drivers called before it keep
  // what they were given; nothing is rolled back.
  for (const auto &s : *sections) {
    EFI_HANDLE driver = routing.DriverFor(s.path);
    if (driver == nullptr) {
      *progress = s.begin;
      return EFI_NOT_FOUND;
    }
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
    bs->HandleProtocol(driver, &gEfiHiiConfigAccessProtocolGuid, reinterpret_cast<VOID **>(&access));
    // The driver takes a terminated string, so the section is cut out into one of its own. Its
    // progress is then relative to this copy.
    const std::u16string one(text.substr(s.begin, s.end - s.begin));
    size_t at = 0;
    EFI_STATUS status = call(access, one, &at);
    // Moves the driver's offset back into the whole text: a section starting at 40 whose driver
    // stopped at 12 reports 52. The cap keeps the offset within this section.
    if (EFI_ERROR(status)) {
      *progress = s.begin + std::min(at, one.size());
      return status;
    }
  }
  *progress = text.size();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ConfigRouting::Extract(std::u16string_view request, std::u16string *results, size_t *progress) {
  results->clear();
  return EachSection(bs_, *this, request, progress,
                     [&](EFI_HII_CONFIG_ACCESS_PROTOCOL *access, const std::u16string &one, size_t *at) {
                       // The driver sets this to a place inside the copied section, and
                       // subtracting the start of the copy gives the offset. If it stays null, the
                       // offset is 0 and an error points at the start of the section.
                       EFI_STRING driverProgress = nullptr;
                       EFI_STRING out = nullptr;
                       EFI_STATUS status = access->ExtractConfig(access, const_cast<EFI_STRING>(one.c_str()),
                                                                 &driverProgress, &out);
                       *at = driverProgress != nullptr ? size_t(driverProgress - one.c_str()) : 0;
                       // Only successful output is joined on. After a later failure the results
                       // still hold the earlier sections, which Run then does not pass on.
                       if (!EFI_ERROR(status) && out != nullptr) {
                         if (!results->empty()) {
                           *results += u'&';
                         }
                         *results += FromFirmwareString(out);
                       }
                       // The string belongs to the caller once the driver has set it, so it is
                       // freed after a failed call as well.
                       if (out != nullptr) {
                         bs_->FreePool(out);
                       }
                       return status;
                     });
}

EFI_STATUS ConfigRouting::Route(std::u16string_view response, size_t *progress) {
  // Works like Extract, but the drivers apply the settings and return no text, so there is nothing
  // to join or free.
  return EachSection(bs_, *this, response, progress,
                     [&](EFI_HII_CONFIG_ACCESS_PROTOCOL *access, const std::u16string &one, size_t *at) {
                       EFI_STRING driverProgress = nullptr;
                       EFI_STATUS status =
                           access->RouteConfig(access, const_cast<EFI_STRING>(one.c_str()), &driverProgress);
                       *at = driverProgress != nullptr ? size_t(driverProgress - one.c_str()) : 0;
                       return status;
                     });
}

}  // namespace zv
