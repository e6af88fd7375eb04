// The ZVA archive reader: owns nothing global; each ARCHIVEREC holds one
// open archive. Reads archive files as threaded files (one reader thread per
// archive) and allocates through the library's allocator. Every offset and
// count read from an archive is checked against the header block or the file
// size before it is used.
#include "core/file/archive.h"

#include "core/file/archive_lz.h"
#include "core/base/memory.h"
#include "platform/kernel/file.h"

#include <algorithm>
#include <cstring>

namespace {

// Used for every key byte when the key string is null or empty, before the per-position twist is
// applied.
constexpr std::uint8_t kFillerByte = 0x6E;
constexpr std::uint32_t kPathLimit = 260;

// The same Shift-JIS lead ranges as in the text routines; callers treat a lead byte as two-byte
// only when a non-zero byte follows it.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::uint8_t RotateLeft(std::uint8_t b, unsigned n)
{
    n &= 7;
    // The (8 - n) & 7 keeps the right shift below 8, so n = 0 gives b | b, which is b; 0x81
    // rotated by 1 gives 0x03.
    return static_cast<std::uint8_t>((b << n) | (b >> ((8 - n) & 7)));
}

// All archive numbers are little-endian, whatever the host order.
std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t ReadU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t ReadU64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(ReadU32(p)) | (static_cast<std::uint64_t>(ReadU32(p + 4)) << 32);
}

// Version 2 and later entries carry a packed size at offset 40, which makes them 44 bytes instead
// of 40.
std::uint32_t EntrySize(const ARCHIVEREC* rec) { return rec->Header.Version >= 2 ? 44u : 40u; }

void ParseHeader(const std::uint8_t* raw, ARCHIVEHEAD* head)
{
    // Fields are read from the already unscrambled header bytes at fixed offsets.
    head->Magic = ReadU16(raw);
    head->Version = ReadU16(raw + 2);
    head->HeaderBlockSize = ReadU32(raw + 4);
    head->DataOffset = ReadU32(raw + 8);
    head->HeaderBlockOffset = ReadU32(raw + 12);
    head->FileTableOffset = ReadU32(raw + 16);
    head->FolderTableOffset = ReadU32(raw + 20);
}

// The header's tables must lie in the header block, the block in the file,
// and the root folder record must exist.
bool HeaderIsSound(const ARCHIVEHEAD& h, std::uint64_t fileSize)
{
    if (h.Magic != ARCHIVE_MAGIC || h.Version > 3) return false;
    if (h.HeaderBlockSize == 0) return false;
    // The sum is taken in 64 bits, so an offset near 4 GB cannot wrap around and pass the check.
    if (static_cast<std::uint64_t>(h.HeaderBlockOffset) + h.HeaderBlockSize > fileSize) return false;
    // The file table offset is relative to the header block; only its start is checked here, and
    // each entry is checked when it is read.
    if (h.FileTableOffset > h.HeaderBlockSize) return false;
    // The folder table starts with the root folder record (offset 0), so at least that record must
    // fit.
    if (static_cast<std::uint64_t>(h.FolderTableOffset) + ARCHIVE_FOLDER_SIZE > h.HeaderBlockSize) return false;
    return true;
}

// Reads the header with the key in rec, then with the second key.
bool ReadHeader(ARCHIVEREC* rec, THREADFILE* file, const char* keyString)
{
    std::uint8_t raw[ARCHIVE_HEADER_SIZE];
    // The derived key stays in rec->Key and unscrambles every later read of this archive.
    DeriveArchiveKey(keyString, rec->Key);
    if (ReadAndUnscramble(0, file, raw, sizeof(raw), rec->Key) != 0) return false;
    if (ReadU16(raw) != ARCHIVE_MAGIC) {
        // When the first key gives the wrong magic, the second key replaces it in rec->Key. The
        // file is rewound because the first read advanced it. A file that neither key opens is
        // caught by the magic test in HeaderIsSound.
        GetSecondArchiveKey(rec->Key);
        SeekThreadedFile(file, 0, 0);
        if (ReadAndUnscramble(0, file, raw, sizeof(raw), rec->Key) != 0) return false;
    }
    ParseHeader(raw, &rec->Header);
    return HeaderIsSound(rec->Header, file->Size);
}

