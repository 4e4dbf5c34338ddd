// The far end of a SAS controller's phys: what is attached to them. A
// target takes part in the identify exchange when a phy comes up and
// answers the frames the controller sends it (SSP COMMAND and TASK
// information units, SMP requests, Register H2D FISes), as SAS-2 and SATA
// describe them. Disks and expanders implement it; ScriptedTarget answers
// as a test tells it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <Board/Clock.h>

namespace zv {

class SasTarget {
 public:
  enum class Kind {
    Sas,         // a SAS device or expander: IDENTIFY address frames, SSP, SMP, STP through it
    SataDirect,  // a SATA device on the phy itself: no identify exchange
  };
  enum class Protocol { Ssp, Task, Smp, Stp };
  enum class Direction { None, FromDevice, ToDevice };

  // One frame the controller sends, with what it carried.
  struct Exchange {
    Protocol protocol = Protocol::Ssp;
    uint64_t address = 0;            // the device's SAS address from the controller's context
    std::vector<uint8_t> frame;      // IU, SMP request or H2D FIS
    Direction direction = Direction::None;
    uint32_t length = 0;             // data length the request announced
    std::vector<uint8_t> dataOut;    // data to the device
    bool resetRequest = false;       // STP control FIS: SRST asserted
  };

  // What comes back: the status buffer's contents and the data.
  struct Answer {
    std::vector<uint8_t> response;         // RESPONSE IU, SMP response frame or D2H FIS
    std::vector<uint8_t> dataIn;           // data from the device
    std::array<uint32_t, 4> errors{};      // transport errors seen (error record dwords)
    VirtualTime latency = 20 * kMicrosecond;
    bool silent = false;                   // never answers: no completion is posted
  };

  virtual ~SasTarget() = default;
  virtual Kind GetKind() const = 0;
  // The IDENTIFY address frame it sends (SAS only).
  virtual std::array<uint8_t, 28> Identify() const { return {}; }
  // The IDENTIFY address frame the controller's phy sent it.
  virtual void ReceivedIdentify(unsigned /*phy*/, const std::array<uint8_t, 28> & /*frame*/) {}
  // Negotiated rate as the controller reports it: 8 (1.5G) to 11 (12G).
  virtual uint32_t RateCode() const { return 11; }
  virtual Answer Serve(const Exchange &exchange) = 0;
  // Whether a connection to this address still gets through (a device
  // behind an expander whose phy dropped does not); checked when an answer
  // is due, so requests in flight end with a transport error.
  virtual bool Reachable(uint64_t /*address*/) const { return true; }
};

// A target a test scripts: a kind, an identify frame and a function that
// answers; it keeps what it was sent.
class ScriptedTarget : public SasTarget {
 public:
  explicit ScriptedTarget(Kind kind = Kind::Sas) : kind_(kind) {}

  Kind GetKind() const override { return kind_; }
  std::array<uint8_t, 28> Identify() const override { return identify; }
  void ReceivedIdentify(unsigned phy, const std::array<uint8_t, 28> &frame) override {
    received.push_back({phy, frame});
  }
  uint32_t RateCode() const override { return rate; }
  Answer Serve(const Exchange &exchange) override {
    exchanges.push_back(exchange);
    return answer ? answer(exchange) : Answer{};
  }

  std::array<uint8_t, 28> identify{};
  uint32_t rate = 11;
  std::function<Answer(const Exchange &)> answer;
  std::vector<std::pair<unsigned, std::array<uint8_t, 28>>> received;
  std::vector<Exchange> exchanges;

 private:
  Kind kind_;
};

}  // namespace zv
