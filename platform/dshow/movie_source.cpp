#include "platform/dshow/movie_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/dshow/container_traits.h"
#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_time.h"
#include "platform/dshow/picture_looks.h"
#include "platform/kernel/clock.h"

namespace {

using movie_bounds::kLookBytes;
// Frames larger than a surface can be are refused at open.
constexpr int kMaxSide = 16384;
// The first step back of a seek that lands past every key frame before its
// target; each further step is twice the one before, up to the last.
constexpr STREAM_TIME kSeekStepBack = kStreamSecond;
constexpr STREAM_TIME kSeekStepBackMost = 80 * kSeekStepBack;
// Where the picture stops before the container's end by more than this,
// seeks are placed by another stream's stamps: a demuxer without an index
// would otherwise look for the picture's through all the bytes after it.
constexpr STREAM_TIME kStopsEarly = 10 * kSeekStepBack;
// A base rate above this is a time base's, not the picture's.
constexpr int kRateMost = 1000;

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
    Ffmpeg().av_packet_free(&held_);
    DropSinceKey();
    Ffmpeg().avcodec_free_context(&codec_);
}

HRESULT MovieSource::Open(const std::string& path, bool withSound, std::shared_ptr<MovieSource>* out)
{
    // Without FFmpeg no file can be read.
    if (!Ffmpeg().loaded) return VFW_E_UNSUPPORTED_STREAM;
    std::shared_ptr<MovieSource> source(new MovieSource());
    source->reader_ = MovieReader::Open(path);
    if (source->reader_ == nullptr) return VFW_E_UNSUPPORTED_STREAM;
    AVFormatContext* format = source->reader_->Direct().Format();
    const int video = Ffmpeg().av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = Ffmpeg().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0 && audio < 0) return VFW_E_UNSUPPORTED_STREAM;
    if (format->duration > 0) {
        source->duration_ = Ffmpeg().av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
    }
    // A file without a picture keeps its sound's own start.
    const std::shared_ptr<const MovieReader::StreamInfo> first = source->reader_->Info(video >= 0 ? video : audio);
    if (first == nullptr) return VFW_E_UNSUPPORTED_STREAM;
    if (first->start != AV_NOPTS_VALUE) {
        source->origin_ = Ffmpeg().av_rescale_q(first->start, first->timeBase, kStreamTimeBase);
    }
    // What the picture's looks read of the sound is queued for it.
    const bool sound = withSound && audio >= 0;
    if (sound) source->reader_->Keep(audio);
    if (video >= 0 && source->OpenPicture(video, audio) != S_OK) return VFW_E_UNSUPPORTED_STREAM;
    if (sound) {
        source->soundtrack_ = Soundtrack::Open(source->reader_.get(), audio, source->origin_);
        if (source->soundtrack_ == nullptr) source->reader_->Drop(audio);
    }
    source->reader_->Start();
    *out = std::move(source);
    return S_OK;
}

HRESULT MovieSource::OpenPicture(int index, int sound)
{
    const std::shared_ptr<const MovieReader::StreamInfo> info = reader_->Info(index);
    if (info == nullptr || info->parameters == nullptr) return E_FAIL;
    const AVCodec* decoder = Ffmpeg().avcodec_find_decoder(info->parameters->codec_id);
    if (decoder == nullptr) return E_FAIL;
    codec_ = Ffmpeg().avcodec_alloc_context3(decoder);
    if (codec_ == nullptr || Ffmpeg().avcodec_parameters_to_context(codec_, info->parameters.get()) < 0) return E_FAIL;
    codec_->thread_count = 1;
    if (Ffmpeg().avcodec_open2(codec_, decoder, nullptr) < 0) return E_FAIL;
    const auto fits = [this] {
        return codec_->width >= 0 && codec_->height >= 0 && codec_->width <= kMaxSide && codec_->height <= kMaxSide;
    };
    if (!fits()) return E_FAIL;
    packet_ = Ffmpeg().av_packet_alloc();
    held_ = Ffmpeg().av_packet_alloc();
    next_ = Ffmpeg().av_frame_alloc();
    shown_ = Ffmpeg().av_frame_alloc();
    if (packet_ == nullptr || held_ == nullptr || next_ == nullptr || shown_ == nullptr) return E_FAIL;
    videoIndex_ = index;
    pictureBase_ = info->timeBase;
    reader_->Keep(index);
    reader_->SetPicture(index);
    MeasurePicture(sound);
    // The decoder gave the size where the demuxer found none.
    if (!fits()) return E_FAIL;
    width_ = codec_->width;
    height_ = codec_->height;
    if (pictureAbsent_) {
        // Whatever the declared picture carries later is never drawn.
        reader_->Drop(index);
    } else if (duration_ > 0 && !durationEstimated_) {
        reader_->SetEnd(index, origin_ + duration_ - frameLength_);
    }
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
    return Ffmpeg().av_rescale_q(stamp, pictureBase_, kStreamTimeBase);
}

