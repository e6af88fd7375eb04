// The archive-aware file functions: paths served from "<folder>.ZVA" in any
// spelling, archives hiding their folder, find over archives and plain
// folders alike, the file table's limits, corrupt archives, threads, and
// which open files are plain ones on disk.
#include "core/file/packfile.h"

#include "core/file/stream.h"
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "platform/kernel/file.h"
#include "support/archive_writer.h"
#include "support/change_time.h"
#include "support/thread_count.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

// Its own namespace: the program's test files also compile together.
namespace packfile_test {

namespace fs = std::filesystem;

namespace {

std::string Bytes(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * seed + i / 7) & 0xFF);
    return s;
}

const std::vector<ArchiveMember>& Members()
{
    static const std::vector<ArchiveMember> members = {
        {"graph\\a.png", Bytes(5000, 3), true},
        {"graph\\b.png", Bytes(300, 5), false},
        {"graph\\A.B.PNG", "ab", true},
        {"graph\\c.txt", "ccc", false},
        {"graph\\Sub\\", ""},
        {"graph\\Sub\\deep.txt", "deep", true},
        {"top.txt", "0123456789", false},
    };
    return members;
}

// The same tree as plain files, for comparison.
void WritePlainTree(const fs::path& root)
{
    for (const ArchiveMember& m : Members()) {
        std::string path = m.Path;
        for (char& c : path) c = c == '\\' ? '/' : c;
        if (path.back() == '/') {
            fs::create_directories(root / path);
            continue;
        }
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary) << m.Data;
    }
}

std::string ReadWhole(const char* path)
{
    FILEHANDLE f = OpenLibraryFile(path, 0, 1, 0);
    if (f == 0) return "<none>";
    std::string out;
    char buf[777];
    while (std::uint32_t n = ReadLibraryFile(buf, 1, sizeof(buf), f)) out.append(buf, n);
    CloseLibraryFile(f);
    return out;
}

std::vector<std::string> FindNames(const char* pattern)
{
    std::vector<std::string> names;
    FINDREC rec;
    FINDHANDLE h = FindFirstPackFile(pattern, &rec);
    if (h == NO_FIND_HANDLE) return names;
    do names.push_back(rec.Name);
    while (FindNextPackFile(h, &rec) == 0);
    EXPECT_EQ(CloseFindPackFile(h), 0);
    return names;
}

class PackFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetArchiveTables();
        SelectFileFunctionTable(nullptr);
    }
    void TearDown() override
    {
        SysState.StartDirectory[0] = '\0';
        ShutdownArchiveLayer();
        EXPECT_EQ(PackState.ArchiveCount, 0);
        EXPECT_EQ(PackState.FileCount, 0);
    }
};

} // namespace

TEST_F(PackFileTest, MembersOpenFromPlainPathsInEverySpellingAndVersion)
{
    char cwd[260];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    for (int version = 0; version <= 3; ++version) {
        SCOPED_TRACE(version);
        ArchiveOptions options;
        options.Version = version;
        WriteBinaryFile("date.zva", BuildArchive(Members(), options));
        const std::string absolute = std::string(cwd) + "\\DATE\\graph\\a.png";
        for (const std::string& path : {std::string("date\\graph\\a.png"), std::string("DATE\\GRAPH\\A.PNG"),
                                        std::string("date/Graph/a.PNG"), std::string("date\\x\\..\\graph\\.\\a.png"),
                                        absolute}) {
            EXPECT_EQ(ReadWhole(path.c_str()), Bytes(5000, 3)) << path;
        }
        EXPECT_EQ(ReadWhole("date\\graph\\b.png"), Bytes(300, 5));
        EXPECT_EQ(ReadWhole("date\\graph\\sub\\deep.txt"), "deep");
        EXPECT_EQ(ReadWhole("date\\top.txt"), "0123456789");
        EXPECT_EQ(ReadWhole("date\\graph"), "<none>");
        // The file table was released, and the archive stays open for reuse.
        EXPECT_EQ(PackState.FileCount, 0);
        EXPECT_EQ(PackState.ArchiveCount, 1);
        ShutdownArchiveLayer();
        EXPECT_EQ(PackState.ArchiveCount, 0);
    }
}