// The file's bytes at offset, unscrambled, equal size bytes held; read in
// slices, so no allocation can fail the look.
bool ReadsTheSame(THREADFILE* file, std::uint64_t offset, const std::uint8_t* held, std::uint32_t size,
                  const std::uint8_t* key)
{
    std::uint8_t slice[4096];
    SeekThreadedFile(file, static_cast<std::int64_t>(offset), 0);
    for (std::uint32_t done = 0; done < size;) {
        // Slices of at most 4096 bytes; for example, 10000 bytes are compared as 4096, 4096 and
        // 1808.
        const std::uint32_t n = std::min<std::uint32_t>(sizeof(slice), size - done);
        if (ReadAndUnscramble(static_cast<std::int64_t>(offset + done), file, slice, n, key) != 0 ||
            std::memcmp(slice, held + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

bool ReadHeaderBlock(ARCHIVEREC* rec, THREADFILE* file)
{
    const ARCHIVEHEAD& h = rec->Header;
    // The size comes from the header, which was already checked against the file size.
    rec->HeaderBlock = static_cast<std::uint8_t*>(AllocMemory(h.HeaderBlockSize, __FILE__, __LINE__));
    if (rec->HeaderBlock == nullptr) return false;
    // The offset is passed as well, so the key phase matches the block's position in the file.
    SeekThreadedFile(file, h.HeaderBlockOffset, 0);
    if (ReadAndUnscramble(h.HeaderBlockOffset, file, rec->HeaderBlock, h.HeaderBlockSize, rec->Key) != 0) {
        FreeMemory(rec->HeaderBlock);
        rec->HeaderBlock = nullptr;
        return false;
    }
    // Both table offsets are relative to HeaderBlock, and folder offset 0 is the root.
    rec->FileTable = h.FileTableOffset;
    rec->FolderTable = h.FolderTableOffset;
    rec->CurrentFolder = 0;
    // The file size is kept for the in-memory image load, which fills and unscrambles that many
    // bytes.
    rec->FileSize = file->Size;
    return true;
}

// The stamp comes first: a rewrite while the index is read then shows at
// the next look at the file.
bool ReadIndex(ARCHIVEREC* rec, THREADFILE* file, const char* keyString)
{
    // Short-circuits in this order, so the header block is allocated only after a sound header. On
    // failure the callers zero the record.
    return GetThreadedFileStamp(file, &rec->Stamp) == 0 && ReadHeader(rec, file, keyString) &&
           ReadHeaderBlock(rec, file);
}

bool NameRecordMatches(const ARCHIVEREC* rec, const ARCHIVEENTRY& entry, const SEARCHNAME* name)
{
    const std::uint32_t size = rec->Header.HeaderBlockSize;
    // The 4-byte prefix of the name record (word count, then checksum) must lie inside the block
    // before it is read.
    if (static_cast<std::uint64_t>(entry.NameOffset) + 4 > size) return false;
    const std::uint8_t* record = rec->HeaderBlock + entry.NameOffset;
    const std::uint16_t words = ReadU16(record);
    // Word count and checksum reject most names before any bytes are compared.
    if (words != name->WordCount || ReadU16(record + 2) != name->Checksum) return false;
    if (static_cast<std::uint64_t>(entry.NameOffset) + 4 + 4ull * words > size) return false;
    // The zero padding is compared too, so "AB" and "ABC", both one word long, differ at their
    // third byte.
    return std::memcmp(record + 4, name->Name, 4u * words) == 0;
}

// Looks name up among the current folder's entries, folders or files.
int FindEntryInCurrentFolder(const ARCHIVEREC* rec, const SEARCHNAME* name, bool folders, ARCHIVEENTRY* found)
{
    std::uint32_t count = 0, parent = 0;
    // The current folder's record gives the entry count that bounds the scan.
    if (GetArchiveFolder(rec, rec->CurrentFolder, &count, &parent) != 0) return -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        ARCHIVEENTRY entry;
        // An unreadable entry ends the search with -1 rather than being skipped.
        if (GetArchiveEntry(rec, rec->CurrentFolder, i, &entry) != 0) return -1;
        const bool isFolder = (entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A file entry never answers a folder lookup, nor a folder entry a file lookup.
        if (isFolder != folders) continue;
        if (NameRecordMatches(rec, entry, name)) {
            *found = entry;
            return 0;
        }
    }
    return -1;
}

// Offset in the path of the last backslash outside a two-byte character, or -1.
long LastBackslash(const char* path)
{
    long last = -1;
    for (long i = 0; path[i] != '\0'; ++i) {
        // The trail byte is skipped, so a two-byte character whose trail byte equals the backslash
        // is not taken for a separator.
        if (IsLead(static_cast<unsigned char>(path[i])) && path[i + 1] != '\0') ++i;
        else if (path[i] == '\\') last = i;
    }
    return last;
}

} // namespace

int MakeArchiveSearchName(const char* name, SEARCHNAME* out, int* length)
{
    std::uint32_t n = 0;
    std::uint16_t sum = 0;
    const char* p = name;
    // Only one path component is taken: the name stops at the first backslash outside a two-byte
    // character, and length reports the bytes consumed without that backslash.
    while (*p != '\0' && *p != '\\') {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsLead(c) && p[1] != '\0') {
            // The bound keeps room for at least one zero byte after the name.
            if (n + 2 >= SEARCHNAME_MAX) return -1;
            out->Name[n++] = c;
            out->Name[n++] = static_cast<unsigned char>(p[1]);
            // The checksum adds the bytes modulo 65536; two-byte characters are added as they are,
            // without upper-casing.
            sum = static_cast<std::uint16_t>(sum + c + static_cast<unsigned char>(p[1]));
            p += 2;
            continue;
        }
        if (n + 1 >= SEARCHNAME_MAX) return -1;
        const unsigned char u = static_cast<unsigned char>(Upper(static_cast<char>(c)));
        out->Name[n++] = u;
        sum = static_cast<std::uint16_t>(sum + u);
        ++p;
    }
    // Rounds up to whole words with at least one zero byte: 3 bytes give 4, 4 bytes give 8, and an
    // empty name gives 4.
    const std::uint32_t padded = 4 * ((n + 4) / 4);
    if (padded > SEARCHNAME_MAX) return -1;
    std::memset(out->Name + n, 0, padded - n);
    out->Checksum = sum;
    out->WordCount = static_cast<std::uint16_t>(padded / 4);
    if (length != nullptr) *length = static_cast<int>(p - name);
    return 0;
}

void DeriveArchiveKey(const char* keyString, std::uint8_t key[ARCHIVE_KEY_SIZE])
{
    const std::size_t len = keyString != nullptr ? std::strlen(keyString) : 0;
    for (std::uint32_t i = 0; i < ARCHIVE_KEY_SIZE; ++i) {
        // The key string repeats cyclically, so a 3-byte string fills positions 0, 1, 2, 0, 1, 2
        // and so on.
        key[i] = len != 0 ? static_cast<std::uint8_t>(keyString[i % len]) : kFillerByte;
    }
    // Each position gets its own twist, so a run of equal bytes does not show
    // through the scrambling as a repeated pattern.
    for (std::uint32_t i = 0; i < ARCHIVE_KEY_SIZE; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(key[i] ^ (0xA7 + 29 * i));
        b = RotateLeft(b, i % 7 + 1);
        if (i & 1) b = static_cast<std::uint8_t>(~b);
        key[i] = b;
    }
}

void GetSecondArchiveKey(std::uint8_t key[ARCHIVE_KEY_SIZE])
{
    for (std::uint32_t i = 0; i < ARCHIVE_KEY_SIZE; ++i) {
        // The second key depends on no input, so every archive that does not open with the derived
        // key is tried with the same bytes.
        key[i] = static_cast<std::uint8_t>(RotateLeft(static_cast<std::uint8_t>(0x3C + 0x51 * i), i % 5) ^ 0xC9);
    }
}

void XorWithArchiveKey(std::uint32_t size, void* buffer, std::uint64_t fileOffset, const std::uint8_t* key)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    // The phase is the file offset modulo the key size, so any slice unscrambles alike, however
    // the file is cut into reads. A read at offset ARCHIVE_KEY_SIZE + 3 starts at key[3].
    std::uint32_t phase = static_cast<std::uint32_t>(fileOffset % ARCHIVE_KEY_SIZE);
    for (std::uint32_t i = 0; i < size; ++i) {
        p[i] ^= key[phase];
        if (++phase == ARCHIVE_KEY_SIZE) phase = 0;
    }
}

int ReadAndUnscramble(std::int64_t fileOffset, THREADFILE* file, void* buffer, std::uint32_t size,
                      const std::uint8_t* key)
{
    // The phase is taken before the read, because the read advances Position; a negative offset
    // means "the current position".
    const std::uint64_t phase = fileOffset < 0 ? file->Position : static_cast<std::uint64_t>(fileOffset);
    // An empty read touches neither the file nor the buffer.
    if (size == 0) return 0;
    if (ReadThreadedFile(buffer, size, 1, file) != 1) return -1;
    // Waits until the file is idle, so the reader thread has finished filling the buffer before
    // the XOR.
    WaitThreadedFileIdle(file);
    // A thread-mode file reports what the thread really delivered.
    if (file->ThreadMode != 0 && file->ReadSize != size) return -1;
    XorWithArchiveKey(size, buffer, phase, key);
    return 0;
}

int OpenArchiveStreamed(ARCHIVEREC* rec, const char* path, const char* keyString)
{
    // A record that already holds an archive is refused, so a record must start zeroed;
    // CloseArchive leaves it that way.
    if (rec->File != nullptr || rec->Image != nullptr) return -1;
    THREADFILE* file = OpenThreadedFile(path, 0, 1, 1);
    if (file == nullptr) return -1;
    if (!ReadIndex(rec, file, keyString)) {
        CloseThreadedFile(file);
        // Clears any key and header already stored. ReadHeaderBlock frees its own block when it
        // fails, so nothing is left allocated.
        std::memset(rec, 0, sizeof(*rec));
        return -1;
    }
    rec->File = file;
    rec->MemoryMode = 0;
    return 0;
}

int LoadArchiveInMemory(ARCHIVEREC* rec, const char* path, const char* keyString, int asyncFlag)
{
    if (rec->File != nullptr || rec->Image != nullptr) return -1;
    THREADFILE* file = OpenThreadedFile(path, 0, 1, 1);
    if (file == nullptr) return -1;
    // The image is read in one read, of at most 4 GB - 1 bytes.
    if (file->Size > 0xFFFFFFFFu) {
        CloseThreadedFile(file);
        return -1;
    }
    // The image buffer is allocated before the index is read, and at least 1 byte is requested
    // even for an empty file.
    std::uint8_t* image = static_cast<std::uint8_t*>(AllocMemory(file->Size ? file->Size : 1, __FILE__, __LINE__));
    if (image == nullptr || !ReadIndex(rec, file, keyString)) {
        if (image != nullptr) FreeMemory(image);
        CloseThreadedFile(file);
        std::memset(rec, 0, sizeof(*rec));
        return -1;
    }
    rec->Image = image;
    rec->MemoryMode = 1;
    // The whole-file read is issued only after the index reads, so it starts back at offset 0. The
    // image stays scrambled until the poll completes the load. The read's own result is not
    // checked: the poll uses ReadSize instead.
    rec->ImageLoader = file;
    rec->ImageLoadPending = 1;
    SeekThreadedFile(file, 0, 0);
    ReadThreadedFile(image, static_cast<std::uint32_t>(file->Size), 1, file);
    // With asyncFlag 0 this waits for the whole image; otherwise it returns with the load pending,
    // and lookups complete it through FinishArchiveImageLoad.
    if (asyncFlag == 0) FinishArchiveImageLoad(rec);
    return 0;
}

int PollArchiveImageLoad(ARCHIVEREC* rec)
{
    // Answers 1 when nothing is pending or the load has just been completed, and 0 while the
    // thread is still reading.
    if (rec->ImageLoadPending == 0) return 1;
    if (!IsThreadedFileIdle(rec->ImageLoader)) return 0;
    // Bytes the thread could not deliver stay zero rather than stale.
    const std::uint32_t got = rec->ImageLoader->ReadSize;
    if (got < rec->FileSize) std::memset(rec->Image + got, 0, rec->FileSize - got);
    CloseThreadedFile(rec->ImageLoader);
    rec->ImageLoader = nullptr;
    // The whole image is unscrambled from phase 0, since image offsets equal file offsets.
    XorWithArchiveKey(static_cast<std::uint32_t>(rec->FileSize), rec->Image, 0, rec->Key);
    rec->ImageLoadPending = 0;
    return 1;
}

void FinishArchiveImageLoad(ARCHIVEREC* rec)
{
    // Blocks until the thread is idle, so the poll below always completes a pending load.
    if (rec->ImageLoadPending != 0) WaitThreadedFileIdle(rec->ImageLoader);
    PollArchiveImageLoad(rec);
}

int CloseArchive(ARCHIVEREC* rec)
{
    // A record that was never opened, or is already closed, is left as it is.
    if (rec->File == nullptr && rec->Image == nullptr && rec->HeaderBlock == nullptr) return 0;
    // A pending load is finished before the image is freed, because the reader thread writes into
    // it.
    FinishArchiveImageLoad(rec);
    if (rec->File != nullptr) CloseThreadedFile(rec->File);
    if (rec->Image != nullptr) FreeMemory(rec->Image);
    if (rec->HeaderBlock != nullptr) FreeMemory(rec->HeaderBlock);
    // Zeroing the record lets it be opened again.
    std::memset(rec, 0, sizeof(*rec));
    return 0;
}

int CheckArchiveFile(ARCHIVEREC* rec)
{
    FILESTAMP now;
    // Only streamed archives keep their file open, so an in-memory archive always answers -1 here.
    if (rec->File == nullptr || GetThreadedFileStamp(rec->File, &now) != 0) return -1;
    if (now == rec->Stamp) return 0;
    // Only the change time may differ: a different size or write time, for example, answers -1 at
    // once.
    FILESTAMP changedOnly = rec->Stamp;
    changedOnly.ChangeSeconds = now.ChangeSeconds;
    changedOnly.ChangeNanoseconds = now.ChangeNanoseconds;
    if (!(now == changedOnly)) return -1;
    std::uint8_t raw[ARCHIVE_HEADER_SIZE];
    ARCHIVEHEAD head;
    SeekThreadedFile(rec->File, 0, 0);
    // The header is re-read with rec->Key, whichever of the two keys opened the archive.
    if (ReadAndUnscramble(0, rec->File, raw, sizeof(raw), rec->Key) != 0) return -1;
    ParseHeader(raw, &head);
    // Only the header and the header block are compared, byte for byte, with what is held.
    if (!(head == rec->Header) ||
        !ReadsTheSame(rec->File, head.HeaderBlockOffset, rec->HeaderBlock, head.HeaderBlockSize, rec->Key))
        return -1;
    // Taken before the index was read again, as at the open: a write while
    // it was read shows at the next look.
    rec->Stamp = now;
    return 0;
}

int GetArchiveFolder(const ARCHIVEREC* rec, std::uint32_t folderOffset, std::uint32_t* count, std::uint32_t* parent)
{
    // folderOffset is relative to the folder table; the 64-bit sum cannot wrap.
    const std::uint64_t at = static_cast<std::uint64_t>(rec->FolderTable) + folderOffset;
    if (at + ARCHIVE_FOLDER_SIZE > rec->Header.HeaderBlockSize) return -1;
    const std::uint8_t* record = rec->HeaderBlock + at;
    *parent = ReadU32(record + 4);
    *count = ReadU32(record + 8);
    return 0;
}

int GetArchiveEntry(const ARCHIVEREC* rec, std::uint32_t folderOffset, std::uint32_t index, ARCHIVEENTRY* entry)
{
    const std::uint64_t folderAt = static_cast<std::uint64_t>(rec->FolderTable) + folderOffset;
    if (folderAt + ARCHIVE_FOLDER_SIZE > rec->Header.HeaderBlockSize) return -1;
    const std::uint8_t* folder = rec->HeaderBlock + folderAt;
    if (index >= ReadU32(folder + 8)) return -1;
    const std::uint64_t at =
        static_cast<std::uint64_t>(rec->FileTable) + ReadU32(folder + 12) + static_cast<std::uint64_t>(index) * EntrySize(rec);
    if (at + EntrySize(rec) > rec->Header.HeaderBlockSize) return -1;
    const std::uint8_t* e = rec->HeaderBlock + at;
    entry->NameOffset = ReadU32(e);
    entry->Attributes = ReadU32(e + 4);
    // Times sit at +8 and +24; bytes 16 to 23 are not read.
    entry->CreationTime = ReadU64(e + 8);
    entry->LastWriteTime = ReadU64(e + 24);
    entry->DataOffset = ReadU32(e + 32);
    entry->Size = ReadU32(e + 36);
    // Version 1 entries have no packed size and are reported as ARCHIVE_STORED.
    entry->PackedSize = rec->Header.Version >= 2 ? ReadU32(e + 40) : ARCHIVE_STORED;
    return 0;
}

const char* GetArchiveEntrySearchName(const ARCHIVEREC* rec, const ARCHIVEENTRY* entry)
{
    const std::uint32_t size = rec->Header.HeaderBlockSize;
    if (static_cast<std::uint64_t>(entry->NameOffset) + 4 > size) return nullptr;
    const std::uint8_t* record = rec->HeaderBlock + entry->NameOffset;
    const std::uint32_t bytes = 4u * ReadU16(record);
    // The padded search name must end in a zero byte, so the answer is always a terminated text
    // inside the block.
    if (bytes == 0 || static_cast<std::uint64_t>(entry->NameOffset) + 4 + bytes > size) return nullptr;
    if (record[4 + bytes - 1] != 0) return nullptr;
    return reinterpret_cast<const char*>(record + 4);
}

const char* GetArchiveEntryName(const ARCHIVEREC* rec, const ARCHIVEENTRY* entry)
{
    if (GetArchiveEntrySearchName(rec, entry) == nullptr) return nullptr;
    const std::uint8_t* record = rec->HeaderBlock + entry->NameOffset;
    // The name as it was written follows right after the padded search name.
    const std::uint64_t start = static_cast<std::uint64_t>(entry->NameOffset) + 4 + 4u * ReadU16(record);
    const std::uint32_t size = rec->Header.HeaderBlockSize;
    if (start >= size) return nullptr;
    // The name is answered only when its terminator lies inside the block.
    const void* end = std::memchr(rec->HeaderBlock + start, 0, size - start);
    return end != nullptr ? reinterpret_cast<const char*>(rec->HeaderBlock + start) : nullptr;
}

int FindArchiveSubFolder(ARCHIVEREC* rec, const SEARCHNAME* name)
{
    ARCHIVEENTRY entry;
    if (FindEntryInCurrentFolder(rec, name, true, &entry) != 0) return -1;
    std::uint32_t count = 0, parent = 0;
    // A folder entry's DataOffset is its folder record's offset. It is validated before the
    // switch, so CurrentFolder always names a readable record.
    if (GetArchiveFolder(rec, entry.DataOffset, &count, &parent) != 0) return -1;
    rec->CurrentFolder = entry.DataOffset;
    return 0;
}

int ChangeArchiveDir(ARCHIVEREC* rec, const char* path, int restoreFlag, SEARCHNAME* last)
{
    FinishArchiveImageLoad(rec);
    if (std::strcmp(path, ".") == 0) return 0;
    if (std::strcmp(path, "\\") == 0) {
        rec->CurrentFolder = 0;
        return 0;
    }
    if (std::strcmp(path, "..") == 0) {
        std::uint32_t count = 0, parent = 0;
        if (GetArchiveFolder(rec, rec->CurrentFolder, &count, &parent) != 0) return -1;
        std::uint32_t grandParent = 0;
        // The root's parent is ARCHIVE_NO_PARENT, so ".." at the root answers -1. The parent
        // record is validated before it becomes current.
        if (parent == ARCHIVE_NO_PARENT || GetArchiveFolder(rec, parent, &count, &grandParent) != 0) return -1;
        rec->CurrentFolder = parent;
        return 0;
    }
    const std::uint32_t saved = rec->CurrentFolder;
    SEARCHNAME name;
    const char* p = path;
    for (;;) {
        if (*p == '\\') {
            rec->CurrentFolder = 0;  // a leading backslash starts at the root
            ++p;
            continue;
        }
        if (*p == '\0') return 0;
        int length = 0;
        const bool built = MakeArchiveSearchName(p, &name, &length) == 0;
        if (!built || FindArchiveSubFolder(rec, &name) != 0) {
            // When the failing component could be built, last holds it; for "A\\B" with no B, last
            // is "B".
            if (built && last != nullptr) *last = name;
            // With restoreFlag 0, a failure leaves CurrentFolder at the deepest folder already
            // reached.
            if (restoreFlag) rec->CurrentFolder = saved;
            return -1;
        }
        if (last != nullptr) *last = name;
        p += length;
        // A trailing backslash, as in "A\\B\\", still succeeds.
        if (*p == '\0') return 0;
        ++p;  // the backslash
        if (*p == '\0') return 0;
    }
}

int FindArchiveMember(const char* path, ARCHIVEREC* rec, ARCHIVEENTRY* entry)
{
    FinishArchiveImageLoad(rec);
    // CurrentFolder is restored on every path, so a member lookup never moves the current folder.
    const std::uint32_t saved = rec->CurrentFolder;
    const long cut = LastBackslash(path);
    const char* name = path;
    if (cut >= 0) {
        char folder[kPathLimit];
        // The folder part must fit the buffer together with its terminator.
        if (cut >= static_cast<long>(sizeof(folder))) return -1;
        std::memcpy(folder, path, static_cast<std::size_t>(cut));
        folder[cut] = '\0';
        // cut 0 means a path such as "\\X.DAT", whose folder is the root.
        if (ChangeArchiveDir(rec, cut == 0 ? "\\" : folder, 0, nullptr) != 0) {
            rec->CurrentFolder = saved;
            return -1;
        }
        name = path + cut + 1;
    }
    SEARCHNAME search;
    int result = -1;
    // A path ending in a backslash has an empty name and answers -1.
    if (*name != '\0' && MakeArchiveSearchName(name, &search, nullptr) == 0) {
        result = FindEntryInCurrentFolder(rec, &search, false, entry);
    }
    rec->CurrentFolder = saved;
    return result;
}

int SplitArchiveFileName(const char* path, char* name, char* folder)
{
    long cut = -1;
    for (long i = 0; path[i] != '\0'; ++i) {
        if (IsLead(static_cast<unsigned char>(path[i])) && path[i + 1] != '\0') ++i;
        else if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i;
    }
    // With no separator, cut is -1 and the whole path is the name. "C:\\DAT\\A.BIN" gives the name
    // "A.BIN" and the folder "C:\\DAT".
    const char* namePart = path + cut + 1;
    if (std::strlen(namePart) >= kPathLimit || cut >= static_cast<long>(kPathLimit)) return -1;
    if (name != nullptr) std::strcpy(name, namePart);
    if (folder != nullptr) {
        const std::size_t n = cut < 0 ? 0 : static_cast<std::size_t>(cut);
        std::memcpy(folder, path, n);
        folder[n] = '\0';
    }
    return 0;
}

int MakeArchiveFullPath(const char* path, char* destination)
{
    char base[kPathLimit];
    const DWORD got = GetCurrentDirectoryA(kPathLimit, base);
    // A result of 0 is a failure, and a result at or above the limit is the size needed, which the
    // buffer cannot hold.
    if (got == 0 || got >= kPathLimit) return -1;
    for (DWORD i = 0; i < got; ++i) {
        if (IsLead(static_cast<unsigned char>(base[i])) && i + 1 < got) ++i;
        else base[i] = Upper(base[i]);
    }
    if (path == nullptr) {
        // The copy includes the terminator.
        std::memcpy(destination, base, got + 1);
        return 0;
    }
    auto isSep = [](char c) { return c == '\\' || c == '/'; };
    std::size_t len = 0;
    const char* p = path;
    if (isSep(p[0]) && p[1] == p[0]) {
        // A doubled leading separator writes one backslash here, and each component's own
        // backslash follows, giving "\\\\SERVER\\SHARE".
        destination[len++] = '\\';
        p += 2;
    } else if (isSep(p[0])) {
        // A rooted path takes the drive from the current folder: base "C:\\WORK" and path "\\x"
        // give "C:\\X".
        destination[len++] = base[0];
        destination[len++] = base[1];
        p += 1;
    } else if (p[0] != '\0' && p[1] == ':') {
        // Both "d:x" and "d:\\x" become "D:\\X", counted from the drive's root.
        destination[len++] = Upper(p[0]);
        destination[len++] = ':';
        p += 2;
        if (*p == '\\') ++p;
    } else {
        len = got;
        std::memcpy(destination, base, len);
        // A trailing separator is dropped, so base "C:\\" becomes "C:" and a component is added as
        // "C:\\X".
        if (len > 0 && isSep(destination[len - 1])) --len;
    }
    destination[len] = '\0';

    while (*p != '\0') {
        // One component, upper-cased, two-byte characters kept as they are.
        char component[kPathLimit];
        std::size_t n = 0;
        while (*p != '\0' && !isSep(*p)) {
            // Keeps room for a two-byte character and the terminator.
            if (n + 2 >= kPathLimit) return -1;
            if (IsLead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
                component[n++] = *p++;
                component[n++] = *p++;
            } else {
                component[n++] = Upper(*p++);
            }
        }
        component[n] = '\0';
        const bool final = *p == '\0';
        if (!final) ++p;
        // Empty components, from doubled or trailing separators, are dropped.
        if (n == 0) continue;
        // "." and ".." are interpreted only when another component follows; as the last component
        // they are added as written.
        if (!final && std::strcmp(component, ".") == 0) continue;
        if (!final && std::strcmp(component, "..") == 0) {
            std::size_t lastSep = len, lastColon = len;
            for (std::size_t i = 0; i < len; ++i) {
                if (IsLead(static_cast<unsigned char>(destination[i])) && i + 1 < len) ++i;
                else if (isSep(destination[i])) lastSep = i;
                else if (destination[i] == ':') lastColon = i;
            }
            // ".." cuts at the last separator only when it lies after any colon: "C:\\A\\B"
            // becomes "C:\\A", while "C:" stays as it is.
            if (lastSep != len && (lastColon == len || lastColon < lastSep)) {
                len = lastSep;
                destination[len] = '\0';
            }
            continue;
        }
        // Keeps room for the backslash, the component and the terminator.
        if (len + 1 + n >= kPathLimit) return -1;
        destination[len++] = '\\';
        std::memcpy(destination + len, component, n + 1);
        len += n;
    }
    return 0;
}

// Answers 0 for a match and -1 otherwise; bytes are compared case-sensitively.
int MatchWildcard(const char* pattern, const char* name)
{
    const char* p = pattern;
    const char* n = name;
    for (;;) {
        if (*p == '\0' || *n == '\0') {
            // Once the name has ended, trailing stars in the pattern still match the empty rest.
            if (*p == '*') {
                while (*p == '*') ++p;
                if (*p == '\0') return 0;
                return -1;
            }
            return (*p == '\0' && *n == '\0') ? 0 : -1;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsLead(c) && p[1] != '\0') {
            // A two-byte character must match both of its bytes.
            if (n[0] != p[0] || n[1] == '\0' || n[1] != p[1]) return -1;
            p += 2;
            n += 2;
        } else if (c == '?') {
            // '?' consumes exactly one byte of the name, even a lead byte.
            ++p;
            ++n;
        } else if (c == '*') {
            while (*p == '*') ++p;
            if (*p == '\0') return 0;
            const char next = *p;
            while (*n != '\0' && *n != next) ++n;
            if (*n == '\0') return -1;
            ++p;
            ++n;
        } else {
            if (*p != *n) return -1;
            ++p;
            ++n;
        }
    }
}
