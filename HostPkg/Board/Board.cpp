/*
 * Gives firmware running on the host a virtual board to talk to. Each service in the table is a
 * plain function that finds the current board, if it needs one, and forwards to its bus, clock,
 * serial log, monitor handler or random generator. A new board becomes current when constructed
 * and hands the role back when destroyed. Register accesses, counter reads and delays advance the
 * virtual clock, so waiting loops use up the budget.
 */
#include "Board.h"

#include <Guid/HostServices.h>

namespace zv {

namespace {

Board *gCurrentBoard = nullptr;

//
// The host services table: plain functions (the table carries no context),
// each reaching the current board.
//
// A register access takes time on the interconnect: the clock moves after
// it, so a poll with no delay still runs into the budget.
UINT64 EFIAPI HsMmioRead(UINT64 Address, UINT32 Width) {
  Board &board = Board::Current();
  const UINT64 value = board.GetBus().Read(Address, Width);
  board.GetClock().Advance(Board::kMmioAccessStep);
  return value;
}

VOID EFIAPI HsMmioWrite(UINT64 Address, UINT32 Width, UINT64 Value) {
  Board &board = Board::Current();
  board.GetBus().Write(Address, Width, Value);
  board.GetClock().Advance(Board::kMmioAccessStep);
}

UINTN EFIAPI HsSerialWrite(CONST UINT8 *Buffer, UINTN Length) {
  Board &board = Board::Current();
  board.Serial().Write(Buffer, Length, board.GetClock().Now());
  return Length;
}

UINTN EFIAPI HsSerialRead(UINT8 *Buffer, UINTN Length) { return Board::Current().Serial().Read(Buffer, Length); }

BOOLEAN EFIAPI HsSerialPoll(VOID) { return Board::Current().Serial().Poll() ? TRUE : FALSE; }

UINT64 EFIAPI HsCounterRead(VOID) { return Board::Current().CounterRead(); }

UINT64 EFIAPI HsCounterFrequency(VOID) { return Board::kCounterFrequency; }

VOID EFIAPI HsDelay(UINT64 NanoSeconds) { Board::Current().Delay(NanoSeconds); }

// The words are copied both ways because UINTN and uint64_t can be distinct types even at equal
// size. All eight go back, whichever the handler changed.
VOID EFIAPI HsSmcCall(UINTN Args[8]) {
  uint64_t args[8];
  for (int i = 0; i < 8; i++) {
    args[i] = Args[i];
  }
  Board::Current().SmcCall(args);
  for (int i = 0; i < 8; i++) {
    Args[i] = args[i];
  }
}

VOID EFIAPI HsCacheMaintenance(ZV_CACHE_OPERATION Operation, UINT64 Address, UINT64 Length) {
  Board::Current().RecordCacheOperation(Operation, Address, Length);
}

[[noreturn]] VOID EFIAPI HsHalt(VOID) {
  // The return address must be taken in this function itself: a helper would get an address in
  // here, not in the image that halted.
  throw ProcessorHalt{__builtin_return_address(0), Board::Current().GetClock().Now()};
}

CONST VOID *EFIAPI HsPhysicalRange(UINT64 Address, UINT64 Length) {
  return Board::Current().PhysicalRange(Address, Length);
}

VOID EFIAPI HsRandomBytes(UINT8 *Buffer, UINTN Length) { Board::Current().RandomBytes(Buffer, Length); }

}  // namespace

Board::Board(BoardConfig config) : config_(std::move(config)), previous_(gCurrentBoard) {
  gCurrentBoard = this;
  services_ = std::make_unique<ZV_HOST_SERVICES>();
  *services_ = ZV_HOST_SERVICES{ZV_HOST_SERVICES_REVISION, 0,           HsMmioRead,     HsMmioWrite,
                                HsSerialWrite,             HsSerialRead, HsSerialPoll,   HsCounterRead,
                                HsCounterFrequency,        HsDelay,      HsSmcCall,      HsCacheMaintenance,
                                HsHalt,                    HsPhysicalRange, HsRandomBytes};
  clock_.SetBudget(kDefaultBudget);
  clock_.SetBudgetContext([this] {
    auto last = bus_.LastRead();
    if (!last) {
      return std::string("no MMIO read yet");
    }
    // Find gives null if the range was unmapped after that read; the message then has the address
    // alone.
    const Bus::Mapping *m = bus_.Find(*last);
    return "the last MMIO read was at " + Hex(*last) + (m ? " (" + m->name + ")" : std::string());
  });
  // Runs in the constructor body, so the members declared after soc_ exist by now too.
  soc_.Attach(*this);
}

Board::~Board() {
  if (gCurrentBoard == this) {
    gCurrentBoard = previous_;
  }
}

Board &Board::Current() {
  if (gCurrentBoard == nullptr) {
    Fail("host services called with no board");
  }
  return *gCurrentBoard;
}

void Board::AddModel(uint64_t base, uint64_t size, std::shared_ptr<Model> model, std::string name) {
  bus_.Map(base, size, std::move(model), std::move(name));
}

void Board::Reset(ResetKind kind) {
  bus_.ResetModels(kind);
  soc_.ata.Reset(kind);
}

ZV_HOST_SERVICES *Board::HostServices() { return services_.get(); }

uint64_t Board::CounterRead() {
  // Advancing first makes successive reads differ. One clock unit is 100 ns, or 10 ticks at 100
  // MHz, so from clock 0 with no offset the first read gives 100 and the next 200.
  clock_.Advance(kCounterReadStep);
  return clock_.Now() * (kCounterFrequency / kSecond) + counterOffset_;
}

// Rounds up to whole 100 ns units, so a short delay still costs time: 1 ns gives 1 unit, 101 ns
// gives 2.
void Board::Delay(uint64_t nanoseconds) { clock_.Advance((nanoseconds + 99) / 100); }

void Board::SmcCall(uint64_t args[8]) {
  if (smc_) {
    smc_(args);
  } else {
    args[0] = ~0ULL;
  }
}

const void *Board::PhysicalRange(uint64_t address, uint64_t length) {
  const Bus::Mapping *m = bus_.Find(address);
  // The length is checked against the size first, so the subtraction cannot wrap. With size 0x1000
  // and length 0x100, offsets up to 0xF00 pass.
  if (m == nullptr || length > m->size || address - m->base > m->size - length) {
    return nullptr;
  }
  auto *ram = dynamic_cast<RamModel *>(m->model.get());
  if (ram == nullptr) {
    return nullptr;
  }
  return ram->Bytes().data() + (address - m->base);
}

void Board::SeedRandom(uint64_t seed) {
  randomSeed_ = seed;
  random_.seed(seed);
  // Drops the bytes left of the old word, so the stream depends on the new seed alone.
  randomBytesLeft_ = 0;
}

void Board::RandomBytes(uint8_t *buffer, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (randomBytesLeft_ == 0) {
      randomWord_ = random_();
      randomBytesLeft_ = 8;
    }
    // Low byte first; a request for 3 bytes and then one for 5 share a single 64-bit word.
    buffer[i] = static_cast<uint8_t>(randomWord_);
    randomWord_ >>= 8;
    randomBytesLeft_--;
  }
}

void Board::RecordCacheOperation(int operation, uint64_t address, uint64_t length) {
  cacheOps_.push_back({operation, address, length, clock_.Now()});
}

}  // namespace zv