TEST_F(PackFileTest, AnArchiveHidesItsFolderAndTheShortestPrefixWins)
{
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    WritePlainTree("date");
    std::ofstream("date/graph/only-plain.png") << "plain";
    EXPECT_EQ(ReadWhole("date\\graph\\only-plain.png"), "<none>");
    EXPECT_EQ(ReadWhole("date\\graph\\c.txt"), "ccc");
    // A deeper archive is never reached while a shorter prefix has one.
    WriteBinaryFile("date/graph.zva", BuildArchive({{"c.txt", "deeper"}}));
    EXPECT_EQ(ReadWhole("date\\graph\\c.txt"), "ccc");
    fs::remove("date.zva");
    ShutdownArchiveLayer();
    ResetArchiveTables();
    EXPECT_EQ(ReadWhole("date\\graph\\c.txt"), "deeper");
    EXPECT_EQ(ReadWhole("date\\top.txt"), "0123456789");  // a plain file again
}

TEST_F(PackFileTest, ArchivesBesideOrAboveTheStartDirectoryAreNotTheGames)
{
    char cwd[260];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    fs::create_directories("top/game");
    WriteBinaryFile("top.zva", BuildArchive({{"game\\date\\a.txt", "planted above"}, {"game\\plain.txt", "planted"}}));
    WriteBinaryFile("top/game.zva", BuildArchive({{"date\\a.txt", "planted beside"}, {"plain.txt", "planted"}}));
    WriteBinaryFile("top/game/date.zva", BuildArchive({{"a.txt", "own"}, {"sub\\b.txt", "own b"}}));
    std::ofstream("top/game/plain.txt") << "plain";
    const std::string game = std::string(cwd) + "\\top\\game";
    std::strcpy(SysState.StartDirectory, game.c_str());
    EXPECT_EQ(ReadWhole((game + "\\date\\a.txt").c_str()), "own");
    EXPECT_EQ(ReadWhole((game + "\\DATE\\SUB\\B.TXT").c_str()), "own b");
    EXPECT_EQ(ReadWhole((game + "\\plain.txt").c_str()), "plain");
    EXPECT_EQ(FindNames((game + "\\date\\*.txt").c_str()), (std::vector<std::string>{"a.txt"}));

    // Below a start directory higher up, the shortest prefix wins as ever.
    ShutdownArchiveLayer();
    ResetArchiveTables();
    std::strcpy(SysState.StartDirectory, cwd);
    EXPECT_EQ(ReadWhole((game + "\\date\\a.txt").c_str()), "planted above");
}

