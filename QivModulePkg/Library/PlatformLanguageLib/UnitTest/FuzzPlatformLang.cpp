// The language variables as the platform language set-up finds them: Lang
// and PlatformLang of any size and contents (a value without its
// terminator, longer than the field, not in the lists), and the lookup of
// the best language over arbitrary lists. The first byte picks whether the
// code lists are set too and where the rest splits into Lang, PlatformLang
// and a language to look up.
#include <cstdint>
#include <string>
#include <vector>

#include <Fuzz/FuzzDxeLibraries.h>

#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PlatformLanguageLib.h>
#include <Library/UefiLib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  zv::Platform &platform = fp.GetPlatform();
  fp.Once([&] { zv::fuzz::RunDxeLibraryConstructors(fp); });
  if (size < 3) {
    return 0;
  }
  const bool setCodes = (data[0] & 1) != 0;
  const size_t rest = size - 3;
  const size_t langSize = rest == 0 ? 0 : data[1] % (rest + 1);
  const size_t platformSize = (rest - langSize) == 0 ? 0 : data[2] % (rest - langSize + 1);
  std::vector<uint8_t> lang(data + 3, data + 3 + langSize);
  std::vector<uint8_t> platformLang(data + 3 + langSize, data + 3 + langSize + platformSize);
  std::string lookup(reinterpret_cast<const char *>(data + 3 + langSize + platformSize),
                     reinterpret_cast<const char *>(data + size));
  constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    zv::VariableStore &variables = platform.Variables();
    variables.Set(u"Lang", &gEfiGlobalVariableGuid, 0, 0, nullptr);
    variables.Set(u"PlatformLang", &gEfiGlobalVariableGuid, 0, 0, nullptr);
    if (!lang.empty()) {
      variables.Put(u"Lang", gEfiGlobalVariableGuid, kNv, lang);
    }
    if (!platformLang.empty()) {
      variables.Put(u"PlatformLang", gEfiGlobalVariableGuid, kNv, platformLang);
    }
    PlatformLanguageInit(setCodes ? TRUE : FALSE);

    // The lookup: the requested language against the lists the set-up
    // keeps, and the lists themselves as a request, both ways of naming.
    const std::string requested = lookup.substr(0, lookup.find('\0'));
    for (BOOLEAN iso639 : {FALSE, TRUE}) {
      CHAR8 *best = GetBestLanguage(iso639 ? "engchi" : "en-US;zh-Hans;zh", iso639,
                                    const_cast<CHAR8 *>(requested.c_str()), nullptr);
      if (best != nullptr) {
        FreePool(best);
      }
      best = GetBestLanguage(const_cast<CHAR8 *>(requested.c_str()), iso639, "en-US", "eng", nullptr);
      if (best != nullptr) {
        FreePool(best);
      }
    }
  });
  return 0;
}
