// Owns the multimedia-stream objects: the filter graph with its control
// facets, the stream that reads a file, its video stream and the samples
// that receive frames, and the soundtrack's renderer. Demuxes and decodes
// with libavformat and libavcodec, converts with libswscale; times come from
// the soundtrack's device while it plays, else from the kernel's clock.
#include "platform/dshow/dshow.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/soundtrack.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/file.h"
#include "platform/kernel/sync.h"

const CLSID CLSID_FilterGraph = {0x5a41d501, 0x0001, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x01}};
const CLSID CLSID_AMMultiMediaStream = {0x5a41d501, 0x0002, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x02}};
const IID IID_IGraphBuilder = {0x5a41d502, 0x0001, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x11}};
const IID IID_IAMMultiMediaStream = {0x5a41d502, 0x0002, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x12}};
const IID IID_IMediaControl = {0x5a41d502, 0x0003, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x13}};
const IID IID_IMediaSeeking = {0x5a41d502, 0x0004, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x14}};
const IID IID_IBasicAudio = {0x5a41d502, 0x0005, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x15}};
const IID IID_IAMMediaStream = {0x5a41d502, 0x0006, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x16}};
const IID IID_IDirectDrawMediaStream = {0x5a41d502, 0x0007, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x17}};
const MSPID MSPID_PrimaryVideo = {0x5a41d503, 0x0001, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x21}};
const MSPID MSPID_PrimaryAudio = {0x5a41d503, 0x0002, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x22}};

namespace {

bool g_graphUnavailable = false;

// Frames larger than a surface can be are refused at open.
constexpr int kMaxSide = 16384;
constexpr AVRational kStreamTimeBase = {1, 10000000};
// The first step back of a seek that lands past every key frame before its
// target; each further step is twice the one before, up to the last.
constexpr STREAM_TIME kSeekStepBack = 10000000;
constexpr STREAM_TIME kSeekStepBackMost = 80 * kSeekStepBack;
// How far a look that reads on for the picture goes before it gives up for
// the container's own values, in the other streams' time and in the bytes
// it reads: a picture may start a minute after its sound, or never come (a
// radio recording declares one), and a look that waited for it would read
// the whole file.
constexpr STREAM_TIME kLookSpan = 90 * kSeekStepBack;
constexpr std::int64_t kLookBytes = std::int64_t{16} << 20;
// A seek's look for its key frame stops once the other streams pass its
// target by this much, and a draw once they pass the clock by it: muxers
// keep the streams' packets far closer in time.
constexpr STREAM_TIME kSeekLookPast = 10 * kSeekStepBack;
// Where the container indexes the picture, the look for its end starts at
// its last key frame this far before the container's end: the frame shown
// last may be decoded well before the last packet. Elsewhere it reads the
// file's last bytes, a window that doubles up to the last, from where a
// demuxer without an index finds its way.
constexpr STREAM_TIME kEndLookBack = kSeekStepBack;
constexpr std::int64_t kEndWindowFirst = std::int64_t{1} << 20;
constexpr std::int64_t kEndWindowMost = std::int64_t{16} << 20;
// A window that holds this many picture packets holds the frame shown last:
// B-frames put it at most 17 packets before the last.
constexpr int kEndPictures = 18;
// What halving a file's bytes for where its picture starts or stops may read.
constexpr std::int64_t kHalvingBytes = std::int64_t{32} << 20;
// The other streams running on this long after the picture's last packet,
// or with none, show that the picture stopped before the container's end.
constexpr STREAM_TIME kEndQuiet = kSeekLookPast;
// Packets a demuxer finding its way from a byte may refuse before the look
// gives up.
constexpr int kEndFailures = 64;
// How far past the picture's last frame the other streams go before the
// frames the decoder holds back come out: muxers keep the streams' packets
// closer in time.
constexpr STREAM_TIME kDrainAfter = 2 * kSeekStepBack;
// A unit's start (a Matroska cluster, an FLV tag) is looked for a block at
// a time; its head takes at most this many bytes (a cluster's ID, size,
// checksum and time).
constexpr std::size_t kUnitScanBlock = 64 * 1024;
constexpr std::size_t kUnitHeadMost = 40;

// One opened file: demuxer, decoder, the stream clock and the frames on
// either side of it. Shared by the stream, its video stream and the samples;
// one lock covers all of it, since a sample's worker decodes too.
struct MovieSource {
    std::mutex lock;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* next = nullptr;   // decoded, not yet due
    AVFrame* shown = nullptr;  // the latest due frame
    AVFrame* converted = nullptr;  // the shown frame in the surface's format
    SwsContext* scaler = nullptr;
    int videoIndex = -1;
    int width = 0;
    int height = 0;
    bool haveNext = false;
    bool drained = false;  // the decoder was told the data ended
    bool shownAny = false;  // `shown` holds a frame since the last seek
    // The end of the latest frame sent to the decoder since the last seek, as the file's time.
    STREAM_TIME sentEnd = 0;
    STREAM_TIME frameLength = 0;  // a frame's at the picture's rate, 0 when it has none
    STREAM_TIME duration = 0;
    bool running = false;
    STREAM_TIME base = 0;
    ULONGLONG runStartUs = 0;
    // The file's time of stream time 0: the picture's start, so picture and
    // sound play by one clock, each at its stamp against the other.
    STREAM_TIME origin = 0;
    // How far the picture's decode stamps run ahead of its shown ones at its
    // first key frame: B-frames are decoded after the frames shown after
    // them, and MPEG-TS and MPEG-PS place a seek by decode stamps.
    std::int64_t lead = 0;
    // The stream whose stamps place a seek: the picture's, or when the look
    // at open met no picture another stream's (a demuxer that seeks by the
    // stamps of a stream without packets reads the whole file for them).
    int seekIndex = -1;
    int otherIndex = -1;  // the first other stream the look at open met, else the sound's
    std::int64_t lookStop = -1;  // the byte where the look at open stopped
    STREAM_TIME fileStart = 0;  // the container's start as the file's time
    bool picturePlacesStart = false;  // the picture's stamps place a seek to its start
    bool firstRead = false;  // `next` holds the first frame, its demuxer right after it
    std::unique_ptr<Soundtrack> soundtrack;  // null: the movie plays without sound

    ~MovieSource()
    {
        Ffmpeg().sws_freeContext(scaler);
        Ffmpeg().av_frame_free(&next);
        Ffmpeg().av_frame_free(&shown);
        Ffmpeg().av_frame_free(&converted);
        Ffmpeg().av_packet_free(&packet);
        Ffmpeg().avcodec_free_context(&codec);
        if (format != nullptr) Ffmpeg().avformat_close_input(&format);
    }

    void FeedSound()
    {
        if (soundtrack != nullptr) soundtrack->Feed();
    }

