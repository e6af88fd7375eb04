// Kernel file layer: the Windows path view of the Linux tree (drive Z:,
// backslashes, names without case, CP932 names), open modes and sharing,
// read/write/seek, find with the layer's wildcards, and file times.
#include "platform/kernel/file.h"

#include "support/change_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, using "." when the path has no parent. It then writes in
// binary mode, so the bytes land as given and an existing file is truncated.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads through the layer under test, so the path goes through the layer's own resolution. A
// failed open yields the marker "<missing>", which tests compare against like content. The string
// is sized by GetFileSize and then cut to what ReadFile returned.
std::string ReadAll(LPCSTR path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string text(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(h);
    text.resize(got);
    return text;
}

// Collects the names in the order the layer returns them, so tests can compare whole ordered
// lists. No match gives an empty vector, and closing a live search handle must succeed.
std::vector<std::string> FindAll(LPCSTR pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(d.cFileName);
    while (FindNextFileA(h, &d));
    EXPECT_TRUE(FindClose(h));
    return names;
}

} // namespace

TEST(KernelFile, CurrentDirectoryIsShownOnDriveZWithBackslashes)
{
    char buffer[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof(buffer), buffer);
    std::string expected = "Z:" + fs::current_path().string();
    for (char& c : expected) c = c == '/' ? '\\' : c;
    // On success the return excludes the terminating zero. When the buffer is too small, it
    // includes it, which is why the call below expects one more.
    ASSERT_EQ(n, expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(GetCurrentDirectoryA(3, buffer), expected.size() + 1);  // too small: the size needed

    fs::create_directories("sub/deeper");
    // The spelling differs in case and uses a backslash, yet the host folder entered is the
    // lower-case "deeper".
    ASSERT_TRUE(SetCurrentDirectoryA("SUB\\Deeper"));
    EXPECT_EQ(fs::current_path().filename(), "deeper");
    ASSERT_TRUE(SetCurrentDirectoryA("..\\.."));
    // The host root "/" shows as the three characters "Z:\\".
    ASSERT_TRUE(SetCurrentDirectoryA("Z:\\"));
    GetCurrentDirectoryA(sizeof(buffer), buffer);
    EXPECT_STREQ(buffer, "Z:\\");
    // Returns to the starting folder, because later tests use relative paths.
    ASSERT_TRUE(SetCurrentDirectoryA(expected.c_str()));
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\Windows"));  // only one drive exists
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
}

TEST(KernelFile, PathsResolveBackslashesDotsAndCase)
{
    // The file is created in mixed case on disk, and each lookup below uses a different spelling.
    WriteText("Date/Graph/My.PNG", "png");
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    const std::string absolute = std::string(cwd) + "\\date\\GRAPH\\my.png";
    // The four spellings are all lower case, forward slashes mixed with backslashes, a detour
    // through "x" (never created here) and "." steps, and an absolute path built from the layer's
    // own current directory.
    for (const std::string& path : {std::string("date\\graph\\my.png"), std::string("DATE/graph\\MY.png"),
                                    std::string("x\\..\\Date\\.\\Graph\\My.PNG"), absolute}) {
        EXPECT_EQ(ReadAll(path.c_str()), "png") << path;
    }
    // The folders exist but this name does not, so the open fails and the marker comes back.
    EXPECT_EQ(ReadAll("date\\graph\\my.bmp"), "<missing>");
}

TEST(KernelFile, PathsClimbAboveTheCurrentFolderAndResolveFromTheRoot)
{
    // Starts from an empty tree, so names left by an earlier run cannot change which case variant
    // is chosen.
    fs::remove_all("climb");
    WriteText("climb/Up/Name.txt", "up");
    // The host keeps both names because they differ in case, so lookups without case have two
    // candidates.
    WriteText("climb/Two/aB.txt", "lower first");
    WriteText("climb/Two/Ab.txt", "upper first");
    fs::create_directories("climb/sub/deeper");
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    std::string upper = cwd;
    // Upper-cases the whole current directory, so even the host folders above the test's folder
    // must be matched without case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(SetCurrentDirectoryA("climb\\sub\\deeper"));
    struct Case {
        std::string path;
        const char* text;
    };
    // The three-dot case climbs out of climb and back in. substr(2) drops the two-character "Z:",
    // which leaves a rooted path with no drive.
    const Case cases[] = {
        {"..\\..\\up\\NAME.txt", "up"},
        {"..\\..\\..\\climb\\UP\\name.TXT", "up"},
        {"..\\.\\..\\sub\\..\\Up\\..\\..\\CLIMB\\up\\name.txt", "up"},
        // Every name from the root is looked up without case.
        {upper + "\\CLIMB\\UP\\NAME.TXT", "up"},
        {upper.substr(2) + "\\climb\\up\\name.txt", "up"},
        // Of two names that differ only in case, the first in byte order.
        {"..\\..\\two\\ab.txt", "upper first"},
        {"..\\..\\two\\aB.txt", "lower first"},
        {"..\\..\\up\\name.txt\\..", "<missing>"},  // a folder is not opened as a file
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.path.c_str()), c.text) << c.path;
    // Goes back by the saved layer path before the tree is removed.
    ASSERT_TRUE(SetCurrentDirectoryA(cwd));
    fs::remove_all("climb");
}

