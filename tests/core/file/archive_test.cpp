// The archive reader: search names, wildcards, archive full paths, opening
// with either key, refusing bad headers and tables, and folder walks.
#include "core/file/archive.h"

#include "platform/kernel/file.h"
#include "support/archive_writer.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Returns the current directory with only ASCII letters upper-cased, the form MakeArchiveFullPath
// is expected to give relative paths.
std::string CurrentUpper()
{
    char cwd[260];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    std::string s = cwd;
    for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return s;
}

std::vector<ArchiveMember> SampleMembers()
{
    // Members sit in the root, in one folder and in a folder within it, so lookups and folder
    // walks reach each depth.
    return {{"GRAPH\\a.png", "AAAA", true}, {"GRAPH\\Sub\\deep.txt", "deep", false}, {"root.txt", "root", true}};
}

} // namespace

TEST(ArchiveNames, SearchNamesAreUpperCasePaddedAndSummed)
{
    SEARCHNAME s;
    int length = 0;
    // A name ends at the first backslash: "ab\rest" gives length 2, "AB", checksum 65+66 = 131,
    // and its two bytes plus zero padding fill one four-byte word.
    ASSERT_EQ(MakeArchiveSearchName("ab\\rest", &s, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(s.WordCount, 1);
    EXPECT_EQ(s.Checksum, 'A' + 'B');
    EXPECT_EQ(std::memcmp(s.Name, "AB\0\0", 4), 0);
    // A null length pointer is accepted.
    ASSERT_EQ(MakeArchiveSearchName("abcd", &s, nullptr), 0);
    EXPECT_EQ(s.WordCount, 2);  // at least one zero byte follows the name
    // Two-byte characters are kept; the trail byte 0x5C does not end the name.
    ASSERT_EQ(MakeArchiveSearchName("\x95\x5C" "a", &s, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(s.Checksum, 0x95 + 0x5C + 'A');
    // A 1100-character name is too long for a search name and is refused with -1.
    EXPECT_EQ(MakeArchiveSearchName(std::string(1100, 'x').c_str(), &s, nullptr), -1);
}

TEST(ArchiveNames, WildcardsStopAtTheFirstOccurrence)
{
    // A star matches up to the first occurrence of the character after it, not the last: in
    // "A.B.PNG", "*.PNG" stops at the first dot, leaving "B.PNG" against "PNG", so it fails.
    const struct {
        const char* pattern;
        const char* name;
        int result;
    } cases[] = {
        {"*", "ANY.PNG", 0},       {"*.PNG", "X.PNG", 0},     {"*.PNG", "A.B.PNG", -1},
        {"*.TXT", "X.Y.TXT", -1},  {"A*", "A", 0},            {"A*", "AB", 0},
        {"?.PNG", "A.PNG", 0},     {"?.PNG", "AB.PNG", -1},   {"A.PNG", "A.PNG", 0},
        {"A.PNG", "A.PN", -1},     {"A.PN", "A.PNG", -1},     {"*.*", "NOEXT", -1},
        {"\x95\x5C*", "\x95\x5C.TXT", 0}, {"\x95\x5C", "\x95\x5D", -1}, {"*Z", "ABC", -1},
    };
    // Each case expects 0 for a match and -1 otherwise.
    for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.result) << c.pattern << " " << c.name;
}

TEST(ArchiveNames, FullPathsAreAbsoluteAndUpperCase)
{
    // Relative inputs are expected under this directory, and backslash-rooted ones under its first
    // two characters, the drive.
    const std::string cwd = CurrentUpper();
    const std::string drive = cwd.substr(0, 2);
    // Dots are resolved, a drive-lettered path ignores the current directory, a UNC prefix is
    // kept, and ".." after a two-byte name removes the whole name instead of splitting at its 0x5C
    // trail byte.
    const struct {
        const char* path;
        std::string full;
    } cases[] = {
        {"date\\graph\\a.png", cwd + "\\DATE\\GRAPH\\A.PNG"},
        {"date/./x\\..\\b.png", cwd + "\\DATE\\B.PNG"},
        {"a\\\\b", cwd + "\\A\\B"},  // empty components are skipped here
        {"\\top\\f", drive + "\\TOP\\F"},
        {"e:\\..\\a", "E:\\A"},
        {"\\\\srv\\share\\f", "\\\\SRV\\SHARE\\F"},
        {"\x95\x5C\\..\\c", cwd + "\\C"},
    };
    for (const auto& c : cases) {
        char out[260];
        ASSERT_EQ(MakeArchiveFullPath(c.path, out), 0) << c.path;
        EXPECT_EQ(std::string(out), c.full) << c.path;
    }
    char out[260];
    // The current directory plus a 300-character name cannot fit in 260 bytes, so the call returns
    // -1.
    EXPECT_EQ(MakeArchiveFullPath(std::string(300, 'x').c_str(), out), -1);

    char name[260], folder[260];
    // The name is what follows the last backslash and the folder what precedes it; with no
    // backslash the folder is empty, and a 0x5C trail byte is not taken as a separator.
    ASSERT_EQ(SplitArchiveFileName("A\\B\\C.PNG", name, folder), 0);
    EXPECT_STREQ(name, "C.PNG");
    EXPECT_STREQ(folder, "A\\B");
    ASSERT_EQ(SplitArchiveFileName("C.PNG", name, folder), 0);
    EXPECT_STREQ(folder, "");
    ASSERT_EQ(SplitArchiveFileName("\x95\x5C", name, folder), 0);
    EXPECT_STREQ(name, "\x95\x5C");
}

TEST(ArchiveReader, OpensWithEitherKeyAndWalksFolders)
{
    // Both keys are tried on the same members, and every check below must hold for either.
    for (bool second : {false, true}) {
        ArchiveOptions options;
        options.SecondKey = second;
        WriteBinaryFile("k.zva", BuildArchive(SampleMembers(), options));
        ARCHIVEREC rec{};
        ASSERT_EQ(OpenArchiveStreamed(&rec, "k.zva", nullptr), 0) << second;
        ARCHIVEENTRY entry;
        // Lookups ignore case and match whole member paths only: a folder name, a member named
        // without its folder or an unknown folder gives -1.
        EXPECT_EQ(FindArchiveMember("GRAPH\\A.PNG", &rec, &entry), 0);
        EXPECT_EQ(entry.Size, 4u);
        EXPECT_EQ(FindArchiveMember("graph\\sub\\DEEP.TXT", &rec, &entry), 0);
        EXPECT_EQ(FindArchiveMember("ROOT.TXT", &rec, &entry), 0);
        EXPECT_EQ(FindArchiveMember("GRAPH", &rec, &entry), -1);        // a folder is no member
        EXPECT_EQ(FindArchiveMember("GRAPH\\SUB", &rec, &entry), -1);
        EXPECT_EQ(FindArchiveMember("A.PNG", &rec, &entry), -1);        // not in the root
        EXPECT_EQ(FindArchiveMember("NONE\\A.PNG", &rec, &entry), -1);
        EXPECT_EQ(rec.CurrentFolder, 0u);                               // lookups put the folder back

        EXPECT_EQ(ChangeArchiveDir(&rec, "..", 0, nullptr), -1);        // the root has no parent
        // A two-level relative path walks down into SUB; stepping up with ".." and down again by
        // name lands on the same folder number.
        EXPECT_EQ(ChangeArchiveDir(&rec, "GRAPH\\SUB", 1, nullptr), 0);
        const std::uint32_t sub = rec.CurrentFolder;
        EXPECT_NE(sub, 0u);
        EXPECT_EQ(ChangeArchiveDir(&rec, "..", 0, nullptr), 0);
        EXPECT_EQ(ChangeArchiveDir(&rec, "SUB", 0, nullptr), 0);
        EXPECT_EQ(rec.CurrentFolder, sub);
        EXPECT_EQ(ChangeArchiveDir(&rec, "NOPE\\X", 1, nullptr), -1);   // restored
        EXPECT_EQ(rec.CurrentFolder, sub);
        // With 0 as the third argument a failed walk is not undone, and the name that was not
        // found comes back through last; a leading backslash starts the walk at the root.
        SEARCHNAME last;
        EXPECT_EQ(ChangeArchiveDir(&rec, "\\GRAPH\\NOPE", 0, &last), -1);  // left where the walk stopped
        EXPECT_NE(rec.CurrentFolder, sub);
        EXPECT_EQ(std::memcmp(last.Name, "NOPE", 4), 0);
        EXPECT_EQ(ChangeArchiveDir(&rec, "\\", 0, nullptr), 0);
        EXPECT_EQ(rec.CurrentFolder, 0u);
        // Closing clears the record's file pointer, so a closed record can be told from an open
        // one.
        CloseArchive(&rec);
        EXPECT_EQ(rec.File, nullptr);
    }
}

TEST(ArchiveReader, BadHeadersAndTablesAreRefused)
{
    // Unscrambled bytes let the cases patch header fields at fixed offsets; each case is scrambled
    // again just before it is written.
    ArchiveOptions plain;
    plain.Scramble = false;
    const std::string good = BuildArchive(SampleMembers(), plain);
    // Overwrites width bytes at offset at with value, least significant byte first.
    auto patched = [&](std::size_t at, std::uint32_t value, int width) {
        std::string s = good;
        for (int i = 0; i < width; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
        return s;
    };
    // The header block's size, read little-endian from bytes 4 and 5, bounds the table offsets the
    // cases set.
    const std::uint32_t blockSize = static_cast<std::uint8_t>(good[4]) | (static_cast<std::uint8_t>(good[5]) << 8);
    // Each case breaks one check, such as a file table offset one past the block's size, or a
    // folder table starting only 8 bytes before the block's end.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"wrong magic", patched(0, 0x4141, 2)},
        {"version 4", patched(2, 4, 2)},
        {"truncated header", good.substr(0, 20)},
        {"truncated header block", good.substr(0, good.size() - 3)},
        {"block past the end", patched(12, 0xFFFFFF00u, 4)},
        {"empty block", patched(4, 0, 4)},
        {"file table outside the block", patched(16, blockSize + 1, 4)},
        {"no room for the root folder", patched(20, blockSize - 8, 4)},
    };
    for (const auto& c : cases) {
        std::string bytes = c.bytes;
        ScrambleArchive(bytes, false);
        WriteBinaryFile("bad.zva", bytes);
        ARCHIVEREC rec{};
        EXPECT_EQ(OpenArchiveStreamed(&rec, "bad.zva", nullptr), -1) << c.what;
        // A refused open leaves File null, so nothing stays open after the -1.
        EXPECT_EQ(rec.File, nullptr) << c.what;
    }

    // A folder record whose entries run past the block: lookups fail safely.
    std::string bytes = good;
    // The folder table and block offsets are read little-endian from their low two bytes; the root
    // folder record starts at their sum, with its entry count at +8 and +9.
    const std::uint32_t folderTable = static_cast<std::uint8_t>(good[20]) | (static_cast<std::uint8_t>(good[21]) << 8);
    const std::uint32_t blockOffset = static_cast<std::uint8_t>(good[12]) | (static_cast<std::uint8_t>(good[13]) << 8);
    bytes[blockOffset + folderTable + 8] = static_cast<char>(0xFF);  // root entry count
    bytes[blockOffset + folderTable + 9] = static_cast<char>(0xFF);
    ScrambleArchive(bytes, false);
    WriteBinaryFile("bad.zva", bytes);
    ARCHIVEREC rec{};
    // The open does not reject the bad count; the lookup that walks the root must then return -1.
    ASSERT_EQ(OpenArchiveStreamed(&rec, "bad.zva", nullptr), 0);
    ARCHIVEENTRY entry;
    EXPECT_EQ(FindArchiveMember("NONE.TXT", &rec, &entry), -1);
    CloseArchive(&rec);
}

TEST(ArchiveReader, WholeArchivesLoadIntoMemory)
{
    WriteBinaryFile("m.zva", BuildArchive(SampleMembers()));
    // Both the synchronous and the asynchronous load must finish, with PollArchiveImageLoad
    // turning nonzero and the archive held in memory.
    for (int async : {0, 1}) {
        ARCHIVEREC rec{};
        ASSERT_EQ(LoadArchiveInMemory(&rec, "m.zva", nullptr, async), 0);
        ASSERT_TRUE(WaitUntil([&] { return PollArchiveImageLoad(&rec) != 0; }, kOutcomeDeadline, {}));
        EXPECT_EQ(rec.MemoryMode, 1);
        ARCHIVEENTRY entry;
        ASSERT_EQ(FindArchiveMember("GRAPH\\SUB\\DEEP.TXT", &rec, &entry), 0);
        // A member's bytes in memory lie at the header's data offset plus the entry's own offset.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.Image) + rec.Header.DataOffset + entry.DataOffset, 4), "deep");
        CloseArchive(&rec);
    }
}
