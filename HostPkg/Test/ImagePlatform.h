// A test fixture in which a test plays a module's image: the board powered
// on with its console, and an image handle of the test's own on which the
// test runs the module's library constructors and entry point as the image
// would. The module's own fixture derives from it:
//
//   class MyPlatform : public zv::test::ImagePlatform {
//    protected:
//     void SetUp() override {
//       ASSERT_NO_FATAL_FAILURE(PowerOn(kTestImageGuid, 120 * zv::kSecond));
//       ... the module state an image loaded anew starts with ...
//     }
//   };
#pragma once

#include <gtest/gtest.h>

#include <Board/Board.h>
#include <Core/Platform.h>
#include <StandIns/Console/Console.h>

#include <utility>

namespace zv::test {

class ImagePlatform : public ::testing::Test {
 protected:
  ImagePlatform() : platform(board) {}
  explicit ImagePlatform(BoardConfig config) : board(std::move(config)), platform(board) {}

  // Powers the board on and installs the image handle. A budget (not 0)
  // ends, as a failure, a test whose code waits longer than that in
  // virtual time (a prompt waiting for a key that never comes).
  void PowerOn(const EFI_GUID &imageGuid, VirtualTime budget = 0) {
    platform.PowerOn();
    st = platform.SystemTable();
    bs = platform.BootServices();
    console = ConsoleOf(platform);
    ASSERT_NE(console, nullptr);
    ASSERT_EQ(platform.Handles().Install(&image, &imageGuid, nullptr), EFI_SUCCESS);
    if (budget != 0) {
      board.GetClock().SetBudget(board.GetClock().Now() + budget);
    }
  }

  Board board;
  Platform platform;
  EFI_SYSTEM_TABLE *st = nullptr;
  EFI_BOOT_SERVICES *bs = nullptr;
  Console *console = nullptr;
  EFI_HANDLE image = nullptr;
};

}  // namespace zv::test
