// The PCD protocol stand-in: the platform's dynamic settings by token
// number. Tokens and defaults come from the platform description (the
// build's gen/Pcd.json), values from the board configuration over them.
// Values start afresh each boot; every Set is logged. A dynamic-ex setting
// belongs to a token space: the Ex services reach it only through that
// space's GUID, and an Ex access in a space the platform does not declare
// fails the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Board/BoardConfig.h>
#include <Board/Clock.h>
#include <Protocol/Pcd.h>

namespace zv {

class Platform;

struct PcdDeclaration {
  std::string name;
  UINTN token;
  std::string type;  // BOOLEAN, UINT8, UINT16, UINT32, UINT64
  uint64_t defaultValue;
  std::string tokenSpace;  // registry-format GUID of a dynamic-ex setting; empty: the default space
};

struct PcdSetRecord {
  int boot;
  VirtualTime time;
  UINTN token;
  std::string name;
  uint64_t before;
  uint64_t after;
  std::string caller;
};

class PcdStandIn {
 public:
  // Declarations from the build's Pcd.json beside the platform's images,
  // values from its board.
  explicit PcdStandIn(Platform &platform);

  void Declare(const PcdDeclaration &declaration);
  // Reads a Pcd.json of the build; a missing file declares nothing.
  void LoadDeclarations(const std::string &path);
  // The board's "pcd" section: token number or name to value.
  void ApplyBoard(const BoardConfig &config);

  // A new boot: values back to their defaults (with the board's values),
  // callbacks gone, and the protocol installed on a new handle.
  void BeginBoot(Platform &platform);

  uint64_t Get(UINTN token, unsigned size, const char *service) const;
  // The token of an Ex service, checked against its token space.
  UINTN ExToken(const EFI_GUID *space, UINTN token, const char *service) const;
  EFI_STATUS Set(UINTN token, unsigned size, uint64_t value, const std::string &caller);
  EFI_STATUS NextToken(UINTN *token) const;
  EFI_STATUS AddCallback(UINTN token, PCD_PROTOCOL_CALLBACK callback);
  EFI_STATUS RemoveCallback(UINTN token, PCD_PROTOCOL_CALLBACK callback);

  // Host side.
  uint64_t Value(const std::string &name) const;
  const std::vector<PcdSetRecord> &SetLog() const { return log_; }
  const std::map<UINTN, PcdDeclaration> &Declarations() const { return declarations_; }
  PCD_PROTOCOL *Protocol() { return &protocol_; }

 private:
  const PcdDeclaration &Declared(UINTN token, const char *service) const;
  void ResolveBoard();

  Platform *platform_ = nullptr;
  std::map<UINTN, PcdDeclaration> declarations_;
  nlohmann::json boardValues_ = nlohmann::json::object();
  std::map<UINTN, uint64_t> board_;
  std::map<UINTN, uint64_t> values_;
  std::map<UINTN, std::vector<PCD_PROTOCOL_CALLBACK>> callbacks_;
  std::vector<PcdSetRecord> log_;
  PCD_PROTOCOL protocol_{};
};

unsigned PcdTypeSize(const std::string &type);

// The PCD stand-in of a platform (one for the whole run).
PcdStandIn &Pcd(Platform &platform);

}  // namespace zv
