// The installed FILEFUNCS table and its dispatchers; the plain set's
// directory and find operations; temporary files, full paths and the
// two-byte-character test. Calls the kernel file layer and the threaded files.
#include "core/file/filefuncs.h"

#include "core/file/packfile.h"
#include "core/file/threadfile.h"
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "platform/kernel/file.h"

#include <cstring>

namespace {

// In the plain set a FILEHANDLE is the THREADFILE pointer itself.
THREADFILE* AsThreadFile(FILEHANDLE h) { return reinterpret_cast<THREADFILE*>(h); }

FILEHANDLE PlainOpen(const char* path, int cacheFlag, int reserved, int asyncFlag)
{
    return reinterpret_cast<FILEHANDLE>(OpenThreadedFile(path, cacheFlag, reserved, asyncFlag));
}
int PlainClose(FILEHANDLE h) { return CloseThreadedFile(AsThreadFile(h)); }
std::int64_t PlainTell(FILEHANDLE h) { return TellThreadedFile(AsThreadFile(h)); }
int PlainSeek(FILEHANDLE h, std::int64_t offset, int origin) { return SeekThreadedFile(AsThreadFile(h), offset, origin); }
std::uint32_t PlainRead(void* buffer, std::uint32_t size, std::uint32_t count, FILEHANDLE h)
{
    return ReadThreadedFile(buffer, size, count, AsThreadFile(h));
}
int PlainEof(FILEHANDLE h) { return IsThreadedFileEof(AsThreadFile(h)); }
int PlainIdle(FILEHANDLE h) { return IsThreadedFileIdle(AsThreadFile(h)); }

// The initialisers are positional, so their order must follow the field order of FILEFUNCS.
const FILEFUNCS kPlainSet = {PlainOpen,     PlainClose,          PlainTell,          PlainSeek,
                             PlainRead,     PlainEof,            PlainIdle,          ChangeThreadedCurrentDir,
                             GetThreadedCurrentDir, FindFirstPlainFile, FindNextPlainFile, CloseFindPlainFile};

const FILEFUNCS kPackSet = {OpenPackFile,     ClosePackFile,     TellPackFile,      SeekPackFile,
                            ReadPackFile,     IsPackFileEof,     IsPackFileIdle,    SetPackCurrentDir,
                            GetPackCurrentDir, FindFirstPackFile, FindNextPackFile, CloseFindPackFile};

// Installed from the start, so the layer also serves code that runs without
// the library's start-up (tools, tests); start-up installs it again.
FILEFUNCS g_fileFuncs = kPackSet;

// Lead bytes fall in 0x81–0x9F and 0xE0–0xFC; for example 0x82 is a lead byte and 0x41 is not.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

} // namespace

int SelectFileFunctionTable(const FILEFUNCS* table)
{
    // The table is copied, so a caller's table need not outlive this call; with no table,
    // ThreadFileMode 1 picks the plain set and any other value picks the pack set.
    if (table != nullptr) g_fileFuncs = *table;
    else if (SysState.ThreadFileMode == 1) g_fileFuncs = kPlainSet;
    else g_fileFuncs = kPackSet;
    return 0;
}

const FILEFUNCS* GetFileFunctionTable() { return &g_fileFuncs; }

FILEHANDLE OpenLibraryFile(const char* path, int cacheFlag, int reserved, int asyncFlag)
{
    // Each dispatcher reads the table at call time, so a handle should be used only while the set
    // that opened it is installed.
    return g_fileFuncs.Open(path, cacheFlag, reserved, asyncFlag);
}
int CloseLibraryFile(FILEHANDLE file) { return g_fileFuncs.Close(file); }
std::int64_t TellLibraryFile(FILEHANDLE file) { return g_fileFuncs.Tell(file); }
int SeekLibraryFile(FILEHANDLE file, std::int64_t offset, int origin) { return g_fileFuncs.Seek(file, offset, origin); }
std::uint32_t ReadLibraryFile(void* buffer, std::uint32_t size, std::uint32_t count, FILEHANDLE file)
{
    return g_fileFuncs.Read(buffer, size, count, file);
}
int IsLibraryFileEof(FILEHANDLE file) { return g_fileFuncs.Eof(file); }
int IsLibraryFileIdle(FILEHANDLE file) { return g_fileFuncs.Idle(file); }
int ChangeLibraryCurrentDir(const char* path) { return g_fileFuncs.SetDir(path); }
int GetLibraryCurrentDir(char* buffer) { return g_fileFuncs.GetDir(buffer); }

