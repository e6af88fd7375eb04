// Owns the debugger output: standard error, or a test's sink.
#include "platform/kernel/debug.h"

#include "platform/kernel/codepage.h"
#include "platform/kernel/system.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {
std::atomic<DebugOutputSink> g_sink{nullptr};
}

void OutputDebugStringA(LPCSTR text)
{
    if (text == nullptr) return;
    if (DebugOutputSink sink = g_sink.load()) {
        sink(text);
        return;
    }
    try {
        std::string utf8 = ConvertCp932ToUtf8(text, std::strlen(text));
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    } catch (const std::bad_alloc&) {
        // The log writes here too, also to say that memory ran out; the
        // reason is left for a writer that can record it elsewhere.
        std::fwrite(text, 1, std::strlen(text), stderr);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
}

void SetDebugOutputSink(DebugOutputSink sink)
{
    g_sink.store(sink);
}