    // The stream clock: what the soundtrack has played while it plays (as
    // the picture must follow the sound device), else the kernel clock run
    // on from the last time it knew.
    STREAM_TIME Now()
    {
        if (!running) return base;
        const ULONGLONG nowUs = ReadClockMicroseconds();
        STREAM_TIME heard = 0;
        if (soundtrack != nullptr && soundtrack->Played(&heard)) {
            base = heard;
            runStartUs = nowUs;
            return heard;
        }
        return base + static_cast<STREAM_TIME>(nowUs - runStartUs) * 10;
    }

    void Run()
    {
        if (running) return;
        runStartUs = ReadClockMicroseconds();
        running = true;
        if (soundtrack != nullptr) soundtrack->Play(base);
    }

    // Stops the clock where the sound stopped, or where the clock stands.
    void Halt()
    {
        if (!running) return;
        base = Now();
        running = false;
        if (soundtrack != nullptr) soundtrack->Pause(&base);
    }

    // A stamp of the picture's as the file's time on the stream time's scale
    // (not counted from the origin), and back.
    STREAM_TIME FileTime(std::int64_t stamp) const
    {
        return Ffmpeg().av_rescale_q(stamp, format->streams[videoIndex]->time_base, kStreamTimeBase);
    }

    std::int64_t PictureStamp(STREAM_TIME fileTime) const
    {
        return Ffmpeg().av_rescale_q(fileTime, kStreamTimeBase, format->streams[videoIndex]->time_base);
    }