int IsPlainLibraryFile(FILEHANDLE file)
{
    if (file == 0) return 0;
    // The installed set is recognised by its Open pointer; under the plain set every handle is a
    // plain file.
    if (g_fileFuncs.Open == PlainOpen) return 1;
    if (g_fileFuncs.Open == OpenPackFile) return IsPackFilePlain(file);
    // A table of the caller's may serve its files from anywhere.
    return 0;
}

// Returns the kernel's BOOL: nonzero on success and 0 on failure, unlike the 0-on-success returns
// elsewhere in this file.
int ChangeThreadedCurrentDir(const char* path) { return SetCurrentDirectoryA(path); }

// Returns the length written, 0 on failure, or the size needed when 260 bytes is too small, in
// which case the buffer is left unwritten.
int GetThreadedCurrentDir(char* buffer) { return static_cast<int>(GetCurrentDirectoryA(260, buffer)); }

// The stored UTC file time is shifted to local time before it is split into year, month, day,
// hour, minute and second.
void FileTimeToDateFields(const FILETIME* time, int fields[6])
{
    FILETIME local{};
    SYSTEMTIME st{};
    // A time outside the calendar leaves every field zero, not a made-up date.
    if (!FileTimeToLocalFileTime(time, &local) || !FileTimeToSystemTime(&local, &st)) {
        st = SYSTEMTIME{};
    }
    fields[0] = st.wYear;
    fields[1] = st.wMonth;
    fields[2] = st.wDay;
    fields[3] = st.wHour;
    fields[4] = st.wMinute;
    fields[5] = st.wSecond;
}

void FillFindData(const WIN32_FIND_DATAA* from, FINDREC* to)
{
    std::memcpy(to->Name, from->cFileName, sizeof(to->Name));
    // The last byte is forced to zero so that a name longer than Name is cut but still terminated.
    to->Name[sizeof(to->Name) - 1] = '\0';
    to->DirFlag = (from->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    to->SizeL = from->nFileSizeLow;
    to->SizeH = from->nFileSizeHigh;
    // The six date fields are written through Year's address as one array of six ints.
    FileTimeToDateFields(&from->ftCreationTime, &to->CreateTime.Year);
    FileTimeToDateFields(&from->ftLastWriteTime, &to->LastWriteTime.Year);
}

FINDHANDLE FindFirstPlainFile(const char* pattern, FINDREC* findData)
{
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern, &data);
    // When nothing matches, findData is left untouched.
    if (search == INVALID_HANDLE_VALUE) return NO_FIND_HANDLE;
    if (findData != nullptr) FillFindData(&data, findData);
    return reinterpret_cast<FINDHANDLE>(search);
}

int FindNextPlainFile(FINDHANDLE find, FINDREC* findData)
{
    WIN32_FIND_DATAA data;
    // The end of the listing and a failure both give -1.
    if (!FindNextFileA(reinterpret_cast<HANDLE>(find), &data)) return -1;
    if (findData != nullptr) FillFindData(&data, findData);
    return 0;
}

int CloseFindPlainFile(FINDHANDLE find) { return FindClose(reinterpret_cast<HANDLE>(find)) ? 0 : -1; }