std::int64_t MovieSource::PictureStamp(STREAM_TIME fileTime) const
{
    return Ffmpeg().av_rescale_q(fileTime, kStreamTimeBase, pictureBase_);
}

STREAM_TIME MovieSource::FrameTime(const AVFrame* f) const
{
    const std::int64_t ts = FrameStamp(f);
    return ts != AV_NOPTS_VALUE ? FileTime(ts) - origin_ : 0;
}

// How long the decoder keeps frames back: B-frames are decoded after the
// frames shown after them.
STREAM_TIME MovieSource::DecoderDelay() const
{
    return std::max<STREAM_TIME>(FileTime(lead_), codec_->has_b_frames * frameLength_);
}

// Whether a shown stamp of the picture's lies so far past stream time `time`
// that a hole comes before it: past what the decoder keeps back and what it
// reorders.
bool MovieSource::FarPast(STREAM_TIME fileTime, STREAM_TIME time) const
{
    const STREAM_TIME reorder =
        std::max<STREAM_TIME>(movie_bounds::kHoleAfter, movie_bounds::kHoleAfterFrames * frameLength_);
    return fileTime - origin_ > time + DecoderDelay() + reorder;
}

// Places the reader by `stamp` (the picture's) in stream `stream`'s stamps,
// at or before it.
bool MovieSource::SeekTo(MovieReader::Demux& d, std::int64_t stamp, int stream)
{
    const std::shared_ptr<const MovieReader::StreamInfo> info = reader_->Info(stream);
    const AVRational to = info != nullptr ? info->timeBase : pictureBase_;
    return d.Seek(stream, Ffmpeg().av_rescale_q(stamp, pictureBase_, to), AVSEEK_FLAG_BACKWARD);
}

void MovieSource::Send(AVPacket* packet)
{
    // A damaged packet is skipped; the decoder goes on with the next.
    Ffmpeg().avcodec_send_packet(codec_, packet);
    ++sentCount_;
    const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE   ? packet->pts
                               : packet->dts != AV_NOPTS_VALUE ? packet->dts + lead_
                                                               : AV_NOPTS_VALUE;
    if (stamp != AV_NOPTS_VALUE) sentEnd_ = std::max(sentEnd_, FileTime(stamp) + frameLength_);
    sentUnstamped_ = stamp == AV_NOPTS_VALUE;
    sentAny_ = true;
    awaitKey_ = false;
    replayed_ = false;
    if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
        DropSinceKey();
        sinceKeyWhole_ = true;
    }
    sinceKeyBytes_ += packet->size;
    if (sinceKeyBytes_ > movie_bounds::kReplayMost) DropSinceKey();
    if (sinceKeyWhole_) {
        // A reference to the same data: the queues' bytes, not a copy.
        AVPacket* kept = Ffmpeg().av_packet_alloc();
        if (kept == nullptr) {
            sinceKeyWhole_ = false;
        } else {
            Ffmpeg().av_packet_move_ref(kept, packet);
            sinceKey_.push_back(kept);
        }
    }
    Ffmpeg().av_packet_unref(packet);
}

