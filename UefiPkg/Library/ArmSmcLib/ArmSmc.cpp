/** @file
  A secure-monitor call with eight argument registers; the monitor's
  results come back in the first four.
**/
#include <Base.h>
#include <Library/ArmSmcLib.h>

VOID
EFIAPI
ArmCallSmc (
  IN OUT ARM_SMC_ARGS  *Args
  )
{
  register UINTN  X0 __asm__ ("x0") = Args->Arg0;
  register UINTN  X1 __asm__ ("x1") = Args->Arg1;
  register UINTN  X2 __asm__ ("x2") = Args->Arg2;
  register UINTN  X3 __asm__ ("x3") = Args->Arg3;
  register UINTN  X4 __asm__ ("x4") = Args->Arg4;
  register UINTN  X5 __asm__ ("x5") = Args->Arg5;
  register UINTN  X6 __asm__ ("x6") = Args->Arg6;
  register UINTN  X7 __asm__ ("x7") = Args->Arg7;

  __asm__ volatile (
    "smc #0"
    : "+r" (X0), "+r" (X1), "+r" (X2), "+r" (X3)
    : "r" (X4), "r" (X5), "r" (X6), "r" (X7)
    : "memory"
    );

  Args->Arg0 = X0;
  Args->Arg1 = X1;
  Args->Arg2 = X2;
  Args->Arg3 = X3;
}
