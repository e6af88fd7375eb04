#include "platform/dshow/movie_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/dshow/container_traits.h"
#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_time.h"
#include "platform/dshow/picture_looks.h"
#include "platform/kernel/clock.h"

namespace {

// Frames larger than a surface can be are refused at open.
constexpr int kMaxSide = 16384;
// The first step back of a seek that lands past every key frame before its
// target; each further step is twice the one before, up to the last.
constexpr STREAM_TIME kSeekStepBack = kStreamSecond;
constexpr STREAM_TIME kSeekStepBackMost = 80 * kSeekStepBack;
// What a look for a picture packet may read before it gives up for now:
// the look at open for the first frame, a seek's look for its key frame,
// each draw (where it stops, the next draw reads on). Bytes alone bound
// them: a picture may start minutes after its sound, or have a hole of any
// length, and neither is seen as an end.
constexpr std::int64_t kLookBytes = std::int64_t{16} << 20;
// Where the picture stops before the container's end by more than this,
// seeks are placed by another stream's stamps: a demuxer without an index
// would otherwise look for the picture's through all the bytes after it.
constexpr STREAM_TIME kStopsEarly = 10 * kSeekStepBack;
// A base rate above this is a time base's, not the picture's.
constexpr int kRateMost = 1000;
// How far past the picture's last frame the other streams go before the
// frames the decoder holds back come out: muxers keep the streams' packets
// closer in time.
constexpr STREAM_TIME kDrainAfter = 2 * kSeekStepBack;

} // namespace

MovieSource::~MovieSource()
{
    // The soundtrack's worker takes packets from the reader until it stops.
    soundtrack_.reset();
    Ffmpeg().sws_freeContext(scaler_);
    Ffmpeg().av_frame_free(&next_);
    Ffmpeg().av_frame_free(&shown_);
    Ffmpeg().av_frame_free(&converted_);
    Ffmpeg().av_packet_free(&packet_);
    Ffmpeg().avcodec_free_context(&codec_);
}

HRESULT MovieSource::Open(const std::string& path, bool withSound, std::shared_ptr<MovieSource>* out)
{
    // Without FFmpeg no file can be read.
    if (!Ffmpeg().loaded) return VFW_E_UNSUPPORTED_STREAM;
    std::shared_ptr<MovieSource> source(new MovieSource());
    source->reader_ = MovieReader::Open(path);
    if (source->reader_ == nullptr) return VFW_E_UNSUPPORTED_STREAM;
    AVFormatContext* format = source->reader_->Format();
    source->format_ = format;
    const int video = Ffmpeg().av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = Ffmpeg().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0 && audio < 0) return VFW_E_UNSUPPORTED_STREAM;
    if (format->duration > 0) {
        source->duration_ = Ffmpeg().av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
    }
    // A file without a picture keeps its sound's own start.
    const AVStream* first = format->streams[video >= 0 ? video : audio];
    if (first->start_time != AV_NOPTS_VALUE) {
        source->origin_ = Ffmpeg().av_rescale_q(first->start_time, first->time_base, kStreamTimeBase);
    }
    source->otherIndex_ = audio;
    // What the picture's looks read of the sound is queued for it.
    const bool sound = withSound && audio >= 0;
    if (sound) source->reader_->Keep(audio);
    if (video >= 0 && source->OpenPicture(video) != S_OK) return VFW_E_UNSUPPORTED_STREAM;
    if (sound) {
        source->soundtrack_ = Soundtrack::Open(source->reader_.get(), audio, source->origin_);
        if (source->soundtrack_ == nullptr) source->reader_->Drop(audio);
    }
    *out = std::move(source);
    return S_OK;
}

