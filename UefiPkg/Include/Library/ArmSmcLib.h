/** @file
  Secure monitor calls (SMC Calling Convention, 64-bit).
**/
#ifndef ARM_SMC_LIB_H_
#define ARM_SMC_LIB_H_

#include <Base.h>

typedef struct {
  UINTN  Arg0;
  UINTN  Arg1;
  UINTN  Arg2;
  UINTN  Arg3;
  UINTN  Arg4;
  UINTN  Arg5;
  UINTN  Arg6;
  UINTN  Arg7;
} ARM_SMC_ARGS;

VOID EFIAPI ArmCallSmc (ARM_SMC_ARGS *Args);

#endif