void MovieSource::DropSinceKey()
{
    for (AVPacket* p : sinceKey_) Ffmpeg().av_packet_free(&p);
    sinceKey_.clear();
    sinceKeyBytes_ = 0;
    sinceKeyWhole_ = false;
}

// Takes the decoder's next frame into `next_`, as avcodec_receive_frame
// answers; the frames a replay makes again are dropped.
int MovieSource::Receive()
{
    for (;;) {
        const int r = Ffmpeg().avcodec_receive_frame(codec_, next_);
        if (r != 0) return r;
        ++outCount_;
        // A frame whose packet carried no stamp at all (a recorder's key
        // frame after a gap) follows the frame before it, not stream time 0.
        if (FrameStamp(next_) == AV_NOPTS_VALUE && sentUnstamped_ && lastOut_ != AV_NOPTS_VALUE &&
            replayedTo_ == AV_NOPTS_VALUE) {
            next_->best_effort_timestamp = lastOut_ + std::max<std::int64_t>(PictureStamp(frameLength_), 1);
        }
        const std::int64_t stamp = FrameStamp(next_);
        if (replayedTo_ != AV_NOPTS_VALUE && (stamp == AV_NOPTS_VALUE || stamp <= replayedTo_)) {
            Ffmpeg().av_frame_unref(next_);
            continue;
        }
        replayedTo_ = AV_NOPTS_VALUE;
        if (stamp != AV_NOPTS_VALUE) lastOut_ = stamp;
        return 0;
    }
}

// Empties the decoder: it holds nothing, and what was sent before goes with it.
void MovieSource::EmptyDecoder()
{
    Ffmpeg().avcodec_flush_buffers(codec_);
    sentCount_ = outCount_ = 0;
    replayedTo_ = AV_NOPTS_VALUE;
    replayed_ = false;
}

// After the decoder gave up the frames it held before a gap in the stamps
// (the packet after it lies far past the clock, or none is at hand), it
// takes the packets from the latest key frame again: no packet is missing,
// and what follows the gap decodes with its references, as a player that
// decodes ahead would decode it. False when they were not all kept.
bool MovieSource::Replay()
{
    if (!sinceKeyWhole_ || sinceKey_.empty()) return false;
    replayedTo_ = lastOut_;
    for (AVPacket* p : sinceKey_) {
        // The decoder keeps its own reference: the kept packet stays. Where
        // it has no room, the frames it made again go first.
        while (Ffmpeg().avcodec_send_packet(codec_, p) == AVERROR(EAGAIN)) {
            if (Ffmpeg().avcodec_receive_frame(codec_, next_) != 0) break;
            ++outCount_;
            Ffmpeg().av_frame_unref(next_);
        }
        ++sentCount_;
    }
    replayed_ = true;
    return true;
}

// Tells the decoder to give all it holds: at the data's end, or before a
// hole, after which it takes the next key frame afresh.
void MovieSource::Drain(bool ended)
{
    Ffmpeg().avcodec_send_packet(codec_, nullptr);
    drained_ = true;
    dataEnded_ = ended;
}

// Empties the decoder and drops what it decoded and what was taken: the
// reader dropped the packets between them and the next key frame.
void MovieSource::Forget()
{
    EmptyDecoder();
    DropSinceKey();
    haveNext_ = false;
    drained_ = false;
    dataEnded_ = false;
    sentAny_ = false;
    awaitKey_ = true;
}

// Once the other streams are well past the picture's known end, whose last
// packet went to the decoder, the frames it holds back for B-frames come
// out: no packet of the picture follows.
bool MovieSource::PastTheKnownEnd() const
{
    if (duration_ <= 0 || durationEstimated_ || sentEnd_ + frameLength_ < origin_ + duration_) return false;
    const std::int64_t furthest = reader_->FurthestOther(videoIndex_);
    return furthest != AV_NOPTS_VALUE && furthest >= origin_ + duration_ + movie_bounds::kDrainAfter;
}