HRESULT MovieSource::OpenPicture(int index)
{
    const AVCodecParameters* par = format_->streams[index]->codecpar;
    const AVCodec* decoder = Ffmpeg().avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr) return E_FAIL;
    codec_ = Ffmpeg().avcodec_alloc_context3(decoder);
    if (codec_ == nullptr || Ffmpeg().avcodec_parameters_to_context(codec_, par) < 0) return E_FAIL;
    codec_->thread_count = 1;
    if (Ffmpeg().avcodec_open2(codec_, decoder, nullptr) < 0) return E_FAIL;
    const auto fits = [this] {
        return codec_->width >= 0 && codec_->height >= 0 && codec_->width <= kMaxSide && codec_->height <= kMaxSide;
    };
    if (!fits()) return E_FAIL;
    packet_ = Ffmpeg().av_packet_alloc();
    next_ = Ffmpeg().av_frame_alloc();
    shown_ = Ffmpeg().av_frame_alloc();
    if (packet_ == nullptr || next_ == nullptr || shown_ == nullptr) return E_FAIL;
    videoIndex_ = index;
    reader_->Keep(index);
    MeasurePicture();
    // The decoder gave the size where the demuxer found none.
    if (!fits()) return E_FAIL;
    width_ = codec_->width;
    height_ = codec_->height;
    return S_OK;
}

void MovieSource::FeedSound()
{
    if (soundtrack_ != nullptr) soundtrack_->Feed();
}

STREAM_TIME MovieSource::Now()
{
    if (!running_) return base_;
    const ULONGLONG nowUs = ReadClockMicroseconds();
    STREAM_TIME heard = 0;
    if (soundtrack_ != nullptr && soundtrack_->Played(&heard)) {
        base_ = heard;
        runStartUs_ = nowUs;
        return heard;
    }
    return base_ + static_cast<STREAM_TIME>(nowUs - runStartUs_) * 10;
}

void MovieSource::Run()
{
    if (running_) return;
    runStartUs_ = ReadClockMicroseconds();
    running_ = true;
    if (soundtrack_ != nullptr) soundtrack_->Play(base_);
}

void MovieSource::Halt()
{
    if (!running_) return;
    base_ = Now();
    running_ = false;
    if (soundtrack_ != nullptr) soundtrack_->Pause(&base_);
}

// A stamp of the picture's as the file's time on the stream time's scale
// (not counted from the origin), and back.
STREAM_TIME MovieSource::FileTime(std::int64_t stamp) const
{
    return Ffmpeg().av_rescale_q(stamp, format_->streams[videoIndex_]->time_base, kStreamTimeBase);
}

std::int64_t MovieSource::PictureStamp(STREAM_TIME fileTime) const
{
    return Ffmpeg().av_rescale_q(fileTime, kStreamTimeBase, format_->streams[videoIndex_]->time_base);
}

// A packet's stamp as the file's time, whatever its stream; false when it
// has none.
bool MovieSource::PacketTime(const AVPacket* p, STREAM_TIME* at) const
{
    const std::int64_t stamp = PacketStamp(p);
    if (stamp == AV_NOPTS_VALUE) return false;
    *at = Ffmpeg().av_rescale_q(stamp, format_->streams[p->stream_index]->time_base, kStreamTimeBase);
    return true;
}

STREAM_TIME MovieSource::FrameTime(const AVFrame* f) const
{
    const std::int64_t ts = FrameStamp(f);
    return ts != AV_NOPTS_VALUE ? FileTime(ts) - origin_ : 0;
}

// Places the reader by `stamp` (the picture's) in the stream that places
// seeks, at or before it.
bool MovieSource::SeekTo(std::int64_t stamp)
{
    const AVRational from = format_->streams[videoIndex_]->time_base;
    const std::int64_t at = Ffmpeg().av_rescale_q(stamp, from, format_->streams[seekIndex_]->time_base);
    return reader_->Seek(seekIndex_, at, AVSEEK_FLAG_BACKWARD);
}

