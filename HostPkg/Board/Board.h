// The board of one run: the virtual clock, the MMIO bus with its models, the
// debug UART's log, DMA, the board configuration, and the host services
// table through which the host library instances of the images reach them.
// It outlives resets: Reset() resets every model (volatile state cleared,
// non-volatile contents kept); the clock, the log and the trace go on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "Bus.h"
#include "Clock.h"
#include "Dma.h"
#include "Failure.h"
#include "ReportSections.h"
#include "SerialLog.h"
#include "SocDevices.h"

#include <Guid/HostServices.h>

namespace zv {

// Thrown by the host services' Halt out of the running image: the processor
// stopped for good. The platform's boot loop ends the run there.
struct ProcessorHalt {
  const void *caller;  // a return address inside the image that halted
  VirtualTime time;
};

class Board {
 public:
  // The architectural counter runs at 100 MHz; every read of it advances
  // the clock by one microsecond, as the time a spinning processor spends.
  static constexpr uint64_t kCounterFrequency = 100 * 1000 * 1000;
  static constexpr VirtualTime kCounterReadStep = kMicrosecond;
  // Each register access of the firmware (through IoLib) takes this much
  // (an uncached load or store across the SoC's interconnect).
  static constexpr VirtualTime kMmioAccessStep = 1;  // 100 ns
  // Virtual time a run may take unless told otherwise: a firmware that
  // waits for ever (a key that never comes while a timer keeps ticking, a
  // register that never changes) fails instead of hanging the host.
  static constexpr VirtualTime kDefaultBudget = 600 * kSecond;

  explicit Board(BoardConfig config = BoardConfig::Default());
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The board the host services table reaches (the last one made).
  static Board &Current();

  Clock &GetClock() { return clock_; }
  Bus &GetBus() { return bus_; }
  SerialLog &Serial() { return serial_; }
  Dma &GetDma() { return dma_; }
  const BoardConfig &Config() const { return config_; }

  // The SoC's own devices, mapped when the board is made.
  SocDevices &Soc() { return soc_; }

  // What models and stand-ins add to the simulator's report of the run.
  ReportSections &Report() { return report_; }

  // Maps a model and keeps it with the board.
  void AddModel(uint64_t base, uint64_t size, std::shared_ptr<Model> model, std::string name);

  void Reset(ResetKind kind);

  ZV_HOST_SERVICES *HostServices();

  // Counter and delays, as the host library instances see them.
  uint64_t CounterRead();
  // The counter's value when the clock is at 0 (a counter that has run long
  // before this boot, up to wrapping within a run).
  void SetCounterOffset(uint64_t ticks) { counterOffset_ = ticks; }
  void Delay(uint64_t nanoseconds);

  // The secure monitor: Args[0] is the function id; results in Args[0..3].
  // Without a handler every call answers "unknown function" (-1).
  using SmcHandler = std::function<void(uint64_t args[8])>;
  void SetSmcHandler(SmcHandler handler) { smc_ = std::move(handler); }
  void SmcCall(uint64_t args[8]);

  // Plain memory (a RamModel) holding all of [address, address + length),
  // as the processor's loads see it; null when there is none.
  const void *PhysicalRange(uint64_t address, uint64_t length);

  // The board's random number generator, as the firmware reaches it
  // through the host services. It starts from kDefaultRandomSeed unless
  // seeded otherwise (zvsim --random-seed) and runs on across resets, so
  // every boot draws new bytes and every run of one board the same ones.
  // The bytes are one stream, whatever the sizes they are asked for in.
  static constexpr uint64_t kDefaultRandomSeed = 1;
  void SeedRandom(uint64_t seed);
  uint64_t RandomSeed() const { return randomSeed_; }
  void RandomBytes(uint8_t *buffer, size_t length);

  struct CacheOperation {
    int operation;  // ZV_CACHE_OPERATION
    uint64_t address;
    uint64_t length;
    VirtualTime time;
  };
  const std::vector<CacheOperation> &CacheOperations() const { return cacheOps_; }
  void RecordCacheOperation(int operation, uint64_t address, uint64_t length);

 private:
  BoardConfig config_;
  Clock clock_;
  Bus bus_{clock_};
  SerialLog serial_;
  Dma dma_;
  SocDevices soc_;
  SmcHandler smc_;
  std::vector<CacheOperation> cacheOps_;
  uint64_t counterOffset_ = 0;
  uint64_t randomSeed_ = kDefaultRandomSeed;
  std::mt19937_64 random_{kDefaultRandomSeed};
  uint64_t randomWord_ = 0;
  unsigned randomBytesLeft_ = 0;
  ReportSections report_;
  std::unique_ptr<ZV_HOST_SERVICES> services_;
  Board *previous_ = nullptr;
};

}  // namespace zv
