// The pointing devices and the further displays of the host platform.
//
// The console-in handle carries a simple pointer and an absolute pointer,
// as a console splitter's does. Both are driven by pointer scripts, in the
// key scripts' notation:
//   {move:DX,DY}     relative motion of DX, DY pixels (10240 counts each)
//   {counts:DX,DY}   relative motion in device counts
//   {at:X,Y}         an absolute position on the tablet (absolute pointer only)
//   {down} {up}      the left button pressed, released
//   {rdown} {rup}    the right button
//   {wait:20ms}      the next step only after that much virtual time
// Steps up to the first wait happen at once. The simple pointer's GetState
// reports the motion gathered since the last read and the buttons as they
// are, or EFI_NOT_READY when nothing changed; Reset drops what is pending.
// The absolute pointer reports its position the same way.
//
// Board configuration:
//   "pointer":  { "simple": true, "absolute": true }   (both by default)
//   "displays": [ { "width": 800, "height": 600, "devicePath": true,
//                   "modes": [[800, 600], [640, 480]] } ]
// Each further display is a graphics output device on a handle of its own
// (with a device path unless "devicePath" is false), counting the pixels
// its Blt reads and writes; SetMode switches to another of its modes.
#pragma once

#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimplePointer.h>
#include <Uefi.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FrameBuffer.h"

namespace zv {

class Platform;

struct PointerStep {
  enum class Kind { Move, At, Left, Right, Wait };
  Kind Type = Kind::Move;
  int64_t X = 0;  // Move: counts; At: position; Left/Right: 1 down, 0 up
  int64_t Y = 0;
  uint64_t Wait = 0;  // 100 ns units
};

// Throws KeyScriptError (KeyScript.h) naming the offset of a fault.
std::vector<PointerStep> ParsePointerScript(std::string_view script);

inline constexpr int32_t kPointerCountsPerPixel = 10240;

// The pixels a move cost: read and written on every screen from the
// simple-pointer read that delivered the motion to the next read (the
// reader's own redraw of the cursor).
struct PointerMoveCost {
  int64_t dx = 0, dy = 0;  // whole pixels of the motion
  uint64_t pixelsRead = 0, pixelsWritten = 0;
};

// What the pointer devices delivered in a run (the "pointer" report section).
struct PointerCounters {
  uint64_t moves = 0;        // GetState answers with motion
  uint64_t presses = 0;      // button presses the script made
  uint64_t clicks = 0;       // presses GetState delivered (a button newly down)
  uint64_t reads = 0;        // GetState calls
  uint64_t absoluteReads = 0;
  uint64_t hooks = 0;        // screens found with a Blt other than the one they were installed with
  std::vector<PointerMoveCost> lastMoves;  // the latest kMovesKept, oldest first
  PointerMoveCost largestMove;             // by pixels written
  uint64_t movePixelsRead = 0, movePixelsWritten = 0;  // over all moves
  static constexpr size_t kMovesKept = 16;
};

// The pointer of a run: the script left (it outlives the boots) and the
// state of the boot's devices.
class PointerDevice {
 public:
  explicit PointerDevice(Platform &platform);
  ~PointerDevice();

  void PushScript(std::string_view script);
  size_t StepsLeft() const { return steps_.size(); }
  // The next `count` simple-pointer GetState calls fail with `status`.
  void FailGetState(unsigned count, EFI_STATUS status) {
    failCount_ = count;
    failStatus_ = status;
  }
  const PointerCounters &Counters() const { return counters_; }
  EFI_SIMPLE_POINTER_PROTOCOL *SimplePointer();
  // Where the tablet was last put.
  std::pair<uint64_t, uint64_t> AbsolutePosition() const { return {absX_, absY_}; }

  // Installs the devices of this boot on the console-in handle.
  void Install(bool simple, bool absolute);

 private:
  struct Protocols;
  void Run();
  void Arm(uint64_t delay);
  // At each simple-pointer read: the cost of the move read last, and which
  // screens are hooked now.
  void Observe(bool moved, int64_t dx, int64_t dy);
  // Notes the Blt of every graphics output not seen before: the one its
  // installer gave it.
  void RecordScreens();

  Platform &platform_;
  std::deque<PointerStep> steps_;
  std::unique_ptr<Protocols> protocols_;
  EFI_EVENT timer_ = nullptr;
  bool armed_ = false;
  // Gathered since the last read.
  int64_t dx_ = 0, dy_ = 0;
  bool left_ = false, right_ = false;
  bool leftReported_ = false, rightReported_ = false;
  bool changed_ = false;
  // The move whose cost is being measured, and the pixel totals at its read.
  bool measuring_ = false;
  PointerMoveCost move_;
  std::pair<uint64_t, uint64_t> pixelsAtRead_;
  // Every graphics output of the boot (the console's, the further displays,
  // a driver's) with the Blt it was installed with.
  std::map<const void *, EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT> ownBlt_;
  EFI_EVENT screenWatch_ = nullptr;
  VOID *screenRegistration_ = nullptr;
  std::vector<const void *> hooked_;  // screens hooked at the last read
  uint64_t absX_ = 0, absY_ = 0;
  bool absChanged_ = false;
  unsigned failCount_ = 0;
  EFI_STATUS failStatus_ = EFI_DEVICE_ERROR;
  PointerCounters counters_;
};

// The pointer device of a platform's run (made on first use).
PointerDevice &PointerOf(Platform &platform);

// A further display: a frame buffer per mode, behind a graphics output
// protocol of its own.
class Display {
 public:
  Display(std::vector<std::pair<uint32_t, uint32_t>> modes, bool devicePath);
  ~Display();

  // Installs the GOP (and the device path) on a new handle.
  EFI_STATUS Install(EFI_BOOT_SERVICES *bootServices);
  EFI_STATUS Uninstall();
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop();
  EFI_HANDLE Handle() const { return handle_; }
  FrameBuffer &Screen() { return *screen_; }
  // Counts of the current frame buffer and all before it.
  uint64_t PixelsRead() const { return read_ + screen_->PixelsRead(); }
  uint64_t PixelsWritten() const { return written_ + screen_->PixelsWritten(); }

 private:
  struct Protocols;
  EFI_STATUS SetMode(uint32_t mode);

  std::vector<std::pair<uint32_t, uint32_t>> modes_;
  bool devicePath_;
  std::unique_ptr<FrameBuffer> screen_;
  std::unique_ptr<Protocols> protocols_;
  EFI_BOOT_SERVICES *bs_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  uint64_t read_ = 0, written_ = 0;
};

// Adds the "pointer" section to the board's report: what the pointer
// delivered, the pixels each display's Blt read and wrote.
void AddPointerReport(Platform &platform);

// The further displays of the current boot (from the board configuration).
std::vector<Display *> DisplaysOf(Platform &platform);

}  // namespace zv