// Decodes the picture's next frame into `next_`, reading no further than
// the reader's count `readUntil`: Later then, and the next draw reads on
// from there. Once the other streams are well past the picture's last
// frame, whose packet went to the decoder, the frames it holds back for
// B-frames come out: no packet of the picture follows.
MovieSource::Decoded MovieSource::DecodeNext(std::int64_t readUntil)
{
    const auto pastTheEnd = [this](const AVPacket& p) {
        STREAM_TIME at = 0;
        return p.stream_index != videoIndex_ && duration_ > 0 && sentEnd_ + frameLength_ >= origin_ + duration_ &&
               PacketTime(&p, &at) && at >= origin_ + duration_ + kDrainAfter;
    };
    for (;;) {
        const int r = Ffmpeg().avcodec_receive_frame(codec_, next_);
        if (r == 0) {
            haveNext_ = true;
            return Decoded::Frame;
        }
        if (r != AVERROR(EAGAIN) || drained_) return Decoded::Ended;
        const MovieReader::Took took = reader_->Take(videoIndex_, packet_, readUntil, pastTheEnd);
        if (took == MovieReader::Took::Later) return Decoded::Later;
        if (took != MovieReader::Took::Packet) {
            Ffmpeg().avcodec_send_packet(codec_, nullptr);
            drained_ = true;
            continue;
        }
        // A damaged packet is skipped; the decoder goes on with the next.
        Ffmpeg().avcodec_send_packet(codec_, packet_);
        const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE   ? packet_->pts
                                   : packet_->dts != AV_NOPTS_VALUE ? packet_->dts + lead_
                                                                    : AV_NOPTS_VALUE;
        if (stamp != AV_NOPTS_VALUE) sentEnd_ = std::max(sentEnd_, FileTime(stamp) + frameLength_);
        Ffmpeg().av_packet_unref(packet_);
    }
}

// Frame when a newer frame is due at `time` (it is in `shown_`); NotYet
// when none is due yet; Holding when the data has ended before the movie's
// length, whose last frame stays until then; Ended at the length: frames
// past it are never due, and none is read once the last frame before it is
// shown.
MovieSource::Due MovieSource::Advance(STREAM_TIME time)
{
    if (pictureAbsent_) return duration_ > 0 && time >= duration_ ? Due::Ended : Due::Holding;
    const std::int64_t readUntil = reader_->BytesRead() + kLookBytes;
    const auto atLength = [this](const AVFrame* f) {
        return duration_ > 0 && FrameTime(f) + frameLength_ + frameLength_ / 2 > duration_;
    };
    bool got = false;
    Decoded read = Decoded::Frame;
    for (;;) {
        if (!haveNext_ && shownAny_ && atLength(shown_)) {
            read = Decoded::Ended;
            break;
        }
        if (!haveNext_ && (read = DecodeNext(readUntil)) != Decoded::Frame) break;
        if (FrameTime(next_) > time || (duration_ > 0 && FrameTime(next_) >= duration_)) break;
        std::swap(shown_, next_);
        haveNext_ = false;
        got = shownAny_ = true;
    }
    if (got) return Due::Frame;
    if (duration_ > 0 && time >= duration_) return Due::Ended;
    if (haveNext_ || read == Decoded::Later) return Due::NotYet;
    return time < duration_ ? Due::Holding : Due::Ended;
}

// Decodes the picture's first frame into `next_`, reading no more than
// `bytes`; false when that or the data ends first. Takes the picture's lead
// and the stream that places seeks, and leaves where it stopped in
// `lookStop_`.
bool MovieSource::DecodeFirst(std::int64_t bytes)
{
    const std::int64_t readUntil = reader_->BytesRead() + bytes;
    int other = -1;
    const auto seen = [this, &other](const AVPacket& p) {
        if (other < 0 && p.stream_index != videoIndex_ && PacketStamp(&p) != AV_NOPTS_VALUE) other = p.stream_index;
        return false;
    };
    bool found = false;
    bool leadTaken = false;
    std::int64_t firstDecode = AV_NOPTS_VALUE;
    for (;;) {
        if (Ffmpeg().avcodec_receive_frame(codec_, next_) == 0) {
            found = haveNext_ = true;
            // Without shown stamps (AVI) the decoder's own guess for the
            // first frame tells how far it shows frames after their decode
            // stamps.
            if (!leadTaken && firstDecode != AV_NOPTS_VALUE && FrameStamp(next_) != AV_NOPTS_VALUE) {
                lead_ = std::max<std::int64_t>(FrameStamp(next_) - firstDecode, 0);
            }
            break;
        }
        if (drained_) break;
        const MovieReader::Took took = reader_->Take(videoIndex_, packet_, readUntil, seen);
        if (took == MovieReader::Took::Later || took == MovieReader::Took::Stopped) break;
        if (took == MovieReader::Took::Ended) {
            Ffmpeg().avcodec_send_packet(codec_, nullptr);
            drained_ = true;
            continue;
        }
        if (!leadTaken && packet_->pts != AV_NOPTS_VALUE && packet_->dts != AV_NOPTS_VALUE) {
            lead_ = std::max<std::int64_t>(packet_->pts - packet_->dts, 0);
            leadTaken = true;
        }
        if (firstDecode == AV_NOPTS_VALUE && packet_->pts == AV_NOPTS_VALUE) firstDecode = packet_->dts;
        seekIndex_ = videoIndex_;
        Ffmpeg().avcodec_send_packet(codec_, packet_);
        Ffmpeg().av_packet_unref(packet_);
    }
    if (seekIndex_ < 0) seekIndex_ = other >= 0 ? other : videoIndex_;
    if (other >= 0) {
        otherIndex_ = other;
        otherMet_ = true;
    }
    lookStop_ = Ffmpeg().avio_seek(format_->pb, 0, SEEK_CUR);
    return found;
}

