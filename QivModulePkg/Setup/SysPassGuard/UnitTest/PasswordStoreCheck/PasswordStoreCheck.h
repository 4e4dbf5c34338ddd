/** @file
  Test applications of SysPassGuard: they use PasswordStoreProtocol as the
  platform's password screens would and report one line per check on the
  debug serial port (the host platform's serial log; under QEMU the
  firmware's console):

    CHECK <name> PASS
    CHECK <name> FAIL <what went wrong>
    CHECKS DONE <number of checks>
**/
#ifndef PASSWORD_STORE_CHECK_H_
#define PASSWORD_STORE_CHECK_H_

#include <Uefi.h>
#include <Protocol/PasswordStore.h>

/** Reports one check; returns Passed. **/
BOOLEAN
Check (
  IN CONST CHAR8  *Name,
  IN BOOLEAN      Passed,
  IN CONST CHAR8  *Detail  OPTIONAL
  );

/** Reports the number of checks run. **/
VOID
ChecksDone (
  VOID
  );

/** PasswordStoreProtocol, or NULL (reported as a failed check). **/
PASSWORD_STORE_PROTOCOL *
LocatePasswordStore (
  VOID
  );

/**
  Store, verify and clear without a counting retry mode: a new system's
  record, case, empty passwords, mistypes that count nothing.
**/
VOID
RunStoreChecks (
  IN PASSWORD_STORE_PROTOCOL  *Store
  );

#endif
