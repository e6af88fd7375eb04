// Owns the microsecond clock; reads the clock facts of SYSSTATE and the
// kernel's counters.
#include "core/base/clock.h"

#include "core/base/number.h"
#include "core/base/sysstate.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/system.h"
#include "platform/kernel/time.h"
#include "platform/winmm/timer.h"

namespace {

// Multiplies by a million in 128 bits before dividing, so large counts do not overflow. For
// example, a count of 3e9 at frequency 3e9 gives 1,000,000.
ULONGLONG ScaleToMicroseconds(ULONGLONG count, ULONGLONG frequency)
{
    const ULONGLONG million = 1000000;
    UINT128 product;
    MultiplyU64Wide(&count, &million, &product);
    ULONGLONG result;
    DivideWideByU64(&product, &frequency, &result);
    return result;
}

} // namespace

ULONGLONG GetMicrosecondClock(int useTimeStampCounter)
{
    // The time-stamp counter is used only when the caller asks for it, SysState marks it
    // available, the library is initialised and the frequency is non-zero, which keeps the
    // division defined.
    if (SysState.TSCFlag == 1 && useTimeStampCounter == 1 && SysState.InitializeFlag == 1 &&
        SysState.TSCFrequency != 0) {
        return ScaleToMicroseconds(ReadTimeStampCounter(), SysState.TSCFrequency);
    }
    // A zero performance-counter frequency also falls through, avoiding division by zero.
    if (SysState.PerfCounterFlag == 1 && SysState.PerfCounterFrequency != 0) {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        return ScaleToMicroseconds(static_cast<ULONGLONG>(count.QuadPart), SysState.PerfCounterFrequency);
    }
    // This last fallback has only millisecond steps, scaled to microseconds.
    return static_cast<ULONGLONG>(timeGetTime()) * 1000u;
}

DWORD GetSystemMilliseconds()
{
    return timeGetTime();
}

int GetLocalDateFields(int fields[6])
{
    SYSTEMTIME t{};
    GetLocalTime(&t);
    // The SYSTEMTIME fields are copied in the order year, month, day, hour, minute, second.
    fields[0] = t.wYear;
    fields[1] = t.wMonth;
    fields[2] = t.wDay;
    fields[3] = t.wHour;
    fields[4] = t.wMinute;
    fields[5] = t.wSecond;
    return 0;
}
