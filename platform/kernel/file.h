// Files, paths, the current directory, find first/next and file times of the
// kernel layer. Paths are code page 932 Windows paths; the Linux tree is drive Z:.
#pragma once

#include "platform/kernel/handle.h"
#include "platform/kernel/types.h"

#include <cstdint>
#include <string>

constexpr DWORD MAX_PATH = 260;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

// 100-nanosecond intervals since 1601-01-01.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};

// Opens or creates a file; INVALID_HANDLE_VALUE on failure. Share modes are
// honoured between the opens of this process. Folders cannot be opened. Only
// OPEN_EXISTING finds the file's own name without case; the dispositions that
// may create or truncate take the name as written.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
// Synchronous only: the OVERLAPPED argument must be null.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// What tells one content of a file from a later one: its size, its last write
// and its last change to the nanosecond where the file system keeps them, and
// its identity, which a new file renamed over the old one does not share. The
// change time cannot be set back, so it tells a rewrite whose write time was
// put back; it also moves where the bytes stay as they were (a change of mode,
// owner or links, the old file losing its name to one renamed over it).
struct FILESTAMP {
    std::uint64_t Size;
    std::int64_t WriteSeconds;
    std::int64_t WriteNanoseconds;
    std::int64_t ChangeSeconds;
    std::int64_t ChangeNanoseconds;
    std::uint64_t Volume;
    std::uint64_t Index;
    bool operator==(const FILESTAMP&) const = default;
};
// Found as OPEN_EXISTING finds a file, but without opening it, so no share
// mode refuses it. FALSE when the path names no file.
BOOL GetFileStampA(LPCSTR path, FILESTAMP* stamp);
BOOL GetFileStampByHandle(HANDLE file, FILESTAMP* stamp);
// The file's name is taken as written, never found without case.
BOOL DeleteFileA(LPCSTR path);
// The Linux path a code page 932 Windows path names; false when it names none.
bool ConvertToLinuxPath(LPCSTR path, std::string& linuxPath);

// Answers the length written (without the terminator), or the size needed
// (with it) when the buffer is too small; 0 on failure.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);

// Wildcards: '?' is one character; a run of '*' stops at the first occurrence
// of the byte after it (no backtracking). Names compare without ASCII case.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* fields);

// The temporary folder, with a trailing backslash.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);
// Creates a new empty file "<prefix><hex>.TMP" in folder (unique 0) and
// answers its number; 0 on failure.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out);