TEST(KernelFile, Cp932NamesAreUtf8OnDiskEvenWithBackslashTrailBytes)
{
    // "表示\\ソフト.txt" in code page 932: 表 and ソ end in the byte 0x5C,
    // which must not split the name.
    const char* name = "\x95\x5C\x8E\xA6\\\x83\x5C\x83\x74\x83\x67.txt";
    fs::remove_all(fs::path(u8"表示"));  // a new file: none left by an earlier pass
    fs::create_directories(fs::path(u8"表示"));
    // CREATE_NEW fails if the file exists, which is why the folder was removed and recreated
    // first.
    HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(fs::path(u8"表示/ソフト.txt")));
    // The pattern reuses the same folder bytes, and the name comes back in code page 932, so the
    // conversion runs both ways.
    EXPECT_EQ(FindAll("\x95\x5C\x8E\xA6\\*.txt"), std::vector<std::string>{"\x83\x5C\x83\x74\x83\x67.txt"});
}

TEST(KernelFile, CreationDispositions)
{
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        const char* contentAfter;
    };
    // Each of the five dispositions runs with the file present and absent. An empty expected text
    // means the file exists but is empty afterwards.
    const Case cases[] = {
        {CREATE_NEW, false, true, ""},       {CREATE_NEW, true, false, "old"},
        {CREATE_ALWAYS, true, true, ""},     {CREATE_ALWAYS, false, true, ""},
        {OPEN_EXISTING, true, true, "old"},  {OPEN_EXISTING, false, false, "<missing>"},
        {OPEN_ALWAYS, true, true, "old"},    {OPEN_ALWAYS, false, true, ""},
        {TRUNCATE_EXISTING, true, true, ""}, {TRUNCATE_EXISTING, false, false, "<missing>"},
    };
    for (const Case& c : cases) {
        // Each case starts from a known state: the file is removed, then rewritten with "old" only
        // when the case wants it present.
        fs::remove("d.txt");
        if (c.exists) WriteText("d.txt", "old");
        HANDLE h = CreateFileA("d.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
        // Whether or not the open succeeds, the handle is never null. Failure is reported only as
        // INVALID_HANDLE_VALUE.
        EXPECT_NE(h, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        EXPECT_EQ(ReadAll("d.txt"), c.contentAfter) << c.disposition << " " << c.exists;
    }
    // A folder opened with OPEN_EXISTING is refused, not handed back as a file handle.
    fs::create_directories("folder");
    EXPECT_EQ(CreateFileA("folder", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(KernelFile, ReadWriteSeekAndSize)
{
    HANDLE h = CreateFileA("rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    // Moving -4 from the end of a 10-byte file lands at 6, and the call answers the new position.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    char buf[16] = {};
    // buf starts zeroed, so reading the last 4 bytes leaves "6789" terminated.
    ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "6789");
    ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));  // at the end: success with nothing read
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_CURRENT), 5u);
    // From 5, moving back 6 would reach -1, so the seek fails.
    EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);  // a failed seek leaves the pointer
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 10u);
    // Writing at the end grows the file from 10 to 12 bytes.
    ASSERT_TRUE(WriteFile(h, "\r\n", 2, &n, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), 12u);
    EXPECT_TRUE(CloseHandle(h));

    // Dead, null and wrong-kind handles fail cleanly.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_FALSE(ReadFile(nullptr, buf, 1, &n, nullptr));
    EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
    // The handle was already closed above, so a second close fails.
    EXPECT_FALSE(CloseHandle(h));

    HANDLE ro = CreateFileA("rw.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));  // opened for reading only
    CloseHandle(ro);
}