TEST_F(PackFileTest, FindGivesTheSameNamesInArchivesAndPlainFolders)
{
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    WritePlainTree("plain");
    for (const char* pattern : {"*", "*.png", "*.PNG", "?.png", "a*", "*.txt", "sub", "*.bmp", "*.*"}) {
        const std::vector<std::string> archived = FindNames((std::string("date\\graph\\") + pattern).c_str());
        const std::vector<std::string> plain = FindNames((std::string("plain\\graph\\") + pattern).c_str());
        EXPECT_EQ(archived, plain) << pattern;
    }
    EXPECT_EQ(FindNames("date\\graph\\*.png"), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(FindNames("date\\graph\\*"),
              (std::vector<std::string>{".", "..", "A.B.PNG", "a.png", "b.png", "c.txt", "Sub"}));
    EXPECT_EQ(FindNames("date\\*"), (std::vector<std::string>{".", "graph", "top.txt"}));  // the root has no ".."
    EXPECT_TRUE(FindNames("date\\none\\*").empty());

    FINDREC rec;
    FINDHANDLE h = FindFirstPackFile("date\\graph\\b.png", &rec);
    ASSERT_NE(h, NO_FIND_HANDLE);
    EXPECT_EQ(rec.SizeL, 300u);
    EXPECT_EQ(rec.DirFlag, 0);
    EXPECT_EQ(FindNextPackFile(h, &rec), -1);
    CloseFindPackFile(h);
    h = FindFirstPackFile("date\\graph\\sub", &rec);
    EXPECT_EQ(rec.DirFlag, 1);
    CloseFindPackFile(h);
    // A closed search, in an archive or a folder, is a bad handle: not read, not freed twice.
    for (const char* pattern : {"date\\graph\\*", "plain\\graph\\*"}) {
        SCOPED_TRACE(pattern);
        h = FindFirstPackFile(pattern, &rec);
        ASSERT_NE(h, NO_FIND_HANDLE);
        EXPECT_EQ(CloseFindPackFile(h), 0);
        EXPECT_EQ(FindNextPackFile(h, &rec), -1);
        EXPECT_EQ(CloseFindPackFile(h), -1);
    }
}

TEST_F(PackFileTest, ReadsSeeksAndBadHandles)
{
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    for (const char* path : {"date\\top.txt", "date\\graph\\a.png"}) {
        FILEHANDLE f = OpenLibraryFile(path, 0, 1, 0);
        ASSERT_NE(f, 0u);
        EXPECT_EQ(f & 0xF0000000u, 0xF0000000u);
        const int size = static_cast<int>(std::string(path).find("top") != std::string::npos ? 10 : 5000);
        char buf[16];
        EXPECT_EQ(SeekLibraryFile(f, -10, 2), 0);
        EXPECT_EQ(ReadLibraryFile(buf, 4, 3, f), 2u);  // 10 bytes delivered, 2 whole elements
        EXPECT_EQ(TellLibraryFile(f), size);
        EXPECT_EQ(IsLibraryFileEof(f), 0);
        EXPECT_EQ(ReadLibraryFile(buf, 4, 3, f), 0u);
        EXPECT_EQ(IsLibraryFileEof(f), -1);
        EXPECT_EQ(SeekLibraryFile(f, 100, 2), 0);        // clamped to the end
        EXPECT_EQ(TellLibraryFile(f), size);
        EXPECT_EQ(IsLibraryFileEof(f), 0);
        EXPECT_EQ(SeekLibraryFile(f, -100000, 1), 0);
        EXPECT_EQ(TellLibraryFile(f), 0);
        EXPECT_EQ(ReadLibraryFile(buf, 0, 3, f), 0u);      // element size 0
        // A byte total past 32 bits is not wrapped: the whole member comes, less than one element.
        std::vector<char> big(6000);
        EXPECT_EQ(ReadLibraryFile(big.data(), 0x10000, 0x10001, f), 0u);
        EXPECT_EQ(TellLibraryFile(f), size);
        EXPECT_EQ(IsLibraryFileIdle(f), 1);
        EXPECT_EQ(CloseLibraryFile(f), 0);
        // A closed handle, the all-ones slot and a handle without the tag are bad.
        for (FILEHANDLE bad : {f, static_cast<FILEHANDLE>(0x0FFFFFFF), static_cast<FILEHANDLE>(0xFFFFFFFF),
                               static_cast<FILEHANDLE>(0)}) {
            EXPECT_EQ(TellLibraryFile(bad), -1);
            EXPECT_EQ(SeekLibraryFile(bad, 0, 0), -1);
            EXPECT_EQ(ReadLibraryFile(buf, 1, 1, bad), 0u);
            EXPECT_EQ(IsLibraryFileEof(bad), -1);
            EXPECT_EQ(IsLibraryFileIdle(bad), -1);
            EXPECT_EQ(CloseLibraryFile(bad), -1);
        }
    }
}

// Whether an open file is one on disk under its own name, as a reader that
// opens files by name needs to know.
TEST_F(PackFileTest, OnlyFilesReadFromDiskUnderTheirNameArePlain)
{
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    std::ofstream("beside.txt") << "plain";
    auto plainness = [](const char* path) {
        const FILEHANDLE f = OpenLibraryFile(path, 0, 1, 0);
        EXPECT_NE(f, 0u) << path;
        const int plain = IsPlainLibraryFile(f);
        CloseLibraryFile(f);
        return plain;
    };
    EXPECT_EQ(plainness("beside.txt"), 1);
    EXPECT_EQ(plainness("date\\top.txt"), 0);
    EXPECT_EQ(plainness("date\\graph\\a.png"), 0);  // packed
    EXPECT_EQ(IsPlainLibraryFile(0), 0);

    const int savedMode = SysState.ThreadFileMode;
    SysState.ThreadFileMode = 1;
    SelectFileFunctionTable(nullptr);
    EXPECT_EQ(plainness("beside.txt"), 1);
    // A table of the caller's may serve a name from anywhere, even through
    // the archive-aware set.
    FILEFUNCS own = *GetFileFunctionTable();
    own.Open = [](const char* path, int cacheFlag, int reserved, int asyncFlag) {
        return OpenPackFile(path, cacheFlag, reserved, asyncFlag);
    };
    own.Close = ClosePackFile;
    SelectFileFunctionTable(&own);
    EXPECT_EQ(plainness("beside.txt"), 0);
    SysState.ThreadFileMode = savedMode;
    SelectFileFunctionTable(nullptr);
}

TEST_F(PackFileTest, TheFileTableHoldsFiveHundredTwelveFiles)
{
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    std::vector<FILEHANDLE> open;
    for (int i = 0; i < PACK_TABLE_SIZE; ++i) {
        open.push_back(OpenLibraryFile("date\\top.txt", 0, 1, 0));
        ASSERT_NE(open.back(), 0u);
    }
    EXPECT_EQ(OpenLibraryFile("date\\top.txt", 0, 1, 0), 0u);
    EXPECT_EQ(PackState.Archives[0]->RefCount, PACK_TABLE_SIZE);
    CloseLibraryFile(open[7]);
    EXPECT_EQ(OpenLibraryFile("date\\top.txt", 0, 1, 0), open[7]);  // the first empty slot
    for (FILEHANDLE f : open) CloseLibraryFile(f);
    EXPECT_EQ(PackState.Archives[0]->RefCount, 0);
    // Archives with files open survive the shutdown's clean-up.
    FILEHANDLE kept = OpenLibraryFile("date\\top.txt", 0, 1, 0);
    ShutdownArchiveLayer();
    EXPECT_EQ(PackState.ArchiveCount, 1);
    EXPECT_EQ(ReadWhole("date\\graph\\c.txt"), "ccc");
    CloseLibraryFile(kept);
}

TEST_F(PackFileTest, CorruptArchivesAndMembersFailTheirOpen)
{
    ArchiveOptions plain;
    plain.Scramble = false;
    const std::vector<ArchiveMember> members = {{"p.bin", Bytes(2000, 9), true}, {"s.bin", "stored", false}};
    const std::string good = BuildArchive(members, plain);
    const std::uint8_t key = static_cast<std::uint8_t>(good[24 + 8]);
    auto write = [](std::string bytes) {
        ScrambleArchive(bytes, false);
        WriteBinaryFile("bad.zva", bytes);
    };
    const struct {
        const char* what;
        std::size_t at;
        std::string with;
        const char* member;
    } cases[] = {
        // The packed member's first code: a match before any output.
        {"distance before the start", 24 + 9, std::string{static_cast<char>(key), 0x10, 0x00}, "p.bin"},
        {"decoded size unlike the entry", 24, std::string("\x10\x00\x00\x00", 4), "p.bin"},
        {"packed size beyond the data", 24 + 4, std::string("\xFF\xFF\x00\x00", 4), "p.bin"},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        bytes.replace(c.at, c.with.size(), c.with);
        write(bytes);
        EXPECT_EQ(OpenLibraryFile((std::string("bad\\") + c.member).c_str(), 0, 1, 0), 0u) << c.what;
        EXPECT_EQ(ReadWhole("bad\\s.bin"), "stored") << c.what;  // the rest of the archive still serves
        ShutdownArchiveLayer();
        ResetArchiveTables();
    }
    // Members whose data lies past the end of the archive.
    std::string bytes = good;
    bytes.replace(8, 4, std::string("\xF0\xFF\xFF\x7F", 4));  // the data offset
    write(bytes);
    EXPECT_EQ(ReadWhole("bad\\s.bin"), "<none>");
    EXPECT_EQ(ReadWhole("bad\\p.bin"), "<none>");
    // An archive that cannot be read serves nothing and its folder is plain again.
    WriteBinaryFile("bad.zva", "ZV but nothing else");
    fs::create_directories("bad");
    std::ofstream("bad/s.bin") << "plain";
    ShutdownArchiveLayer();
    ResetArchiveTables();
    EXPECT_EQ(ReadWhole("bad\\s.bin"), "plain");
}

TEST_F(PackFileTest, MemberTimesOutsideTheCalendarGiveNoDateInAnyZone)
{
    // 2001-02-03 04:05:06 UTC, then the ends of the 64-bit range.
    const std::uint64_t normal = (981173106ULL + 11644473600ULL) * 10000000ULL;
    WriteBinaryFile("times.zva", BuildArchive({{"n.txt", "n", false, normal},
                                               {"max.txt", "m", false, 0x7FFFFFFFFFFFFFFFULL},
                                               {"top.txt", "t", false, 0x8000000000000000ULL},
                                               {"all.txt", "a", false, 0xFFFFFFFFFFFFFFFFULL}}));
    const char* saved = std::getenv("TZ");
    const std::string savedZone = saved != nullptr ? saved : "";
    const struct {
        const char* zone;
        int hour;
    } zones[] = {{"UTC0", 4}, {"JST-9", 13}, {"EST5EDT,M3.2.0,M11.1.0", 23}};
    for (const auto& z : zones) {
        setenv("TZ", z.zone, 1);
        tzset();
        FINDREC rec;
        FINDHANDLE h = FindFirstPackFile("times\\n.txt", &rec);
        ASSERT_NE(h, NO_FIND_HANDLE);
        CloseFindPackFile(h);
        EXPECT_EQ(rec.LastWriteTime.Hour, z.hour) << z.zone;
        for (const char* name : {"times\\max.txt", "times\\top.txt", "times\\all.txt"}) {
            h = FindFirstPackFile(name, &rec);
            ASSERT_NE(h, NO_FIND_HANDLE) << name;
            CloseFindPackFile(h);
            // Out-of-range times give no date rather than a wrapped one.
            const FILEDATE& t = rec.LastWriteTime;
            const bool none = t.Year == 0 && t.Mon == 0 && t.Day == 0 && t.Hour == 0;
            const bool lastYear = t.Year == 30828;
            EXPECT_TRUE(none || lastYear) << name << " in " << z.zone << ": " << t.Year;
        }
    }
    if (saved != nullptr) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(PackFileTest, AsynchronousMemberReadsCompleteWhenIdle)
{
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    for (const char* path : {"date\\graph\\b.png", "date\\graph\\a.png"}) {
        FILEHANDLE f = OpenPackFile(path, 0, 1, 1);
        ASSERT_NE(f, 0u);
        std::string out(300, '\0');
        EXPECT_EQ(ReadPackFile(out.data(), 1, 300, f), 300u);
        ASSERT_TRUE(WaitUntil([&] { return IsPackFileIdle(f) == 1; }, kOutcomeDeadline, {}));
        EXPECT_EQ(out, std::string(path).find("b.png") != std::string::npos ? Bytes(300, 5) : Bytes(5000, 3).substr(0, 300));
        ClosePackFile(f);
    }
}

TEST_F(PackFileTest, ThreadsShareTheLayerAndArchiveThreadsEndWithIt)
{
    const std::size_t before = ThreadCountAtRest();
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    FILEHANDLE f = OpenLibraryFile("date\\graph\\b.png", 0, 1, 0);
    ASSERT_NE(f, 0u);
    EXPECT_EQ(ThreadCountSettled(before + 1), before + 1);  // the archive's reader thread

    // Two threads read stored members of one archive at once, interleaving
    // seeks and reads on its single file.
    std::atomic<int> wrong{0};
    auto reader = [&](const char* path, const std::string& expect) {
        for (int i = 0; i < 200; ++i) {
            if (ReadWhole(path) != expect) ++wrong;
        }
    };
    std::thread a(reader, "date\\graph\\b.png", Bytes(300, 5));
    std::thread b(reader, "date\\top.txt", std::string("0123456789"));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);

    CloseLibraryFile(f);
    EXPECT_EQ(ThreadCountSettled(before + 1), before + 1);  // kept open for reuse
    ShutdownArchiveLayer();
    EXPECT_EQ(ThreadCountSettled(before), before);
}

namespace {

timespec WriteTimeOf(const char* path)
{
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st.st_mtim;
}

void SetWriteTime(const char* path, timespec when)
{
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0) << path;
}

enum class Rewrite { InPlace, InPlaceKeepingTime, ByRename };

const char* Describe(Rewrite how)
{
    return how == Rewrite::InPlace ? "in place" : how == Rewrite::InPlaceKeepingTime ? "in place, time kept" : "by rename";
}

// Replaces an archive as tools do: truncating and writing the same file, also
// putting its write time back as copies that keep times do, or writing a new
// one and renaming it over.
void RewriteFile(const std::string& path, const std::string& bytes, Rewrite how)
{
    if (how == Rewrite::ByRename) {
        WriteBinaryFile(path + ".new", bytes);
        fs::rename(path + ".new", path);
        return;
    }
    const timespec written = WriteTimeOf(path.c_str());
    // With the write time put back, only the change time tells the rewrite,
    // and not within the tick of the file's last change.
    const bool keepTime = how == Rewrite::InPlaceKeepingTime;
    if (keepTime) {
        ASSERT_TRUE(WaitPastChangeTime(path));
    }
    WriteBinaryFile(path, bytes);
    if (keepTime) SetWriteTime(path.c_str(), written);
}

// Where the archive's index lies: a block of its own, told apart from a
// later one at the same address by the allocator's number.
std::pair<const void*, WORD> IndexBlock(int slot)
{
    const std::uint8_t* block = PackState.Archives[slot]->Rec.HeaderBlock;
    return {block, (reinterpret_cast<const ALLOCHEAD*>(block) - 1)->ID};
}

} // namespace