HANDLE CreateTempFile(char* path)
{
    char folder[256];
    DWORD n = GetTempPathA(sizeof(folder), folder);
    // n counts characters without the terminator; a result of sizeof(folder) or more is the size
    // the kernel needed, so the path did not fit.
    if (n == 0 || n >= sizeof(folder)) return nullptr;
    if (folder[n - 1] != '\\') {
        if (n + 1 >= sizeof(folder)) return nullptr;
        folder[n] = '\\';
        folder[n + 1] = '\0';
    }
    char name[260];
    // A unique number of 0 makes the kernel pick the name and create an empty file under it.
    if (GetTempFileNameA(folder, "tmp", 0, name) == 0) return nullptr;
    char full[260];
    if (MakeFullPath(name, full, nullptr) != 0) {
        DeleteFileA(name);
        return nullptr;
    }
    // The name is ours now; the file is made anew for writing, unshared.
    DeleteFileA(full);
    // Another process may take the name between the delete and the create.
    HANDLE file = CreateFileA(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // path must hold 260 bytes.
    if (path != nullptr) std::strcpy(path, full);
    return file;
}

int IsDoubleByteLeadByte(const void* text, int charSetKind)
{
    unsigned char c = *static_cast<const unsigned char*>(text);
    // Kind 2 treats every byte of 0x80 or more as a lead byte; any other kind uses the range
    // table. Only the first byte is examined.
    if (charSetKind == 2) return c >= 0x80 ? 1 : 0;
    return IsLead(c) ? 1 : 0;
}

int MakeFullPath(const char* path, char* destination, const char* base)
{
    constexpr std::size_t kLimit = 260;
    char current[kLimit];
    // With no base, paths resolve against the current directory of the installed set. For example,
    // base "C:\GAME" and path "DATA\..\A.BIN" give "C:\GAME\A.BIN".
    if (base == nullptr) {
        current[0] = '\0';
        GetLibraryCurrentDir(current);
        current[kLimit - 1] = '\0';
        base = current;
    }
    std::size_t baseLen = std::strlen(base);
    if (path == nullptr) {
        if (baseLen >= kLimit) return -1;
        std::memcpy(destination, base, baseLen + 1);
        return 0;
    }
    std::size_t len = 0;
    const char* p = path;
    if (p[0] == '\\') {
        // A path that starts with one backslash keeps only the base's first two characters, its
        // drive, such as "C:".
        if (baseLen < 2) return -1;
        destination[0] = base[0];
        destination[1] = base[1];
        len = 2;
        p += 1;
    } else if (p[0] != '\0' && p[1] == ':') {
        destination[0] = p[0];
        destination[1] = ':';
        len = 2;
        p += 2;
        // "D:X" and "D:\X" both resolve from the root of drive D.
        if (*p == '\\') ++p;
    } else {
        if (baseLen >= kLimit) return -1;
        std::memcpy(destination, base, baseLen);
        len = baseLen;
        // A trailing separator is dropped, because append always adds one of its own.
        if (len > 0 && (destination[len - 1] == '\\' || destination[len - 1] == '/')) --len;
    }
    destination[len] = '\0';

    // Components are appended one by one; ".." cuts at the last separator
    // but never past the drive's colon.
    auto append = [&](const char* start, std::size_t n) -> bool {
        // The terminator must still fit: with len 250, a 9-byte component needs 260 bytes and
        // fails.
        if (len + 1 + n >= kLimit) return false;
        destination[len++] = '\\';
        std::memcpy(destination + len, start, n);
        len += n;
        destination[len] = '\0';
        return true;
    };
    const char* start = p;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A lead byte and its trail byte are skipped together, so a trail byte of 0x5C is never
        // taken as a separator.
        if (c != '\0' && IsDoubleByteLeadByte(p, 1) && p[1] != '\0') {
            p += 2;
            continue;
        }
        if (c == '\\' || c == '/') {
            std::size_t n = static_cast<std::size_t>(p - start);
            // An empty component, as in "A\\B" or a leading "\\", fails the whole path.
            if (n == 0) return -1;
            if (n == 1 && start[0] == '.') {
                // dropped
            } else if (n == 2 && start[0] == '.' && start[1] == '.') {
                // Scanned forwards, so a trail byte 0x5C is never taken for a separator.
                std::size_t lastSep = len, lastColon = len;
                for (std::size_t i = 0; i < len; ++i) {
                    if (IsDoubleByteLeadByte(destination + i, 1) && i + 1 < len) {
                        ++i;
                    } else if (destination[i] == '\\' || destination[i] == '/') {
                        lastSep = i;
                    } else if (destination[i] == ':') {
                        lastColon = i;
                    }
                }
                // The cut happens only at a separator that lies after any colon. For example,
                // "C:\X" followed by ".." gives "C:", and a second ".." leaves "C:" unchanged.
                if (lastSep != len && (lastColon == len || lastColon < lastSep)) {
                    len = lastSep;
                    destination[len] = '\0';
                }
            } else if (!append(start, n)) {
                return -1;
            }
            ++p;
            start = p;
            continue;
        }
        if (c == '\0') {
            std::size_t n = static_cast<std::size_t>(p - start);
            // A trailing separator leaves n at 0, so nothing more is appended.
            if (n != 0 && !append(start, n)) return -1;
            return 0;
        }
        ++p;
    }
}
