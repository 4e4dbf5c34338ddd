// Host time of a large Block I/O read through the whole stack (bounce
// buffer, the request on the controller model's queues, the disk model's
// data moved by modelled DMA, the copy out) beside a plain memcpy of the
// same 8 MiB in the same run. The read reports its modelled time on the
// virtual clock ("virtual_us"); host time per byte reads off bytes/s. Run by
// hand (SasBlockIoBench); ctest runs it once, briefly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/SasController.h>
#include <Board/Models/SasDisk.h>
#include <Core/Platform.h>
#include <Library/UefiBootServicesTableLib.h>

#include "../Tavro.h"
#include "../SasBlockIo.h"
#include "LibraryConstructors.h"
#include "SasStandIns.h"
#include "SasTestBoard.h"
#include "SasTestConfig.h"

namespace {

constexpr size_t kBytes = 8 * 1024 * 1024;

// Controller 1 with a SAS disk on phy 0, brought up and its disk published
// as at the driver's start.
struct Rig {
  Rig() : board(sastest::BareControllers()), platform(board) {
    setenv("ZV_BUILD", ZV_BUILD_DIR, 0);
    platform.PowerOn();
    EFI_SYSTEM_TABLE *st = platform.SystemTable();
    EFI_HANDLE image = reinterpret_cast<EFI_HANDLE>(1);
    HostServicesLibConstructor(image, st);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    zv::Disk::Config c;
    c.address = 0x5000C50000001000ULL;
    c.blocks = 0x100000;
    board.Soc().sas.Find(1)->AttachTarget(0, std::make_shared<zv::SasDisk>(c));
    SasCtrlConfig config = sastest::TestCtrlConfig();
    sastest::PlaceControllerRegisters(board, 1, config.bus_addr);
    if (sas_init(&config) != SAL_OK || SasScanDisk(1) != SAL_OK) std::abort();
    SasInquiryPhyInter(&context);
    board.GetClock().Advance(zv::kSecond);
    SasInquiryPhyInter(&context);
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    if (gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &count, &handles) != EFI_SUCCESS ||
        count != 1) {
      std::abort();
    }
    gBS->HandleProtocol(handles[0], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&blockIo));
    gBS->FreePool(handles);
    buffer.resize(kBytes);
  }
  zv::Board board;
  zv::Platform platform;
  SAS_DRIVER_CONTEXT context = {};
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  std::vector<uint8_t> buffer;
};

Rig &TheRig() {
  static Rig *rig = new Rig();
  return *rig;
}

void BlockIoRead8MiB(benchmark::State &state) {
  Rig &r = TheRig();
  const zv::VirtualTime start = r.board.GetClock().Now();
  for (auto _ : state) {
    if (r.blockIo->ReadBlocks(r.blockIo, 0, 0x1000, kBytes, r.buffer.data()) != EFI_SUCCESS) {
      state.SkipWithError("ReadBlocks failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["virtual_us"] =
      static_cast<double>(r.board.GetClock().Now() - start) / zv::kMicrosecond / (calls > 0 ? calls : 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BlockIoRead8MiB)->Unit(benchmark::kMillisecond);

// Anchor: the same bytes copied by the processor.
void AnchorMemcpy8MiB(benchmark::State &state) {
  std::vector<uint8_t> from(kBytes, 0x5A), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(AnchorMemcpy8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
