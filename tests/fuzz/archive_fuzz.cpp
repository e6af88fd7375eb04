// Fuzz target: an archive given as its plain (unscrambled) bytes is
// scrambled, written and read through the archive-aware file functions:
// every folder listed, every member opened, read, sought and read again,
// and the same members through a whole-in-memory open.
#include "core/file/archive.h"
#include "core/file/packfile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_scratch.h"

namespace {

const std::string& ScratchFolder()
{
    // The comma expression makes ResetArchiveTables run once, on the first call only; later calls
    // just return the shared scratch folder.
    static const bool reset = (ResetArchiveTables(), true);
    (void)reset;
    return FuzzScratchFolder();
}

void ReadMember(const std::string& path)
{
    FILEHANDLE f = OpenPackFile(path.c_str(), 0, 1, 0);
    if (f == 0) return;
    std::vector<std::uint8_t> buffer(4096);
    // Reads in 4096-byte chunks until ReadPackFile returns 0, which walks the whole member before
    // the seeks below.
    while (ReadPackFile(buffer.data(), 1, static_cast<std::uint32_t>(buffer.size()), f) != 0) {
    }
    // After the full read, the seek and the short reads exercise the seek path with a negative
    // offset and with item sizes above 1.
    SeekPackFile(f, -7, 2);
    ReadPackFile(buffer.data(), 3, 5, f);
    SeekPackFile(f, 1, 0);
    ReadPackFile(buffer.data(), 1, 100, f);
    ClosePackFile(f);
}

// Recursion stops below depth 3 and at most 64 members are kept, so a deeply nested or huge
// listing still ends quickly.
void Walk(const std::string& folder, int depth, std::vector<std::string>& members)
{
    FINDREC rec;
    FINDHANDLE h = FindFirstPackFile((folder + "\\*").c_str(), &rec);
    if (h == NO_FIND_HANDLE) return;
    int listed = 0;
    do {
        const std::string name = rec.Name;
        // In a do-while, continue jumps to the loop condition, so skipped entries still count
        // towards the 256 limit and still advance the search.
        if (name == "." || name == ".." || name.empty()) continue;
        if (rec.DirFlag != 0) {
            if (depth < 3) Walk(folder + "\\" + name, depth + 1, members);
        } else if (members.size() < 64) {
            members.push_back(folder + "\\" + name);
        }
    } while (++listed < 256 && FindNextPackFile(h, &rec) == 0);
    CloseFindPackFile(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = ScratchFolder();
    std::vector<std::uint8_t> bytes(data, data + size);
    std::uint8_t key[ARCHIVE_KEY_SIZE];
    DeriveArchiveKey(nullptr, key);
    XorWithArchiveKey(static_cast<std::uint32_t>(bytes.size()), bytes.data(), 0, key);
    FILE* out = std::fopen((folder + "/F.ZVA").c_str(), "wb");
    if (out == nullptr) return 0;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);

    std::vector<std::string> members;
    // Paths the layer sees as "Z:\\<scratch folder>\\F\\<member>".
    const std::string root = folder + "/F";
    Walk(root, 0, members);
    // Added even if the listing never shows it, so a member lookup by name runs on every input.
    members.push_back(root + "\\A.PNG");
    for (const std::string& m : members) ReadMember(m);

    ARCHIVEREC rec{};
    if (LoadArchiveInMemory(&rec, (folder + "/F.ZVA").c_str(), nullptr, 0) == 0) {
        for (const std::string& m : members) {
            MEMBERSTREAM member;
            // Skips the root and its following backslash, so "<folder>/F\\A.PNG" becomes "A.PNG",
            // the name inside the archive.
            if (OpenArchiveMember(&member, &rec, m.c_str() + root.size() + 1, 0) == 0) {
                std::uint8_t buffer[512];
                while (ReadArchiveMember(&member, buffer, sizeof(buffer)) != 0) {
                }
                CloseArchiveMember(&member);
            }
        }
        CloseArchive(&rec);
    }
    // Runs on each input, after every handle is closed, so no layer state carries over to the next
    // run.
    ShutdownArchiveLayer();
    return 0;
}
