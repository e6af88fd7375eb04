// Owns the bounded formatted-print wrappers; no state.
#include "core/base/format.h"

#include <cstdio>

int FormatToBufferV(char* buffer, std::size_t size, const char* format, va_list args)
{
    // Without a buffer nothing can be written, not even the terminator.
    if (buffer == nullptr || size == 0) return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf answers the full length it wanted, so a truncated text answers the bytes it kept:
    // size 8 with 11 wanted gives 7.
    if (static_cast<std::size_t>(n) >= size) return static_cast<int>(size - 1);
    return n;
}

int FormatToBuffer(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatToBufferV(buffer, size, format, args);
    va_end(args);
    return 0;
}
