// The VQ7300 model driven through its BARs as a driver would: the 2D
// engine's command words, its busy time, the DMA channels and their done
// handshake, and every misuse that must fail the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <Board/Board.h>

namespace zv {
namespace {

// The pitch goes in the upper half of the word in units of 16 bytes: 4096 / 16 = 256, giving
// 0x01000000.
constexpr uint32_t kPitchWord = (4096 / 16) << 16;

// The default board's GPU with decoding and bus mastering on, and 4 KiB of
// host memory that its DMA may reach.
struct GpuOnBoard {
  // Must stay before gpu, which is a reference into this board and is initialised from it.
  Board board;
  Vq7300 &gpu = *board.Soc().gpu;
  std::vector<uint8_t> memory = std::vector<uint8_t>(4096, 0);

  GpuOnBoard() {
    gpu.Function().ConfigWrite(4, 2, 7);  // memory decoding and bus mastering
    // DMA uses real host addresses, so the memory vector must not be resized after this. A range
    // passes only if it lies wholly inside: 16 bytes at At(4096) start right at the end and are
    // refused.
    board.GetDma().SetValidator([this](uint64_t address, uint64_t length) {
      auto base = reinterpret_cast<uint64_t>(memory.data());
      return address >= base && address + length <= base + memory.size();
    });
  }
  // A copy would leave the validator pointing at the first object and gpu at the first object's
  // board.
  GpuOnBoard(const GpuOnBoard &) = delete;
  void Fifo(std::vector<uint32_t> words) {
    for (uint32_t w : words) {
      gpu.Function().BarModel(1)->Write(Vq7300::kFifoPort, 4, w);
    }
  }
  uint64_t Status() { return gpu.Function().BarModel(1)->Read(Vq7300::kEngineStatus, 4); }
  void Dma(uint64_t offset, uint32_t value) { gpu.Function().BarModel(3)->Write(offset, 4, value); }
  uint64_t DmaRead(uint64_t offset) { return gpu.Function().BarModel(3)->Read(offset, 4); }
  // Sends the header, the operation (0 fills, 0x200 copies) and the geometry, then 0x81000000 to
  // execute, which is refused without a rectangle before it. Coordinates share a word: x 2, y 1
  // pack to 0x00010002, so each must fit in 16 bits.
  void Rectangle(uint32_t operation, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    Fifo({0x82000054, operation, kPitchWord, y << 16 | x, h << 16 | w, 0x83000000, 0x81000000, 0x83000000});
  }
  // A read-channel transfer of `bytes` from a GPU address to memory, and a
  // write-channel transfer from memory to a GPU address; `leaveOut` names a
  // register whose write is skipped.
  void ReadChannel(uint64_t gpuAddress, uint32_t bytes, uint64_t to, uint64_t leaveOut = 0) {
    // Offset 0 is not among the registers written here, so the default for leaveOut skips nothing.
    auto dma = [&](uint64_t offset, uint32_t value) {
      if (offset != leaveOut) Dma(offset, value);
    };
    dma(0x97C, 1), dma(0x9C4, 0), dma(0xA6C, 0), dma(0xA70, 0x04000008), dma(0xA78, bytes);
    dma(0xA7C, static_cast<uint32_t>(gpuAddress)), dma(0xA80, 0);
    dma(0xA84, static_cast<uint32_t>(to)), dma(0xA88, static_cast<uint32_t>(to >> 32));
    // The start comes last, because the model checks the set-up at this write and refuses changes
    // while a transfer runs.
    dma(0x980, 0);
  }
  void WriteChannel(uint64_t from, uint32_t bytes, uint64_t gpuAddress, uint64_t leaveOut = 0) {
    auto dma = [&](uint64_t offset, uint32_t value) {
      if (offset != leaveOut) Dma(offset, value);
    };
    // Both channels share the registers 0xA6C to 0xA88; the word at 0xA6C differs between them,
    // and the set-up and start registers are separate. Source and destination swap roles, so the
    // split 64-bit host address now goes to 0xA7C and 0xA80.
    dma(0x99C, 1), dma(0xA18, 0), dma(0xA6C, 0x80000000), dma(0xA70, 0x04000008), dma(0xA78, bytes);
    dma(0xA7C, static_cast<uint32_t>(from)), dma(0xA80, static_cast<uint32_t>(from >> 32));
    dma(0xA84, static_cast<uint32_t>(gpuAddress)), dma(0xA88, 0);
    dma(0x9A0, 0);
  }
  uint64_t At(size_t offset) { return reinterpret_cast<uint64_t>(memory.data()) + offset; }
  // Returns the message of a platform failure; other exceptions pass through. The text for no
  // failure contains none of the expected messages, so a misuse that goes unnoticed fails its
  // case.
  std::string Failure(const std::function<void()> &step) {
    try {
      step();
    } catch (const PlatformFailure &failure) {
      return failure.what();
    }
    return "(no failure)";
  }
};

struct Vq7300Test : ::testing::Test, GpuOnBoard {};

TEST_F(Vq7300Test, FillAndOverlappingCopyWithTheirBusyTime) {
  // Pairs of a register word and its value; the last one sets the fill colour.
  Fifo({0x4001600C, 0, 0x40016020, 0x00AABBCC});
  Rectangle(0, 2, 1, 3, 2);  // (2..4, 1..2)
  EXPECT_EQ(gpu.VramWord(1 * 4096 + 2 * 4), 0x00AABBCCu);
  EXPECT_EQ(gpu.VramWord(2 * 4096 + 4 * 4), 0x00AABBCCu);
  EXPECT_EQ(gpu.VramWord(2 * 4096 + 5 * 4), 0u);
  // Busy for 1 us plus 24 bytes at 2 GB/s, then idle.
  EXPECT_EQ(Status(), 1u);
  board.GetClock().Advance(Vq7300::kEngineSetup);
  EXPECT_EQ(Status(), 1u);
  // The 24 bytes take 12 ns, which is rounded up to one tick of 100 ns, so the engine is still
  // busy when the set-up time alone has passed.
  board.GetClock().Advance(1);
  EXPECT_EQ(Status(), 0u);

  // A copy one pixel right onto itself: as if through a temporary.
  Fifo({0x40016010, kPitchWord, 0x40016018, 1 << 16 | 2});
  Rectangle(0x200, 3, 1, 3, 1);
  for (uint32_t x : {3u, 4u, 5u}) {
    EXPECT_EQ(gpu.VramWord(1 * 4096 + x * 4), 0x00AABBCCu) << x;
  }
  EXPECT_EQ(gpu.Commands().size(), 2u);
  EXPECT_TRUE(gpu.Commands()[1].copy);
}

TEST_F(Vq7300Test, DmaMovesALineAndReportsDoneUntilAcknowledged) {
  gpu.Vram()[0x100] = 0x5A;
  ReadChannel(Vq7300::kVramGpuAddress + 0x100, 16, At(64));
  // The data moves as soon as the channel starts; only the done flag waits for the modelled time.
  EXPECT_EQ(memory[64], 0x5A);
  EXPECT_EQ(DmaRead(0x9BC), 0u);  // 1 us and 16 bytes at 1 GB/s
  board.GetClock().Advance(Vq7300::kDmaSetup + 1);
  EXPECT_EQ(DmaRead(0x9BC), 1u);
  Dma(0x9C8, 1);
  EXPECT_EQ(DmaRead(0x9BC), 0u);
  // The write channel: memory to VRAM.
  memory[0] = 0xC3;
  WriteChannel(At(0), 4, 0x40000200);
  EXPECT_EQ(gpu.Vram()[0x200], 0xC3);
  ASSERT_EQ(gpu.Transfers().size(), 2u);
  EXPECT_TRUE(gpu.Transfers()[1].toScreen);
}

TEST(Vq7300, MisuseFailsTheRun) {
  struct Case {
    const char *what;
    std::function<void(GpuOnBoard &)> step;
    const char *message;
  } cases[] = {
      {"unknown word", [](GpuOnBoard &t) { t.Fifo({0x12345678}); }, "unknown 2D command word"},
      {"cut short", [](GpuOnBoard &t) { t.Fifo({0x82000054, 0}), t.Status(); }, "cut short"},
      {"execute alone", [](GpuOnBoard &t) { t.Fifo({0x81000000}); }, "without a rectangle"},
      {"unknown register", [](GpuOnBoard &t) { t.Fifo({0x40016030, 1}); }, "unknown engine register"},
      {"fill below VRAM", [](GpuOnBoard &t) { t.Rectangle(0, 0, 4095, 1, 2); }, "leaves VRAM"},
      {"copy from beyond VRAM",
       [](GpuOnBoard &t) { t.Fifo({0x40016010, kPitchWord, 0x40016018, 5000u << 16}), t.Rectangle(0x200, 0, 0, 1, 1); },
       "leaves VRAM"},
      {"register BAR hole", [](GpuOnBoard &t) { t.gpu.Function().BarModel(1)->Read(0x100, 4); }, "no readable register"},
      {"16-bit register write", [](GpuOnBoard &t) { t.gpu.Function().BarModel(1)->Write(0x409420, 2, 1); }, "32 bits"},
      {"DMA BAR hole", [](GpuOnBoard &t) { t.DmaRead(0x900); }, "no register"},
      {"start without set-up", [](GpuOnBoard &t) { t.Dma(0x980, 0); }, "without its set-up"},
      {"read start without its second set-up (0x9C4)",
       [](GpuOnBoard &t) { t.ReadChannel(Vq7300::kVramGpuAddress, 16, t.At(0), 0x9C4); }, "without its set-up"},
      {"write start without its second set-up (0xA18)",
       [](GpuOnBoard &t) { t.WriteChannel(t.At(0), 16, Vq7300::kVramGpuAddress, 0xA18); }, "without its set-up"},
      {"read start with its second set-up at 1",
       [](GpuOnBoard &t) { t.Dma(0x9C4, 1), t.ReadChannel(Vq7300::kVramGpuAddress, 16, t.At(0), 0x9C4); },
       "without its set-up"},
      {"GPU address outside VRAM",
       [](GpuOnBoard &t) { t.ReadChannel(Vq7300::kVramGpuAddress + 0x1000000 - 8, 16, t.At(0)); }, "outside VRAM"},
      {"GPU address below VRAM", [](GpuOnBoard &t) { t.ReadChannel(0x3FFFFFF0, 16, t.At(0)); }, "outside VRAM"},
      {"memory the firmware does not own",
       [](GpuOnBoard &t) { t.ReadChannel(Vq7300::kVramGpuAddress, 16, t.At(4096)); }, "not memory the firmware owns"},
      {"register written while running",
       [](GpuOnBoard &t) { t.ReadChannel(Vq7300::kVramGpuAddress, 16, t.At(0)), t.Dma(0xA78, 8); },
       "while a transfer runs"},
      {"start before the acknowledge",
       [](GpuOnBoard &t) {
         t.ReadChannel(Vq7300::kVramGpuAddress, 16, t.At(0));
         // Long enough for the transfer to finish, so the second start is refused for the missing
         // acknowledge and not because the channel is running.
         t.board.GetClock().Advance(kMillisecond);
         t.Dma(0x980, 0);
       },
       "acknowledged"},
      {"bus mastering off",
       [](GpuOnBoard &t) { t.gpu.Function().ConfigWrite(4, 2, 2), t.ReadChannel(Vq7300::kVramGpuAddress, 16, t.At(0)); },
       "bus master"},
  };
  for (const Case &c : cases) {
    GpuOnBoard t;
    EXPECT_THAT(t.Failure([&] { c.step(t); }), ::testing::HasSubstr(c.message)) << c.what;
  }
}

TEST_F(Vq7300Test, ScanOutShowsNothingUntilTheTimingIsEnabled) {
  EXPECT_FALSE(gpu.ScanOutEnabled());
  EXPECT_TRUE(gpu.Scan().pixels.empty());
  gpu.Vram()[4096 + 4] = 0x7F;  // (1, 1) at the power-on pitch of 4096 bytes
  gpu.Function().BarModel(1)->Write(Vq7300::kTimingEnable, 4, 1);
  Vq7300::ScanOut scan = gpu.Scan();
  // The size is checked before the pixel array is indexed with the width.
  ASSERT_EQ(scan.width, 1024u);
  ASSERT_EQ(scan.height, 768u);
  // The scan has no pitch: its lines follow each other at 1024 pixels, so (1, 1) is at 1024 + 1,
  // while in VRAM it is at byte 4096 + 4.
  EXPECT_EQ(scan.pixels[1024 + 1], 0x7Fu);
  // Writing VRAM directly leaves no entry; the enable is the one register write recorded.
  ASSERT_EQ(gpu.ModeWrites().size(), 1u);
  EXPECT_EQ(gpu.ModeWrites()[0].offset, Vq7300::kTimingEnable);
}

}  // namespace
}  // namespace zv
