// The host platform for a libFuzzer target: one default board, powered on
// once for the whole process, and an image handle whose library
// constructors a target runs as its image would. Each input runs in the
// same boot; anything the platform finds wrong (a bad free, an unmapped
// access, a budget overrun) throws zv::PlatformFailure, which aborts the
// process, so libFuzzer reports the input. Memory an input leaves behind is
// a finding too (NoLeaks).
//
// The pattern of a fuzz target beside its module's tests:
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
//     zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
//     fp.Once([&] { fp.Construct({UefiBootServicesTableLibConstructor}); });
//     (FuzzDxeLibraries.h: RunDxeLibraryConstructors(fp) runs those a DXE
//     module's image usually has)
//     zv::fuzz::NoLeaks guard;
//     ... hand the bytes to the parser, in a heap block of exactly their size ...
//     return 0;
//   }
//
// and in its UnitTest/CMakeLists.txt:
//
//   zv_fuzz_target(FuzzName SOURCES FuzzName.cpp LIBS <Module>Code ${ZV_CLOSURE_<Module>} ZvCore
//                  CORPUS Corpus/FuzzName)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <Board/Board.h>
#include <Board/Failure.h>
#include <Core/Platform.h>

namespace zv::fuzz {

class FuzzPlatform {
 public:
  static FuzzPlatform &Get() {
    static FuzzPlatform *instance = new FuzzPlatform();  // lives until exit
    return *instance;
  }

  Platform &GetPlatform() { return platform_; }
  Board &GetBoard() { return board_; }
  EFI_HANDLE Image() const { return image_; }
  EFI_SYSTEM_TABLE *SystemTable() { return platform_.SystemTable(); }

  // Runs library constructors on the image handle, in the order given (the
  // image's order; what they return is not looked at, as in the tests).
  using LibraryConstructor = EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);
  void Construct(std::initializer_list<LibraryConstructor> constructors) {
    for (LibraryConstructor construct : constructors) {
      construct(image_, SystemTable());
    }
  }

  // Runs `setup` on the first call only (library constructors, a driver's
  // own start).
  void Once(const std::function<void()> &setup) {
    if (!setUp_) {
      setUp_ = true;
      Guard(setup);
    }
  }

  // Runs `work`, turning a platform failure into an abort that libFuzzer
  // reports with the message.
  static void Guard(const std::function<void()> &work) {
    try {
      work();
    } catch (const PlatformFailure &failure) {
      std::fprintf(stderr, "platform failure: %s\n", failure.what());
      std::abort();
    }
  }

 private:
  FuzzPlatform() : platform_(board_) {
    Guard([this] {
      platform_.PowerOn();
      static const EFI_GUID kFuzzImageGuid = {
          0x2f6c1b84, 0x93d0, 0x4a5e, {0xb7, 0x12, 0x0c, 0x4e, 0x61, 0x9a, 0x35, 0xd8}};
      if (EFI_ERROR(platform_.Handles().Install(&image_, &kFuzzImageGuid, nullptr))) {
        Fail("fuzz platform: no image handle");
      }
      // Virtual time only moves when the code waits; a parser that spins
      // runs into this budget.
      board_.GetClock().SetBudget(board_.GetClock().Now() + 3600 * kSecond);
    });
  }

  Board board_;
  Platform platform_;
  EFI_HANDLE image_ = nullptr;
  bool setUp_ = false;
};

// Pool and pages allocated while it lives must be freed when it ends.
class NoLeaks {
 public:
  NoLeaks() : before_(FuzzPlatform::Get().GetPlatform().Memory().Outstanding().size()) {}
  ~NoLeaks() {
    const auto now = FuzzPlatform::Get().GetPlatform().Memory().Outstanding();
    if (now.size() > before_) {
      std::fprintf(stderr, "the input left %zu allocation(s) behind (the last of %llu bytes)\n", now.size() - before_,
                   static_cast<unsigned long long>(now.back().size));
      std::abort();
    }
  }
  NoLeaks(const NoLeaks &) = delete;
  NoLeaks &operator=(const NoLeaks &) = delete;

 private:
  size_t before_;
};

// The input in a heap block of exactly its size, so AddressSanitizer sees
// a read one byte past its end.
inline std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) {
    std::memcpy(copy.get(), data, size);
  }
  return copy;
}

}  // namespace zv::fuzz