// An estimated length follows the frames that play past it.
void MovieSource::Correct(const AVFrame* shown)
{
    if (!durationEstimated_ || FrameStamp(shown) == AV_NOPTS_VALUE) return;
    duration_ = std::max(duration_, FrameTime(shown) + frameLength_);
}

// Decodes the picture's next frame into `next_`: Later when the reader has
// none of its packets yet. A packet that lies well past the clock after a
// hole, or none within a look's worth of reading, makes the decoder give the
// frames it holds first, so the frames before a hole show at their stamps;
// it then takes the next key frame afresh.
MovieSource::Decoded MovieSource::DecodeNext(STREAM_TIME time, std::chrono::milliseconds wait)
{
    for (;;) {
        const int r = Receive();
        if (r == 0) {
            haveNext_ = true;
            return Decoded::Frame;
        }
        if (r == AVERROR_EOF && drained_ && !dataEnded_) {
            EmptyDecoder();
            drained_ = false;
            if (!Replay()) {
                sentAny_ = false;
                awaitKey_ = true;
            }
            continue;
        }
        if (r != AVERROR(EAGAIN) || drained_) return Decoded::Ended;
        if (!haveHeld_) {
            bool gap = false;
            const MovieReader::Took took = reader_->Take(videoIndex_, held_, wait, &gap);
            if (took == MovieReader::Took::Packet) {
                haveHeld_ = true;
                // The picture was not taken in time: its packets behind the
                // clock went, and the next starts on a key frame.
                if (gap) Forget();
            } else if (took == MovieReader::Took::Ended || PastTheKnownEnd()) {
                Drain(true);
                continue;
            } else if (took == MovieReader::Took::Absent && sentAny_ && Holds() && !replayed_ &&
                       !FarPast(sentEnd_, time)) {
                // Frames well past the clock (those after a hole, whose
                // first packets a file stored before it) wait for the
                // packets that follow them.
                Drain(false);
                continue;
            } else {
                return Decoded::Later;
            }
        }
        const bool key = (held_->flags & AV_PKT_FLAG_KEY) != 0;
        if (awaitKey_ && !key) {
            Ffmpeg().av_packet_unref(held_);
            haveHeld_ = false;
            continue;
        }
        // A packet is judged by its shown stamp, which the file stores: its
        // decode stamp may be FFmpeg's guess from the shown stamps before it
        // (Matroska stores none), which puts the packets after a hole before
        // the hole. Only where it has none (AVI) is the decode stamp taken.
        // The frames sent before it are near the clock: once the first after
        // the hole is sent, those that follow it are not judged again.
        const std::int64_t stored = held_->pts != AV_NOPTS_VALUE ? held_->pts : held_->dts;
        if (sentAny_ && Holds() && !replayed_ && stored != AV_NOPTS_VALUE && FarPast(FileTime(stored), time) &&
            !FarPast(sentEnd_, time)) {
            Drain(false);
            continue;
        }
        Send(held_);
        haveHeld_ = false;
    }
}

