// The file-function table's plain operations: full paths, the two-byte
// test, find records, directories and temporary files.
#include "core/file/filefuncs.h"

#include "platform/kernel/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

TEST(MakeFullPath, ResolvesAgainstTheBase)
{
    struct Case {
        const char* path;
        const char* base;
        int result;
        const char* full;
    };
    // Relative paths join the base, a trailing separator is dropped and "D:rel" is rooted at its
    // drive; a doubled backslash gives -1, and ".." right after a drive is dropped with a
    // backslash but refused with a slash.
    const Case cases[] = {
        {"..\\b.txt", "E:\\x\\y", 0, "E:\\x\\b.txt"},
        {"\\d\\e", "E:\\x", 0, "E:\\d\\e"},
        {"E:\\..\\a", "C:\\w", 0, "E:\\a"},
        {"a\\\\b", "E:\\x", -1, nullptr},
        {"E:/../a", "C:\\w", -1, nullptr},
        {"a\\.\\b\\", "E:\\x\\", 0, "E:\\x\\a\\b"},
        {"a/b/..", "E:\\x", 0, "E:\\x\\a\\b\\.."},  // a final ".." stays as it is
        {"D:rel", "E:\\x", 0, "D:\\rel"},
        // 表 ends in 0x5C: a ".." after it removes the whole name.
        {"\x95\x5C\\..\\c", "E:\\x", 0, "E:\\x\\c"},
        {"\x95\x5C\\c", "E:\\x", 0, "E:\\x\\\x95\x5C\\c"},
    };
    for (const Case& c : cases) {
        char out[260] = {};
        EXPECT_EQ(MakeFullPath(c.path, out, c.base), c.result) << c.path;
        if (c.full != nullptr) {
            EXPECT_STREQ(out, c.full) << c.path;
        }
    }
    char out[260];
    // A null path gives the base as it is.
    EXPECT_EQ(MakeFullPath(nullptr, out, "E:\\base"), 0);
    EXPECT_STREQ(out, "E:\\base");
    const std::string longName(250, 'n');
    // Two 250-character names joined need 501 bytes, past the 260-byte limit, so -1.
    EXPECT_EQ(MakeFullPath((longName + "\\" + longName).c_str(), out, "E:\\x"), -1);
    // The base "E:\0123456789" is 13 characters; with a separator and 250 more the result would
    // need 264, past 260.
    EXPECT_EQ(MakeFullPath(longName.c_str(), out, "E:\\0123456789"), -1);

    char cwd[260];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    // A null base means the current directory.
    ASSERT_EQ(MakeFullPath("a\\b.png", out, nullptr), 0);
    EXPECT_EQ(std::string(out), std::string(cwd) + "\\a\\b.png");
}

TEST(IsDoubleByteLeadByte, FollowsTheCharSetKind)
{
    // The bytes sit in pairs on either side of range edges, and each kind must give its own column
    // of results, so a byte can be a lead byte under one kind only.
    const unsigned char bytes[] = {0x41, 0x80, 0x81, 0x9F, 0xA0, 0xDF, 0xE0, 0xFC, 0xFD};
    const int cp932[] = {0, 0, 1, 1, 0, 0, 1, 1, 0};
    const int hangul[] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        EXPECT_EQ(IsDoubleByteLeadByte(&bytes[i], 1), cp932[i]) << int(bytes[i]);
        EXPECT_EQ(IsDoubleByteLeadByte(&bytes[i], 2), hangul[i]) << int(bytes[i]);
    }
}