    static std::int64_t PacketStamp(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

    // A packet's stamp as the file's time, whatever its stream; false when
    // it has none.
    bool PacketTime(const AVPacket* p, STREAM_TIME* at) const
    {
        const std::int64_t stamp = PacketStamp(p);
        if (stamp == AV_NOPTS_VALUE) return false;
        *at = Ffmpeg().av_rescale_q(stamp, format->streams[p->stream_index]->time_base, kStreamTimeBase);
        return true;
    }

    // Places the demuxer by `stamp` (the picture's) in the stream that
    // places seeks, at or before it.
    bool SeekTo(std::int64_t stamp)
    {
        const AVRational from = format->streams[videoIndex]->time_base;
        const std::int64_t at = Ffmpeg().av_rescale_q(stamp, from, format->streams[seekIndex]->time_base);
        return Ffmpeg().av_seek_frame(format, seekIndex, at, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    STREAM_TIME FrameTime(const AVFrame* f) const
    {
        const std::int64_t ts = FrameStamp(f);
        return ts != AV_NOPTS_VALUE ? FileTime(ts) - origin : 0;
    }

    // Bytes the demuxer has taken from the file so far: every look is bounded
    // by what it reads as well as by stream time.
    std::int64_t BytesRead() const { return format->pb != nullptr ? format->pb->bytes_read : 0; }

    // Where a draw's reading stopped.
    enum class Decoded { Frame, Later, Ended };

    // Decodes the picture's next frame into `next`. Reads no further than
    // the other streams' file time `until`, nor past `budget` bytes of the
    // demuxer's count: Later then, and the next draw reads on from there.
    Decoded DecodeNext(STREAM_TIME until, std::int64_t budget)
    {
        for (;;) {
            const int r = Ffmpeg().avcodec_receive_frame(codec, next);
            if (r == 0) {
                haveNext = true;
                return Decoded::Frame;
            }
            if (r != AVERROR(EAGAIN) || drained) return Decoded::Ended;
            if (BytesRead() > budget) return Decoded::Later;
            if (Ffmpeg().av_read_frame(format, packet) < 0) {
                Ffmpeg().avcodec_send_packet(codec, nullptr);
                drained = true;
                continue;
            }
            // A damaged packet is skipped; the decoder goes on with the next.
            STREAM_TIME at = 0;
            const bool picture = packet->stream_index == videoIndex;
            if (picture) {
                Ffmpeg().avcodec_send_packet(codec, packet);
                const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE   ? packet->pts
                                           : packet->dts != AV_NOPTS_VALUE ? packet->dts + lead
                                                                           : AV_NOPTS_VALUE;
                if (stamp != AV_NOPTS_VALUE) sentEnd = std::max(sentEnd, FileTime(stamp) + frameLength);
            }
            const bool stamped = !picture && PacketTime(packet, &at);
            Ffmpeg().av_packet_unref(packet);
            // Once the other streams are well past the picture's last frame,
            // whose packet went to the decoder, the frames it holds back for
            // B-frames come out: no packet of the picture follows.
            if (stamped && duration > 0 && sentEnd + frameLength >= origin + duration &&
                at >= origin + duration + kDrainAfter) {
                Ffmpeg().avcodec_send_packet(codec, nullptr);
                drained = true;
                continue;
            }
            if (stamped && at > until) return Decoded::Later;
        }
    }

    enum class Due { Frame, NotYet, Holding, Ended };

    // Frame when a newer frame is due at `time` (it is in `shown`); NotYet
    // when none is due yet; Holding when the data has ended before the
    // movie's length, whose last frame stays until then; Ended at the
    // length: frames past it are never due, and none is read once the last
    // frame before it is shown.
    Due Advance(STREAM_TIME time)
    {
        const std::int64_t budget = BytesRead() + kLookBytes;
        const auto atLength = [this](const AVFrame* f) {
            return duration > 0 && FrameTime(f) + frameLength + frameLength / 2 > duration;
        };
        bool got = false;
        Decoded read = Decoded::Frame;
        for (;;) {
            if (!haveNext && shownAny && atLength(shown)) {
                read = Decoded::Ended;
                break;
            }
            if (!haveNext && (read = DecodeNext(time + origin + kSeekLookPast, budget)) != Decoded::Frame) break;
            if (FrameTime(next) > time || (duration > 0 && FrameTime(next) >= duration)) break;
            std::swap(shown, next);
            haveNext = false;
            got = shownAny = true;
        }
        if (got) return Due::Frame;
        if (duration > 0 && time >= duration) return Due::Ended;
        if (haveNext || read == Decoded::Later) return Due::NotYet;
        return time < duration ? Due::Holding : Due::Ended;
    }

    // Decodes the picture's first frame into `next`, reading no further than
    // `span` into the other streams or kLookBytes; false when that or the
    // data ends first. Takes the picture's lead and the stream that places
    // seeks, and leaves where it stopped in `lookStop`.
    bool DecodeFirst(STREAM_TIME span)
    {
        const std::int64_t budget = BytesRead() + kLookBytes;
        int other = -1;
        STREAM_TIME until = 0;
        bool found = false;
        bool leadTaken = false;
        std::int64_t firstDecode = AV_NOPTS_VALUE;
        for (;;) {
            if (Ffmpeg().avcodec_receive_frame(codec, next) == 0) {
                found = haveNext = true;
                // Without shown stamps (AVI) the decoder's own guess for the
                // first frame tells how far it shows frames after their
                // decode stamps.
                if (!leadTaken && firstDecode != AV_NOPTS_VALUE && FrameStamp(next) != AV_NOPTS_VALUE) {
                    lead = std::max<std::int64_t>(FrameStamp(next) - firstDecode, 0);
                }
                break;
            }
            if (drained || BytesRead() > budget) break;
            if (Ffmpeg().av_read_frame(format, packet) < 0) {
                Ffmpeg().avcodec_send_packet(codec, nullptr);
                drained = true;
                continue;
            }
            STREAM_TIME at = 0;
            bool gone = false;
            if (packet->stream_index == videoIndex) {
                if (!leadTaken && packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
                    lead = std::max<std::int64_t>(packet->pts - packet->dts, 0);
                    leadTaken = true;
                }
                if (firstDecode == AV_NOPTS_VALUE && packet->pts == AV_NOPTS_VALUE) firstDecode = packet->dts;
                seekIndex = videoIndex;
                Ffmpeg().avcodec_send_packet(codec, packet);
            } else if (PacketTime(packet, &at)) {
                if (other < 0) {
                    other = packet->stream_index;
                    until = at + span;
                }
                gone = at > until;
            }
            Ffmpeg().av_packet_unref(packet);
            if (gone) break;
        }
        if (seekIndex < 0) seekIndex = other >= 0 ? other : videoIndex;
        if (other >= 0) otherIndex = other;
        lookStop = Ffmpeg().avio_seek(format->pb, 0, SEEK_CUR);
        return found;
    }

    // Reads on to the picture's first key frame and hands it to the decoder;
    // false when the picture passes `target` (a stamp of its own), the other
    // streams pass it by kSeekLookPast, the look reads kLookBytes, or the
    // data ends first. `met`: the look met the picture; `ended`: the data
    // ended.
    bool TakeKeyFrame(std::int64_t target, bool* met, bool* ended)
    {
        const STREAM_TIME until = FileTime(target) + kSeekLookPast;
        const std::int64_t budget = BytesRead() + kLookBytes;
        while (BytesRead() <= budget && Ffmpeg().av_read_frame(format, packet) >= 0) {
            const std::int64_t at = PacketStamp(packet);
            const bool picture = packet->stream_index == videoIndex;
            STREAM_TIME time = 0;
            const bool gone = !picture && PacketTime(packet, &time) && time > until;
            const bool past = picture && at != AV_NOPTS_VALUE && at > target;
            const bool key = picture && !past && (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (key) Ffmpeg().avcodec_send_packet(codec, packet);
            Ffmpeg().av_packet_unref(packet);
            *met = *met || picture;
            if (key || past || gone) return key;
        }
        *ended = true;
        return false;
    }

    // Puts the decoder on the nearest key frame at or before stream time
    // `time`. A container without an index finds the place by the stamps of
    // whatever packets lie there, key frames or not, and MPEG-TS and MPEG-PS
    // by decode stamps, which a key frame's lead puts before its shown one:
    // from there the search steps back, further each time, until a key frame
    // comes before the target. Where no picture lies before the target, or
    // none as far back as the steps go, the container's place is taken.
    void SeekKeyFrame(STREAM_TIME time)
    {
        const std::int64_t target = PictureStamp(time + origin);
        for (STREAM_TIME back = 0;; back = std::max(2 * back, kSeekStepBack)) {
            const STREAM_TIME from = std::max<STREAM_TIME>(time - back, 0);
            bool met = false;
            // Another stream's stamps place the picture's packets of the same
            // time a little either side of its own, and none before the
            // picture's first, which may come before them: the picture's own
            // stamps place its start.
            const bool byPicture = seekIndex == videoIndex || (from == 0 && picturePlacesStart);
            const int saved = seekIndex;
            if (byPicture) seekIndex = videoIndex;
            const bool placed = SeekTo(byPicture ? PictureStamp(from + origin) - lead
                                                 : std::max(PictureStamp(from + origin - kSeekStepBack) - lead,
                                                            PictureStamp(fileStart)));
            seekIndex = saved;
            bool ended = false;
            if (placed && TakeKeyFrame(target, &met, &ended)) return;
            // A place at the data's end (an FLV index entry made there) is
            // stepped back from, as a place past every key frame is.
            if ((placed && !met && !ended) || from == 0 || back >= kSeekStepBackMost) break;
        }
        SeekTo(target);
    }

    // A seek past the picture's last frame shows that frame.
    void Seek(STREAM_TIME time)
    {
        Ffmpeg().avcodec_flush_buffers(codec);
        SeekKeyFrame(duration > 0 ? std::min(time, std::max<STREAM_TIME>(duration - frameLength, 0)) : time);
        haveNext = false;
        shownAny = false;
        sentEnd = 0;
        drained = false;
        base = time;
        runStartUs = ReadClockMicroseconds();
        if (soundtrack != nullptr) {
            soundtrack->Seek(time);
            if (running) soundtrack->Play(time);
        }
    }

    // How a demuxer without an index finds its way from a byte: MPEG-TS and
    // MPEG-PS from any byte by their sync words; Matroska from a cluster its
    // index places; FLV from a tag's start, as its tags carry no sync word.
    enum class Units { AnyByte, Clusters, Tags, None };

    static Units UnitsOf(const char* name)
    {
        if (std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "mpeg") == 0) return Units::AnyByte;
        if (std::strcmp(name, "matroska,webm") == 0) return Units::Clusters;
        if (std::strcmp(name, "flv") == 0) return Units::Tags;
        return Units::None;
    }

    // What a look for the picture's end found: the end of its latest frame
    // as the file's time, how many of its packets it read, whether the other
    // streams ran on kEndQuiet past its last packet (or, without one, past
    // their first), and whether it read to the data's end or ran quiet.
    struct EndLook {
        STREAM_TIME end = 0;
        int pictures = 0;
        bool quiet = false;
        bool whole = false;
    };

    // Reads `from`'s packets from where its demuxer stands to the data's end,
    // or until it has read `bytes`, or, with `untilQuiet`, until the other
    // streams run quiet after the picture.
    // While the picture's size is unknown (a demuxer that met no picture at
    // open), its packets from a key frame on go to the decoder for it.
    EndLook ReadToEnd(AVFormatContext* from, std::int64_t bytes, bool untilQuiet, bool firstPicture = false)
    {
        // A packet without a length lasts a frame at the stream's rate; one
        // with a decode stamp only is shown its lead after it.
        const STREAM_TIME frame = frameLength;
        const STREAM_TIME shownAfter = FileTime(lead);
        const bool sizing = codec->width <= 0 || codec->height <= 0;
        bool keyMet = false;
        STREAM_TIME quietFrom = 0;
        bool quietStarted = false;
        int failures = 0;
        STREAM_TIME lastDecode = 0;
        STREAM_TIME step = 0;
        STREAM_TIME latest = 0;
        EndLook look;
        const std::int64_t budget = from->pb->bytes_read + bytes;
        for (;;) {
            if (from->pb->bytes_read > budget) return look;
            const int r = Ffmpeg().av_read_frame(from, packet);
            // A demuxer finding its way from a byte may refuse a packet or two.
            if (r == AVERROR_EOF || (r < 0 && ++failures > kEndFailures)) break;
            if (r < 0) continue;
            const AVRational base = from->streams[packet->stream_index]->time_base;
            const auto time = [&base](std::int64_t stamp) {
                return Ffmpeg().av_rescale_q(stamp, base, kStreamTimeBase);
            };
            if (IsPicture(from, packet->stream_index)) {
                // A demuxer that has not measured the picture's delay guesses
                // a missing shown stamp as the decode stamp: the decode stamp
                // and the lead bound the shown one.
                STREAM_TIME at = 0;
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
                        const STREAM_TIME decode = time(packet->dts);
                        if (look.pictures > 0 && decode > lastDecode && (step == 0 || decode - lastDecode < step)) {
                            step = decode - lastDecode;
                        }
                        lastDecode = decode;
                    }
                    const STREAM_TIME given = packet->duration > 0 ? time(packet->duration) : 0;
                    const STREAM_TIME until = at + (given > frame / 2 ? given : frame);
                    if (look.pictures == 0 || until > look.end) look.end = until;
                    if (look.pictures == 0 || at > latest) latest = at;
                    ++look.pictures;
                    quietFrom = at;
                    quietStarted = true;
                }
                keyMet = keyMet || (packet->flags & AV_PKT_FLAG_KEY) != 0;
                if (sizing && keyMet) {
                    Ffmpeg().avcodec_send_packet(codec, packet);
                    while (Ffmpeg().avcodec_receive_frame(codec, next) == 0) Ffmpeg().av_frame_unref(next);
                }
            } else if (const std::int64_t stamp = PacketStamp(packet); stamp != AV_NOPTS_VALUE) {
                if (!quietStarted) {
                    quietFrom = time(stamp);
                    quietStarted = true;
                }
                look.quiet = look.quiet || time(stamp) - quietFrom >= kEndQuiet;
            }
            Ffmpeg().av_packet_unref(packet);
            if ((untilQuiet && look.quiet && (look.pictures > 0 || firstPicture)) || (firstPicture && look.pictures > 0)) break;
        }
        look.end = std::max(look.end, latest + step);
        look.whole = true;
        return look;
    }

    // The end of the picture's last frame as the file's time, looked for
    // near the container's end (`last`, its end as the file's time); false
    // where the look finds the picture stopped well before it, or cannot
    // tell. The picture's demuxer is left wherever the look took it.
    bool PictureEnd(STREAM_TIME last, bool pictureMet, STREAM_TIME* end)
    {
        EndLook look;
        if (UnitsOf(format->iformat->name) != Units::None) {
            if (!TailLook(pictureMet, &look)) return false;
        } else {
            // The index places the last key frame; the picture has ended
            // where the other streams run on quiet after it. A picture the
            // index has no entry of is not looked for through the file.
            if (Ffmpeg().avformat_index_get_entries_count(format->streams[videoIndex]) == 0) return false;
            const int saved = seekIndex;
            seekIndex = videoIndex;
            const bool placed = SeekTo(PictureStamp(last - kEndLookBack) - lead);
            seekIndex = saved;
            if (!placed) return false;
            look = ReadToEnd(format, kEndWindowMost, true);
            if (look.pictures == 0 || !look.whole) return false;
        }
        // Its stamps place seeks from now on: the picture is there to place them.
        seekIndex = videoIndex;
        *end = look.end;
        return true;
    }

    // The look at the file's last bytes. MPEG-TS and MPEG-PS take it with
    // the picture's own demuxer, which has measured the picture's delay
    // that their missing stamps are worked out from; the others through a
    // demuxer of their own, so that what it reads, and the index entries a
    // demuxer adds as it reads, leave the picture's own as it was. False
    // when the file's end tells nothing. Where those bytes hold the other
    // streams only, the picture stopped before the file's end; when the
    // look at open met it, the file is halved down to where its last
    // packets lie.
    bool TailLook(bool pictureMet, EndLook* look)
    {
        AVFormatContext* own = nullptr;
        const bool anyByte = UnitsOf(format->iformat->name) == Units::AnyByte;
        if (!anyByte && Ffmpeg().avformat_open_input(&own, path.c_str(), format->iformat, nullptr) < 0) return false;
        const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closing(
            &own, [](AVFormatContext** f) {
                if (*f != nullptr) Ffmpeg().avformat_close_input(f);
            });
        AVFormatContext* tail = anyByte ? format : own;
        const std::int64_t size = Ffmpeg().avio_size(tail->pb);
        if (size <= 0) return false;
        // Stamps met first near the end would make those met later, earlier
        // in the file, look wrapped round.
        if (!anyByte) tail->correct_ts_overflow = 0;
        const Units units = UnitsOf(format->iformat->name);
        std::int64_t upper = size;
        for (std::int64_t window = kEndWindowFirst;; window *= 2) {
            const std::int64_t lower = std::max<std::int64_t>(size - window, 0);
            // Each window looks for a unit's start only where the last did
            // not, nearest the end; the whole file from its first.
            const std::int64_t from = Place(tail, units, lower, upper, lower > 0);
            upper = lower;
            if (from >= 0) {
                *look = ReadToEnd(tail, size - from + kEndWindowFirst, false);
                if (look->whole && (look->pictures >= kEndPictures || lower == 0)) {
                    if (!pictureMet) ReadOnForFirst(tail, units, from);
                    return true;
                }
                if (look->whole && look->pictures == 0 && look->quiet) return pictureMet && Halve(tail, units, from, look);
            }
            if (window >= kEndWindowMost || lower == 0) return look->whole && look->pictures > 0;
        }
    }

    // Where the look at open stopped short of a picture the look at the
    // file's end met: it reads on from there, now by bytes alone. A picture
    // starting minutes after its sound is met there, as its demuxer may know
    // its size only from its first packets; where that finds none, the file
    // is halved for it. False when neither finds the first frame.
    bool ReadOnForFirst(AVFormatContext* tail, Units units, std::int64_t present)
    {
        if (tail == format && (lookStop < 0 || Ffmpeg().av_seek_frame(format, -1, lookStop, AVSEEK_FLAG_BYTE) < 0)) {
            return FindStart(tail, units, present);
        }
        Ffmpeg().avcodec_flush_buffers(codec);
        drained = false;
        if (DecodeFirst(std::numeric_limits<STREAM_TIME>::max() / 2) && FrameStamp(next) != AV_NOPTS_VALUE) {
            origin = FileTime(FrameStamp(next));
            firstRead = true;
            return true;
        }
        return FindStart(tail, units, present);
    }

    // Where the look at open met no picture, halves the bytes before
    // `present`, from whose unit on the picture comes, down to where its
    // first packets lie, and decodes its first frame there: stream time 0
    // is that frame's, and the decoder tells the size a demuxer may not
    // know (an FLV picture's comes in its first packet only).
    bool FindStart(AVFormatContext* tail, Units units, std::int64_t present)
    {
        std::int64_t absent = 0;
        if (!Narrow(tail, units, &present, &absent)) return false;
        if (Place(tail, units, absent, present, false) < 0 && absent != 0) return false;
        if (absent == 0 && units == Units::AnyByte) Ffmpeg().av_seek_frame(tail, -1, 0, AVSEEK_FLAG_BYTE);
        Ffmpeg().avcodec_flush_buffers(codec);
        const std::int64_t limit = tail->pb->bytes_read + kLookBytes;
        bool keyMet = false;
        while (tail->pb->bytes_read <= limit && Ffmpeg().av_read_frame(tail, packet) >= 0) {
            if (IsPicture(tail, packet->stream_index)) {
                if (!keyMet && (packet->flags & AV_PKT_FLAG_KEY) != 0 && packet->pts != AV_NOPTS_VALUE &&
                    packet->dts != AV_NOPTS_VALUE) {
                    lead = std::max<std::int64_t>(packet->pts - packet->dts, 0);
                }
                keyMet = keyMet || (packet->flags & AV_PKT_FLAG_KEY) != 0;
                if (keyMet) Ffmpeg().avcodec_send_packet(codec, packet);
            }
            Ffmpeg().av_packet_unref(packet);
            if (Ffmpeg().avcodec_receive_frame(codec, next) == 0) {
                if (FrameStamp(next) != AV_NOPTS_VALUE) origin = FileTime(FrameStamp(next));
                Ffmpeg().av_frame_unref(next);
                return true;
            }
        }
        return false;
    }

    // Halves the bytes before `absent`, from whose unit on the picture no
    // longer comes, down to a window that holds its last packets, then reads
    // them: `look` gets the picture's end. Reads kHalvingBytes at most.
    bool Halve(AVFormatContext* tail, Units units, std::int64_t absent, EndLook* look)
    {
        std::int64_t present = 0;
        if (!Narrow(tail, units, &present, &absent)) return false;
        // A window before: B-frames put the frame shown last before the last packets.
        if (Place(tail, units, std::max<std::int64_t>(present - kEndWindowFirst, 0), absent, false) < 0) return false;
        *look = ReadToEnd(tail, kHalvingBytes, true);
        return look->whole && look->pictures > 0;
    }

    // Halves the bytes between `with`, from whose unit on the picture comes
    // soon, and `without`, from whose unit on it does not, down to a window;
    // false once that has read kHalvingBytes. Where no unit starts between
    // the middle and the later of the two, the middle takes the side of
    // `without`: the reads that follow start from the earlier one.
    bool Narrow(AVFormatContext* tail, Units units, std::int64_t* with, std::int64_t* without)
    {
        const std::int64_t budget = tail->pb->bytes_read + kHalvingBytes;
        while (std::max(*with, *without) - std::min(*with, *without) > kEndWindowFirst) {
            if (tail->pb->bytes_read > budget) return false;
            const std::int64_t middle = (*with + *without) / 2;
            const bool soon = Place(tail, units, middle, std::max(*with, *without), false) >= 0 && PictureSoon(tail);
            (soon ? *with : *without) = middle;
        }
        return true;
    }

    // Whether a picture packet comes before the other streams run quiet.
    bool PictureSoon(AVFormatContext* tail)
    {
        const EndLook look = ReadToEnd(tail, kEndWindowMost, true, true);
        return look.pictures > 0;
    }

    // Places the second demuxer at the last (or first) unit that starts
    // between `lower` and `upper`; its position, or -1 when none starts
    // there. MPEG-TS and MPEG-PS go to `lower` itself.
    std::int64_t Place(AVFormatContext* tail, Units units, std::int64_t lower, std::int64_t upper, bool last)
    {
        if (units == Units::AnyByte) return Ffmpeg().av_seek_frame(tail, -1, lower, AVSEEK_FLAG_BYTE) >= 0 ? lower : -1;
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
                const std::size_t n = static_cast<std::size_t>(got - i);
                std::uint64_t time = 0;
                if (units == Units::Clusters && ClusterAt(b, n, &time)) {
                    return EnterCluster(tail, start + i, time) ? start + i : -1;
                }
                if (units == Units::Tags && TagAt(tail->pb, start + i, b, n)) {
                    return Ffmpeg().av_seek_frame(tail, -1, start + i, AVSEEK_FLAG_BYTE) >= 0 ? start + i : -1;
                }
            }
        }
        return -1;
    }