// Frame when a newer frame is due at `time` (it is in `shown_`); NotYet
// when none is due yet; Holding when the data has ended before the movie's
// length, whose last frame stays until then; Ended at the length: frames
// past it are never due, and none is read once the last frame before it is
// shown. An estimated length ends where the data does.
MovieSource::Due MovieSource::Advance(STREAM_TIME time, std::chrono::milliseconds wait)
{
    if (pictureAbsent_) return duration_ > 0 && time >= duration_ ? Due::Ended : Due::Holding;
    // The first draw after a seek waits for what the reader reads from the
    // key frame on, the sound playing meanwhile: it shows the target's frame.
    if (!shownAny_ && wait.count() > 0) wait = std::max(wait, movie_bounds::kFirstDrawWait);
    const bool bounded = duration_ > 0 && !durationEstimated_;
    const auto atLength = [this, bounded](const AVFrame* f) {
        return bounded && FrameTime(f) + frameLength_ + frameLength_ / 2 > duration_;
    };
    bool got = false;
    Decoded read = Decoded::Frame;
    for (;;) {
        if (!haveNext_ && shownAny_ && atLength(shown_)) {
            read = Decoded::Ended;
            break;
        }
        if (!haveNext_ && (read = DecodeNext(time, wait)) != Decoded::Frame) break;
        if (FrameTime(next_) > time || (bounded && FrameTime(next_) >= duration_)) break;
        std::swap(shown_, next_);
        haveNext_ = false;
        got = shownAny_ = true;
        Correct(shown_);
    }
    if (read == Decoded::Ended) {
        reader_->Undue(videoIndex_);
        // The data's end is the picture's: an estimate gives way to it.
        if (durationEstimated_ && dataEnded_ && shownAny_ && !haveNext_ && FrameStamp(shown_) != AV_NOPTS_VALUE) {
            duration_ = FrameTime(shown_) + frameLength_;
            durationEstimated_ = false;
        }
    }
    if (got) return Due::Frame;
    // An estimated length ends the play only where the data does.
    if (duration_ > 0 && time >= duration_ && !durationEstimated_) return Due::Ended;
    if (haveNext_ || read == Decoded::Later) return Due::NotYet;
    return time < duration_ ? Due::Holding : Due::Ended;
}

// Decodes the picture's first frame into `next_`, reading no more than
// `bytes`. Takes the picture's lead and the stream that places seeks.
MovieSource::FirstLook MovieSource::DecodeFirst(MovieReader::Demux& d, std::int64_t bytes)
{
    FirstLook look;
    const std::int64_t readUntil = d.BytesRead() + bytes;
    const auto seen = [this, &look](const AVPacket& p) {
        if (look.other < 0 && p.stream_index != videoIndex_ && PacketStamp(&p) != AV_NOPTS_VALUE) {
            look.other = p.stream_index;
        }
        return false;
    };
    bool leadTaken = false;
    std::int64_t firstDecode = AV_NOPTS_VALUE;
    for (;;) {
        if (Receive() == 0) {
            look.found = haveNext_ = true;
            // Without shown stamps (AVI) the decoder's own guess for the
            // first frame tells how far it shows frames after their decode
            // stamps.
            if (!leadTaken && firstDecode != AV_NOPTS_VALUE && FrameStamp(next_) != AV_NOPTS_VALUE) {
                lead_ = std::max<std::int64_t>(FrameStamp(next_) - firstDecode, 0);
            }
            break;
        }
        if (drained_) break;
        const MovieReader::Demux::Read took = d.Take(videoIndex_, packet_, readUntil, seen);
        if (took == MovieReader::Demux::Read::Later || took == MovieReader::Demux::Read::Stopped) break;
        if (took == MovieReader::Demux::Read::Ended) {
            Drain(true);
            continue;
        }
        if (!leadTaken && packet_->pts != AV_NOPTS_VALUE && packet_->dts != AV_NOPTS_VALUE) {
            lead_ = std::max<std::int64_t>(packet_->pts - packet_->dts, 0);
            leadTaken = true;
        }
        if (firstDecode == AV_NOPTS_VALUE && packet_->pts == AV_NOPTS_VALUE) firstDecode = packet_->dts;
        seekIndex_ = videoIndex_;
        Send(packet_);
    }
    if (seekIndex_ < 0) seekIndex_ = look.other >= 0 ? look.other : videoIndex_;
    look.stop = Ffmpeg().avio_seek(d.Format()->pb, 0, SEEK_CUR);
    return look;
}

// Where the look at open stopped short of a picture the look at the file's
// end met: it reads on from there. False when it finds no first frame.
bool MovieSource::ReadOnForFirst(MovieReader::Demux& d, const FirstLook& look, bool readerMoved)
{
    if (readerMoved && (look.stop < 0 || !d.Seek(-1, look.stop, AVSEEK_FLAG_BYTE))) return false;
    EmptyDecoder();
    DropSinceKey();
    drained_ = false;
    if (DecodeFirst(d, kLookBytes).found && FrameStamp(next_) != AV_NOPTS_VALUE) {
        origin_ = FileTime(FrameStamp(next_));
        return true;
    }
    return false;
}

