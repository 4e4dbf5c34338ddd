// A boot of the host platform with the SetupPointer driver started in it as
// its image would be: the library constructors, then SetupPointerEntryPoint.
#pragma once

#include <gtest/gtest.h>

#include <StandIns/Console/Pointer.h>
#include <Test/ImagePlatform.h>

#include <cstring>
#include <memory>
#include <vector>

#include "SetupPointer.h"

#include "LibraryConstructors.h"

namespace setuppointer {

using Pixels = std::vector<uint32_t>;

inline constexpr EFI_GUID kTestImageGuid = {
    0x6a2d4e17, 0x39c0, 0x4b8a, {0x91, 0x5e, 0x0c, 0x7d, 0x22, 0xa4, 0x68, 0x13}};

// The whole frame buffer of a screen.
inline Pixels Snapshot(const zv::FrameBuffer &screen) {
  return Pixels(screen.Pixels(), screen.Pixels() + size_t{screen.Width()} * screen.Height());
}

// The arrow drawn over a copy of a screen, its tip at (x, y), clipped.
inline Pixels WithArrow(Pixels image, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  for (uint32_t row = 0; row < 16; row++) {
    for (uint32_t column = 0; column < 16; column++) {
      const uint32_t pixel = mArrowImage[row * 16 + column];
      if (pixel != 0 && x + column < width && y + row < height) {
        image[size_t{y + row} * width + x + column] = pixel;
      }
    }
  }
  return image;
}

// Pixels where two images differ (0: equal).
inline size_t Differences(const Pixels &a, const Pixels &b) {
  size_t count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) count += a[i] != b[i];
  return count + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

class SetupPointerPlatform : public zv::test::ImagePlatform {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PowerOn(kTestImageGuid, 120 * zv::kSecond));
    // What an image loaded anew starts with.
    mSetupPointerPrivate = nullptr;
    mTickCount = 0;
    mPressPending = FALSE;
    mLastDrawnX = mLastDrawnY = 0;
    mPendingClick = {0, 0, POINTER_CLICK_NONE};
    // Something on the screen to compose over.
    st->ConOut->OutputString(st->ConOut, const_cast<CHAR16 *>(u"Setup pointer test screen\r\n"));
  }

  void TearDown() override {
    if (pointer != nullptr) {
      pointer->Stop();
    }
  }

  void Load() {
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    ASSERT_EQ(SetupPointerEntryPoint(image, st), EFI_SUCCESS);
    ASSERT_EQ(bs->LocateProtocol(&gSetupPointerProtocolGuid, nullptr, reinterpret_cast<VOID **>(&pointer)),
              EFI_SUCCESS);
  }

  // Lets virtual time run (timers fire, the poll runs).
  void Run(uint64_t milliseconds) { bs->Stall(milliseconds * 1000); }
  // Pointer steps delivered from now on.
  void Script(const char *script) { zv::PointerOf(platform).PushScript(script); }

  zv::Display &AddDisplay(std::vector<std::pair<uint32_t, uint32_t>> modes, bool devicePath = true) {
    displays.push_back(std::make_unique<zv::Display>(std::move(modes), devicePath));
    EXPECT_EQ(displays.back()->Install(bs), EFI_SUCCESS);
    return *displays.back();
  }

  // Where the cursor of the first Start sits: the middle of the text area.
  uint32_t MiddleX() const { return (192 + 831) / 2; }
  uint32_t MiddleY() const { return (146 + 620) / 2; }

  SETUP_POINTER_PROTOCOL *pointer = nullptr;
  std::vector<std::unique_ptr<zv::Display>> displays;
};

}  // namespace setuppointer