    // Reads up to `n` bytes at `pos`; how many it read.
    static int ReadAt(AVIOContext* pb, std::int64_t pos, std::uint8_t* to, std::size_t n)
    {
        if (Ffmpeg().avio_seek(pb, pos, SEEK_SET) < 0) return -1;
        return Ffmpeg().avio_read(pb, to, static_cast<int>(n));
    }

    // Starts the Matroska demuxer's reading at the cluster at `pos`: an
    // index entry of its own for the cluster, and a seek to it.
    bool EnterCluster(AVFormatContext* tail, std::int64_t pos, std::uint64_t time)
    {
        for (unsigned i = 0; i < tail->nb_streams; ++i) {
            if (!IsPicture(tail, static_cast<int>(i))) continue;
            const auto at = static_cast<std::int64_t>(time);
            Ffmpeg().av_add_index_entry(tail->streams[i], pos, at, 0, 0, AVINDEX_KEYFRAME);
            return Ffmpeg().av_seek_frame(tail, static_cast<int>(i), at, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
        }
        return false;
    }

    // An EBML number at `b` (of `n` bytes): its length, 0 when none fits.
    static int ElementNumber(const std::uint8_t* b, std::size_t n, std::uint64_t* value)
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
    static bool ClusterAt(const std::uint8_t* b, std::size_t n, std::uint64_t* time)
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
    static bool TagAt(AVIOContext* pb, std::int64_t pos, const std::uint8_t* b, std::size_t n)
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

    // Whether `from`'s stream `index` is the picture: the picture's demuxer's
    // own, or a stream of the same kind and number in a second demuxer of
    // the file (which makes some streams only as it meets their packets).
    bool IsPicture(const AVFormatContext* from, int index) const
    {
        if (from == format) return index == videoIndex;
        const AVStream* st = from->streams[index];
        return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->id == format->streams[videoIndex]->id;
    }

    std::string path;  // the file's, for the look at its end

    // Stream time 0 is the picture's first frame, wherever the container
    // says the picture starts: a demuxer that met no picture in what it
    // looked at reports another stream's start for it, and no size. Where
    // the look meets none either, the container's start stands. The length
    // runs from there to the last frame's end where the look for it finds
    // it, else to the container's end. Leaves the picture at its start:
    // where the look at the end left its demuxer alone, on from the first
    // frame, as a seek to the start of a file without an index reads on to
    // its second key frame.
    void MeasurePicture()
    {
        const AVStream* st = format->streams[videoIndex];
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            frameLength = Ffmpeg().av_rescale_q(1, AVRational{rate.den, rate.num}, kStreamTimeBase);
        }
        const bool first = DecodeFirst(kLookSpan);
        if (first && FrameStamp(next) != AV_NOPTS_VALUE) origin = FileTime(FrameStamp(next));
        firstRead = first;
        bool moved = false;
        if (format->start_time != AV_NOPTS_VALUE) {
            fileStart = Ffmpeg().av_rescale_q(format->start_time, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
        }
        if (format->duration > 0) {
            const std::int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
            STREAM_TIME end =
                Ffmpeg().av_rescale_q(start + format->duration, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
            const bool indexed = UnitsOf(format->iformat->name) == Units::None;
            moved = indexed || UnitsOf(format->iformat->name) == Units::AnyByte;
            const STREAM_TIME last = end;
            // Where the picture stops well before the other streams, a
            // demuxer without an index would look for its stamps through
            // all the bytes after it: they place seeks instead.
            if (PictureEnd(last, first, &end) && !indexed && otherIndex >= 0 && end + kEndQuiet < last) {
                seekIndex = otherIndex;
                picturePlacesStart = true;
            }
            duration = std::max<STREAM_TIME>(end - origin, 0);
        }
        if (!firstRead || moved) Seek(0);
    }

    // Converts the shown frame into the surface's rectangle. The scaler's
    // vector code writes whole blocks, tens of bytes past the end of a short
    // row: it converts into a frame of FFmpeg's own, whose rows are padded
    // for that, and only the picture's bytes go to the surface.
    HRESULT Paint(IDirectDrawSurface7* surface, const RECT& rect)
    {
        if (shown == nullptr || shown->width <= 0 || shown->height <= 0) return S_OK;
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        const HRESULT hr = surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
        if (hr != DD_OK) return hr;
        const AVPixelFormat to = SurfaceFormat(desc.ddpfPixelFormat);
        const int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
        scaler = Ffmpeg().sws_getCachedContext(scaler, shown->width, shown->height,
                                               static_cast<AVPixelFormat>(shown->format), width, height, to, SWS_POINT,
                                               nullptr, nullptr, nullptr);
        if (scaler != nullptr && to != AV_PIX_FMT_NONE && Converted(to) &&
            Ffmpeg().sws_scale(scaler, shown->data, shown->linesize, 0, shown->height, converted->data,
                               converted->linesize) > 0) {
            auto* to0 = static_cast<std::uint8_t*>(desc.lpSurface) + rect.top * desc.lPitch + rect.left * bytes;
            for (int row = 0; row < height; ++row) {
                std::memcpy(to0 + static_cast<std::ptrdiff_t>(row) * desc.lPitch,
                            converted->data[0] + static_cast<std::ptrdiff_t>(row) * converted->linesize[0],
                            static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes));
            }
        }
        surface->Unlock(nullptr);
        return DD_OK;
    }

    // The frame the scaler writes, in `to`; false when there is no memory for it.
    bool Converted(AVPixelFormat to)
    {
        if (converted != nullptr && converted->format == to) return true;
        if (converted == nullptr) converted = Ffmpeg().av_frame_alloc();
        if (converted == nullptr) return false;
        Ffmpeg().av_frame_unref(converted);
        converted->format = to;
        converted->width = width;
        converted->height = height;
        if (Ffmpeg().av_frame_get_buffer(converted, 0) == 0) return true;
        // Taken again on the next frame.
        Ffmpeg().av_frame_unref(converted);
        return false;
    }

    // The RGB surfaces DirectDraw makes: it makes none of 24 bits, so a
    // 24-bit sample surface never reaches a stream.
    static AVPixelFormat SurfaceFormat(const DDPIXELFORMAT& pf)
    {
        if (!(pf.dwFlags & DDPF_RGB)) return AV_PIX_FMT_NONE;
        if (pf.dwRGBBitCount == 32 && pf.dwRBitMask == 0xFF0000 && pf.dwBBitMask == 0xFF) return AV_PIX_FMT_BGR0;
        if (pf.dwRGBBitCount == 16 && pf.dwRBitMask == 0xF800) return AV_PIX_FMT_RGB565LE;
        if (pf.dwRGBBitCount == 16 && pf.dwRBitMask == 0x7C00) return AV_PIX_FMT_RGB555LE;
        return AV_PIX_FMT_NONE;
    }
};

// The format a sample surface takes when the stream makes it.
DDPIXELFORMAT XrgbFormat()
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = 32;
    pf.dwRBitMask = 0xFF0000;
    pf.dwGBitMask = 0xFF00;
    pf.dwBBitMask = 0xFF;
    return pf;
}

