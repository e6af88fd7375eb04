// Threaded plain files: owns each THREADFILE and its reader thread. Calls the
// kernel file functions, the allocator and the log.
#include "core/file/threadfile.h"

#include "core/base/log.h"
#include "core/base/memory.h"
#include "platform/kernel/file.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Milliseconds a caching reader thread waits for a command before it spends the slice reading
// ahead; atomic because the test hook may change it while reader threads run.
std::atomic<int> g_idleSliceMs{100};

// Opens an existing file read-only; the reader thread's own handle passes share 0, the direct and
// probe handles pass FILE_SHARE_READ.
HANDLE OpenForReading(const char* path, DWORD share)
{
    return CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Frees only what was made, so it serves every partial failure of OpenThreadedFile as well as
// close; it does not touch the file handles.
void ReleaseRecord(THREADFILE* file)
{
    if (file->Cache != nullptr) FreeMemory(file->Cache);
    if (file->CommandEvent != nullptr) CloseFileEvent(file->CommandEvent);
    if (file->DoneEvent != nullptr) CloseFileEvent(file->DoneEvent);
    FreeMemory(file);
}

// Waits for the previous command, then hands the next one to the thread.
// The caller has filled the command's arguments after WaitForPrevious.
void WaitForPrevious(THREADFILE* file) { WaitFileEvent(file->DoneEvent, FILE_WAIT_INFINITE); }

// DoneEvent is reset before CommandEvent is set, so a wait on DoneEvent after this call cannot
// return until the thread has finished this command.
void SignalCommand(THREADFILE* file, int command)
{
    file->Command = command;
    ResetFileEvent(file->DoneEvent);
    SetFileEvent(file->CommandEvent);
}

// Positions past 4 GB take the high word too. A low word of all ones is
// also the failure answer: such a position is taken as reached.
bool MoveTo(HANDLE handle, std::uint64_t position)
{
    const auto low = static_cast<DWORD>(position & 0xFFFFFFFFu);
    LONG high = static_cast<LONG>(position >> 32);
    return SetFilePointer(handle, static_cast<LONG>(low), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           low == INVALID_SET_FILE_POINTER;
}

// Joins the two 32-bit halves GetFileSize returns into one 64-bit size.
std::uint64_t SizeOf(HANDLE handle)
{
    DWORD high = 0;
    const DWORD low = GetFileSize(handle, &high);
    return static_cast<std::uint64_t>(high) << 32 | low;
}

// Appends to the cache: reads from the file offset just past the bytes already held into the space
// left, and does nothing once the cache is full or the move fails.
void RefillCache(THREADFILE* file)
{
    if (file->CacheFill >= THREADFILE_CACHE_SIZE) return;
    if (!MoveTo(file->WorkerFile, file->CachePosition + file->CacheFill)) return;
    DWORD got = 0;
    if (ReadFile(file->WorkerFile, file->Cache + file->CacheFill, THREADFILE_CACHE_SIZE - file->CacheFill, &got,
                 nullptr)) {
        // Stored atomically: an idle owner may poll how far the thread has read ahead.
        std::atomic_ref<std::uint32_t>(file->CacheFill).store(file->CacheFill + got, std::memory_order_release);
    }
}

// Serves the front of a read from the cache when the cache starts exactly at the read position,
// then reads the rest straight from the file and restarts the cache empty at the end of that read.
// Example: cache at 1000 holding 4096, read of 6000 at 1000: 4096 come from the cache, 1904 are
// read from 5096, and the cache restarts empty at 7000.
void ServeRead(THREADFILE* file)
{
    std::uint32_t delivered = 0;
    auto* dst = static_cast<std::uint8_t*>(file->ReadBuffer);
    // A cache starting anywhere else is left as it is here; the direct read below then moves it.
    if (file->Cache != nullptr && file->ReadPosition == file->CachePosition && file->CacheFill != 0) {
        std::uint32_t n = std::min(file->ReadSize, file->CacheFill);
        std::memcpy(dst, file->Cache, n);
        dst += n;
        delivered = n;
        file->ReadPosition += n;
        file->ReadSize -= n;
        file->CachePosition += n;
        file->CacheFill -= n;
        std::memmove(file->Cache, file->Cache + n, file->CacheFill);
    }
    if (file->ReadSize != 0) {
        DWORD got = 0;
        // A failed move leaves got at 0, so only the cached bytes count as delivered.
        if (MoveTo(file->WorkerFile, file->ReadPosition)) ReadFile(file->WorkerFile, dst, file->ReadSize, &got, nullptr);
        delivered += got;
        if (file->Cache != nullptr) {
            file->CachePosition = file->ReadPosition + got;
            file->CacheFill = 0;
        }
    }
    // The caller reads back what was really delivered.
    file->ReadSize = delivered;
}

// Runs one command per CommandEvent and sets DoneEvent after each; a failed OPEN and EXIT set it
// themselves before returning, which ends the thread.
void FileAccessThreadProc(void* param)
{
    auto* file = static_cast<THREADFILE*>(param);
    for (;;) {
        // Without a cache there is nothing to do while idle, so the thread waits without limit.
        if (file->Cache == nullptr) {
            WaitFileEvent(file->CommandEvent, FILE_WAIT_INFINITE);
        } else if (WaitFileEvent(file->CommandEvent, g_idleSliceMs.load()) != 0) {
            // Idle time: read ahead. Only the thread touches the cache.
            if (file->WorkerFile != nullptr) RefillCache(file);
            continue;
        }
        // The owner wrote Command before signalling and waits on DoneEvent before writing the next
        // one, so Command is stable while it is served.
        ResetFileEvent(file->CommandEvent);
        switch (file->Command) {
        case THREADFILE_COMMAND_OPEN:
            // On failure OpenFailed and ThreadEnded are set before DoneEvent, so the opener sees
            // them once its wait returns.
            file->WorkerFile = OpenForReading(file->Path, 0);
            if (file->WorkerFile == INVALID_HANDLE_VALUE) {
                file->WorkerFile = nullptr;
                file->OpenFailed = 1;
                file->ThreadEnded = 1;
                SetFileEvent(file->DoneEvent);
                return;
            }
            break;
        case THREADFILE_COMMAND_CLOSE:
            if (file->WorkerFile != nullptr) CloseHandle(file->WorkerFile);
            file->WorkerFile = nullptr;
            break;
        case THREADFILE_COMMAND_READ:
            ServeRead(file);
            break;
        case THREADFILE_COMMAND_SEEK:
            // The cache is dropped because it no longer starts at the new position; ServeRead and
            // RefillCache move the file pointer themselves before reading.
            MoveTo(file->WorkerFile, file->SeekTarget);
            if (file->Cache != nullptr) {
                file->CachePosition = file->SeekTarget;
                file->CacheFill = 0;
            }
            break;
        case THREADFILE_COMMAND_EXIT:
            if (file->WorkerFile != nullptr) CloseHandle(file->WorkerFile);
            file->WorkerFile = nullptr;
            file->ThreadEnded = 1;
            SetFileEvent(file->DoneEvent);
            return;
        default:
            break;
        }
        SetFileEvent(file->DoneEvent);
    }
}

} // namespace

void SetFileReaderIdleSlice(int milliseconds) { g_idleSliceMs = milliseconds; }

// Direct mode (no cache and not asynchronous) reads on the caller's thread; otherwise a reader
// thread owns the file and each operation is a command handed to it through the two events.
THREADFILE* OpenThreadedFile(const char* path, int cacheFlag, int, int asyncFlag)
{
    // The path must fit Path with its terminator: a length of 260 or more is refused before
    // anything is allocated.
    if (path == nullptr || std::strlen(path) >= sizeof(THREADFILE::Path)) return nullptr;
    auto* file = static_cast<THREADFILE*>(AllocMemoryZeroed(sizeof(THREADFILE), __FILE__, __LINE__));
    if (file == nullptr) return nullptr;
    file->CacheFlag = cacheFlag;
    file->AsyncFlag = asyncFlag;
    file->ThreadMode = (cacheFlag != 0 || asyncFlag != 0) ? 1 : 0;

    if (file->ThreadMode == 0) {
        file->File = OpenForReading(path, FILE_SHARE_READ);
        if (file->File == INVALID_HANDLE_VALUE) {
            FreeMemory(file);
            return nullptr;
        }
        file->Size = SizeOf(file->File);
        return file;
    }

    // The size is taken once here on a short-lived handle; the thread opens its own handle later,
    // and Size is not refreshed afterwards.
    HANDLE probe = OpenForReading(path, FILE_SHARE_READ);
    if (probe == INVALID_HANDLE_VALUE) {
        FreeMemory(file);
        return nullptr;
    }
    file->Size = SizeOf(probe);
    CloseHandle(probe);

    // Allocated before the thread starts, because the thread chooses between waiting without limit
    // and reading ahead by whether Cache is set.
    if (cacheFlag != 0) {
        file->Cache = static_cast<std::uint8_t*>(AllocMemory(THREADFILE_CACHE_SIZE, __FILE__, __LINE__));
        if (file->Cache == nullptr) {
            FreeMemory(file);
            WriteLog("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return nullptr;
        }
    }
    // The first WaitForPrevious below waits on DoneEvent before any command has been posted.
    file->CommandEvent = CreateFileEvent(0);
    file->DoneEvent = CreateFileEvent(1);
    if (file->CommandEvent != nullptr && file->DoneEvent != nullptr) {
        file->Thread = StartFileThread(FileAccessThreadProc, file);
    }
    // Thread stays null when either event could not be made, so this one check covers both
    // failures.
    if (file->Thread == nullptr) {
        ReleaseRecord(file);
        WriteLog("ファイルアクセス専用スレッドの作成に失敗しました\n");
        return nullptr;
    }

    // Path is written only after the wait, so the thread never reads it mid-copy.
    WaitForPrevious(file);
    std::strcpy(file->Path, path);
    SignalCommand(file, THREADFILE_COMMAND_OPEN);
    WaitFileEvent(file->DoneEvent, FILE_WAIT_INFINITE);
    // After a failed open the thread sets DoneEvent and returns on its own, so the join only waits
    // for it to finish.
    if (file->OpenFailed == 1) {
        JoinFileThread(file->Thread);
        ReleaseRecord(file);
        WriteLog("ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    file->Eof = 0;
    file->Position = 0;
    return file;
}

// In threaded mode the thread closes its own handle while serving EXIT, and the record is freed
// only after the join, so the thread never touches a freed record.
int CloseThreadedFile(THREADFILE* file)
{
    if (file == nullptr) return -1;
    if (file->ThreadMode == 0) {
        BOOL closed = CloseHandle(file->File);
        FreeMemory(file);
        return closed ? 0 : -1;
    }
    WaitForPrevious(file);
    SignalCommand(file, THREADFILE_COMMAND_EXIT);
    WaitFileEvent(file->DoneEvent, FILE_WAIT_INFINITE);
    JoinFileThread(file->Thread);
    ReleaseRecord(file);
    return -1;
}

std::int64_t TellThreadedFile(THREADFILE* file)
{
    if (file == nullptr) return -1;
    return static_cast<std::int64_t>(file->Position);
}

// The target is kept within 0..Size. Example: Size 100, origin 2, offset 10: clamp(10, -100, 0)
// gives 0, so the target is 100; offset -150 gives -100 and the target 0.
int SeekThreadedFile(THREADFILE* file, std::int64_t offset, int origin)
{
    if (file == nullptr) return -1;
    const auto size = static_cast<std::int64_t>(file->Size);
    std::int64_t base = 0;
    if (origin == 1) base = static_cast<std::int64_t>(file->Position);
    else if (origin == 2) base = size;
    // Kept inside the file, so a read after it reports what it really reads.
    const std::int64_t target = std::clamp<std::int64_t>(offset, -base, size - base) + base;
    if (file->ThreadMode == 0) {
        if (!MoveTo(file->File, static_cast<std::uint64_t>(target))) return -1;
    } else {
        // A threaded seek is posted without waiting for the thread; the next command's
        // WaitForPrevious keeps it in order.
        WaitForPrevious(file);
        file->SeekTarget = static_cast<std::uint64_t>(target);
        SignalCommand(file, THREADFILE_COMMAND_SEEK);
    }
    // Position is the caller's view and moves at once, before the thread has served the seek.
    file->Position = static_cast<std::uint64_t>(target);
    file->Eof = 0;
    return 0;
}

namespace {

// A short read (a file cut while open) moves on by what it delivered, and one that delivered
// nothing is at the end, so that a loop reading until the end stops.
std::uint32_t Delivered(THREADFILE* file, std::uint32_t bytes, std::uint32_t size)
{
    file->Position += bytes;
    if (bytes == 0) file->Eof = 1;
    return bytes / size;
}

} // namespace

// Returns whole elements only. Example: size 4, count 10, 6 bytes left: count becomes 1 and 4
// bytes are read; with 3 bytes left count becomes 0, Eof is set and nothing is read.
std::uint32_t ReadThreadedFile(void* buffer, std::uint32_t size, std::uint32_t count, THREADFILE* file)
{
    if (file == nullptr || size == 0 || count == 0) return 0;
    if (file->Position >= file->Size) {
        file->Eof = 1;
        return 0;
    }
    // One read delivers at most 4 GB - 1 bytes, however much is left.
    const std::uint64_t left = std::min<std::uint64_t>(file->Size - file->Position, 0xFFFFFFFFu);
    if (static_cast<std::uint64_t>(size) * count > left) {
        count = static_cast<std::uint32_t>(left / size);
        if (count == 0) {
            file->Eof = 1;
            return 0;
        }
    }
    std::uint32_t bytes = size * count;  // no wrap: at most the bytes left
    if (file->ThreadMode == 0) {
        DWORD got = 0;
        const BOOL ok = ReadFile(file->File, buffer, bytes, &got, nullptr);
        if (!ok) got = 0;
        return Delivered(file, got, size);
    }
    // The buffer and the range are handed over only after the previous command is done, because
    // the thread reads these fields while serving.
    WaitForPrevious(file);
    file->ReadBuffer = buffer;
    file->ReadPosition = file->Position;
    file->ReadSize = bytes;
    SignalCommand(file, THREADFILE_COMMAND_READ);
    // An asynchronous read returns at once, counting every asked element as read; the buffer stays
    // in use until IsThreadedFileIdle answers 1 or WaitThreadedFileIdle returns, and Eof is not
    // updated on this path.
    if (file->AsyncFlag != 0) {
        file->Position += bytes;
        return count;
    }
    // The thread has replaced ReadSize with the bytes it delivered.
    WaitFileEvent(file->DoneEvent, FILE_WAIT_INFINITE);
    return Delivered(file, file->ReadSize, size);
}

int IsThreadedFileEof(THREADFILE* file)
{
    if (file == nullptr) return -1;
    return file->Eof != 0 ? -1 : 0;
}

int IsThreadedFileIdle(THREADFILE* file)
{
    if (file == nullptr) return 1;
    if (file->ThreadMode == 0) return 1;
    // A zero-timeout wait: DoneEvent signalled means the last posted command has finished.
    return WaitFileEvent(file->DoneEvent, 0) == 0 ? 1 : 0;
}

void WaitThreadedFileIdle(THREADFILE* file)
{
    if (file != nullptr && file->ThreadMode != 0) WaitFileEvent(file->DoneEvent, FILE_WAIT_INFINITE);
}

int GetThreadedFileStamp(const THREADFILE* file, FILESTAMP* stamp)
{
    if (file == nullptr) return -1;
    // The reader thread's handle is set once its open is done and kept until it ends.
    const HANDLE handle = file->ThreadMode == 0 ? file->File : file->WorkerFile;
    return GetFileStampByHandle(handle, stamp) ? 0 : -1;
}
