/*
 * Checks the numeric helpers one by one, mostly with case tables: parsing the first integer in a
 * text, integer-to-text in radices 2 to 36, truncation under a changed rounding mode and with
 * clamping, 128-bit multiply and divide, sine and cosine, and which source GetMicrosecondClock
 * reads. The clock test sets SysState flags, a CPUID stub and a manual clock by hand, and resets
 * all three at its end.
 */
#include "core/base/clock.h"
#include "core/base/number.h"
#include "core/base/sysstate.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/system.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <string>

TEST(ParseFirstInteger, FirstSignedRunOrMinusOne)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"a-b12", 0},     // a "-" without digits comes first
        {"x200y", 200},
        {"abc", -1},
        {"", -1},
        {"-42,7", -42},
        {"4294967297", 1},  // wraps in 32 bits
        {"000000000000000000000000000000000000000015", 15},  // more than 32 digits
    };
    // Parsing stops at the first non-digit after the run, so "-42,7" gives -42 and "x200y" gives
    // 200.
    for (const Case& c : cases) EXPECT_EQ(ParseFirstInteger(c.text), c.value) << c.text;
}

TEST(IntToText, RadixDigitsSignAndEdgeValues)
{
    struct Case {
        int value;
        int radix;
        const char* text;
    } cases[] = {
        {255, 16, "ff"}, {-7, 10, "-7"}, {0, 10, "0"}, {INT_MIN, 10, "-2147483648"},
        {INT_MAX, 2, "1111111111111111111111111111111"}, {35, 36, "z"},
        {5, 1, ""}, {5, 0, ""}, {5, -3, ""}, {5, 37, ""},  // radices outside 2..36 write nothing
    };
    for (const Case& c : cases) {
        // 40 bytes fit the longest possible text, INT_MIN in base 2: a sign, 32 digits and the
        // terminator, 34 in all.
        char buffer[40];
        // The buffer pointer comes back even for a radix that writes nothing.
        EXPECT_EQ(IntToText(c.value, buffer, c.radix), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value << " radix " << c.radix;
    }
}

TEST(Truncation, TowardsZeroWhateverTheRoundingModeAndOutOfRangeGivesIntMin)
{
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    // Rounding up would give -2 and 3; the 2 for 2.9 shows truncation, and the caller's mode is
    // left as it was.
    EXPECT_EQ(TruncDoubleToInt(-2.7), -2);
    EXPECT_EQ(TruncFloatToInt(2.9f), 2);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(saved);

    // Values outside int's range, of either sign, and NaN all give INT_MIN.
    EXPECT_EQ(TruncDoubleToInt(3e9), INT_MIN);
    EXPECT_EQ(TruncDoubleToInt(-3e9), INT_MIN);
    EXPECT_EQ(TruncDoubleToInt(std::nan("")), INT_MIN);
    const double rect[4] = {1.9, -1.9, 0.5, 2147483647.5};
    int out[4];
    TruncRectToInts(rect, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], 0);
    // 2147483647.5 truncates to INT_MAX, which is in range, so it is not treated as overflow.
    EXPECT_EQ(out[3], INT_MAX);
}

TEST(Truncation, ClampedTruncationHoldsTheBoundsAndAnswersNaNAsAsked)
{
    const struct {
        double value;
        int want;
    } cases[] = {
        {2.9, 2}, {-2.9, -2}, {999999999.9, 999999999}, {1e9, 1000000000}, {5e12, 1000000000},
        {-1e9, -1000000000}, {-7e20, -1000000000}, {INFINITY, 1000000000}, {-INFINITY, -1000000000},
    };
    // The bounds are inclusive, infinities clamp like large finite values, and NaN answers the
    // last argument, 7.
    for (const auto& c : cases) EXPECT_EQ(TruncateClamped(c.value, -1000000000, 1000000000, 7), c.want) << c.value;
    EXPECT_EQ(TruncateClamped(std::nan(""), -1000000000, 1000000000, 7), 7);
    // With int's own bounds, 3e9 clamps to INT_MAX where the plain truncation gives INT_MIN.
    EXPECT_EQ(TruncateClamped(3e9, INT_MIN, INT_MAX, 0), INT_MAX);
    EXPECT_EQ(TruncateClamped(-3e9, INT_MIN, INT_MAX, 0), INT_MIN);
}

TEST(WideArithmetic, FullProductAndQuotientAndZeroDivisor)
{
    ULONGLONG a = 0xFFFFFFFFFFFFFFFFull;
    ULONGLONG b = 1000000;
    UINT128 product;
    // (2^64 - 1) x 10^6 needs about 84 bits, so only the full 128-bit product divides back to a
    // exactly.
    MultiplyU64Wide(&a, &b, &product);
    ULONGLONG q;
    DivideWideByU64(&product, &b, &q);
    EXPECT_EQ(q, a);
    ULONGLONG zero = 0;
    // A zero divisor yields a quotient of 0.
    DivideWideByU64(&product, &zero, &q);
    EXPECT_EQ(q, 0u);
}

TEST(ComputeSinCos, MatchesTheLibraryFunctions)
{
    float s, c;
    ComputeSinCos(0.5f, &s, &c);
    // EXPECT_FLOAT_EQ allows four units in the last place.
    EXPECT_FLOAT_EQ(s, std::sin(0.5f));
    EXPECT_FLOAT_EQ(c, std::cos(0.5f));
}

TEST(MicrosecondClock, UsesTheTimeStampCounterOnlyOnceStarted)
{
    UseManualClock(5000, 0);
    // At 7 counts per microsecond, 5000 ms is 35,000,000 counts; scaled by TSCFrequency of
    // 7,000,000 per second, that gives back 5,000,000 µs, the same reading as the other sources.
    CPUIDSTUB stub{true, "GenuineTest!", 1u << 4, 0, "", 7};  // counter runs 7x the clock
    SetCpuidStub(&stub);
    SysState.TSCFlag = 1;
    SysState.TSCFrequency = 7000000;
    SysState.PerfCounterFlag = 1;
    SysState.PerfCounterFrequency = 1000000;

    SysState.InitializeFlag = 0;
    EXPECT_EQ(GetMicrosecondClock(1), 5000000u);  // the performance counter
    SysState.InitializeFlag = 1;
    EXPECT_EQ(GetMicrosecondClock(1), 5000000u);  // the time-stamp counter, scaled
    SysState.PerfCounterFlag = 0;
    EXPECT_EQ(GetMicrosecondClock(0), 5000000u);  // the millisecond clock
    // This source counts whole milliseconds, so an advance of 1500 reads as 1000 µs.
    AdvanceManualClock(1500);
    EXPECT_EQ(GetMicrosecondClock(0), 5001000u);

    SetCpuidStub(nullptr);
    UseRealClock();
    SysState = SYSSTATE{};
}