// An interface of an object that answers for it: references and queries go
// to the owner.
template <class Interface>
struct Facet : Interface {
    IUnknown* owner = nullptr;
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner->QueryInterface(iid, out); }
    ULONG AddRef() override { return owner->AddRef(); }
    ULONG Release() override { return owner->Release(); }
};

class FilterGraph final : public RefCounted<IGraphBuilder> {
public:
    FilterGraph()
    {
        control_.graph = this;
        control_.owner = this;
        seeking_.owner = this;
        audio_.owner = this;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        IUnknown* found = nullptr;
        if (iid == IID_IGraphBuilder) found = this;
        if (iid == IID_IMediaControl) found = &control_;
        if (iid == IID_IMediaSeeking) found = &seeking_;
        if (iid == IID_IBasicAudio) found = &audio_;
        if (found == nullptr) return E_NOINTERFACE;
        AddRef();
        *out = found;
        return S_OK;
    }

    std::shared_ptr<MovieSource> source;

private:
    struct Control final : Facet<IMediaControl> {
        FilterGraph* graph = nullptr;
        // Holds the picture where it is: the clock stops until the next run.
        HRESULT Pause() override
        {
            const std::shared_ptr<MovieSource> s = graph->source;
            if (s == nullptr) return S_OK;
            std::lock_guard<std::mutex> hold(s->lock);
            s->Halt();
            return S_OK;
        }
    };
    Control control_;
    Facet<IMediaSeeking> seeking_;
    Facet<IBasicAudio> audio_;
};