TEST(KernelFile, ShareModesAreHonouredWithinTheProcess)
{
    WriteText("s.txt", "data");
    auto open = [](DWORD access, DWORD share) {
        return CreateFileA("s.txt", access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE exclusive = open(GENERIC_READ, 0);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // Share mode 0 on the first handle refuses any further open, even one that only reads.
    EXPECT_EQ(open(GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    // Deletion is refused too while that exclusive handle is open.
    EXPECT_FALSE(DeleteFileA("s.txt"));
    CloseHandle(exclusive);

    HANDLE reader = open(GENERIC_READ, FILE_SHARE_READ);
    HANDLE second = open(GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    // Both open handles share only reading, so a request to write clashes with them.
    EXPECT_EQ(open(GENERIC_WRITE, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    // A refused truncating open leaves the data alone.
    EXPECT_EQ(CreateFileA("s.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    CloseHandle(second);
    EXPECT_EQ(ReadAll("s.txt"), "data");
    EXPECT_TRUE(DeleteFileA("s.txt"));
    EXPECT_FALSE(fs::exists("s.txt"));
    // Deleting a file that no longer exists fails.
    EXPECT_FALSE(DeleteFileA("s.txt"));
}

TEST(KernelFile, OnlyOpeningAnExistingFileFindsItUnderAnotherCase)
{
    // The folder is still found without case; the file's own name is not,
    // unless the file is only opened.
    struct Case {
        DWORD disposition;
        bool opens;
        // exactAfter is what ReadAll gives for the exact name "new.txt". An empty text means a
        // creating disposition made a new empty file beside New.TXT. "<missing>" means no such
        // file was made, either because TRUNCATE_EXISTING found no exact match or because
        // OPEN_EXISTING opened New.TXT itself.
        const char* exactAfter;  // "new.txt" afterwards
    };
    const Case cases[] = {
        {CREATE_NEW, true, ""},          {CREATE_ALWAYS, true, ""},
        {OPEN_ALWAYS, true, ""},         {TRUNCATE_EXISTING, false, "<missing>"},
        {OPEN_EXISTING, true, "<missing>"},
    };
    for (const Case& c : cases) {
        fs::remove_all("cs");
        WriteText("cs/New.TXT", "users");
        HANDLE h = CreateFileA("CS\\new.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // Every disposition leaves the existing New.TXT and its content alone.
        EXPECT_EQ(ReadAll("cs/New.TXT"), "users") << c.disposition;
        EXPECT_EQ(fs::exists("cs/new.txt") ? ReadAll("cs/new.txt") : "<missing>", c.exactAfter) << c.disposition;
    }

    fs::remove_all("cs");
    WriteText("cs/New.TXT", "users");
    // Deletion matches the file name with case: the other spelling fails, while the exact name
    // works even with the folder written in upper case.
    EXPECT_FALSE(DeleteFileA("cs\\new.txt"));
    EXPECT_EQ(ReadAll("cs/New.TXT"), "users");
    EXPECT_TRUE(DeleteFileA("CS\\New.TXT"));
    EXPECT_FALSE(fs::exists("cs/New.TXT"));
}

TEST(KernelFile, FindListsMatchesInAStableOrder)
{
    // Each file holds 5 bytes, which the size check below relies on.
    for (const char* name : {"b.png", "A.PNG", "A.B.PNG", "c.txt", "noext"}) WriteText(fs::path("f") / name, "12345");
    fs::create_directories("f/Sub");
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    // Results are sorted without case, with "." and ".." first where they match. That is why Sub
    // follows noext even though 'S' sorts before 'b' by byte.
    const Case cases[] = {
        {"f\\*", {".", "..", "A.B.PNG", "A.PNG", "b.png", "c.txt", "noext", "Sub"}},
        {"f\\*.png", {"A.PNG", "b.png"}},  // a star stops at the first '.', so A.B.PNG is left out
        {"F\\?.PNG", {"A.PNG", "b.png"}},
        {"f\\*.*", {".", "..", "A.B.PNG", "A.PNG", "b.png", "c.txt"}},
        {"f\\a*", {"A.B.PNG", "A.PNG"}},
        {"f\\noext*", {"noext"}},
        {"f\\sub", {"Sub"}},
        {"f\\*.bmp", {}},
        {"missing\\*", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(FindAll(c.pattern), c.names) << c.pattern;

    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA("f\\c.txt", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.nFileSizeHigh, 0u);
    EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(FindNextFileA(h, &d));
    FindClose(h);
    h = FindFirstFileA("f\\sub", &d);
    EXPECT_NE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    FindClose(h);
    // Closing the same search handle a second time fails.
    EXPECT_FALSE(FindClose(h));
}

// A file's stamp tells a rewrite in place at the same size even when its
// write time is put back, and a change of mode, by the change time that both
// move; opening and reading the file leave the stamp as it was.
TEST(KernelFile, AStampMovesWithEveryChangeOfTheFileButNotWithItsReading)
{
    WriteText("stamp.bin", "abcd");
    // A stamp taken by path must equal one taken through an open handle, and opening and reading
    // must not move it.
    FILESTAMP indexed{};
    ASSERT_TRUE(GetFileStampA("stamp.bin", &indexed));
    HANDLE h = CreateFileA("stamp.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll("stamp.bin"), "abcd");
    FILESTAMP now{};
    ASSERT_TRUE(GetFileStampByHandle(h, &now));
    EXPECT_EQ(now, indexed);

    struct stat st {};
    ASSERT_EQ(stat("stamp.bin", &st), 0);
    ASSERT_TRUE(WaitPastChangeTime("stamp.bin"));
    WriteText("stamp.bin", "wxyz");
    // UTIME_OMIT keeps the access time, and the write time is set back to its value before the
    // rewrite. The size is 4 bytes both times, so the stamps can differ only through the change
    // time.
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, "stamp.bin", times, 0), 0);
    ASSERT_TRUE(GetFileStampByHandle(h, &now));
    EXPECT_NE(now, indexed);
    // The write seconds and nanoseconds match the first stamp, so the inequality above comes from
    // another field.
    EXPECT_EQ(std::vector<std::int64_t>({now.WriteSeconds, now.WriteNanoseconds}),
              std::vector<std::int64_t>({indexed.WriteSeconds, indexed.WriteNanoseconds}));

    const FILESTAMP rewritten = now;
    ASSERT_TRUE(WaitPastChangeTime("stamp.bin"));
    // Adding owner execute changes only the mode, which moves the change time but neither the
    // content nor the write time.
    fs::permissions("stamp.bin", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_TRUE(GetFileStampA("stamp.bin", &now));
    EXPECT_NE(now, rewritten);
    CloseHandle(h);
    fs::remove("stamp.bin");
}

TEST(KernelFile, FileTimesConvertToCalendarFields)
{
    // In POSIX TZ syntax, "JST-9" is nine hours east of UTC with no daylight saving, so 04:05 UTC
    // reads as 13:05 local.
    setenv("TZ", "JST-9", 1);
    tzset();
    // 2001-02-03 04:05:06.789 UTC.
    const std::uint64_t ticks = (981173106ULL + 11644473600ULL) * 10000000ULL + 7890000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&utc, &st));
    EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
              std::vector<int>({2001, 2, 3, 4, 5, 6, 789}));
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
    EXPECT_EQ(st.wHour, 13);

    // A file's write time is the one find reports.
    WriteText("t.txt", "x");
    // Sets the write time to the same whole second with no fraction, so find must report ticks
    // less the 7,890,000 ticks of fraction.
    fs::last_write_time("t.txt", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(981173106))));
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA("t.txt", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ((static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime,
              ticks - 7890000ULL);
    // Clears TZ and reloads it, so later tests see the default zone.
    unsetenv("TZ");
    tzset();
}

TEST(KernelFile, FileTimesPastTheLastTickArePinnedThere)
{
    // Only a file system that keeps 64-bit seconds can hold such a time.
    char folder[] = "/dev/shm/zarvo-time-XXXXXX";
    // mkdtemp fills in the XXXXXX. Without /dev/shm the test is skipped.
    if (mkdtemp(folder) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::string file = std::string(folder) + "/late.txt";
    WriteText(file, "x");
    const struct {
        std::int64_t seconds;
        std::uint64_t ticks;
    } cases[] = {
        {1000000000000LL, 0x7FFFFFFFFFFFFFFFULL},   // about year 33658
        {910692730085LL, 0x7FFFFFFFFFFFFFFFULL},    // the second the last tick falls in
        {910692730084LL, 9223372036840000000ULL},   // the one before it, exact
        {-20000000000LL, 0},                        // before 1601
    };
    int checked = 0;
    // The largest FILETIME, 0x7FFFFFFFFFFFFFFF ticks, is 922337203685.48 s after 1601, which is
    // 910692730085.48 s after 1970. From second 910692730085 on, times pin to that maximum. Second
    // 910692730084 converts exactly: (910692730084 + 11644473600) × 10^7 = 9223372036840000000.
    // Times before 1601 pin to 0.
    for (const auto& c : cases) {
        timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
        // A file system that refuses the time, or keeps a different second, skips the case instead
        // of failing it.
        if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) continue;
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec != c.seconds) continue;
        std::string win;
        // The host path is turned into its Z: form, as in the current-directory test.
        win = "Z:" + file;
        for (char& ch : win) ch = ch == '/' ? '\\' : ch;
        WIN32_FIND_DATAA d;
        HANDLE h = FindFirstFileA(win.c_str(), &d);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        EXPECT_EQ((static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime,
                  c.ticks) << c.seconds;
        h = CreateFileA(win.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME written{};
        // GetFileTime on an open handle must pin the times the same way find does.
        EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
        CloseHandle(h);
        EXPECT_EQ((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime, c.ticks)
            << c.seconds;
        ++checked;
    }
    fs::remove_all(folder);
    // Skips instead of passing when no case could be checked.
    if (checked == 0) GTEST_SKIP() << "the file system keeps no such times";
}

TEST(KernelFile, TempFilesAreCreatedUniqueInTheTempFolder)
{
    // Points TMPDIR at the working folder, so the temp files land there and DeleteFileA below
    // removes them.
    setenv("TMPDIR", fs::current_path().c_str(), 1);
    char folder[MAX_PATH];
    DWORD n = GetTempPathA(sizeof(folder), folder);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(folder[n - 1], '\\');
    char a[MAX_PATH], b[MAX_PATH];
    // A unique number of 0 lets the layer choose the name and create the file, so two calls give
    // two names and each reads as an existing empty file.
    ASSERT_NE(GetTempFileNameA(folder, "tmp", 0, a), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "tmp", 0, b), 0u);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(ReadAll(a), "");
    EXPECT_TRUE(DeleteFileA(a));
    EXPECT_TRUE(DeleteFileA(b));
    unsetenv("TMPDIR");
}