// Where the look at open stopped short of a picture the look at the file's
// end met: it reads on from there. False when it finds no first frame.
bool MovieSource::ReadOnForFirst(bool readerMoved)
{
    if (readerMoved && (lookStop_ < 0 || !reader_->Seek(-1, lookStop_, AVSEEK_FLAG_BYTE))) return false;
    Ffmpeg().avcodec_flush_buffers(codec_);
    drained_ = false;
    if (DecodeFirst(kLookBytes) && FrameStamp(next_) != AV_NOPTS_VALUE) {
        origin_ = FileTime(FrameStamp(next_));
        firstRead_ = true;
        return true;
    }
    return false;
}

// Reads on to the picture's first key frame and hands it to the decoder;
// false when the picture passes `target` (a stamp of its own), the look
// reads kLookBytes, or the data ends first. `met`: the look met the
// picture; `ended`: it read all it may.
bool MovieSource::TakeKeyFrame(std::int64_t target, bool* met, bool* ended)
{
    const std::int64_t readUntil = reader_->BytesRead() + kLookBytes;
    for (;;) {
        const MovieReader::Took took = reader_->Take(videoIndex_, packet_, readUntil);
        if (took != MovieReader::Took::Packet) {
            *ended = true;
            return false;
        }
        const std::int64_t at = PacketStamp(packet_);
        const bool past = at != AV_NOPTS_VALUE && at > target;
        const bool key = !past && (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        if (key) Ffmpeg().avcodec_send_packet(codec_, packet_);
        Ffmpeg().av_packet_unref(packet_);
        *met = true;
        if (key || past) return key;
    }
}

// Puts the decoder on the nearest key frame at or before stream time
// `time`. A container without an index finds the place by the stamps of
// whatever packets lie there, key frames or not, and MPEG-TS and MPEG-PS
// by decode stamps, which a key frame's lead puts before its shown one:
// from there the search steps back, further each time, until a key frame
// comes before the target. Where no picture lies before the target, or
// none as far back as the steps go, the container's place is taken.
void MovieSource::SeekKeyFrame(STREAM_TIME time)
{
    const std::int64_t target = PictureStamp(time + origin_);
    for (STREAM_TIME back = 0;; back = std::max(2 * back, kSeekStepBack)) {
        const STREAM_TIME from = std::max<STREAM_TIME>(time - back, 0);
        bool met = false;
        // Another stream's stamps place the picture's packets of the same
        // time a little either side of its own, and none before the
        // picture's first, which may come before them: the picture's own
        // stamps place its start.
        const bool byPicture = seekIndex_ == videoIndex_ || (from == 0 && picturePlacesStart_);
        const int saved = seekIndex_;
        if (byPicture) seekIndex_ = videoIndex_;
        const bool placed = SeekTo(byPicture ? PictureStamp(from + origin_) - lead_
                                             : std::max(PictureStamp(from + origin_ - kSeekStepBack) - lead_,
                                                        PictureStamp(fileStart_)));
        seekIndex_ = saved;
        bool ended = false;
        if (placed && TakeKeyFrame(target, &met, &ended)) return;
        // A place at the data's end (an FLV index entry made there) is
        // stepped back from, as a place past every key frame is.
        if ((placed && !met && !ended) || from == 0 || back >= kSeekStepBackMost) break;
    }
    SeekTo(target);
}

void MovieSource::Seek(STREAM_TIME time)
{
    // The soundtrack stops taking packets before the reader moves: what the
    // seek reads from the new place is queued for it.
    if (soundtrack_ != nullptr) soundtrack_->Seek(time);
    Ffmpeg().avcodec_flush_buffers(codec_);
    const STREAM_TIME to = duration_ > 0 ? std::min(time, std::max<STREAM_TIME>(duration_ - frameLength_, 0)) : time;
    if (pictureAbsent_) {
        SeekTo(PictureStamp(to + origin_));
    } else {
        SeekKeyFrame(to);
    }
    haveNext_ = false;
    shownAny_ = false;
    sentEnd_ = 0;
    drained_ = false;
    base_ = time;
    runStartUs_ = ReadClockMicroseconds();
    if (soundtrack_ != nullptr && running_) soundtrack_->Play(time);
}

// Stream time 0 is the picture's first frame, wherever the container says
// the picture starts: a demuxer that met no picture in what it looked at
// reports another stream's start for it, and no size. Where no look meets
// it either, the container's start stands. The length runs from there to
// the last frame's end where the look for it finds it, else to the
// container's end. Leaves the picture at its start: where the looks left
// the reader alone, on from the first frame, as a seek to the start of a
// file without an index reads on to its second key frame.
void MovieSource::MeasurePicture()
{
    // A frame lasts the shorter of what the picture's average rate and its
    // base rate give: a hole in the picture lowers the average, and AVI
    // states twice the picture's rate as its base.
    const AVStream* st = format_->streams[videoIndex_];
    for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate}) {
        if (rate.num <= 0 || rate.den <= 0 || rate.num > kRateMost * rate.den) continue;
        const STREAM_TIME length = Ffmpeg().av_rescale_q(1, AVRational{rate.den, rate.num}, kStreamTimeBase);
        if (length > 0 && (frameLength_ == 0 || length < frameLength_)) frameLength_ = length;
    }
    const bool first = DecodeFirst(kLookBytes);
    if (first && FrameStamp(next_) != AV_NOPTS_VALUE) origin_ = FileTime(FrameStamp(next_));
    firstRead_ = first;
    if (format_->start_time != AV_NOPTS_VALUE) {
        fileStart_ = Ffmpeg().av_rescale_q(format_->start_time, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
    }
    STREAM_TIME containerEnd = 0;
    if (format_->duration > 0) {
        const std::int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
        containerEnd = Ffmpeg().av_rescale_q(start + format_->duration, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
    }
    AVFrame* scratch = Ffmpeg().av_frame_alloc();
    if (scratch == nullptr) return;
    LookedPicture looked;
    looked.format = format_;
    looked.input = &reader_->Input();
    looked.index = videoIndex_;
    looked.frameLength = frameLength_;
    looked.lead = lead_;
    looked.codec = codec_;
    looked.frame = scratch;
    looked.packet = packet_;
    PictureEnd end;
    {
        PictureLooks looks(looked);
        end = looks.End(containerEnd, first);
        if (end.presentFrom >= 0 && !ReadOnForFirst(end.movedOwn)) {
            const std::optional<FirstFrame> start = looks.FindStart(end.presentFrom);
            if (start.has_value()) {
                lead_ = start->lead;
                if (start->stamped) origin_ = start->time;
            }
        }
    }
    Ffmpeg().av_frame_free(&scratch);
    const ContainerTraits& traits = TraitsOf(format_->iformat);
    pictureAbsent_ = !first && !firstRead_ && end.absent;
    if (pictureAbsent_ && otherIndex_ >= 0) seekIndex_ = otherIndex_;
    if (end.found) {
        // Its stamps place seeks from now on: the picture is there to place them.
        seekIndex_ = videoIndex_;
        // Where the picture stops well before the other streams, a demuxer
        // without an index would look for its stamps through all the bytes
        // after it: they place seeks instead.
        if (traits.entry != ByteEntry::None && otherIndex_ >= 0 && containerEnd > 0 &&
            end.end + kStopsEarly < containerEnd) {
            seekIndex_ = otherIndex_;
            picturePlacesStart_ = true;
        }
        duration_ = std::max<STREAM_TIME>(end.end - origin_, 0);
    } else if (containerEnd > 0) {
        duration_ = std::max<STREAM_TIME>(containerEnd - origin_, 0);
    }
    // A demuxer that places a seek by searching the file's stamps (MPEG-TS,
    // MPEG-PS) searches the sound's, which run on through a hole in the
    // picture: searched by the picture's, each step in a hole reads on to
    // its end. Only a sound the look at open met: searched for the stamps
    // of a stream without packets, it would read the whole file.
    if (traits.entry == ByteEntry::AnyByte && otherMet_ && seekIndex_ == videoIndex_ &&
        format_->streams[otherIndex_]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        seekIndex_ = otherIndex_;
        picturePlacesStart_ = true;
    }
    if (!firstRead_ || end.movedOwn) Seek(0);
}

HRESULT MovieSource::Paint(IDirectDrawSurface7* surface, const RECT& rect)
{
    if (shown_ == nullptr || shown_->width <= 0 || shown_->height <= 0) return S_OK;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    const HRESULT hr = surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (hr != DD_OK) return hr;
    const AVPixelFormat to = SurfaceFormat(desc.ddpfPixelFormat);
    const int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
    // The scaler's vector code writes whole blocks, tens of bytes past the
    // end of a short row: it converts into a frame of FFmpeg's own, whose
    // rows are padded for that, and only the picture's bytes go to the
    // surface.
    scaler_ = Ffmpeg().sws_getCachedContext(scaler_, shown_->width, shown_->height,
                                            static_cast<AVPixelFormat>(shown_->format), width_, height_, to,
                                            SWS_POINT, nullptr, nullptr, nullptr);
    if (scaler_ != nullptr && to != AV_PIX_FMT_NONE && Converted(to) &&
        Ffmpeg().sws_scale(scaler_, shown_->data, shown_->linesize, 0, shown_->height, converted_->data,
                           converted_->linesize) > 0) {
        auto* to0 = static_cast<std::uint8_t*>(desc.lpSurface) + rect.top * desc.lPitch + rect.left * bytes;
        for (int row = 0; row < height_; ++row) {
            std::memcpy(to0 + static_cast<std::ptrdiff_t>(row) * desc.lPitch,
                        converted_->data[0] + static_cast<std::ptrdiff_t>(row) * converted_->linesize[0],
                        static_cast<std::size_t>(width_) * static_cast<std::size_t>(bytes));
        }
    }
    surface->Unlock(nullptr);
    return DD_OK;
}

// The frame the scaler writes, in `to`; false when there is no memory for it.
bool MovieSource::Converted(AVPixelFormat to)
{
    if (converted_ != nullptr && converted_->format == to) return true;
    if (converted_ == nullptr) converted_ = Ffmpeg().av_frame_alloc();
    if (converted_ == nullptr) return false;
    Ffmpeg().av_frame_unref(converted_);
    converted_->format = to;
    converted_->width = width_;
    converted_->height = height_;
    if (Ffmpeg().av_frame_get_buffer(converted_, 0) == 0) return true;
    // Taken again on the next frame.
    Ffmpeg().av_frame_unref(converted_);
    return false;
}

// The RGB surfaces DirectDraw makes: it makes none of 24 bits, so a 24-bit
// sample surface never reaches a stream.
AVPixelFormat MovieSource::SurfaceFormat(const DDPIXELFORMAT& pf)
{
    if (!(pf.dwFlags & DDPF_RGB)) return AV_PIX_FMT_NONE;
    if (pf.dwRGBBitCount == 32 && pf.dwRBitMask == 0xFF0000 && pf.dwBBitMask == 0xFF) return AV_PIX_FMT_BGR0;
    if (pf.dwRGBBitCount == 16 && pf.dwRBitMask == 0xF800) return AV_PIX_FMT_RGB565LE;
    if (pf.dwRGBBitCount == 16 && pf.dwRBitMask == 0x7C00) return AV_PIX_FMT_RGB555LE;
    return AV_PIX_FMT_NONE;
}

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
