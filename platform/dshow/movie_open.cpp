#include "platform/dshow/movie_open.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"

namespace {

// A file of tiny elements (a damaged index) gives up here having stated no
// header, and its opening keeps the bound alone.
using movie_bounds::kHeadStepsMost;
// Matroska's SeekHead, read for where the elements after its clusters lie:
// a few dozen bytes an entry.
constexpr std::int64_t kSeekHeadMost = 64 * 1024;
// An AVI's header list, read for its OpenDML index's entries: a few KB a
// stream.
constexpr std::int64_t kAviHeaderMost = std::int64_t{1} << 20;

std::uint64_t BigEndian(const std::uint8_t* b, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
}

std::uint64_t LittleEndian(const std::uint8_t* b, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

// An element's extent from `at`, capped at the data's end.
std::int64_t Within(std::int64_t at, std::uint64_t size, std::int64_t end)
{
    const auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(end - at, 0));
    return static_cast<std::int64_t>(std::min(size, left));
}

// MP4 and QuickTime: top-level atoms, the index (moov) read whole at open.
FileHead LookAtAtoms(const MovieInput& input)
{
    FileHead head;
    const std::int64_t end = input.DataEnd();
    std::int64_t at = 0;
    for (int step = 0; step < kHeadStepsMost && at + 8 <= end; ++step) {
        std::uint8_t b[16];
        const std::int64_t got = input.ReadAt(at, b, sizeof b);
        std::uint64_t size = BigEndian(b, 4);
        std::uint64_t headSize = 8;
        if (size == 1) {
            if (got < 16) break;
            size = BigEndian(b + 8, 8);
            headSize = 16;
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(end - at);  // to the file's end
        }
        if (size < headSize) break;
        if (std::memcmp(b + 4, "moov", 4) == 0) {
            head.headerBytes += Within(at, size, end);
            head.endStated = true;
        }
        if (size >= static_cast<std::uint64_t>(end - at)) break;
        at += static_cast<std::int64_t>(size);
    }
    return head;
}

// An EBML element's head in `b` (`n` bytes): its ID, its size (`known`
// false for a size left open, as a live writer leaves it) and the head's
// length; 0 when no head fits.
int ElementHead(const std::uint8_t* b, std::size_t n, std::uint32_t* id, std::uint64_t* size, bool* known)
{
    const auto length = [](std::uint8_t first) {
        int l = 1;
        while (l <= 8 && (first & (0x80 >> (l - 1))) == 0) ++l;
        return l;
    };
    if (n == 0) return 0;
    const int idLength = length(b[0]);
    if (idLength > 4 || static_cast<std::size_t>(idLength) >= n) return 0;
    *id = static_cast<std::uint32_t>(BigEndian(b, idLength));
    const int sizeLength = length(b[idLength]);
    if (sizeLength > 8 || static_cast<std::size_t>(idLength + sizeLength) > n) return 0;
    const std::uint64_t all = sizeLength == 8 ? ~std::uint64_t{0} >> 8 : (std::uint64_t{1} << (7 * sizeLength)) - 1;
    std::uint64_t v = b[idLength] & (0xFFu >> sizeLength);
    for (int i = 1; i < sizeLength; ++i) v = v << 8 | b[idLength + i];
    *size = v;
    *known = v != all;
    return idLength + sizeLength;
}

int ReadElementHead(const MovieInput& input, std::int64_t at, std::uint32_t* id, std::uint64_t* size, bool* known)
{
    std::uint8_t b[12];
    const std::int64_t got = input.ReadAt(at, b, sizeof b);
    return got > 0 ? ElementHead(b, static_cast<std::size_t>(got), id, size, known) : 0;
}

constexpr std::uint32_t kEbml = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kAttachments = 0x1941A469;
constexpr std::uint32_t kVoid = 0xEC;

// The Segment's elements FFmpeg reads whole at open.
bool ReadAtOpen(std::uint32_t id)
{
    switch (id) {
    case kSeekHead:
    case 0x1549A966:  // Info
    case 0x1654AE6B:  // Tracks
    case kAttachments:
    case 0x1043A770:  // Chapters
    case 0x1254C367:  // Tags
    case kCues: return true;
    default: return false;
    }
}

// The SeekHead's entries in `b`: each element's ID and its place after the
// Segment's start.
std::vector<std::pair<std::uint32_t, std::uint64_t>> SeekEntries(const std::uint8_t* b, std::size_t n)
{
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    bool known = false;
    for (std::size_t at = 0; at < n;) {
        const int h = ElementHead(b + at, n - at, &id, &size, &known);
        if (h == 0 || !known || size > n - at - static_cast<std::size_t>(h)) break;
        const std::uint8_t* body = b + at + h;
        if (id == kSeek) {
            std::uint32_t target = 0;
            std::uint64_t place = 0;
            bool placed = false;
            for (std::size_t in = 0; in < size;) {
                std::uint32_t childId = 0;
                std::uint64_t childSize = 0;
                const int ch = ElementHead(body + in, size - in, &childId, &childSize, &known);
                if (ch == 0 || !known || childSize > size - in - static_cast<std::size_t>(ch) || childSize > 8) break;
                const int bytes = static_cast<int>(childSize);
                if (childId == kSeekId) {
                    target = static_cast<std::uint32_t>(BigEndian(body + in + ch, std::min(bytes, 4)));
                }
                if (childId == kSeekPosition) {
                    place = BigEndian(body + in + ch, bytes);
                    placed = true;
                }
                in += static_cast<std::size_t>(ch) + childSize;
            }
            if (target != 0 && placed) entries.emplace_back(target, place);
        }
        at += static_cast<std::size_t>(h) + size;
    }
    return entries;
}

// Matroska: the Segment's elements before its first cluster, and those its
// SeekHead places after them (cues, tags). Its cues are its index.
FileHead LookAtMatroska(const MovieInput& input)
{
    FileHead head;
    const std::int64_t end = input.DataEnd();
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    bool known = false;
    int h = ReadElementHead(input, 0, &id, &size, &known);
    if (h == 0 || id != kEbml || !known) return head;
    std::int64_t at = h + Within(h, size, end);
    h = ReadElementHead(input, at, &id, &size, &known);
    if (h == 0 || id != kSegment) return head;
    const std::int64_t segment = at + h;
    std::vector<std::int64_t> counted;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> seeks;
    const auto count = [&](std::int64_t from, std::uint32_t what, int headLength, std::uint64_t length) {
        if (std::find(counted.begin(), counted.end(), from) != counted.end()) return;
        counted.push_back(from);
        const std::int64_t whole = headLength + Within(from + headLength, length, end);
        if (what == kAttachments) {
            head.attachments.emplace_back(from, whole);
        } else {
            head.headerBytes += whole;
        }
        head.endStated = head.endStated || what == kCues;
    };
    at = segment;
    for (int step = 0; step < kHeadStepsMost && at < end; ++step) {
        h = ReadElementHead(input, at, &id, &size, &known);
        if (h == 0 || id == kCluster || !known) break;
        if (ReadAtOpen(id)) count(at, id, h, size);
        if (id == kSeekHead) {
            std::vector<std::uint8_t> body(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSeekHeadMost)));
            const std::int64_t got = input.ReadAt(at + h, body.data(), static_cast<std::int64_t>(body.size()));
            const auto entries = SeekEntries(body.data(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
            seeks.insert(seeks.end(), entries.begin(), entries.end());
        }
        if (size >= static_cast<std::uint64_t>(end - at - h)) break;
        at += h + static_cast<std::int64_t>(size);
    }
    for (const auto& [target, place] : seeks) {
        if (!ReadAtOpen(target) || place >= static_cast<std::uint64_t>(end - segment)) continue;
        const std::int64_t from = segment + static_cast<std::int64_t>(place);
        h = ReadElementHead(input, from, &id, &size, &known);
        // An entry whose element is not there (zeros where a download
        // stopped) places nothing.
        if (h != 0 && id == target && known) count(from, id, h, size);
    }
    return head;
}

// The OpenDML index's chunks, as an AVI's header list (`b`, `n` bytes)
// places them: FFmpeg reads every one at open.
std::int64_t OpenDmlIndexBytes(const std::uint8_t* b, std::size_t n)
{
    std::int64_t bytes = 0;
    for (std::size_t at = 0; at + 8 <= n;) {
        const std::uint64_t size = LittleEndian(b + at + 4, 4);
        if (std::memcmp(b + at, "LIST", 4) == 0) {
            at += 12;  // into the list
            continue;
        }
        constexpr std::size_t kIndexHead = 24;
        constexpr std::size_t kEntry = 16;
        if (std::memcmp(b + at, "indx", 4) == 0 && at + 8 + kIndexHead <= n && b[at + 8 + 3] == 0) {
            const std::uint64_t entries = LittleEndian(b + at + 8 + 4, 4);
            for (std::uint64_t e = 0; e < entries; ++e) {
                const std::size_t entry = at + 8 + kIndexHead + e * kEntry;
                if (entry + kEntry > n) break;
                bytes += 8 + static_cast<std::int64_t>(LittleEndian(entry + b + 8, 4));
            }
        }
        at += 8 + size + (size & 1);
    }
    return bytes;
}

// RIFF: an AVI states its end by its index (idx1 after its movie list, or
// OpenDML's), which FFmpeg reads whole at open; another RIFF (WAV) by its
// size.
FileHead LookAtRiff(const MovieInput& input)
{
    FileHead head;
    const std::int64_t end = input.DataEnd();
    std::uint8_t b[12];
    if (input.ReadAt(0, b, 12) != 12) return head;
    const std::uint64_t riffSize = LittleEndian(b + 4, 4);
    const bool sized = riffSize != 0 && riffSize != 0xFFFFFFFFu && static_cast<std::int64_t>(8 + riffSize) <= end;
    if (std::memcmp(b + 8, "AVI ", 4) != 0) {
        head.endStated = sized;
        return head;
    }
    std::int64_t at = 12;
    for (int step = 0; step < kHeadStepsMost && at + 12 <= end; ++step) {
        if (input.ReadAt(at, b, 12) != 12) break;
        const std::uint64_t size = LittleEndian(b + 4, 4);
        const bool list = std::memcmp(b, "LIST", 4) == 0;
        if (list && std::memcmp(b + 8, "hdrl", 4) == 0) {
            std::vector<std::uint8_t> body(static_cast<std::size_t>(std::min<std::uint64_t>(size, kAviHeaderMost)));
            const std::int64_t got = input.ReadAt(at + 12, body.data(), static_cast<std::int64_t>(body.size()));
            const auto held = static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
            head.headerBytes += OpenDmlIndexBytes(body.data(), held);
        }
        if (std::memcmp(b, "idx1", 4) == 0) {
            head.headerBytes += 8 + Within(at + 8, size, end);
            head.endStated = true;
            break;
        }
        // A movie list written to a pipe states no size, one cut short runs
        // past the file's end: no index follows it.
        if (size == 0xFFFFFFFFu || (list && size == 0) || static_cast<std::int64_t>(at + 8 + size) > end) break;
        at += 8 + static_cast<std::int64_t>(size + (size & 1));
    }
    return head;
}

// A Void element's head for an element of `length` bytes: its ID and an
// eight-byte size, which every demuxer skips unread.
std::vector<std::uint8_t> VoidHead(std::int64_t length)
{
    std::vector<std::uint8_t> head = {static_cast<std::uint8_t>(kVoid), 0x01};
    for (int shift = 48; shift >= 0; shift -= 8) head.push_back(static_cast<std::uint8_t>((length - 9) >> shift));
    return head;
}

} // namespace

