#include "platform/dshow/picture_looks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_time.h"

namespace {

// Where the container indexes the picture, the look for its end starts at
// its last key frame this far before the container's end: the frame shown
// last may be decoded well before the last packet. Elsewhere it reads the
// file's last bytes, a window that doubles up to the last, from where a
// demuxer without an index finds its way.
constexpr std::int64_t kEndLookBack = kStreamSecond;
using movie_bounds::kEndWindowFirst;
using movie_bounds::kEndWindowMost;
// A window that holds this many picture packets holds the frame shown last:
// B-frames put it at most 17 packets before the last.
constexpr int kEndPictures = 18;
using movie_bounds::kHalvingBytes;
using movie_bounds::kStartLookBytes;
// The other streams running on this long after the picture's last packet,
// or with none, show that the picture stopped before the container's end.
constexpr std::int64_t kEndQuiet = 10 * kStreamSecond;
// Packets a demuxer finding its way from a byte may refuse before the look
// gives up.
constexpr int kEndFailures = 64;
// A unit's start (a Matroska cluster, an FLV tag) is looked for a block at
// a time; its head takes at most this many bytes (a cluster's ID, size,
// checksum and time).
constexpr std::size_t kUnitScanBlock = 64 * 1024;
constexpr std::size_t kUnitHeadMost = 40;

// Reads up to `n` bytes at `pos`; how many it read.
int ReadAt(AVIOContext* pb, std::int64_t pos, std::uint8_t* to, std::size_t n)
{
    if (Ffmpeg().avio_seek(pb, pos, SEEK_SET) < 0) return -1;
    return Ffmpeg().avio_read(pb, to, static_cast<int>(n));
}

// Whether the packet whose first unit of `unitBytes` (a transport packet)
// starts at `pos` runs into a unit that the data ends inside: that unit
// carries the packet's stream (MPEG-TS's PID) and starts no packet of its
// own. Sync bytes (MPEG-TS's) at both tell units of that size from longer ones.
bool RunsIntoCutUnit(const MovieInput& input, std::int64_t pos, int unitBytes)
{
    constexpr std::uint8_t kSync = 0x47;
    constexpr std::uint8_t kStartsPacket = 0x40;
    constexpr std::uint8_t kStreamHigh = 0x1F;
    const std::int64_t end = input.DataEnd();
    if (unitBytes <= 0 || pos < 0 || pos >= end || (end - pos) % unitBytes == 0) return false;
    const std::int64_t cut = end - (end - pos) % unitBytes;
    std::uint8_t first[3] = {};
    std::uint8_t last[3] = {};
    return input.ReadAt(pos, first, 3) == 3 && input.ReadAt(cut, last, 3) == 3 && first[0] == kSync &&
           last[0] == kSync && (last[1] & kStartsPacket) == 0 && (first[1] & kStreamHigh) == (last[1] & kStreamHigh) &&
           first[2] == last[2];
}

// An EBML number at `b` (of `n` bytes): its length, 0 when none fits.
int ElementNumber(const std::uint8_t* b, std::size_t n, std::uint64_t* value)
{
    if (n == 0 || b[0] == 0) return 0;
    int length = 1;
    while ((b[0] & (0x80 >> (length - 1))) == 0) ++length;
    if (static_cast<std::size_t>(length) > n) return 0;
    std::uint64_t v = b[0] & (0xFFu >> length);
    for (int i = 1; i < length; ++i) v = v << 8 | b[i];
    *value = v;
    return length;
}

// Whether a Matroska cluster starts at `b`: its ID, a size, an optional
// checksum, then its time, which it answers.
bool ClusterAt(const std::uint8_t* b, std::size_t n, std::uint64_t* time)
{
    static constexpr std::uint8_t kCluster[] = {0x1F, 0x43, 0xB6, 0x75};
    if (n < kUnitHeadMost || std::memcmp(b, kCluster, sizeof kCluster) != 0) return false;
    std::uint64_t value = 0;
    std::size_t at = sizeof kCluster;
    const int sizeLength = ElementNumber(b + at, n - at, &value);
    if (sizeLength == 0) return false;
    at += static_cast<std::size_t>(sizeLength);
    if (b[at] == 0xBF && b[at + 1] == 0x84) at += 6;
    if (b[at] != 0xE7) return false;
    ++at;
    const int lengthLength = ElementNumber(b + at, n - at, &value);
    if (lengthLength == 0 || value < 1 || value > 8) return false;
    at += static_cast<std::size_t>(lengthLength);
    std::uint64_t t = 0;
    for (std::uint64_t i = 0; i < value; ++i) t = t << 8 | b[at + i];
    *time = t;
    return true;
}

// Whether an FLV tag of sound or picture starts at `b` (at `pos` in the
// file): its stream number is 0, and the size that follows its data is
// its own, as the next tag's start is another tag's.
bool TagAt(AVIOContext* pb, std::int64_t pos, const std::uint8_t* b, std::size_t n)
{
    constexpr std::size_t kHead = 11;
    if (n < kHead || (b[0] != 8 && b[0] != 9) || b[8] != 0 || b[9] != 0 || b[10] != 0) return false;
    const std::uint32_t size = static_cast<std::uint32_t>(b[1]) << 16 | static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    std::uint8_t after[4 + kHead];
    const int got = ReadAt(pb, pos + static_cast<std::int64_t>(kHead + size), after, sizeof after);
    if (got < 4) return false;
    const std::uint32_t back = static_cast<std::uint32_t>(after[0]) << 24 | static_cast<std::uint32_t>(after[1]) << 16 |
                               static_cast<std::uint32_t>(after[2]) << 8 | after[3];
    if (back != kHead + size) return false;
    // The file may end right after it.
    if (got < static_cast<int>(sizeof after)) return true;
    return (after[4] & 0x1F) <= 18 && after[12] == 0 && after[13] == 0 && after[14] == 0;
}

std::uint32_t Le32(const std::uint8_t* b)
{
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// An AVI's picture counted by its chunks' heads: how many ticks up to its
// last frame's end, and whether the count stopped short of the data's end.
struct AviCount {
    std::int64_t ticks = 0;
    bool estimated = false;
};

// Where the picture of stream `stream` ends, in its ticks, in an AVI whose
// movie list states no size (written to a pipe) or runs past the file's
// end (cut short), or whose last RIFF part does: each of its chunks
// ("NNdc", "NNdb") is a tick, and the last frame lasts as long as the ticks
// from the frame before it (a muxer fills the ticks between frames with
// empty chunks). Counted from the chunks' heads alone, through
// movie_bounds::kCountedBytesMost of the file; past that the ticks are taken on to the
// data's end at the rate counted. None where the list is whole, so its
// index stands; 0 ticks where the picture has no frame.
std::optional<AviCount> CountAviPictures(const MovieInput& input, int stream)
{
    std::uint8_t head[12];
    if (input.ReadAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0) {
        return std::nullopt;
    }
    const std::int64_t end = input.DataEnd();
    std::int64_t at = 12;
    std::int64_t movieEnd = -1;
    while (at + 12 <= end) {
        if (input.ReadAt(at, head, 12) != 12) return std::nullopt;
        const std::uint32_t size = Le32(head + 4);
        if (std::memcmp(head, "LIST", 4) == 0 && std::memcmp(head + 8, "movi", 4) == 0) {
            movieEnd = at + 8 + size;
            at += 12;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (movieEnd < 0) return std::nullopt;
    const auto stated = [](std::uint32_t size) { return size != 0xFFFFFFFFu && size != 0; };
    bool whole = movieEnd <= end && stated(Le32(head + 4));
    // The further RIFF parts of a large file (OpenDML), each closed with its
    // own index as the writer goes on: the last one cut short, as a killed
    // writer or a lost end leaves it, has none.
    std::uint8_t part[12];
    if (whole && input.ReadAt(0, part, 8) == 8) {
        std::int64_t next = stated(Le32(part + 4)) ? 8 + static_cast<std::int64_t>(Le32(part + 4)) : end;
        while (whole && next + 12 <= end && input.ReadAt(next, part, 12) == 12 && std::memcmp(part, "RIFF", 4) == 0) {
            const std::uint32_t size = Le32(part + 4);
            whole = stated(size) && next + 8 + size <= end;
            next += 8 + static_cast<std::int64_t>(size) + (size & 1);
        }
    }
    if (whole) return std::nullopt;
    const char tens = static_cast<char>('0' + stream / 10 % 10);
    const char ones = static_cast<char>('0' + stream % 10);
    const std::int64_t movieStart = at;
    std::int64_t ticks = 0;
    std::int64_t lastFrame = -1;
    std::int64_t step = 1;
    while (at + 8 <= end && at - movieStart < movie_bounds::kCountedBytesMost) {
        if (input.ReadAt(at, head, 8) != 8) break;
        const std::uint32_t size = Le32(head + 4);
        // Lists of chunks, and the further RIFF parts of a large file, are entered.
        if (std::memcmp(head, "LIST", 4) == 0 || std::memcmp(head, "RIFF", 4) == 0) {
            at += 12;
            continue;
        }
        // A chunk cut short still gives its packet, if it holds a byte of it.
        const bool whole = size == 0 || at + 8 < end;
        if (whole && head[0] == tens && head[1] == ones && head[2] == 'd' && (head[3] == 'c' || head[3] == 'b')) {
            if (size > 0) {
                if (lastFrame >= 0) step = ticks - lastFrame;
                lastFrame = ticks;
            }
            ++ticks;
        }
        at += 8 + static_cast<std::int64_t>(size) + (size & 1);
    }
    AviCount count;
    count.ticks = lastFrame >= 0 ? lastFrame + step : 0;
    count.estimated = at + 8 <= end && count.ticks > 0;
    if (count.estimated) {
        // As players take a length from the bytes: the ticks counted in the
        // bytes counted, over all of the data.
        const double rate = static_cast<double>(count.ticks) / static_cast<double>(at - movieStart);
        count.ticks = static_cast<std::int64_t>(rate * static_cast<double>(end - movieStart) + 0.5);
    }
    return count;
}

} // namespace

// What a look for the picture's end found: the end of its latest frame as
// the file's time, how many of its packets it read, whether the other
// streams ran on kEndQuiet past its last packet (or, without one, past
// their first), and whether it read to the data's end or ran quiet.
struct PictureLooks::EndLook {
    std::int64_t end = 0;
    int pictures = 0;
    bool quiet = false;
    bool whole = false;
};

PictureLooks::PictureLooks(LookedPicture picture) : picture_(picture), traits_(TraitsOf(picture.format->iformat)) {}

PictureLooks::~PictureLooks()
{
    if (own_ != nullptr) Ffmpeg().avformat_close_input(&own_);
}

std::int64_t PictureLooks::FileTime(std::int64_t stamp, AVRational base) const
{
    return Ffmpeg().av_rescale_q(stamp, base, kStreamTimeBase);
}

// The demuxer the look at the file's end reads with: the picture's own, or
// one of the looks' own, so that what it reads, and the index entries a
// demuxer adds as it reads, leave the picture's as it was.
AVFormatContext* PictureLooks::Tail()
{
    if (traits_.tailWithOwnDemuxer) return picture_.format;
    if (own_ != nullptr) return own_;
    if (ownInput_ == nullptr && picture_.input != nullptr) ownInput_ = picture_.input->Again();
    if (ownInput_ == nullptr) return nullptr;
    own_ = OpenDemuxer(*ownInput_, picture_.format->iformat);
    // Stamps met first near the end would make those met later, earlier in
    // the file, look wrapped round.
    if (own_ != nullptr) own_->correct_ts_overflow = 0;
    return own_;
}

// Whether `from`'s stream `index` is the picture: the picture's demuxer's
// own, or a stream of the same kind and number in a demuxer of the looks'
// own (which makes some streams only as it meets their packets).
bool PictureLooks::IsPicture(const AVFormatContext* from, int index) const
{
    if (from == picture_.format) return index == picture_.index;
    const AVStream* st = from->streams[index];
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->id == picture_.format->streams[picture_.index]->id;
}

PictureEnd PictureLooks::End(std::int64_t containerEnd, bool pictureMet)
{
    if (traits_.end == EndLookAt::FileTail) return EndByTail(pictureMet);
    if (traits_.countedStamps) {
        const PictureEnd counted = EndByCount();
        if (counted.found) return counted;
    }
    return EndByIndex(containerEnd);
}

// Where the packets carry no stamps, a frame's time is its count of ticks.
PictureEnd PictureLooks::EndByCount()
{
    PictureEnd result;
    if (picture_.input == nullptr) return result;
    const std::optional<AviCount> count = CountAviPictures(*picture_.input, picture_.index);
    if (!count.has_value()) return result;
    result.absent = count->ticks == 0;
    result.found = count->ticks > 0;
    result.estimated = count->estimated;
    // Frames are shown their lead after their decode ticks.
    result.end = FileTime(count->ticks + picture_.lead, picture_.format->streams[picture_.index]->time_base);
    return result;
}

// The index places the last key frame; the picture has ended where the
// other streams run on quiet after it. A picture the index has no entry of
// is not looked for through the file.
PictureEnd PictureLooks::EndByIndex(std::int64_t containerEnd)
{
    PictureEnd result;
    AVStream* st = picture_.format->streams[picture_.index];
    const int entries = Ffmpeg().avformat_index_get_entries_count(st);
    result.absent = entries == 0;
    if (entries == 0) return result;
    // Where the container states no end, its index's last entry stands for it.
    std::int64_t at = Ffmpeg().avformat_index_get_entry(st, entries - 1)->timestamp;
    if (containerEnd > 0) at = Ffmpeg().av_rescale_q(containerEnd - kEndLookBack, kStreamTimeBase, st->time_base);
    // An index of every packet (MP4's, AVI's) places the picture's last: a
    // still screen after the last key frame is no end before it.
    const std::int64_t lastPos = Ffmpeg().avformat_index_get_entry(st, entries - 1)->pos;
    result.movedOwn = true;
    if (Ffmpeg().av_seek_frame(picture_.format, picture_.index, at - picture_.lead, AVSEEK_FLAG_BACKWARD) < 0) {
        return result;
    }
    const EndLook look = ReadToEnd(picture_.format, kEndWindowMost, true, false, lastPos);
    if (look.pictures == 0 || !look.whole) return result;
    result.found = true;
    result.end = look.end;
    return result;
}

// The look at the file's last bytes: a window that doubles, each read from
// the last unit that starts in it. False when the file's end tells nothing.
// Where those bytes hold the other streams only, the picture stopped before
// the file's end; when the look at open met it, the file is halved down to
// where its last packets lie.
PictureEnd PictureLooks::EndByTail(bool pictureMet)
{
    PictureEnd result;
    AVFormatContext* tail = Tail();
    if (tail == nullptr) return result;
    result.movedOwn = tail == picture_.format;
    const std::int64_t size = Ffmpeg().avio_size(tail->pb);
    if (size <= 0) return result;
    std::int64_t upper = size;
    EndLook look;
    for (std::int64_t window = kEndWindowFirst;; window *= 2) {
        const std::int64_t lower = std::max<std::int64_t>(size - window, 0);
        // Each window looks for a unit's start only where the last did not,
        // nearest the end; the whole file from its first.
        const std::int64_t from = Place(lower, upper, lower > 0);
        upper = lower;
        if (from >= 0) {
            look = ReadToEnd(tail, size - from + kEndWindowFirst, false);
            if (look.whole && (look.pictures >= kEndPictures || lower == 0)) {
                if (!pictureMet && look.pictures > 0) result.presentFrom = from;
                result.found = look.pictures > 0;
                result.end = look.end;
                return result;
            }
            if (look.whole && look.pictures == 0 && look.quiet) {
                result.absent = !pictureMet;
                result.found = pictureMet && Halve(from, &look);
                result.end = look.end;
                return result;
            }
        }
        if (window >= kEndWindowMost || lower == 0) {
            result.found = look.whole && look.pictures > 0;
            if (result.found && !pictureMet && from >= 0) result.presentFrom = from;
            result.end = look.end;
            return result;
        }
    }
}

// Reads `from`'s packets from where its demuxer stands to the data's end,
// or until it has read `bytes`, or, with `untilQuiet`, until the other
// streams run quiet after the picture (not before a packet at or past byte
// `quietPast`, where given); with `firstPicture`, until the first
// packet of the picture. While the picture's size is unknown (a demuxer
// that met no picture at open), its packets from a key frame on go to the
// decoder for it.
PictureLooks::EndLook PictureLooks::ReadToEnd(AVFormatContext* from, std::int64_t bytes, bool untilQuiet,
                                              bool firstPicture, std::int64_t quietPast)
{
    AVPacket* packet = picture_.packet;
    AVCodecContext* codec = picture_.codec;
    // A packet without a length lasts a frame at the stream's rate; one
    // with a decode stamp only is shown its lead after it.
    const std::int64_t frame = picture_.frameLength;
    const std::int64_t shownAfter = FileTime(picture_.lead, picture_.format->streams[picture_.index]->time_base);
    const bool sizing = codec->width <= 0 || codec->height <= 0;
    bool keyMet = false;
    std::int64_t quietFrom = 0;
    bool quietStarted = false;
    bool pastQuietPast = quietPast < 0;
    int failures = 0;
    std::int64_t lastDecode = 0;
    std::int64_t step = 0;
    std::int64_t latest = 0;
    EndLook look;
    // What the look had found before the latest picture packet, and whether
    // that packet was the last one read: where zeros followed the data, or
    // it runs into a unit of the container's that the data ends inside (a
    // killed recording's last transport packet), the data's last packet is
    // cut short, and a picture packet cut short shows no whole frame.
    EndLook beforeLast;
    std::int64_t latestBeforeLast = 0;
    bool lastWasPicture = false;
    std::int64_t lastPicturePos = -1;
    const bool cutShort = picture_.input != nullptr && picture_.input->CutShort();
    // The latest stamped picture packet counts for the end once the next
    // shows whether its stamp leaps away from both its neighbours while
    // they are close: one bad stamp ends no picture.
    struct Stamped {
        bool valid = false;
        std::int64_t at = 0;
        std::int64_t until = 0;
    };
    Stamped before;
    Stamped held;
    bool counted = false;
    const std::int64_t leap = std::max<std::int64_t>(movie_bounds::kStampLeap, movie_bounds::kStampLeapFrames * frame);
    const auto far = [leap](std::int64_t a, std::int64_t b) { return a > b + leap || b > a + leap; };
    const auto count = [&look, &latest, &counted](const Stamped& p) {
        if (!counted || p.until > look.end) look.end = p.until;
        if (!counted || p.at > latest) latest = p.at;
        counted = true;
    };
    const std::int64_t budget = from->pb->bytes_read + bytes;
    for (;;) {
        if (from->pb->bytes_read > budget) {
            if (held.valid) count(held);
            return look;
        }
        const int r = Ffmpeg().av_read_frame(from, packet);
        if (r == AVERROR_EOF && lastWasPicture && look.pictures > 1 &&
            (cutShort || (picture_.input != nullptr &&
                          RunsIntoCutUnit(*picture_.input, lastPicturePos, traits_.unitBytes)))) {
            look = beforeLast;
            latest = latestBeforeLast;
            held.valid = false;
        }
        // A demuxer finding its way from a byte may refuse a packet or two.
        if (r == AVERROR_EOF || (r < 0 && ++failures > kEndFailures)) break;
        if (r < 0) continue;
        lastWasPicture = IsPicture(from, packet->stream_index);
        pastQuietPast = pastQuietPast || packet->pos >= quietPast;
        if (lastWasPicture) {
            beforeLast = look;
            latestBeforeLast = latest;
            lastPicturePos = packet->pos;
        }
        const AVRational base = from->streams[packet->stream_index]->time_base;
        const auto time = [this, &base](std::int64_t stamp) { return FileTime(stamp, base); };
        if (IsPicture(from, packet->stream_index)) {
            // A demuxer that has not measured the picture's delay guesses a
            // missing shown stamp as the decode stamp: the decode stamp and
            // the lead bound the shown one.
            std::int64_t at = 0;
            const bool stamped = packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE;
            if (packet->pts != AV_NOPTS_VALUE) at = time(packet->pts);
            if (packet->dts != AV_NOPTS_VALUE) {
                at = std::max(packet->pts != AV_NOPTS_VALUE ? at : time(packet->dts), time(packet->dts) + shownAfter);
            }
            if (stamped) {
                // AVI gives its packets a tick's length, and its rate as
                // twice the picture's: a packet lasts at least the step
                // between decode stamps.
                if (packet->dts != AV_NOPTS_VALUE) {
                    const std::int64_t decode = time(packet->dts);
                    if (look.pictures > 0 && decode > lastDecode && (step == 0 || decode - lastDecode < step)) {
                        step = decode - lastDecode;
                    }
                    lastDecode = decode;
                }
                const std::int64_t given = packet->duration > 0 ? time(packet->duration) : 0;
                const std::int64_t until = at + (given > frame / 2 ? given : frame);
                if (held.valid && !(before.valid && far(held.at, before.at) && far(held.at, at) && !far(before.at, at))) {
                    count(held);
                    before = held;
                }
                held = {true, at, until};
                // A cut packet goes; what came before it stays counted.
                beforeLast.end = look.end;
                latestBeforeLast = latest;
                ++look.pictures;
                quietFrom = at;
                quietStarted = true;
            }
            keyMet = keyMet || (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (sizing && keyMet) {
                Ffmpeg().avcodec_send_packet(codec, packet);
                while (Ffmpeg().avcodec_receive_frame(codec, picture_.frame) == 0) Ffmpeg().av_frame_unref(picture_.frame);
            }
        } else if (const std::int64_t stamp = PacketStamp(packet); stamp != AV_NOPTS_VALUE) {
            if (!quietStarted) {
                quietFrom = time(stamp);
                quietStarted = true;
            }
            look.quiet = look.quiet || (pastQuietPast && time(stamp) - quietFrom >= kEndQuiet);
        }
        Ffmpeg().av_packet_unref(packet);
        if ((untilQuiet && look.quiet && (look.pictures > 0 || firstPicture)) || (firstPicture && look.pictures > 0)) {
            break;
        }
    }
    if (held.valid) count(held);
    look.end = std::max(look.end, latest + step);
    look.whole = true;
    return look;
}

// Halves the bytes before `absent`, from whose unit on the picture no
// longer comes, down to a window that holds its last packets, then reads
// them: `look` gets the picture's end. Reads kHalvingBytes at most.
bool PictureLooks::Halve(std::int64_t absent, EndLook* look)
{
    std::int64_t present = 0;
    if (!Narrow(&present, &absent)) return false;
    // A window before: B-frames put the frame shown last before the last packets.
    if (Place(std::max<std::int64_t>(present - kEndWindowFirst, 0), absent, false) < 0) return false;
    *look = ReadToEnd(Tail(), kHalvingBytes, true);
    return look->whole && look->pictures > 0;
}

// Halves the bytes between `with`, from whose unit on the picture comes
// soon, and `without`, from whose unit on it does not, down to a window;
// false once that has read kHalvingBytes. Where no unit starts between the
// middle and the later of the two, the middle takes the side of `without`:
// the reads that follow start from the earlier one.
bool PictureLooks::Narrow(std::int64_t* with, std::int64_t* without)
{
    AVFormatContext* tail = Tail();
    const std::int64_t budget = tail->pb->bytes_read + kHalvingBytes;
    while (std::max(*with, *without) - std::min(*with, *without) > kEndWindowFirst) {
        if (tail->pb->bytes_read > budget) return false;
        const std::int64_t middle = (*with + *without) / 2;
        const bool soon = Place(middle, std::max(*with, *without), false) >= 0 && PictureSoon();
        (soon ? *with : *without) = middle;
    }
    return true;
}

// Whether a picture packet comes before the other streams run quiet.
bool PictureLooks::PictureSoon()
{
    return ReadToEnd(Tail(), kEndWindowMost, true, true).pictures > 0;
}

std::optional<FirstFrame> PictureLooks::FindStart(std::int64_t present)
{
    AVFormatContext* tail = Tail();
    if (tail == nullptr) return std::nullopt;
    std::int64_t absent = 0;
    if (!Narrow(&present, &absent)) return std::nullopt;
    if (Place(absent, present, false) < 0 && absent != 0) return std::nullopt;
    if (absent == 0 && traits_.entry == ByteEntry::AnyByte) Ffmpeg().av_seek_frame(tail, -1, 0, AVSEEK_FLAG_BYTE);
    AVCodecContext* codec = picture_.codec;
    AVPacket* packet = picture_.packet;
    Ffmpeg().avcodec_flush_buffers(codec);
    const std::int64_t limit = tail->pb->bytes_read + kStartLookBytes;
    bool keyMet = false;
    AVRational base = picture_.format->streams[picture_.index]->time_base;
    FirstFrame first;
    first.lead = picture_.lead;
    while (tail->pb->bytes_read <= limit && Ffmpeg().av_read_frame(tail, packet) >= 0) {
        if (IsPicture(tail, packet->stream_index)) {
            base = tail->streams[packet->stream_index]->time_base;
            if (!keyMet && (packet->flags & AV_PKT_FLAG_KEY) != 0 && packet->pts != AV_NOPTS_VALUE &&
                packet->dts != AV_NOPTS_VALUE) {
                first.lead = std::max<std::int64_t>(packet->pts - packet->dts, 0);
            }
            keyMet = keyMet || (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (keyMet) Ffmpeg().avcodec_send_packet(codec, packet);
        }
        Ffmpeg().av_packet_unref(packet);
        if (Ffmpeg().avcodec_receive_frame(codec, picture_.frame) == 0) {
            const std::int64_t stamp = FrameStamp(picture_.frame);
            first.stamped = stamp != AV_NOPTS_VALUE;
            if (first.stamped) first.time = FileTime(stamp, base);
            Ffmpeg().av_frame_unref(picture_.frame);
            return first;
        }
    }
    return std::nullopt;
}

// Places the looks' demuxer at the last (or first) unit that starts between
// `lower` and `upper`; its position, or -1 when none starts there. MPEG-TS
// and MPEG-PS go to `lower` itself.
std::int64_t PictureLooks::Place(std::int64_t lower, std::int64_t upper, bool last)
{
    AVFormatContext* tail = Tail();
    if (traits_.entry == ByteEntry::AnyByte) {
        return Ffmpeg().av_seek_frame(tail, -1, lower, AVSEEK_FLAG_BYTE) >= 0 ? lower : -1;
    }
    std::vector<std::uint8_t> bytes(kUnitScanBlock + kUnitHeadMost);
    for (std::int64_t done = 0; done < upper - lower; done += static_cast<std::int64_t>(kUnitScanBlock)) {
        const std::int64_t span = std::min<std::int64_t>(upper - lower - done, kUnitScanBlock);
        const std::int64_t start = last ? upper - done - span : lower + done;
        const int got = ReadAt(tail->pb, start, bytes.data(), static_cast<std::size_t>(span) + kUnitHeadMost);
        if (got <= 0) return -1;
        // A read cut short (the file's end) holds fewer starts.
        const std::int64_t held = std::min<std::int64_t>(span, got);
        for (std::int64_t k = 0; k < held; ++k) {
            const std::int64_t i = last ? held - 1 - k : k;
            const std::uint8_t* b = bytes.data() + i;
            const auto n = static_cast<std::size_t>(got - i);
            std::uint64_t time = 0;
            if (traits_.entry == ByteEntry::Clusters && ClusterAt(b, n, &time)) {
                return EnterCluster(start + i, time) ? start + i : -1;
            }
            if (traits_.entry == ByteEntry::Tags && TagAt(tail->pb, start + i, b, n)) {
                return Ffmpeg().av_seek_frame(tail, -1, start + i, AVSEEK_FLAG_BYTE) >= 0 ? start + i : -1;
            }
        }
    }
    return -1;
}

// Starts the Matroska demuxer's reading at the cluster at `pos`: an index
// entry of its own for the cluster, and a seek to it.
bool PictureLooks::EnterCluster(std::int64_t pos, std::uint64_t time)
{
    AVFormatContext* tail = Tail();
    for (unsigned i = 0; i < tail->nb_streams; ++i) {
        if (!IsPicture(tail, static_cast<int>(i))) continue;
        const auto at = static_cast<std::int64_t>(time);
        Ffmpeg().av_add_index_entry(tail->streams[i], pos, at, 0, 0, AVINDEX_KEYFRAME);
        return Ffmpeg().av_seek_frame(tail, static_cast<int>(i), at, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
    }
    return false;
}