class Sample final : public RefCounted<IDirectDrawStreamSample> {
public:
    Sample(std::shared_ptr<MovieSource> source, IDirectDrawSurface7* surface, const RECT& rect)
        : source_(std::move(source)), surface_(surface), rect_(rect)
    {
        surface_->AddRef();
    }
    ~Sample() override
    {
        {
            std::lock_guard<std::mutex> hold(source_->lock);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        surface_->Release();
    }

    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Update(DWORD, HANDLE event, void* apc, std::uintptr_t) override
    {
        if (apc != nullptr) return E_INVALIDARG;
        std::unique_lock<std::mutex> hold(source_->lock);
        source_->FeedSound();
        if (pending_) return MS_E_BUSY;
        for (;;) {
            if (!source_->running) return MS_E_NOTRUNNING;
            const MovieSource::Due due = source_->Advance(source_->Now());
            if (due == MovieSource::Due::Frame) return source_->Paint(surface_, rect_);
            if (due == MovieSource::Due::Ended) return MS_S_ENDOFSTREAM;
            // An update that completes first takes the last frame while the
            // sound plays on, rather than wait out the movie's length.
            if (due == MovieSource::Due::Holding && event == nullptr) return source_->Paint(surface_, rect_);
            if (event != nullptr) break;
            hold.unlock();
            Sleep(1);
            hold.lock();
        }
        pending_ = true;
        event_ = event;
        if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
        wake_.notify_all();
        return MS_S_PENDING;
    }

    HRESULT GetSurface(IDirectDrawSurface7** surface, RECT* rect) override
    {
        if (surface != nullptr) {
            surface_->AddRef();
            *surface = surface_;
        }
        if (rect != nullptr) *rect = rect_;
        return S_OK;
    }

private:
    // Completes an outstanding update once its frame is due (or the data
    // ended), then signals its event.
    void Work()
    {
        std::unique_lock<std::mutex> hold(source_->lock);
        while (!stop_) {
            wake_.wait_for(hold, std::chrono::milliseconds(1));
            if (stop_ || !pending_ || !source_->running) continue;
            const MovieSource::Due due = source_->Advance(source_->Now());
            if (due == MovieSource::Due::NotYet || due == MovieSource::Due::Holding) continue;
            if (due == MovieSource::Due::Frame) source_->Paint(surface_, rect_);
            pending_ = false;
            SetEvent(event_);
        }
    }

    std::shared_ptr<MovieSource> source_;
    IDirectDrawSurface7* surface_;
    RECT rect_;
    bool pending_ = false;
    bool stop_ = false;
    HANDLE event_ = nullptr;
    std::condition_variable wake_;
    std::thread worker_;
};

class VideoStream final : public RefCounted<IDirectDrawMediaStream> {
public:
    explicit VideoStream(IDirectDraw7* directDraw) : directDraw_(directDraw)
    {
        directDraw_->AddRef();
        amStream_.owner = this;
    }
    ~VideoStream() override { directDraw_->Release(); }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        IUnknown* found = nullptr;
        if (iid == IID_IDirectDrawMediaStream) found = this;
        if (iid == IID_IAMMediaStream) found = &amStream_;
        if (found == nullptr) return E_NOINTERFACE;
        AddRef();
        *out = found;
        return S_OK;
    }