FileHead LookAtHead(const MovieInput& input)
{
    std::uint8_t b[12];
    if (input.ReadAt(0, b, sizeof b) != sizeof b) return {};
    if (BigEndian(b, 4) == kEbml) return LookAtMatroska(input);
    if (std::memcmp(b, "RIFF", 4) == 0) return LookAtRiff(input);
    for (const char* atom : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "styp"}) {
        if (std::memcmp(b + 4, atom, 4) == 0) return LookAtAtoms(input);
    }
    return {};
}

void CloseFormat::operator()(AVFormatContext* format) const
{
    Ffmpeg().avformat_close_input(&format);
}

std::optional<OpenedMovie> OpenMovieFile(const std::string& path)
{
    OpenedMovie opened;
    opened.input = MovieInput::Open(path);
    if (opened.input == nullptr) return std::nullopt;
    const FileHead head = LookAtHead(*opened.input);
    if (!head.endStated) opened.input->EndBeforeZeros();
    for (const auto& [at, length] : head.attachments) {
        if (length >= 9) opened.input->Overlay(at, VoidHead(length));
    }
    // Progress is the header the file states: a demuxer reading a large
    // index reads what the file said it would, one reading a run of tiny
    // elements reads what no element stated, and is stopped at the bound.
    opened.input->LimitReads(movie_bounds::kOpenBytes + head.headerBytes);
    opened.format.reset(OpenDemuxer(*opened.input, nullptr));
    if (opened.format == nullptr || Ffmpeg().avformat_find_stream_info(opened.format.get(), nullptr) < 0) {
        return std::nullopt;
    }
    opened.input->LimitReads(-1);
    return opened;
}
