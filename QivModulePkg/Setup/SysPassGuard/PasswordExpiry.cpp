/** @file
  The expiry notice after a successful verification, and the day
  arithmetic it counts the password's age with.
**/
#include "SysPassGuard.h"

namespace {

constexpr UINT8  kDaysInMonth[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

}  // namespace

BOOLEAN
IsLeapYear (
  IN UINT16  Year
  )
{
  return ((Year % 400) == 0) || (((Year % 4) == 0) && ((Year % 100) != 0));
}

UINTN
DaysOverYears (
  IN UINT16  Year0,
  IN UINT16  Year1
  )
{
  UINTN  Days;

  Days = 0;
  for (UINT16 Year = Year0; Year < Year1; Year++) {
    Days += IsLeapYear (Year) ? 366 : 365;
  }

  return Days;
}

UINTN
DayOfYear (
  IN CONST SYS_PD_DATE  *Date
  )
{
  UINTN  Days;

  Days = 0;
  for (UINTN Month = 1; Month < Date->Month && Month <= 12; Month++) {
    Days += kDaysInMonth[Month - 1];
  }

  Days += Date->Day;
  if ((Date->Month >= 3) && IsLeapYear (Date->Year)) {
    Days++;
  }

  return Days;
}

INTN
DaysBetween (
  IN CONST SYS_PD_DATE  *Earlier,
  IN CONST SYS_PD_DATE  *Later
  )
{
  if (Later->Year < Earlier->Year) {
    return -(INTN)(DaysOverYears (Later->Year, Earlier->Year) + DayOfYear (Earlier)) + (INTN)DayOfYear (Later);
  }

  return (INTN)DaysOverYears (Earlier->Year, Later->Year) + (INTN)DayOfYear (Later) - (INTN)DayOfYear (Earlier);
}

BOOLEAN
IsValidDate (
  IN CONST SYS_PD_DATE  *Date
  )
{
  UINTN  MonthDays;

  if ((Date->Year < 1900) || (Date->Year > 9999) || (Date->Month < 1) || (Date->Month > 12) || (Date->Day < 1)) {
    return FALSE;
  }

  MonthDays = kDaysInMonth[Date->Month - 1];
  if ((Date->Month == 2) && IsLeapYear (Date->Year)) {
    MonthDays++;
  }

  return Date->Day <= MonthDays;
}

VOID
CheckPasswordExpiry (
  IN UINT32  Which
  )
{
  SYS_PD       SysPd;
  EFI_TIME     Now;
  SYS_PD_DATE  Today;
  SYS_PD_DATE  SetDate;
  INTN         Age;
  CHAR16       *Message;

  if ((Which > 1) || EFI_ERROR (ReadSysPd (&SysPd)) || (SysPd.ValidDays == 0)) {
    return;
  }

  //
  // A cleared password keeps its set date; a password that is not set
  // does not expire.
  //
  if (IsZeroBuffer (StoredDigest (&SysPd, Which), SYS_PD_DIGEST_SIZE)) {
    return;
  }

  if (EFI_ERROR (gRT->GetTime (&Now, NULL))) {
    return;
  }

  Today.Year  = Now.Year;
  Today.Month = Now.Month;
  Today.Day   = Now.Day;
  SetDate     = (Which == 0) ? SysPd.SetDate0 : SysPd.SetDate1;

  //
  // Only two calendar dates give an age; a clock that stands before the
  // set date gives none.
  //
  if (!IsValidDate (&SetDate) || !IsValidDate (&Today)) {
    return;
  }

  Age = DaysBetween (&SetDate, &Today);
  if ((Age < 0) || (Age < (INTN)SysPd.ValidDays)) {
    return;
  }

  Message = GetStringOrDefault (STR_PASSWORD_EXPIRED, gStringSysPasswordHandle);
  if (Message != NULL) {
    ShowUiDialog (UI_DIALOG_CONTINUE, NULL, NULL, UI_ALIGN_CENTER, Message, NULL);
    FreePool (Message);
  }
}