// An archive rewritten between two reads is indexed afresh, whether it was
// rewritten in place or renamed over, and also at the same size within the
// same second: the nanoseconds tell it, or the file's identity when even the
// write time was kept, or its change time when the write time was put back
// on the same file.
TEST_F(PackFileTest, AnArchiveRewrittenBetweenReadsIsReadAfresh)
{
    const std::string x(100, 'x'), y(300, 'y'), sameY(100, 'y'), z(100, 'z');
    enum class Time { AsWritten, SameSecond, Kept };
    const struct {
        const char* what;
        Rewrite how;
        std::vector<ArchiveMember> before, after;
        Time time;
        std::string expect;
    } cases[] = {
        {"in place", Rewrite::InPlace, {{"A.BIN", x}}, {{"Z.BIN", z}, {"A.BIN", y}}, Time::AsWritten, y},
        {"by rename", Rewrite::ByRename, {{"A.BIN", x}}, {{"Z.BIN", z}, {"A.BIN", y}}, Time::AsWritten, y},
        {"packed, in place", Rewrite::InPlace, {{"A.BIN", x, true}}, {{"Z.BIN", z, true}, {"A.BIN", y, true}},
         Time::AsWritten, y},
        {"same size, same second, in place", Rewrite::InPlace, {{"A.BIN", x}, {"Z.BIN", z}},
         {{"Z.BIN", z}, {"A.BIN", sameY}}, Time::SameSecond, sameY},
        {"same size, same write time, by rename", Rewrite::ByRename, {{"A.BIN", x}, {"Z.BIN", z}},
         {{"Z.BIN", z}, {"A.BIN", sameY}}, Time::Kept, sameY},
        {"same size, write time put back, in place", Rewrite::InPlaceKeepingTime, {{"A.BIN", x}, {"Z.BIN", z}},
         {{"Z.BIN", z}, {"A.BIN", sameY}}, Time::AsWritten, sameY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBinaryFile("pack.zva", BuildArchive(c.before));
        EXPECT_EQ(ReadWhole("pack\\a.bin"), x);
        const timespec written = WriteTimeOf("pack.zva");
        RewriteFile("pack.zva", BuildArchive(c.after), c.how);
        if (c.time == Time::SameSecond) SetWriteTime("pack.zva", {written.tv_sec, (written.tv_nsec + 1) % 1000000000});
        if (c.time == Time::Kept) SetWriteTime("pack.zva", written);
        EXPECT_EQ(ReadWhole("pack\\a.bin"), c.expect);
        EXPECT_EQ(ReadWhole("pack\\z.bin"), z);
        // The old index went with the new one's reading.
        EXPECT_EQ(PackState.ArchiveCount, 1);
        ShutdownArchiveLayer();
    }
}

// Reads, searches and time that leave the file as it was keep its index, and
// so do changes of its mode and its links, which move its change time alone:
// a member open across them reads on.
TEST_F(PackFileTest, AnArchiveNotRewrittenKeepsItsIndex)
{
    const std::string a = Bytes(100, 3);
    WriteBinaryFile("pack.zva", BuildArchive({{"A.BIN", a}, {"B.BIN", "b", true}}));
    EXPECT_EQ(ReadWhole("pack\\a.bin"), a);
    ASSERT_EQ(PackState.ArchiveCount, 1);
    const int slot = PackState.CachedIndex;
    const auto index = IndexBlock(slot);
    FILEHANDLE held = OpenPackFile("pack\\a.bin", 0, 1, 0);
    ASSERT_NE(held, 0u);
    std::string got(100, '?');
    EXPECT_EQ(ReadPackFile(got.data(), 1, 40, held), 40u);

    std::ifstream("pack.zva", std::ios::binary).get();  // read from outside, as a copy would
    ASSERT_TRUE(WaitPastChangeTime("pack.zva"));
    fs::permissions("pack.zva", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(ReadPackFile(got.data() + 40, 1, 30, held), 30u);
    fs::create_hard_link("pack.zva", "pack.link");
    fs::remove("pack.link");
    EXPECT_EQ(FindNames("pack\\*.bin"), (std::vector<std::string>{"A.BIN", "B.BIN"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadWhole("pack\\a.bin"), a);
        EXPECT_EQ(ReadWhole("pack\\b.bin"), "b");
    }
    EXPECT_EQ(ReadPackFile(got.data() + 70, 1, 30, held), 30u);
    EXPECT_EQ(got, a);
    // One index, held by the open member too.
    ASSERT_EQ(PackState.ArchiveCount, 1);
    EXPECT_EQ(IndexBlock(slot), index);
    EXPECT_EQ(ClosePackFile(held), 0);
}

// A member open while its archive is rewritten reads on what it opened, or
// ends: never bytes that now belong to another member. A read issued before
// the rewrite answers the bytes its reader thread read then, also when it is
// asynchronous and collected after the rewrite; one issued after a rewrite in
// place answers 0. Opens after the rewrite read the new archive meanwhile,
// and the old index goes with the last member that used it.
TEST_F(PackFileTest, AMemberOpenAcrossARewriteNeverReadsAnotherMembersBytes)
{
    const std::string x(100, 'x'), z(100, 'z');
    for (const Rewrite how : {Rewrite::InPlace, Rewrite::InPlaceKeepingTime, Rewrite::ByRename}) {
        // At the same size when only the change time tells the rewrite.
        const std::string y(how == Rewrite::InPlaceKeepingTime ? 100 : 300, 'y');
        for (const int async : {0, 1}) {
            SCOPED_TRACE(testing::Message() << Describe(how) << (async ? ", asynchronous" : ""));
            WriteBinaryFile("pack.zva", BuildArchive({{"A.BIN", x}, {"Z.BIN", z}}));
            FILEHANDLE f = OpenPackFile("pack\\a.bin", 0, 1, async);
            ASSERT_NE(f, 0u);
            THREADFILE* archiveFile = PackState.Archives[PackState.CachedIndex]->Rec.File;
            std::string before(40, '?');
            ASSERT_EQ(ReadPackFile(before.data(), 1, 40, f), 40u);
            // The reader thread has read, the read is not yet collected.
            WaitThreadedFileIdle(archiveFile);
            RewriteFile("pack.zva", BuildArchive({{"Z.BIN", z}, {"A.BIN", y}}), how);
            ASSERT_TRUE(WaitUntil([&] { return IsPackFileIdle(f) == 1; }, kOutcomeDeadline, {}));
            EXPECT_EQ(before, x.substr(0, 40));

            std::string after(60, '?');
            const std::uint32_t got = ReadPackFile(after.data(), 1, 60, f);
            ASSERT_TRUE(WaitUntil([&] { return IsPackFileIdle(f) == 1; }, kOutcomeDeadline, {}));
            if (how == Rewrite::ByRename) {
                // The open file is still the old one.
                EXPECT_EQ(got, 60u);
                EXPECT_EQ(after, x.substr(40));
            } else {
                EXPECT_EQ(got, 0u);
                EXPECT_EQ(IsPackFileEof(f), -1);
            }

            EXPECT_EQ(ReadWhole("pack\\a.bin"), y);
            EXPECT_EQ(PackState.ArchiveCount, 2);
            EXPECT_EQ(ReadPackFile(after.data(), 1, 60, f), 0u);
            EXPECT_EQ(IsPackFileEof(f), -1);
            EXPECT_EQ(ClosePackFile(f), 0);
            EXPECT_EQ(PackState.ArchiveCount, 1);
            EXPECT_EQ(ReadWhole("pack\\a.bin"), y);
            ShutdownArchiveLayer();
        }
    }
}

// The start empties the tables: an archive that reads before it left open
// is closed, not dropped with its reader and its file still holding it.
TEST_F(PackFileTest, TheStartClosesArchivesLeftOpenBeforeIt)
{
    const std::size_t before = ThreadCountAtRest();
    WriteBinaryFile("pack.zva", BuildArchive({{"A.BIN", "a"}}));
    EXPECT_EQ(ReadWhole("pack\\a.bin"), "a");
    ResetArchiveTables();
    EXPECT_EQ(ThreadCountSettled(before), before);
    EXPECT_EQ(ReadWhole("pack\\a.bin"), "a");
}

TEST_F(PackFileTest, FileStreamsReadMembers)
{
    WriteBinaryFile("date.zva", BuildArchive(Members()));
    FILEHANDLE f = OpenLibraryFile("date\\graph\\sub\\deep.txt", 0, 1, 0);
    ASSERT_NE(f, 0u);
    STREAMREF ref{*GetFileStreamFunctions(), f};
    char out[8] = {};
    EXPECT_EQ(ref.Funcs.Read(out, 1, 8, ref.Handle), 4u);
    EXPECT_STREQ(out, "deep");
    EXPECT_EQ(ref.Funcs.Close(ref.Handle), 0);
}

} // namespace packfile_test
