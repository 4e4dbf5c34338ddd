/** @file
  Processor helpers: the spin-wait hint and the debugger-friendly dead loop.
**/
#include <Base.h>
#include <Library/BaseLib.h>

VOID
EFIAPI
CpuPause (
  VOID
  )
{
 #if defined (__aarch64__)
  __asm__ __volatile__ ("yield" ::: "memory");
 #elif defined (__x86_64__)
  __asm__ __volatile__ ("pause" ::: "memory");
 #else
  __asm__ __volatile__ ("" ::: "memory");
 #endif
}

VOID
EFIAPI
CpuDeadLoop (
  VOID
  )
{
  volatile UINTN  Index;

  //
  // A debugger ends the loop by writing a non-zero value to Index.
  //
  for (Index = 0; Index == 0; ) {
    CpuPause ();
  }
}