// True when the container's index holds every frame of the picture, past
// `target` (a stamp of its own), and no key frame after the one decoded at
// `key` up to it: an MP4's index or an AVI's, not one FFmpeg builds as it
// reads, which misses what was never read.
bool MovieSource::IndexHasLastKey(AVFormatContext* format, std::int64_t key, std::int64_t target) const
{
    AVStream* st = format->streams[videoIndex_];
    const int entries = Ffmpeg().avformat_index_get_entries_count(st);
    if (key == AV_NOPTS_VALUE || st->nb_frames <= 0 || entries < st->nb_frames ||
        Ffmpeg().avformat_index_get_entry(st, entries - 1)->timestamp <= target) {
        return false;
    }
    // The entries' stamps are decode stamps, at or before the shown ones:
    // a key frame decoded by the target may show after it, and counts. The
    // entries run in stamp order: from the last at or before the target back.
    int below = 0;
    for (int above = entries - 1; below < above;) {
        const int mid = below + (above - below + 1) / 2;
        if (Ffmpeg().avformat_index_get_entry(st, mid)->timestamp <= target) {
            below = mid;
        } else {
            above = mid - 1;
        }
    }
    for (int i = below; i >= 0; --i) {
        const AVIndexEntry* e = Ffmpeg().avformat_index_get_entry(st, i);
        if (e->timestamp <= key) return e->timestamp == key && (e->flags & AVINDEX_KEYFRAME) != 0;
        if (e->timestamp <= target && (e->flags & AVINDEX_KEYFRAME) != 0) return false;
    }
    return false;
}

// Reads on to the picture's last key frame at or before `target` (a stamp
// of its own), as far as its first packet past the target or the other
// streams' a second past it (a hole in the picture), and leaves the packets
// from that key frame on first in the picture's queue for the first draw to
// decode: a place before several key frames (an AVI's index that FFmpeg
// builds as it reads, and places a seek by) is parsed up to the target
// once, and decoded from the nearest; the other streams keep only what
// lies a second before the target. What it gathers from a key frame on
// stops at the queues' soft bound: a key frame further from the target
// leaves the rest to the read thread, queued under the bounds as the first
// draw decodes it; at a key frame the container's index shows is the last
// before the target it stops, the read thread bringing the rest. False
// when the picture passes `target` before any key frame, or the data ends
// first. `met`: the look met the picture; `ended`: it read all it may.
bool MovieSource::TakeKeyFrame(MovieReader::Demux& d, std::int64_t target, bool* met, bool* ended)
{
    // Bounded by the target, not by bytes: the file's end ends it.
    constexpr std::int64_t kAnyBytes = std::numeric_limits<std::int64_t>::max();
    const STREAM_TIME othersPast = FileTime(target) + movie_bounds::kHoleAfter;
    const STREAM_TIME othersFrom = FileTime(target) - movie_bounds::kHoleAfter;
    const auto seen = [this, othersPast](const AVPacket& p) {
        if (p.stream_index == videoIndex_) return false;
        const std::shared_ptr<const MovieReader::StreamInfo> info = reader_->Info(p.stream_index);
        const std::int64_t stamp = PacketStamp(&p);
        return info != nullptr && stamp != AV_NOPTS_VALUE &&
               Ffmpeg().av_rescale_q(stamp, info->timeBase, kStreamTimeBase) > othersPast;
    };
    std::vector<AVPacket*> kept;
    std::int64_t keptBytes = 0;
    bool lastKey = false;
    const auto forget = [&kept, &keptBytes, &lastKey] {
        for (AVPacket* p : kept) Ffmpeg().av_packet_free(&p);
        kept.clear();
        keptBytes = 0;
        lastKey = false;
    };
    for (;;) {
        const MovieReader::Demux::Read took = d.Take(videoIndex_, packet_, kAnyBytes, seen);
        // The other streams are well past the target: no nearer key frame
        // of the picture comes before them.
        if (took == MovieReader::Demux::Read::Stopped && !kept.empty()) break;
        if (took == MovieReader::Demux::Read::Stopped) continue;
        if (took != MovieReader::Demux::Read::Packet) {
            *ended = true;
            break;
        }
        *met = true;
        const std::int64_t at = PacketStamp(packet_);
        const bool past = at != AV_NOPTS_VALUE && at > target;
        const bool key = !past && (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        if (key) {
            forget();
            d.TrimBefore(videoIndex_, othersFrom);
            lastKey = IndexHasLastKey(d.Format(), packet_->dts, target);
        }
        AVPacket* p = key || !kept.empty() ? Ffmpeg().av_packet_alloc() : nullptr;
        if (p != nullptr) {
            Ffmpeg().av_packet_move_ref(p, packet_);
            keptBytes += p->size;
            kept.push_back(p);
        }
        Ffmpeg().av_packet_unref(packet_);
        if (past) break;
        if (!kept.empty() && (lastKey || keptBytes + reader_->QueuedBytes() >= movie_bounds::kSeekGatherMost)) {
            d.TrimBefore(videoIndex_, othersFrom);
            break;
        }
    }
    if (kept.empty()) return false;
    d.PutBack(videoIndex_, kept);
    return true;
}

// Puts the decoder on the nearest key frame at or before stream time
// `time`. A container without an index finds the place by the stamps of
// whatever packets lie there, key frames or not, and MPEG-TS and MPEG-PS
// by decode stamps, which a key frame's lead puts before its shown one:
// from there the search steps back, further each time, until a key frame
// comes before the target. Where no picture lies before the target, or
// none as far back as the steps go, the container's place is taken.
void MovieSource::SeekKeyFrame(MovieReader::Demux& d, STREAM_TIME time)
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
        const bool placed =
            byPicture ? SeekTo(d, PictureStamp(from + origin_) - lead_, videoIndex_)
                      : SeekTo(d,
                               std::max(PictureStamp(from + origin_ - kSeekStepBack) - lead_, PictureStamp(fileStart_)),
                               seekIndex_);
        bool ended = false;
        if (placed && TakeKeyFrame(d, target, &met, &ended)) return;
        // A place at the data's end (an FLV index entry made there) is
        // stepped back from, as a place past every key frame is.
        if ((placed && !met && !ended) || from == 0 || back >= kSeekStepBackMost) break;
    }
    SeekTo(d, target, seekIndex_);
}

