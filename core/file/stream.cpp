// The two STREAMFUNCS tables and the memory streams. The file set calls the
// FILEFUNCS dispatchers; memory streams come from the library's allocator.
#include "core/file/stream.h"

#include "core/base/memory.h"

#include <algorithm>
#include <cstring>

namespace {

// Each file-stream slot forwards unchanged to the library file function of the same kind, so the
// handle passed must be one that OpenLibraryFile gave.
std::int64_t TellFileStream(STREAMHANDLE h) { return TellLibraryFile(h); }
int SeekFileStream(STREAMHANDLE h, std::int64_t offset, int origin) { return SeekLibraryFile(h, offset, origin); }
std::uint32_t ReadFileStream(void* buffer, std::uint32_t size, std::uint32_t count, STREAMHANDLE h)
{
    return ReadLibraryFile(buffer, size, count, h);
}
int IsFileStreamEof(STREAMHANDLE h) { return IsLibraryFileEof(h); }
int IsFileStreamIdle(STREAMHANDLE h) { return IsLibraryFileIdle(h); }
int CloseFileStream(STREAMHANDLE h) { return CloseLibraryFile(h); }

// Filled before start-up as well, so a decoder can be used on its own.
STREAMFUNCS g_fileStreamFuncs = {TellFileStream, SeekFileStream, ReadFileStream,
                                 IsFileStreamEof, IsFileStreamIdle, CloseFileStream};
// The memory table points at the functions below; its handle is the MEMSTREAM pointer itself, cast
// to STREAMHANDLE.
STREAMFUNCS g_memoryStreamFuncs = {TellMemoryStream, SeekMemoryStream, ReadMemoryStream,
                                   IsMemoryStreamEof, IsMemoryStreamIdle, CloseMemoryStream};

MEMSTREAM* AsMemoryStream(STREAMHANDLE h) { return reinterpret_cast<MEMSTREAM*>(h); }

} // namespace

// Writes the same values the static initializers already hold, so a second call changes nothing.
void FillStreamFunctionTables()
{
    g_fileStreamFuncs = {TellFileStream, SeekFileStream, ReadFileStream,
                         IsFileStreamEof, IsFileStreamIdle, CloseFileStream};
    g_memoryStreamFuncs = {TellMemoryStream, SeekMemoryStream, ReadMemoryStream,
                           IsMemoryStreamEof, IsMemoryStreamIdle, CloseMemoryStream};
}

const STREAMFUNCS* GetFileStreamFunctions() { return &g_fileStreamFuncs; }
const STREAMFUNCS* GetMemoryStreamFunctions() { return &g_memoryStreamFuncs; }

// The record is zeroed, so a new stream starts at position 0 with Eof clear; only the pointer is
// kept, so the caller's block must outlive the stream.
MEMSTREAM* OpenMemoryStream(const void* data, std::uint32_t size)
{
    auto* stream = static_cast<MEMSTREAM*>(AllocMemoryZeroed(sizeof(MEMSTREAM), __FILE__, __LINE__));
    if (stream == nullptr) return nullptr;
    stream->Data = static_cast<const std::uint8_t*>(data);
    stream->Size = size;
    return stream;
}

// A zero handle is ignored; only the record is freed, never the caller's block.
int CloseMemoryStream(STREAMHANDLE h)
{
    if (h != 0) FreeMemory(AsMemoryStream(h));
    return 0;
}

std::int64_t TellMemoryStream(STREAMHANDLE h) { return AsMemoryStream(h)->Position; }

// The target is kept within 0..Size. Example: Size 100, Position 40, origin 1, offset 80:
// clamp(80, -40, 60) gives 60, plus 40 puts Position at 100. Any seek clears Eof.
int SeekMemoryStream(STREAMHANDLE h, std::int64_t offset, int origin)
{
    MEMSTREAM* s = AsMemoryStream(h);
    const std::int64_t size = s->Size;
    std::int64_t base = 0;
    if (origin == 1) base = s->Position;
    else if (origin == 2) base = size;
    // The offset is clamped before it is added, so no offset can wrap the sum.
    s->Position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(offset, -base, size - base) + base);
    s->Eof = 0;
    return 0;
}

// Eof is set only by a read that starts at or past the end. Example: size 4, count 10, 6 bytes
// left: count drops to 1 and 4 bytes are copied; the next call finds 2 left, copies them and
// returns 1; only the third call sets Eof and returns 0.
std::uint32_t ReadMemoryStream(void* buffer, std::uint32_t size, std::uint32_t count, STREAMHANDLE h)
{
    MEMSTREAM* s = AsMemoryStream(h);
    if (s->Position >= s->Size) {
        s->Eof = 1;
        return 0;
    }
    if (size == 0 || count == 0) return 0;
    std::uint64_t left = s->Size - s->Position;
    if (static_cast<std::uint64_t>(size) * count > left) count = static_cast<std::uint32_t>(left / size);
    if (count != 0) {
        std::uint32_t bytes = size * count;
        std::memcpy(buffer, s->Data + s->Position, bytes);
        s->Position += bytes;
        s->Eof = 0;
        return count;
    }
    // Less than one element left: it is delivered as one.
    std::memcpy(buffer, s->Data + s->Position, static_cast<std::size_t>(left));
    s->Position = s->Size;
    s->Eof = 0;
    return 1;
}

int IsMemoryStreamEof(STREAMHANDLE h) { return AsMemoryStream(h)->Eof; }

// Reads finish before returning, so a memory stream never has a request pending.
int IsMemoryStreamIdle(STREAMHANDLE) { return 1; }