    HRESULT GetFormat(DDSURFACEDESC2* current, IDirectDrawPalette** palette, DDSURFACEDESC2* desired,
                      DWORD* flags) override
    {
        if (source == nullptr) return MS_E_NOSTREAM;
        for (DDSURFACEDESC2* d : {current, desired}) {
            if (d == nullptr) continue;
            *d = DDSURFACEDESC2{};
            d->dwSize = sizeof *d;
            d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
            d->dwWidth = static_cast<DWORD>(source->width);
            d->dwHeight = static_cast<DWORD>(source->height);
            d->ddpfPixelFormat = XrgbFormat();
            d->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        }
        if (palette != nullptr) *palette = nullptr;
        if (flags != nullptr) *flags = 0;
        return S_OK;
    }

    HRESULT CreateSample(IDirectDrawSurface7* surface, const RECT* rect, DWORD, IDirectDrawStreamSample** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (source == nullptr) return MS_E_NOSTREAM;
        if (source->videoIndex < 0) return VFW_E_CANNOT_CONNECT;
        RECT r = {0, 0, source->width, source->height};
        if (surface == nullptr) {
            DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof desc;
            desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
            desc.dwWidth = static_cast<DWORD>(source->width);
            desc.dwHeight = static_cast<DWORD>(source->height);
            desc.ddpfPixelFormat = XrgbFormat();
            desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
            IDirectDrawSurface7* own = nullptr;
            const HRESULT hr = directDraw_->CreateSurface(&desc, &own, nullptr);
            if (hr != DD_OK) return hr;
            *out = new Sample(source, own, r);
            own->Release();
            return S_OK;
        }
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        if (surface->GetSurfaceDesc(&desc) != DD_OK) return E_INVALIDARG;
        if (MovieSource::SurfaceFormat(desc.ddpfPixelFormat) == AV_PIX_FMT_NONE) return DDERR_INVALIDPIXELFORMAT;
        if (rect != nullptr) {
            if (rect->right - rect->left != source->width || rect->bottom - rect->top != source->height) {
                return DDERR_INVALIDRECT;
            }
            r = *rect;
        }
        if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(desc.dwWidth) ||
            r.bottom > static_cast<LONG>(desc.dwHeight)) {
            return DDERR_INVALIDRECT;
        }
        *out = new Sample(source, surface, r);
        return S_OK;
    }

    std::shared_ptr<MovieSource> source;

private:
    IDirectDraw7* directDraw_;
    Facet<IAMMediaStream> amStream_;
};