void MovieSource::Seek(STREAM_TIME time)
{
    // The soundtrack stops taking packets before the reader moves: what the
    // seek reads from the new place is queued for it.
    if (soundtrack_ != nullptr) soundtrack_->Seek(time);
    Forget();
    lastOut_ = AV_NOPTS_VALUE;
    if (haveHeld_) Ffmpeg().av_packet_unref(held_);
    haveHeld_ = false;
    haveNext_ = false;
    shownAny_ = false;
    drained_ = false;
    dataEnded_ = false;
    awaitKey_ = false;
    sentAny_ = false;
    sentEnd_ = 0;
    const STREAM_TIME to =
        duration_ > 0 && !durationEstimated_ ? std::min(time, std::max<STREAM_TIME>(duration_ - frameLength_, 0)) : time;
    // Only the key frame is looked for here: the sound plays from the new
    // place as soon as its packets there are read, while the first draw
    // waits for the picture's.
    reader_->Run([this, to](MovieReader::Demux& d) {
        if (pictureAbsent_) {
            SeekTo(d, PictureStamp(to + origin_), seekIndex_);
        } else {
            SeekKeyFrame(d, to);
        }
    });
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
// file without an index reads on to its second key frame. `sound` is the
// sound's stream, -1 for none.
void MovieSource::MeasurePicture(int sound)
{
    MovieReader::Demux& d = reader_->Direct();
    AVFormatContext* format = d.Format();
    // A frame lasts the shorter of what the picture's average rate and its
    // base rate give: a hole in the picture lowers the average, and AVI
    // states twice the picture's rate as its base.
    const AVStream* st = format->streams[videoIndex_];
    for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate}) {
        if (rate.num <= 0 || rate.den <= 0 || rate.num > kRateMost * rate.den) continue;
        const STREAM_TIME length = Ffmpeg().av_rescale_q(1, AVRational{rate.den, rate.num}, kStreamTimeBase);
        if (length > 0 && (frameLength_ == 0 || length < frameLength_)) frameLength_ = length;
    }
    const FirstLook first = DecodeFirst(d, kLookBytes);
    if (first.found && FrameStamp(next_) != AV_NOPTS_VALUE) origin_ = FileTime(FrameStamp(next_));
    bool firstRead = first.found;
    if (format->start_time != AV_NOPTS_VALUE) {
        fileStart_ = Ffmpeg().av_rescale_q(format->start_time, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
    }
    STREAM_TIME containerEnd = 0;
    if (format->duration > 0) {
        const std::int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
        containerEnd = Ffmpeg().av_rescale_q(start + format->duration, AVRational{1, AV_TIME_BASE}, kStreamTimeBase);
    }
    AVFrame* scratch = Ffmpeg().av_frame_alloc();
    if (scratch == nullptr) return;
    LookedPicture looked;
    looked.format = format;
    looked.input = &d.Input();
    looked.index = videoIndex_;
    looked.frameLength = frameLength_;
    looked.lead = lead_;
    looked.codec = codec_;
    looked.frame = scratch;
    looked.packet = packet_;
    PictureEnd end;
    {
        PictureLooks looks(looked);
        end = looks.End(containerEnd, first.found);
        if (end.presentFrom >= 0) {
            firstRead = ReadOnForFirst(d, first, end.movedOwn);
            if (!firstRead) {
                const std::optional<FirstFrame> start = looks.FindStart(end.presentFrom);
                if (start.has_value()) {
                    lead_ = start->lead;
                    if (start->stamped) origin_ = start->time;
                }
            }
        }
    }
    Ffmpeg().av_frame_free(&scratch);
    const ContainerTraits& traits = TraitsOf(format->iformat);
    // The first other stream the look at open met, else the sound.
    const int other = first.other >= 0 ? first.other : sound;
    pictureAbsent_ = !first.found && !firstRead && end.absent;
    if (pictureAbsent_ && other >= 0) seekIndex_ = other;
    if (end.found) {
        // Its stamps place seeks from now on: the picture is there to place them.
        seekIndex_ = videoIndex_;
        // Where the picture stops well before the other streams, a demuxer
        // without an index would look for its stamps through all the bytes
        // after it: they place seeks instead.
        if (traits.entry != ByteEntry::None && other >= 0 && containerEnd > 0 && end.end + kStopsEarly < containerEnd) {
            seekIndex_ = other;
            picturePlacesStart_ = true;
        }
        duration_ = std::max<STREAM_TIME>(end.end - origin_, 0);
        durationEstimated_ = end.estimated;
        // Data may follow the zeros after an end found by sampling: the
        // container's longer length, or the end found where it states none,
        // is an estimate until the play meets the data's end.
        if (d.Input().EndProvisional() && (containerEnd == 0 || containerEnd > end.end)) {
            duration_ = std::max<STREAM_TIME>(std::max(containerEnd, end.end) - origin_, 0);
            durationEstimated_ = true;
        }
    } else if (containerEnd > 0) {
        duration_ = std::max<STREAM_TIME>(containerEnd - origin_, 0);
    }
    // A demuxer that places a seek by searching the file's stamps (MPEG-TS,
    // MPEG-PS) searches the sound's, which run on through a hole in the
    // picture: searched by the picture's, each step in a hole reads on to
    // its end. Only a sound the look at open met: searched for the stamps
    // of a stream without packets, it would read the whole file.
    if (traits.entry == ByteEntry::AnyByte && first.other >= 0 && seekIndex_ == videoIndex_ &&
        format->streams[first.other]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        seekIndex_ = first.other;
        picturePlacesStart_ = true;
    }
    if (!firstRead || end.movedOwn) Seek(0);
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
