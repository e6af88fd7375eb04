// Files, paths and find over POSIX: owns the share registry of open files and
// the path conversion (drive Z:, backslashes, CP932 names through iconv,
// names found without case). File and search objects live in handle.h's table.
// Memory that runs out makes a call answer failure, as the system's calls do:
// no exception reaches callers written against these plain interfaces.
#include "platform/kernel/file.h"

#include "platform/kernel/nodestroy.h"
#include "platform/kernel/system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- Code page 932 <-> UTF-8 ----

bool IsLead932(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Converts `in` from one iconv encoding to another into `out`. It answers false when iconv cannot
// open the pair, meets a bad or incomplete sequence, or leaves input unconverted. Text with no
// byte at or above 0x80 is copied without a converter, as ASCII reads the same in CP932 and UTF-8.
bool ConvertText(const char* to, const char* from, const std::string& in, std::string& out)
{
    bool ascii = true;
    for (unsigned char c : in) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out = in;
        return true;
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // One iconv call fills a buffer of four bytes per input byte plus 16. If that were short,
    // iconv would stop with input left, and the check below answers failure instead of a cut
    // result.
    std::vector<char> buffer(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // Both an error return and unconverted input count as failure, so `out` is only written when
    // the whole string converted.
    if (rc == static_cast<size_t>(-1) || srcLeft != 0) return false;
    out.assign(buffer.data(), buffer.size() - dstLeft);
    return true;
}

bool Cp932ToUtf8(const std::string& in, std::string& out) { return ConvertText("UTF-8", "CP932", in, out); }
bool Utf8ToCp932(const std::string& in, std::string& out) { return ConvertText("CP932", "UTF-8", in, out); }

// ---- Paths ----

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares exactly `length` bytes of both pointers, folding only 'a' to 'z'. The names compared
// here are UTF-8, where every byte of a non-ASCII character is 0x80 or above, so only ASCII
// letters ever fold.
bool EqualNoCase(const char* a, const char* b, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// Uses lstat, so a dangling symbolic link still counts as existing and is not swapped for a
// differently cased entry.
bool PathExists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// Resolves the name at [from, to) of `path`, whose folder is what comes
// before `from`: the exact name when it exists, else the first entry (in byte
// order) of the folder equal to it without ASCII case. Such an entry has the
// name's length, so it is written over the name in place.
void ResolveComponent(std::string& path, std::size_t from, std::size_t to)
{
    // The name's end is cut to a NUL so only the path up to this name is tested. The '/' is put
    // back, as `to` inside the string always marks a separator.
    bool exists = false;
    if (to < path.size()) {
        path[to] = '\0';
        exists = PathExists(path.c_str());
        path[to] = '/';
    } else {
        exists = PathExists(path.c_str());
    }
    if (exists) return;
    // `from` indexes the '/' before the name. Example: for "/home/Ab" with from 5 and to 8, the
    // name is "Ab", its length is 2, and the folder opened is "/home".
    const char* name = path.data() + from + 1;
    const std::size_t length = to - from - 1;
    // The folder is the path before `from`; for a name directly under the root that prefix is
    // empty, hence "/" when from is 0.
    path[from] = '\0';
    DIR* dir = opendir(from == 0 ? "/" : path.c_str());
    path[from] = '/';
    // A folder that cannot be opened leaves the name as written.
    if (dir == nullptr) return;
    char best[256];
    bool found = false;
    // An entry must have the name's exact byte length and match it without case. Of several, such
    // as "ab" and "AB", the smallest by memcmp wins, here "AB", so the choice never depends on
    // readdir's order.
    while (dirent* e = readdir(dir)) {
        if (std::strlen(e->d_name) != length || !EqualNoCase(e->d_name, name, length)) continue;
        if (!found || std::memcmp(e->d_name, best, length) < 0) {
            std::memcpy(best, e->d_name, length);
            found = true;
        }
    }
    closedir(dir);
    // The chosen entry has the same length, so writing it in place keeps every later index in
    // `path` valid, including the spans the caller walks next.
    if (found) std::memcpy(path.data() + from + 1, best, length);
}

// Converts a CP932 Windows path to an absolute Linux path. Relative paths
// start at the process's current folder; "." and ".." are resolved by name,
// as the system does, before anything is looked up. With exactName the last
// name is taken as written: a file deleted or created under one spelling must
// never be another file that differs only in case. Every file open converts a
// path (the log opens its file for each line), so an ASCII path costs one
// block: the path is built in place, each name as "/name".
bool ToLinuxPath(const char* path, std::string& out, bool exactName = false)
{
    // A null or empty path names no file.
    if (path == nullptr || path[0] == '\0') return false;
    const char* rest = path;
    bool absolute = false;
    // OR-ing 0x20 lowers an ASCII capital, so "z:" and "Z:" both count as the drive, and "C:" is
    // refused.
    if (path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) {
        if ((path[0] | 0x20) != 'z') return false;  // only the one drive exists
        rest = path + 2;
        absolute = true;  // "Z:name" is taken from the root, as there is one folder per drive here
    } else if ((path[0] == '\\' || path[0] == '/')) {
        // Two leading separators, as in \\server\share, are refused.
        if (path[1] == '\\' || path[1] == '/') return false;  // no network shares
        absolute = true;
    }
    char cwd[PATH_MAX];
    std::size_t cwdLength = 0;
    if (!absolute) {
        // A relative path needs the current folder; when getcwd fails the path cannot be
        // converted.
        if (getcwd(cwd, sizeof(cwd)) == nullptr) return false;
        cwdLength = std::strlen(cwd);
    }
    std::string result;
    // A CP932 byte becomes at most three of UTF-8.
    result.reserve(cwdLength + 3 * std::strlen(rest) + 2);
    // The current folder's names are taken as they are.
    for (std::size_t i = 0; i < cwdLength;) {
        while (i < cwdLength && cwd[i] == '/') ++i;
        // Runs of slashes in the current folder collapse, so result holds it as "/name" pieces.
        // The root gives an empty result, which becomes "/" at the end.
        const std::size_t from = i;
        while (i < cwdLength && cwd[i] != '/') ++i;
        if (i > from) {
            result += '/';
            result.append(cwd + from, i - from);
        }
    }
    // `kept` is the length of result that came from the current folder; those names are never
    // looked up again. A ".." that climbs into them lowers it, so lookup starts at the first name
    // the caller gave.
    std::size_t kept = result.size();
    // Names split at '\\' and '/', never inside a two-byte character (whose
    // trail byte may be 0x5C).
    for (std::size_t i = 0;;) {
        // Each pass takes one name, from `from` up to the separator or the end at i.
        const std::size_t from = i;
        bool ascii = true;
        for (; rest[i] != '\0' && rest[i] != '\\' && rest[i] != '/'; ++i) {
            const unsigned char c = static_cast<unsigned char>(rest[i]);
            if (c >= 0x80) ascii = false;
            // A lead byte steps over its trail byte, so a trail of 0x5C is never read as a
            // backslash. A lead byte just before the NUL is taken alone.
            if (IsLead932(c) && rest[i + 1] != '\0') ++i;
        }
        const std::size_t length = i - from;
        const char* name = rest + from;
        // ".." drops the last "/name", and at the root it stays at the root. Example: current
        // folder "/a/b" with "..\..\..\c" gives "/a", then "", then "", then "/c".
        if (length == 2 && name[0] == '.' && name[1] == '.') {
            result.resize(result.empty() ? 0 : result.rfind('/'));
            kept = std::min(kept, result.size());
        } else if (length > 0 && !(length == 1 && name[0] == '.')) {
            result += '/';
            if (ascii) {
                result.append(name, length);
            } else {
                std::string utf8;
                // A name that is not valid CP932 fails the whole path rather than passing raw
                // bytes through.
                if (!Cp932ToUtf8(std::string(name, length), utf8)) return false;
                result += utf8;
            }
        }
        // Steps over the separator; a trailing separator gives one empty name, and the NUL then
        // ends the loop.
        if (rest[i] == '\0') break;
        ++i;
    }
    // Every name past the current folder's is looked up without case, the
    // last one too unless it is taken as written.
    std::size_t last = result.empty() ? 0 : result.rfind('/');
    // Each pass resolves one span [from, to), where `from` is the '/' before the name, and `last`
    // marks the final name that exactName skips. Example: "/tmp/Data/x.txt" with kept 0 checks
    // "tmp", then "Data" in "/tmp", which becomes "data" when only that spelling exists, then
    // "x.txt" in "/tmp/data".
    for (std::size_t from = kept; from < result.size();) {
        const std::size_t next = result.find('/', from + 1);
        const std::size_t to = next == std::string::npos ? result.size() : next;
        if (!(exactName && from == last)) ResolveComponent(result, from, to);
        from = to;
    }
    // A path whose names were all removed by ".." is the root.
    if (result.empty()) result = "/";
    out.swap(result);
    return true;
}

// A Linux path as the layer shows it: "Z:" and backslashes, in CP932.
bool ToWindowsPath(const std::string& linux, std::string& out)
{
    // Fails when a name has no CP932 spelling, so callers given such a folder answer 0.
    std::string cp;
    if (!Utf8ToCp932(linux, cp)) return false;
    // Trail bytes of CP932 never equal '/', so a plain replacement is safe.
    std::replace(cp.begin(), cp.end(), '/', '\\');
    // The Linux root "/" becomes "Z:\".
    out = "Z:" + cp;
    return true;
}

// ---- Share registry: the system refuses opens that conflict with the
// share mode of an open already held. Only this process's opens are known.

struct ShareEntry {
    // Files are keyed by device and inode, so two paths to one file, such as hard links or
    // spellings that differ in case, meet the same entries.
    dev_t dev;
    ino_t ino;
    // The GENERIC_READ and GENERIC_WRITE bits that open asked for.
    DWORD access;
    // The FILE_SHARE_* bits that open allows to later opens.
    DWORD share;
    // The FileObject that recorded the entry, so its destructor removes exactly its own.
    const void* owner;
};

// The check in ShareAllows and the push after it run under one lock, so two opens cannot both pass
// against the same state.
std::mutex g_shareMutex;
NoDestroy<std::vector<ShareEntry>> g_shares;

// The caller must hold g_shareMutex. Both directions are checked. Example: a holder with
// GENERIC_WRITE and share FILE_SHARE_READ lets in a reader whose share includes FILE_SHARE_WRITE,
// but refuses a reader whose share is FILE_SHARE_READ alone.
bool ShareAllows(dev_t dev, ino_t ino, DWORD access, DWORD share)
{
    for (const ShareEntry& e : *g_shares) {
        if (e.dev != dev || e.ino != ino) continue;
        if ((access & GENERIC_READ) && !(e.share & FILE_SHARE_READ)) return false;
        if ((access & GENERIC_WRITE) && !(e.share & FILE_SHARE_WRITE)) return false;
        if ((e.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
        if ((e.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
    }
    return true;
}

// Erases every entry of `owner`. An object that never recorded one removes nothing, so the
// destructor can call it on every path.
void RemoveShare(const void* owner)
{
    std::lock_guard<std::mutex> lock(g_shareMutex);
    g_shares->erase(std::remove_if(g_shares->begin(), g_shares->end(),
                                  [owner](const ShareEntry& e) { return e.owner == owner; }),
                   g_shares->end());
}

// Deleting it drops its share entry and then closes the descriptor, so every failure after the
// object exists needs only delete.
struct FileObject : KernelObject {
    int fd = -1;
    // Checked by ReadFile and WriteFile besides the descriptor's own open mode.
    DWORD access = 0;
    ~FileObject() override
    {
        RemoveShare(this);
        if (fd >= 0) close(fd);
    }
};

FileObject* LookupFile(HANDLE h) { return LookupKernelObjectAs<FileObject>(h); }

// ---- Times ----

constexpr std::int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970

// FILETIME counts 100 ns ticks from 1601, so seconds since 1970 gain kEpochDifference and are
// multiplied by 10^7. Example: tv_sec 0 and tv_nsec 500 give 11644473600 * 10000000 + 5 ticks.
FILETIME MakeFileTime(const timespec& ts)
{
    // Seconds outside what 64-bit ticks from 1601 hold are pinned to the ends
    // before any multiplying.
    constexpr std::int64_t kLastSecond = INT64_MAX / 10000000LL - kEpochDifference;
    std::int64_t ticks;
    // Times before 1601 become 0, so the top bit is never set by this function.
    if (ts.tv_sec >= kLastSecond) {
        ticks = INT64_MAX;
    } else if (ts.tv_sec < -kEpochDifference) {
        ticks = 0;
    } else {
        ticks = (static_cast<std::int64_t>(ts.tv_sec) + kEpochDifference) * 10000000LL + ts.tv_nsec / 100;
    }
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return ft;
}

// Reassembles the 64 bits. A high half of 0x80000000 or more comes back negative, which the
// converters below refuse.
std::int64_t FileTimeTicks(const FILETIME& ft)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Creation time is the birth time where the file system keeps one.
timespec BirthTime(const char* path, const struct stat& st)
{
#ifdef STATX_BTIME
    // The mask tells whether this file system reported a birth time. Otherwise the last write time
    // is answered.
    struct statx sx;
    if (statx(AT_FDCWD, path, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        timespec ts;
        ts.tv_sec = sx.stx_btime.tv_sec;
        ts.tv_nsec = sx.stx_btime.tv_nsec;
        return ts;
    }
#else
    (void)path;
#endif
    return st.st_mtim;
}

// ---- Find ----

// Compares without ASCII case; '?' takes one character, a run of '*' stops at
// the first occurrence of the following byte.
bool MatchPattern(const char* p, const char* n)
{
    // Each pass consumes one pattern element and what it matched in `n`; the pattern's end matches
    // only the name's end.
    for (;;) {
        if (*p == '\0') return *n == '\0';
        unsigned char pc = static_cast<unsigned char>(*p);
        // After a run of stars, the name skips whole characters to the first byte equal without
        // case to the pattern's next byte, and no later position is tried. Example: "*.txt"
        // against "a.b.txt" stops at the first '.', then "txt" fails against "b.txt".
        if (pc == '*') {
            while (*p == '*') ++p;
            // A trailing star matches whatever is left, including nothing.
            if (*p == '\0') return true;
            char next = FoldAscii(*p);
            while (*n != '\0' && FoldAscii(*n) != next) n += (IsLead932(static_cast<unsigned char>(*n)) && n[1]) ? 2 : 1;
            if (*n == '\0') return false;
            ++p;
            ++n;
        } else if (IsLead932(pc) && p[1] != '\0') {
            if (n[0] != p[0] || n[1] != p[1]) return false;
            p += 2;
            n += 2;
        } else if (pc == '?') {
            if (*n == '\0') return false;
            n += (IsLead932(static_cast<unsigned char>(*n)) && n[1]) ? 2 : 1;
            ++p;
        } else {
            if (FoldAscii(*p) != FoldAscii(*n)) return false;
            ++p;
            ++n;
        }
    }
}

// Holds every entry found at FindFirstFileA, so later changes to the folder are not seen. `next`
// is the index FindNextFileA hands out next.
struct SearchObject : KernelObject {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// The UTF-8 name finds the file and the CP932 name fills cFileName. stat comes first, so a link
// reports its target; a dangling link falls back to the link itself. False when neither sees the
// file or the name would not fit.
bool FillFindEntry(const std::string& folder, const std::string& name, const std::string& cpName, WIN32_FIND_DATAA& d)
{
    std::string full = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) return false;
    std::memset(&d, 0, sizeof(d));
    // cFileName was just zeroed, so a name shorter than MAX_PATH stays NUL-terminated.
    if (cpName.size() >= MAX_PATH) return false;
    std::memcpy(d.cFileName, cpName.data(), cpName.size());
    // Folders report size 0 and are never read-only; a file without the owner's write bit is
    // read-only.
    d.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) d.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.ftCreationTime = MakeFileTime(BirthTime(full.c_str(), st));
    d.ftLastAccessTime = MakeFileTime(st.st_atim);
    d.ftLastWriteTime = MakeFileTime(st.st_mtim);
    return true;
}

// Answers 0 when fstat fails, so a failed size reads as an empty file.
std::uint64_t FileSizeOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace

// Steps in order: convert the path, open, refuse folders, build the object, check and record the
// share, truncate, then register. Every failure once the object exists deletes it, which also
// drops its share entry.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD,
                   HANDLE)
try {
    std::string linux;
    // Only an open of an existing file may find it under another case.
    if (!ToLinuxPath(path, linux, disposition != OPEN_EXISTING)) return INVALID_HANDLE_VALUE;
    int flags = O_CLOEXEC;
    // With neither bit set the file opens read-only, and reads and writes are then refused by the
    // access check.
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
    else if (access & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    bool truncate = false;
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT; truncate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        // ftruncate needs a descriptor opened for writing.
        if (!(access & GENERIC_WRITE)) return INVALID_HANDLE_VALUE;
        truncate = true;
        break;
    default: return INVALID_HANDLE_VALUE;
    }
    // Truncation waits until the share check has passed, so a refused open
    // never destroys the data of the open that refused it.
    int fd = open(linux.c_str(), flags, 0644);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    struct stat st;
    // fstat on the descriptor keys the share check to the file actually opened. A folder opened
    // read-only gets a descriptor from open, so it is refused here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    auto* object = new (std::nothrow) FileObject;
    if (object == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    object->fd = fd;
    object->access = access;
    // Caught inside the function so the object and its descriptor are deleted below; the outer
    // handler knows nothing of them.
    bool allowed = false;
    try {
        std::lock_guard<std::mutex> lock(g_shareMutex);
        allowed = ShareAllows(st.st_dev, st.st_ino, access, share);
        if (allowed) g_shares->push_back({st.st_dev, st.st_ino, access, share, object});
    } catch (const std::bad_alloc&) {
        allowed = false;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (!allowed) {
        delete object;
        return INVALID_HANDLE_VALUE;
    }
    // Deleting the object also removes the entry just pushed.
    if (truncate && ftruncate(fd, 0) != 0) {
        delete object;
        return INVALID_HANDLE_VALUE;
    }
    // A null handle counts as out of memory; deleting the object drops its share entry.
    HANDLE h = RegisterKernelObject(object);
    if (h == nullptr) {
        delete object;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
}

// Loops until toRead bytes arrive or end of file, retrying on EINTR, so TRUE with a short count
// means end of file. On error, the bytes read so far still go to *read.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped)
{
    if (read != nullptr) *read = 0;
    FileObject* f = LookupFile(file);
    // Overlapped requests and handles opened without GENERIC_READ fail before any read.
    if (f == nullptr || overlapped != nullptr || !(f->access & GENERIC_READ)) return FALSE;
    if (buffer == nullptr && toRead != 0) return FALSE;
    DWORD done = 0;
    char* dst = static_cast<char*>(buffer);
    while (done < toRead) {
        ssize_t n = ::read(f->fd, dst + done, toRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (read != nullptr) *read = done;
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (read != nullptr) *read = done;
    return TRUE;
}

// Keeps writing until every byte is out, retrying on EINTR. On error, *written holds the bytes
// written before it.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped)
{
    if (written != nullptr) *written = 0;
    FileObject* f = LookupFile(file);
    if (f == nullptr || overlapped != nullptr || !(f->access & GENERIC_WRITE)) return FALSE;
    if (buffer == nullptr && toWrite != 0) return FALSE;
    DWORD done = 0;
    const char* src = static_cast<const char*>(buffer);
    while (done < toWrite) {
        ssize_t n = ::write(f->fd, src + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written != nullptr) *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) *written = done;
    return TRUE;
}

// The move is 64-bit only when distanceHigh is given, with its bits as the high half; otherwise
// distance alone is sign-extended. Example: distance -1 from FILE_END of a 100-byte file lands at
// 99; with *distanceHigh 0 it moves 0xFFFFFFFF bytes forward.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method)
{
    FileObject* f = LookupFile(file);
    if (f == nullptr) return INVALID_SET_FILE_POINTER;
    std::int64_t move = distanceHigh != nullptr
                            ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                        static_cast<DWORD>(distance))
                            : static_cast<std::int64_t>(distance);
    std::int64_t base = 0;
    // FILE_END uses FileSizeOf, which answers 0 when fstat fails; base is negative only when lseek
    // fails.
    if (method == FILE_CURRENT) base = lseek(f->fd, 0, SEEK_CUR);
    else if (method == FILE_END) base = static_cast<std::int64_t>(FileSizeOf(f->fd));
    else if (method != FILE_BEGIN) return INVALID_SET_FILE_POINTER;
    if (base < 0) return INVALID_SET_FILE_POINTER;
    std::int64_t target = base + move;
    // A target before the start fails, and the file position stays where it was.
    if (target < 0) return INVALID_SET_FILE_POINTER;
    if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return INVALID_SET_FILE_POINTER;
    // The low half is answered; the high half is written back only on success, so callers need
    // distanceHigh to see positions past 4 GiB.
    if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(target >> 32);
    return static_cast<DWORD>(target & 0xFFFFFFFF);
}

// A failed fstat answers size 0, not INVALID_FILE_SIZE.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh)
{
    FileObject* f = LookupFile(file);
    if (f == nullptr) return INVALID_FILE_SIZE;
    std::uint64_t size = FileSizeOf(f->fd);
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    FileObject* f = LookupFile(file);
    struct stat st;
    if (f == nullptr || fstat(f->fd, &st) != 0) return FALSE;
    if (creation != nullptr) *creation = MakeFileTime(st.st_mtim);
    if (lastAccess != nullptr) *lastAccess = MakeFileTime(st.st_atim);
    if (lastWrite != nullptr) *lastWrite = MakeFileTime(st.st_mtim);
    return TRUE;
}

namespace {

// Copies every field FILESTAMP compares: stamps are equal only when size, write and change times
// to the nanosecond, device and inode all agree.
FILESTAMP MakeFileStamp(const struct stat& st)
{
    FILESTAMP stamp;
    stamp.Size = static_cast<std::uint64_t>(st.st_size);
    stamp.WriteSeconds = st.st_mtim.tv_sec;
    stamp.WriteNanoseconds = st.st_mtim.tv_nsec;
    stamp.ChangeSeconds = st.st_ctim.tv_sec;
    stamp.ChangeNanoseconds = st.st_ctim.tv_nsec;
    stamp.Volume = static_cast<std::uint64_t>(st.st_dev);
    stamp.Index = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

} // namespace

// exactName stays false, so every name is found without case; stat follows a link to its target,
// and folders answer FALSE.
BOOL GetFileStampA(LPCSTR path, FILESTAMP* stamp)
try {
    std::string linux;
    struct stat st;
    if (stamp == nullptr || !ToLinuxPath(path, linux) || stat(linux.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return FALSE;
    *stamp = MakeFileStamp(st);
    return TRUE;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

// Stamps the open descriptor, which stays the same file even after its name is removed or renamed
// over.
BOOL GetFileStampByHandle(HANDLE file, FILESTAMP* stamp)
{
    FileObject* f = LookupFile(file);
    struct stat st;
    if (f == nullptr || stamp == nullptr || fstat(f->fd, &st) != 0) return FALSE;
    *stamp = MakeFileStamp(st);
    return TRUE;
}

// An allocation failure answers false instead of throwing.
bool ConvertToLinuxPath(LPCSTR path, std::string& linuxPath)
try {
    return ToLinuxPath(path, linuxPath);
} catch (const std::bad_alloc&) {
    return false;
}

// lstat, so a link is deleted itself rather than its target; folders are refused.
BOOL DeleteFileA(LPCSTR path)
try {
    std::string linux;
    if (!ToLinuxPath(path, linux, true)) return FALSE;
    struct stat st;
    if (lstat(linux.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FALSE;
    {
        // An open without delete sharing keeps the file, as on the system.
        std::lock_guard<std::mutex> lock(g_shareMutex);
        for (const ShareEntry& e : *g_shares) {
            // ShareEntry records no delete sharing, so any open of this process on the same file
            // refuses the delete, whatever its share bits.
            if (e.dev == st.st_dev && e.ino == st.st_ino) return FALSE;
        }
    }
    return unlink(linux.c_str()) == 0 ? TRUE : FALSE;
} catch (const std::bad_alloc&) {
    return FALSE;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer)
try {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return 0;
    std::string win;
    if (!ToWindowsPath(cwd, win)) return 0;
    if (win == "Z:") win = "Z:\\";
    // The buffer must hold the terminator too, hence <= rather than <.
    if (buffer == nullptr || bufferLength <= win.size()) return static_cast<DWORD>(win.size() + 1);
    std::memcpy(buffer, win.c_str(), win.size() + 1);
    return static_cast<DWORD>(win.size());
} catch (const std::bad_alloc&) {
    return 0;
}

// Every name is found without case, the last too, and chdir itself refuses a path that is not a
// folder.
BOOL SetCurrentDirectoryA(LPCSTR path)
try {
    std::string linux;
    if (!ToLinuxPath(path, linux)) return FALSE;
    return chdir(linux.c_str()) == 0 ? TRUE : FALSE;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

// The folder part is converted like any path. The name pattern is matched against the CP932
// spellings of the entries, which are all gathered, sorted and stat'ed now; the first goes out
// with the handle.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data)
try {
    if (pattern == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
    // Split at the last separator outside a two-byte character.
    size_t cut = std::string::npos;
    for (size_t i = 0; pattern[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (IsLead932(c) && pattern[i + 1] != '\0') {
            ++i;
        } else if (c == '\\' || c == '/' || (c == ':' && i == 1)) {
            cut = i;
        }
    }
    // With no separator the current folder is searched, and a bare drive "Z:" becomes "Z:\", the
    // root.
    std::string folderPart = cut == std::string::npos ? "." : std::string(pattern, cut + 1);
    if (cut != std::string::npos && folderPart.back() == ':') folderPart += '\\';
    std::string namePattern = cut == std::string::npos ? std::string(pattern) : std::string(pattern + cut + 1);
    // A pattern ending in a separator leaves no name to match and fails.
    if (namePattern.empty()) return INVALID_HANDLE_VALUE;
    std::string folder;
    if (!ToLinuxPath(folderPart.c_str(), folder)) return INVALID_HANDLE_VALUE;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return INVALID_HANDLE_VALUE;
    std::vector<std::pair<std::string, std::string>> names;  // (cp932, utf-8)
    try {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            // The drive's root lists neither "." nor "..".
            if (folder == "/" && (name == "." || name == "..")) continue;
            std::string cp;
            if (!Utf8ToCp932(name, cp)) continue;  // no CP932 spelling: unreachable through this layer
            if (MatchPattern(namePattern.c_str(), cp.c_str())) names.emplace_back(cp, name);
        }
    } catch (const std::bad_alloc&) {
        closedir(dir);
        return INVALID_HANDLE_VALUE;
    }
    closedir(dir);
    // "." and ".." first, then names in an order that does not depend on the file system.
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    // Ties of the uppercased names fall back to the raw bytes. Example: "b", "A" and "a" sort as
    // "A", "a", "b".
    std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
        if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
        std::string fa = a.first, fb = b.first;
        for (char& c : fa) c = FoldAscii(c);
        for (char& c : fb) c = FoldAscii(c);
        return fa != fb ? fa < fb : a.first < b.first;
    });
    // Allocation failure answers an invalid handle instead of throwing.
    auto* search = new (std::nothrow) SearchObject;
    if (search == nullptr) return INVALID_HANDLE_VALUE;
    try {
        for (const auto& n : names) {
            WIN32_FIND_DATAA d;
            // Entries that vanished since readdir, or whose name does not fit cFileName, are
            // dropped.
            if (FillFindEntry(folder, n.second, n.first, d)) search->entries.push_back(d);
        }
    } catch (const std::bad_alloc&) {
        // A failure while filling empties the list, so the whole search fails.
        search->entries.clear();
    }
    // No match answers INVALID_HANDLE_VALUE, never a search with no entries.
    if (search->entries.empty()) {
        delete search;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = RegisterKernelObject(search);
    if (h == nullptr) {
        delete search;
        return INVALID_HANDLE_VALUE;
    }
    *data = search->entries[0];
    // Entry 0 already went out through data.
    search->next = 1;
    return h;
} catch (const std::bad_alloc&) {
    return INVALID_HANDLE_VALUE;
}

// FALSE once every entry has been handed out.
BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data)
{
    auto* search = LookupKernelObjectAs<SearchObject>(handle);
    if (search == nullptr || data == nullptr || search->next >= search->entries.size()) return FALSE;
    *data = search->entries[search->next++];
    return TRUE;
}

// Refuses handles that are not searches, so a file handle is never closed through it.
BOOL FindClose(HANDLE handle)
{
    if (LookupKernelObjectAs<SearchObject>(handle) == nullptr) return FALSE;
    return CloseHandle(handle);
}

// The offset is the zone's offset at that moment itself, so daylight saving applies as it did
// then. Example: a moment at +9 hours gains 9 * 3600 * 10^7 = 324000000000 ticks.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local)
{
    if (utc == nullptr || local == nullptr) return FALSE;
    // Times with the top bit set are not times, and a zone offset must not
    // carry one past either end.
    std::int64_t ticks = FileTimeTicks(*utc);
    if (ticks < 0) return FALSE;
    // Dividing drops the sub-second ticks; only whole seconds choose the offset.
    time_t seconds = static_cast<time_t>(ticks / 10000000LL - kEpochDifference);
    struct tm tmLocal;
    if (localtime_r(&seconds, &tmLocal) == nullptr) return FALSE;
    const std::int64_t offset = static_cast<std::int64_t>(tmLocal.tm_gmtoff) * 10000000LL;
    // A positive offset must not pass INT64_MAX, and a negative one must not make the result
    // negative.
    if (offset > 0 ? ticks > INT64_MAX - offset : ticks < -offset) return FALSE;
    std::int64_t shifted = ticks + offset;
    local->dwLowDateTime = static_cast<DWORD>(shifted & 0xFFFFFFFF);
    local->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(shifted) >> 32);
    return TRUE;
}

// The fields are UTC; milliseconds come from the ticks, as seconds drop them. Example: 11644473600
// * 10^7 + 12345678 ticks gives 1970-01-01 00:00:01.234, day of week 4.
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* fields)
{
    if (time == nullptr || fields == nullptr) return FALSE;
    std::int64_t ticks = FileTimeTicks(*time);
    if (ticks < 0) return FALSE;
    time_t seconds = static_cast<time_t>(ticks / 10000000LL - kEpochDifference);
    struct tm t;
    if (gmtime_r(&seconds, &t) == nullptr) return FALSE;
    fields->wYear = static_cast<WORD>(t.tm_year + 1900);
    fields->wMonth = static_cast<WORD>(t.tm_mon + 1);
    fields->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    fields->wDay = static_cast<WORD>(t.tm_mday);
    fields->wHour = static_cast<WORD>(t.tm_hour);
    fields->wMinute = static_cast<WORD>(t.tm_min);
    fields->wSecond = static_cast<WORD>(t.tm_sec);
    fields->wMilliseconds = static_cast<WORD>((ticks / 10000) % 1000);
    return TRUE;
}

// TMPDIR counts only when absolute. Trailing slashes are stripped, keeping a root's, and the
// answer always ends in a backslash. Example: "/var/tmp/" gives "Z:\var\tmp\".
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer)
try {
    const char* env = std::getenv("TMPDIR");
    std::string folder = env != nullptr && env[0] == '/' ? env : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string win;
    if (!ToWindowsPath(folder, win)) return 0;
    if (win.back() != '\\') win += '\\';
    if (buffer == nullptr || bufferLength <= win.size()) return static_cast<DWORD>(win.size() + 1);
    std::memcpy(buffer, win.c_str(), win.size() + 1);
    return static_cast<DWORD>(win.size());
} catch (const std::bad_alloc&) {
    return 0;
}

// With unique nonzero the name is only formed, never created, and unique is answered. With 0, a
// process-wide counter seeded from the pid's low 16 bits steps through 1 to 0xFFFF, creating each
// name with CREATE_NEW until one is new, for at most 0x10000 tries. Example: prefix "log" and
// number 0x1A2B give "log1A2B.TMP".
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out)
try {
    if (folder == nullptr || out == nullptr) return 0;
    std::string base = folder;
    // An empty folder stays empty, so the name is relative to the current folder.
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    std::string pre = prefix != nullptr ? std::string(prefix).substr(0, 3) : std::string();
    static std::mutex counterMutex;
    static UINT counter = 0;
    for (int attempt = 0; attempt < 0x10000; ++attempt) {
        UINT number = unique;
        if (number == 0) {
            std::lock_guard<std::mutex> lock(counterMutex);
            if (counter == 0) counter = static_cast<UINT>(getpid()) & 0xFFFF;
            // 0 is skipped because it is the failure answer.
            counter = (counter + 1) & 0xFFFF;
            if (counter == 0) counter = 1;
            number = counter;
        }
        char name[32];
        std::snprintf(name, sizeof(name), "%X.TMP", number & 0xFFFF);
        std::string full = base + pre + name;
        // A path of MAX_PATH or more fails at once, so out never receives more than MAX_PATH
        // bytes.
        if (full.size() >= MAX_PATH) return 0;
        if (unique != 0) {
            std::memcpy(out, full.c_str(), full.size() + 1);
            return unique;
        }
        // CREATE_NEW fails on an existing name, so the loop moves to the next number. The handle
        // is closed at once, leaving an empty file.
        HANDLE h = CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            std::memcpy(out, full.c_str(), full.size() + 1);
            return number;
        }
    }
    return 0;
} catch (const std::bad_alloc&) {
    return 0;
}