class MultiMediaStream final : public RefCounted<IAMMultiMediaStream> {
public:
    ~MultiMediaStream() override
    {
        if (video_ != nullptr) video_->Release();
        if (graph_ != nullptr) graph_->Release();
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (!(iid == IID_IAMMultiMediaStream)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IAMMultiMediaStream*>(this);
        return S_OK;
    }

    HRESULT Initialize(STREAM_TYPE type, DWORD, IGraphBuilder* graph) override
    {
        if (type != STREAMTYPE_READ || graph_ != nullptr) return E_INVALIDARG;
        auto* g = dynamic_cast<FilterGraph*>(graph);
        if (g == nullptr) return E_INVALIDARG;
        g->AddRef();
        graph_ = g;
        return S_OK;
    }

    HRESULT AddMediaStream(IUnknown* object, const MSPID* purpose, DWORD flags, IMediaStream** out) override
    {
        if (out != nullptr) *out = nullptr;
        if (graph_ == nullptr || purpose == nullptr || source_ != nullptr) return E_FAIL;
        if (*purpose == MSPID_PrimaryVideo) {
            if (video_ != nullptr || object == nullptr) return E_INVALIDARG;
            IDirectDraw7* dd = nullptr;
            if (object->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&dd)) != S_OK) return E_NOINTERFACE;
            video_ = new VideoStream(dd);
            dd->Release();
            if (out != nullptr) {
                video_->AddRef();
                *out = video_;
            }
            return S_OK;
        }
        // The soundtrack plays through the default renderer once the file is open.
        if (*purpose == MSPID_PrimaryAudio && (flags & AMMSF_ADDDEFAULTRENDERER) && out == nullptr) {
            withSound_ = true;
            return S_OK;
        }
        return E_INVALIDARG;
    }

    HRESULT OpenFile(const char16_t* name, DWORD) override
    {
        if (graph_ == nullptr || name == nullptr || source_ != nullptr) return E_FAIL;
        std::string path;
        if (!ConvertToLinuxPath(ConvertUtf16ToCp932(name).c_str(), path)) return E_INVALIDARG;
        // Without FFmpeg no file can be read.
        if (!Ffmpeg().loaded) return VFW_E_UNSUPPORTED_STREAM;
        auto source = std::make_shared<MovieSource>();
        source->path = path;
        if (Ffmpeg().avformat_open_input(&source->format, path.c_str(), nullptr, nullptr) < 0) {
            return VFW_E_UNSUPPORTED_STREAM;
        }
        if (Ffmpeg().avformat_find_stream_info(source->format, nullptr) < 0) return VFW_E_UNSUPPORTED_STREAM;
        const int video = Ffmpeg().av_find_best_stream(source->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int audio = Ffmpeg().av_find_best_stream(source->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (video < 0 && audio < 0) return VFW_E_UNSUPPORTED_STREAM;
        if (source->format->duration > 0) {
            source->duration =
                Ffmpeg().av_rescale_q(source->format->duration, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
        }
        // A file without a picture keeps its sound's own start.
        const AVStream* first = source->format->streams[video >= 0 ? video : audio];
        if (first->start_time != AV_NOPTS_VALUE) {
            source->origin = Ffmpeg().av_rescale_q(first->start_time, first->time_base, kStreamTimeBase);
        }
        source->otherIndex = audio;
        if (video >= 0 && OpenVideo(*source, video) != S_OK) return VFW_E_UNSUPPORTED_STREAM;
        if (withSound_ && audio >= 0) source->soundtrack = Soundtrack::Open(path, source->origin);
        source_ = source;
        graph_->source = source;
        if (video_ != nullptr) video_->source = source;
        return S_OK;
    }

    HRESULT GetMediaStream(REFMSPID purpose, IMediaStream** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (!(purpose == MSPID_PrimaryVideo) || video_ == nullptr) return MS_E_NOSTREAM;
        video_->AddRef();
        *out = video_;
        return S_OK;
    }

    HRESULT GetState(STREAM_STATE* state) override
    {
        if (state == nullptr) return E_INVALIDARG;
        *state = STREAMSTATE_STOP;
        if (source_ == nullptr) return S_OK;
        std::lock_guard<std::mutex> hold(source_->lock);
        source_->FeedSound();
        *state = source_->running ? STREAMSTATE_RUN : STREAMSTATE_STOP;
        return S_OK;
    }

    HRESULT SetState(STREAM_STATE state) override
    {
        if (source_ == nullptr) return MS_E_NOSTREAM;
        std::lock_guard<std::mutex> hold(source_->lock);
        if (state == STREAMSTATE_RUN) source_->Run();
        if (state == STREAMSTATE_STOP) source_->Halt();
        return S_OK;
    }

    HRESULT GetTime(STREAM_TIME* time) override
    {
        if (time == nullptr) return E_INVALIDARG;
        if (source_ == nullptr) return MS_E_NOSTREAM;
        std::lock_guard<std::mutex> hold(source_->lock);
        *time = source_->Now();
        return S_OK;
    }

    HRESULT GetDuration(STREAM_TIME* duration) override
    {
        if (duration == nullptr) return E_INVALIDARG;
        if (source_ == nullptr) return MS_E_NOSTREAM;
        *duration = source_->duration;
        return source_->duration > 0 ? S_OK : S_FALSE;
    }

    HRESULT Seek(STREAM_TIME time) override
    {
        if (source_ == nullptr || source_->videoIndex < 0) return MS_E_NOSTREAM;
        std::lock_guard<std::mutex> hold(source_->lock);
        source_->Seek(time < 0 ? 0 : time);
        return S_OK;
    }

private:
    static HRESULT OpenVideo(MovieSource& s, int index)
    {
        const AVCodecParameters* par = s.format->streams[index]->codecpar;
        const AVCodec* decoder = Ffmpeg().avcodec_find_decoder(par->codec_id);
        if (decoder == nullptr) return E_FAIL;
        s.codec = Ffmpeg().avcodec_alloc_context3(decoder);
        if (s.codec == nullptr || Ffmpeg().avcodec_parameters_to_context(s.codec, par) < 0) return E_FAIL;
        s.codec->thread_count = 1;
        if (Ffmpeg().avcodec_open2(s.codec, decoder, nullptr) < 0) return E_FAIL;
        const auto fits = [&s] {
            return s.codec->width >= 0 && s.codec->height >= 0 && s.codec->width <= kMaxSide &&
                   s.codec->height <= kMaxSide;
        };
        if (!fits()) return E_FAIL;
        s.packet = Ffmpeg().av_packet_alloc();
        s.next = Ffmpeg().av_frame_alloc();
        s.shown = Ffmpeg().av_frame_alloc();
        if (s.packet == nullptr || s.next == nullptr || s.shown == nullptr) return E_FAIL;
        s.videoIndex = index;
        s.MeasurePicture();
        // The decoder gave the size where the demuxer found none.
        if (!fits()) return E_FAIL;
        s.width = s.codec->width;
        s.height = s.codec->height;
        return S_OK;
    }

    FilterGraph* graph_ = nullptr;
    VideoStream* video_ = nullptr;
    bool withSound_ = false;
    std::shared_ptr<MovieSource> source_;
};

IUnknown* MakeFilterGraph()
{
    if (g_graphUnavailable) return nullptr;
    return new FilterGraph();
}

IUnknown* MakeMultiMediaStream()
{
    if (g_graphUnavailable) return nullptr;
    return static_cast<IAMMultiMediaStream*>(new MultiMediaStream());
}

struct DirectShowComRegistration {
    DirectShowComRegistration()
    {
        RegisterComClass(CLSID_FilterGraph, MakeFilterGraph);
        RegisterComClass(CLSID_AMMultiMediaStream, MakeMultiMediaStream);
    }
} g_registration;

} // namespace

void SetFilterGraphUnavailable(bool unavailable)
{
    g_graphUnavailable = unavailable;
}
