/** @file
  The host platform's services table. The host platform publishes it in the
  system table's configuration table under gZvHostServicesGuid; the host
  instances of the hardware-facing library classes (IoLib, TimerLib,
  SerialPortLib, ArmSmcLib, CacheMaintenanceLib, ArmLib) reach the board model
  through it and through nothing else; so does the host BaseCryptLib for
  its random bytes.
**/
#ifndef ZV_HOST_SERVICES_H_
#define ZV_HOST_SERVICES_H_

#include <Uefi.h>

inline EFI_GUID gZvHostServicesGuid = { 0x6a0c3c4e, 0x2f52, 0x4c1b, { 0x9d, 0x7e, 0x51, 0x0b, 0x8a, 0x33, 0x64, 0xd2 } };

#define ZV_HOST_SERVICES_REVISION  3

// Cache maintenance operations reported to the board model.
typedef enum {
  ZvCacheCleanData,
  ZvCacheInvalidateData,
  ZvCacheCleanInvalidateData,
  ZvCacheInvalidateInstruction
} ZV_CACHE_OPERATION;

typedef struct {
  UINT32  Revision;
  UINT32  Reserved;

  // One access on the board's MMIO bus. Width is 1, 2, 4 or 8 bytes. An
  // access to an address no model claims fails the run.
  UINT64   (EFIAPI *MmioRead)(UINT64 Address, UINT32 Width);
  VOID     (EFIAPI *MmioWrite)(UINT64 Address, UINT32 Width, UINT64 Value);

  // The debug UART as seen from the wire: bytes sent and received.
  UINTN    (EFIAPI *SerialWrite)(CONST UINT8 *Buffer, UINTN Length);
  UINTN    (EFIAPI *SerialRead)(UINT8 *Buffer, UINTN Length);
  BOOLEAN  (EFIAPI *SerialPoll)(VOID);

  // The architectural counter: its value (each read advances virtual time by
  // a small step, as a spinning processor would) and its frequency in Hz.
  UINT64   (EFIAPI *CounterRead)(VOID);
  UINT64   (EFIAPI *CounterFrequency)(VOID);
  // A busy wait of the given number of nanoseconds of virtual time.
  VOID     (EFIAPI *Delay)(UINT64 NanoSeconds);

  // A secure-monitor call: Args[0] is the function id on entry, the
  // results come back in Args[0..3].
  VOID     (EFIAPI *SmcCall)(UINTN Args[8]);

  // Data and instruction cache maintenance by address range.
  VOID     (EFIAPI *CacheMaintenance)(ZV_CACHE_OPERATION Operation, UINT64 Address, UINT64 Length);

  // The processor stops for good: the run ends with the outcome "halted"
  // (the board and the boot's state stay to be looked at). Never returns.
  VOID     (EFIAPI *Halt)(VOID);

  // Plain memory of the board at a fixed physical address (what an earlier
  // boot stage left there): a host pointer to [Address, Address + Length),
  // or NULL when no memory model holds the whole range.
  CONST VOID *(EFIAPI *PhysicalRange)(UINT64 Address, UINT64 Length);

  // Revision 3. The board's random number generator: Length bytes into
  // Buffer. The simulator seeds it (one fixed seed unless told otherwise),
  // so a run of one board draws the same bytes every time.
  VOID     (EFIAPI *RandomBytes)(UINT8 *Buffer, UINTN Length);
} ZV_HOST_SERVICES;

#endif
