/*
 * Reads the kernel's per-process I/O counters from /proc/self/io and answers the one named.
 */
#include "support/process_reads.h"

#include <fstream>
#include <string>

namespace {

std::uint64_t ProcessIoField(const char* name)
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // The file holds name and value pairs; a missing field or an unreadable file gives 0.
    while (io >> key >> value) {
        if (key == name) return value;
    }
    return 0;
}

} // namespace

std::uint64_t BytesRead() { return ProcessIoField("rchar:"); }

std::uint64_t ReadCalls() { return ProcessIoField("syscr:"); }

std::uint64_t BytesWritten() { return ProcessIoField("wchar:"); }