TEST(PlainFileSet, FindFillsRecordsAndDirectoriesChange)
{
    // Find records give local times, so UTC is forced for the expected fields.
    setenv("TZ", "UTC", 1);
    fs::create_directories("p/Sub");
    std::ofstream("p/one.txt", std::ios::binary) << "12345";
    const timespec times[2] = {{981173106, 0}, {981173106, 0}};  // 2001-02-03 04:05:06 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, "p/one.txt", times, 0), 0);
    FINDREC rec{};
    // The pattern uses backslashes like the program's paths; the names must then come in exactly
    // the order checked below.
    FINDHANDLE h = FindFirstPlainFile("p\\*", &rec);
    ASSERT_NE(h, NO_FIND_HANDLE);
    EXPECT_STREQ(rec.Name, ".");
    EXPECT_EQ(rec.DirFlag, 1);
    std::vector<std::string> names = {rec.Name};
    while (FindNextPlainFile(h, &rec) == 0) {
        names.push_back(rec.Name);
        if (std::string(rec.Name) == "one.txt") {
            EXPECT_EQ(rec.DirFlag, 0);
            EXPECT_EQ(rec.SizeL, 5u);
            EXPECT_EQ(rec.SizeH, 0u);
            const FILEDATE& d = rec.LastWriteTime;
            EXPECT_EQ(std::vector<int>({d.Year, d.Mon, d.Day, d.Hour, d.Min, d.Sec}),
                      std::vector<int>({2001, 2, 3, 4, 5, 6}));
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one.txt", "Sub"}));
    // Past the last record, next keeps failing, even with a null record.
    EXPECT_EQ(FindNextPlainFile(h, nullptr), -1);
    EXPECT_EQ(CloseFindPlainFile(h), 0);
    // A pattern that matches nothing gives NO_FIND_HANDLE instead of an empty search.
    EXPECT_EQ(FindFirstPlainFile("p\\*.bmp", &rec), NO_FIND_HANDLE);

    char before[260], inside[260];
    ASSERT_GT(GetThreadedCurrentDir(before), 0);
    // Names match without regard to case: "P\SUB" reaches p/Sub, and the reported path keeps the
    // names' real case.
    EXPECT_TRUE(ChangeThreadedCurrentDir("P\\SUB"));
    GetThreadedCurrentDir(inside);
    EXPECT_EQ(std::string(inside), std::string(before) + "\\p\\Sub");
    EXPECT_FALSE(ChangeThreadedCurrentDir("missing"));
    // Changing back by the saved absolute path restores the directory for later tests.
    EXPECT_TRUE(ChangeThreadedCurrentDir(before));
    unsetenv("TZ");
}

TEST(CreateTempFile, MakesANewWritableFileAndReportsItsPath)
{
    // TMPDIR points the temporary path at the test directory, so the file is made and deleted
    // here.
    setenv("TMPDIR", fs::current_path().c_str(), 1);
    char path[260] = {};
    HANDLE h = CreateTempFile(path);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "tmp", 3, &n, nullptr));
    CloseHandle(h);
    // The host path comes back as a Z: drive path with backslashes.
    EXPECT_EQ(std::string(path, 2), "Z:");
    EXPECT_NE(std::string(path).find("\\tmp"), std::string::npos);
    EXPECT_TRUE(DeleteFileA(path));
    unsetenv("TMPDIR");
}

TEST(CreateTempFile, ANameTakenBeforeTheCreateIsAFailure)
{
    // A second thread takes the file's name as a folder the moment the first
    // one has deleted its placeholder; when it wins the race the create must
    // fail and answer null. The race is retried until it is won once, for a
    // while of the clock: how many tries that takes depends on the machine.
    const fs::path folder = fs::current_path() / "race";
    fs::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    char win[260];
    ASSERT_GT(GetTempPathA(sizeof(win), win), 0u);
    int won = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (won == 0 && std::chrono::steady_clock::now() < deadline) {
        char probe[260];
        // The probe makes a file only to learn the last number used, then deletes it.
        const UINT last = GetTempFileNameA(win, "tmp", 0, probe);
        ASSERT_NE(last, 0u);
        DeleteFileA(probe);
        char name[32];
        // The name expected next is that number plus one kept to 16 bits and never 0: a last of
        // 0xFFFF gives 0x10000, masked to 0, so 1.
        std::snprintf(name, sizeof(name), "tmp%X.TMP", (last + 1) & 0xFFFF ? (last + 1) & 0xFFFF : 1);
        const std::string next = (folder / name).string();
        std::atomic<bool> stop{false};
        std::atomic<bool> taken{false};
        // The racer waits until the name exists as a regular file, the placeholder, then retries
        // mkdir, which can only succeed once the placeholder is deleted.
        std::thread racer([&] {
            bool seen = false;
            struct stat st;
            while (!stop.load()) {
                if (!seen) {
                    seen = stat(next.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                } else if (mkdir(next.c_str(), 0700) == 0) {
                    taken = true;
                    return;
                }
            }
        });
        char path[260] = {};
        HANDLE h = CreateTempFile(path);
        // The racer stops once the create returns; taken tells whether it won the gap.
        stop = true;
        racer.join();
        if (taken) {
            EXPECT_EQ(h, nullptr) << "the create failed, so no handle";
            ++won;
        } else {
            ASSERT_NE(h, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
            DeleteFileA(path);
        }
        // Removes the racer's folder, or the leftover file, so the next round's name is free.
        fs::remove(next);
    }
    unsetenv("TMPDIR");
    // A machine where the gap is never hit skips the test instead of failing it.
    if (won == 0) GTEST_SKIP() << "the race was never won";
}
