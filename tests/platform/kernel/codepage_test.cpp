// The code-page conversions when memory runs short: operator new of this
// program fails the Nth allocation of the thread that armed it, and what the
// conversion had taken must come back.
#include "platform/kernel/codepage.h"
#include "support/refusing_new.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <new>
#include <string>

// Under a sanitizer the heap is the sanitizer's own, which mallinfo2 does not
// see. g++ ships no header for its count; its runtimes have the call all the
// same.
#if defined(ZARVO_TEST_ASAN) || defined(ZARVO_TEST_TSAN)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

namespace {

thread_local long t_failAt = 0;  // 0: none fails
thread_local long t_seen = 0;

} // namespace

bool RefuseAllocation(std::size_t) { return t_failAt != 0 && ++t_seen == t_failAt; }

namespace {

// The bytes the program's heap holds now (the main thread's, in a plain build).
long long HeapInUse()
{
#if defined(ZARVO_TEST_ASAN) || defined(ZARVO_TEST_TSAN)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
#endif
}

TEST(KernelCodePage, AConversionThatRunsShortOfMemoryGivesBackWhatItTook)
{
    // Long enough that the result grows in many steps.
    const std::string text(4000, 'a');
    const struct {
        const char* name;
        std::function<void()> convert;
    } conversions[] = {
        {"code page 932 to UTF-8", [&] { ConvertCp932ToUtf8(text.data(), text.size()); }},
        {"UTF-8 to code page 932", [&] { ConvertUtf8ToCp932(text.data(), text.size()); }},
    };
    for (const auto& c : conversions) {
        SCOPED_TRACE(c.name);
        // The conversion's own first use loads what it keeps for good.
        c.convert();
        for (long n = 1; n <= 3; ++n) {
            SCOPED_TRACE(n);
            const long long before = HeapInUse();
            for (int round = 0; round < 20; ++round) {
                t_seen = 0;
                t_failAt = n;
                EXPECT_THROW(c.convert(), std::bad_alloc);
                t_failAt = 0;
            }
            // A descriptor left open each round would hold over 600 KB.
            EXPECT_LT(HeapInUse() - before, 16 * 1024);
        }
    }
}

} // namespace
