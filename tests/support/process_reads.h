// What this process has taken through the system's read calls, and handed
// to its write calls, as the kernel counts it: a bound on what a load reads
// or writes that no file-layer detour (a thread of its own, a table installed
// later) slips past.
#pragma once

#include <cstdint>

// Bytes read so far (rchar).
std::uint64_t BytesRead();
// Read calls made so far (syscr).
std::uint64_t ReadCalls();
// Bytes written so far (wchar).
std::uint64_t BytesWritten();
