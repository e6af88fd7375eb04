// Bounded formatting and the printf-style entry: a null format is refused
// instead of being read.
#include <zarvo/api.h>
#include "core/base/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int FormatV(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatToBufferV(buffer, size, format, args);
    va_end(args);
    return n;
}

} // namespace

TEST(Format, ANullFormatWritesNothingAndTheTextEntryAnswersMinusOne)
{
    // Held in a variable: the compiler would reject a literal null format.
    const char* volatile none = nullptr;
    char buffer[8] = "filled";
    EXPECT_EQ(FormatV(buffer, sizeof buffer, none, 1), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(FormatV(buffer, 4, "%d", 123456), 3);  // cut to the buffer
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(DrawFormattedText(0, 0, 0xFFFFFF, none, 1), -1);
}
