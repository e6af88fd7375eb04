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

// What a decoded frame holds, as its queue counts it.
std::int64_t FrameBytes(const AVFrame* f)
{
    std::int64_t bytes = 0;
    for (const AVBufferRef* b : f->buf) bytes += b != nullptr ? static_cast<std::int64_t>(b->size) : 0;
    return bytes;
}

} // namespace

MovieSource::~MovieSource()
{
    // The decode thread and the soundtrack's worker take packets from the
    // reader until they stop.
    StopDecoding();
    soundtrack_.reset();
    ClearFrames();
    Ffmpeg().sws_freeContext(scaler_);
    Ffmpeg().av_frame_free(&next_);
    Ffmpeg().av_frame_free(&shown_);
    Ffmpeg().av_frame_free(&converted_);
    Ffmpeg().av_frame_free(&heldBack_);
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
    source->StartDecoding();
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
    // A frame the decoder knows to be damaged is flagged, not shown.
    codec_->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    codec_->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    if (Ffmpeg().avcodec_open2(codec_, decoder, nullptr) < 0) return E_FAIL;
    const auto fits = [this] {
        return codec_->width >= 0 && codec_->height >= 0 && codec_->width <= kMaxSide && codec_->height <= kMaxSide;
    };
    if (!fits()) return E_FAIL;
    if (info->parameters->codec_id == AV_CODEC_ID_H264) gaps_ = std::make_unique<H264Gaps>(*info->parameters);
    packet_ = Ffmpeg().av_packet_alloc();
    next_ = Ffmpeg().av_frame_alloc();
    shown_ = Ffmpeg().av_frame_alloc();
    heldBack_ = Ffmpeg().av_frame_alloc();
    if (packet_ == nullptr || next_ == nullptr || shown_ == nullptr || heldBack_ == nullptr) return E_FAIL;
    videoIndex_ = index;
    pictureBase_ = info->timeBase;
    reader_->Keep(index);
    reader_->SetPicture(index);
    MeasurePicture(sound);
    // The decoder gave the size where the demuxer found none.
    if (!fits()) return E_FAIL;
    width_ = codec_->width;
    height_ = codec_->height;
    pictureFormat_ = codec_->pix_fmt;
    if (pictureAbsent_) {
        // Whatever the declared picture carries later is never drawn.
        reader_->Drop(index);
    } else if (duration_ > 0 && !durationEstimated_) {
        reader_->SetEnd(index, origin_ + duration_.load() - frameLength_);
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
    // A picture after missing packets decodes from references it lacks: its
    // frames and those after it are damaged up to the next key frame.
    const bool missing = gaps_ != nullptr && gaps_->Missing(*packet);
    codec_->reordered_opaque = ++sentCount_;
    sentDecode_[static_cast<std::size_t>(sentCount_ % kSentKept)] = packet->dts;
    sentShownStamp_[static_cast<std::size_t>(sentCount_ % kSentKept)] = packet->pts != AV_NOPTS_VALUE;
    constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();
    const bool open = !damaged_.empty() && damaged_.back().second == kOpen;
    if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
        if (open) damaged_.back().second = sentCount_;
    } else if (missing && !open) {
        damaged_.emplace_back(sentCount_, kOpen);
    }
    // A damaged packet is skipped; the decoder goes on with the next.
    Ffmpeg().avcodec_send_packet(codec_, packet);
    const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE   ? packet->pts
                               : packet->dts != AV_NOPTS_VALUE ? packet->dts + lead_
                                                               : AV_NOPTS_VALUE;
    if (stamp != AV_NOPTS_VALUE) sentEnd_ = std::max(sentEnd_, FileTime(stamp) + frameLength_);
    sentUnstamped_ = stamp == AV_NOPTS_VALUE;
    Ffmpeg().av_packet_unref(packet);
}

// Takes the decoder's next frame into `next_`, as avcodec_receive_frame
// answers.
int MovieSource::Receive()
{
    const int r = Ffmpeg().avcodec_receive_frame(codec_, next_);
    if (r != 0) return r;
    // Each frame shows at its own stamp: FFmpeg's guess turns to the decode
    // stamps once frames come out of their order (a decoder given packets
    // after a hole before the frames it held), and in Matroska those are
    // guessed too.
    if (next_->pts != AV_NOPTS_VALUE) next_->best_effort_timestamp = next_->pts;
    // A frame whose packet carried no stamp at all (a recorder's key frame
    // after a gap) follows the frame before it, not stream time 0.
    if (FrameStamp(next_) == AV_NOPTS_VALUE && sentUnstamped_ && lastOut_ != AV_NOPTS_VALUE) {
        next_->best_effort_timestamp = lastOut_ + FrameStep();
    }
    // One drained out after the last packet, where its container keeps no
    // shown stamps, has no packet to take a guess from: it follows too.
    if (FrameStamp(next_) == AV_NOPTS_VALUE && drained_ && lastOut_ != AV_NOPTS_VALUE) {
        next_->best_effort_timestamp = lastOut_ + SentSpacing();
    }
    BoundByDecode(next_);
    if (FrameStamp(next_) != AV_NOPTS_VALUE) lastOut_ = FrameStamp(next_);
    return 0;
}

// A frame's length in the picture's stamps, at least one tick.
std::int64_t MovieSource::FrameStep() const
{
    return std::max<std::int64_t>(PictureStamp(frameLength_), 1);
}

// How far a stamp may stand from its neighbours before it counts as a leap.
STREAM_TIME MovieSource::LeapTime() const
{
    return std::max<STREAM_TIME>(movie_bounds::kStampLeap, movie_bounds::kStampLeapFrames * frameLength_);
}

std::int64_t MovieSource::DecodeLeap() const
{
    return PictureStamp(LeapTime());
}

// The frame spacing the latest packets' decode stamps show: a container may
// state twice the rate its frames have.
std::int64_t MovieSource::SentSpacing() const
{
    const std::int64_t leap = DecodeLeap();
    std::int64_t spacing = 0;
    for (std::int64_t c = std::max<std::int64_t>(sentCount_ - kSentKept + 2, 2); c <= sentCount_; ++c) {
        const std::int64_t a = sentDecode_[static_cast<std::size_t>((c - 1) % kSentKept)];
        const std::int64_t b = sentDecode_[static_cast<std::size_t>(c % kSentKept)];
        if (a == AV_NOPTS_VALUE || b == AV_NOPTS_VALUE || b <= a || b - a > leap) continue;
        if (spacing == 0 || b - a < spacing) spacing = b - a;
    }
    return spacing > 0 ? spacing : FrameStep();
}

// A frame held for reordering comes out as later packets go in, and where
// its container keeps no shown stamps FFmpeg guesses it the decode stamp of
// the packet that let it out: past a hole sent meanwhile, a frame from
// before the hole would show after the frames that follow it. It shows
// after the frame before it instead, and not before its own decode stamp.
// Only a frame whose packet carried no shown stamp is placed so.
void MovieSource::BoundByDecode(AVFrame* frame) const
{
    const std::int64_t stamp = FrameStamp(frame);
    const std::int64_t own = frame->reordered_opaque;
    if (stamp == AV_NOPTS_VALUE || own <= 0 || own > sentCount_ || sentCount_ - own >= kSentKept) return;
    const auto decodeOf = [this](std::int64_t count) {
        return sentDecode_[static_cast<std::size_t>(count % kSentKept)];
    };
    const std::int64_t ownDecode = decodeOf(own);
    // A shown stamp of the frame's own packet is no guess.
    if (ownDecode == AV_NOPTS_VALUE || sentShownStamp_[static_cast<std::size_t>(own % kSentKept)]) return;
    // Whether the decode stamps leap between the frame's packet and now.
    const std::int64_t leap = DecodeLeap();
    bool leaps = false;
    for (std::int64_t c = std::max(own + 1, sentCount_ - kSentKept + 2); c <= sentCount_ && !leaps; ++c) {
        const std::int64_t a = decodeOf(c - 1);
        const std::int64_t b = decodeOf(c);
        leaps = a != AV_NOPTS_VALUE && b != AV_NOPTS_VALUE && b - a > leap;
    }
    if (!leaps) return;
    const std::int64_t after = lastOut_ != AV_NOPTS_VALUE ? lastOut_ + SentSpacing() : AV_NOPTS_VALUE;
    const std::int64_t bound = std::max(after, ownDecode + lead_);
    if (stamp > bound) frame->best_effort_timestamp = frame->pts = bound;
}

// Empties the decoder: it holds nothing, and what was sent before goes with it.
void MovieSource::EmptyDecoder()
{
    Ffmpeg().avcodec_flush_buffers(codec_);
    drained_ = false;
    drainedAtZeros_ = false;
    damaged_.clear();
    if (gaps_ != nullptr) gaps_->Reset();
}

// Whether `frame` is flagged damaged by its decoder, or comes of a packet
// after missing ones; runs well behind it are forgotten.
bool MovieSource::Damaged(const AVFrame* frame)
{
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) return true;
    const std::int64_t sent = frame->reordered_opaque;
    // Frames come out within the decoder's reordering of their packets.
    constexpr std::int64_t kReorderMost = 64;
    while (!damaged_.empty() && damaged_.front().second < sent - kReorderMost) damaged_.erase(damaged_.begin());
    for (const auto& [from, to] : damaged_) {
        if (sent >= from && sent < to) return true;
    }
    return false;
}

// Tells the decoder to give all it holds: the picture's data has ended.
void MovieSource::Drain()
{
    Ffmpeg().avcodec_send_packet(codec_, nullptr);
    drained_ = true;
}

// Once the other streams are well past the picture's known end, whose last
// packet went to the decoder, the frames it holds back for B-frames come
// out: no packet of the picture follows.
bool MovieSource::PastTheKnownEnd() const
{
    const STREAM_TIME length = duration_.load();
    if (length <= 0 || durationEstimated_ || sentEnd_ + frameLength_ < origin_ + length) return false;
    // As the reader judges it past the end SetEnd gave: it then reads
    // nothing more for the picture.
    const std::int64_t furthest = reader_->FurthestOther(videoIndex_);
    return furthest != AV_NOPTS_VALUE && furthest >= origin_ + length - frameLength_ + movie_bounds::kDrainAfter;
}

// An estimated length follows the frames that play past it.
void MovieSource::Correct(const AVFrame* shown)
{
    if (!durationEstimated_ || FrameStamp(shown) == AV_NOPTS_VALUE) return;
    duration_ = std::max(duration_.load(), FrameTime(shown) + frameLength_);
}

// --- The decode thread ------------------------------------------------------

// The frame that open decoded for the picture's origin goes first; from now
// on the decoder is the thread's.
void MovieSource::StartDecoding()
{
    if (videoIndex_ < 0 || pictureAbsent_) return;
    if (haveNext_) {
        haveNext_ = false;
        Pass(next_);
    }
    decoder_ = std::thread([this] { DecodeAhead(); });
}

void MovieSource::StopDecoding()
{
    {
        std::lock_guard<std::mutex> hold(framesLock_);
        stop_ = true;
    }
    room_.notify_all();
    if (decoder_.joinable()) decoder_.join();
}

// Returns once the decode thread touches nothing: it takes no packet and
// no decoder call until ResumeDecoding.
void MovieSource::PauseDecoding()
{
    std::unique_lock<std::mutex> hold(framesLock_);
    pause_ = true;
    room_.notify_all();
    idle_.wait(hold, [this] { return !busy_; });
}

void MovieSource::ResumeDecoding()
{
    {
        std::lock_guard<std::mutex> hold(framesLock_);
        pause_ = false;
    }
    room_.notify_all();
}

bool MovieSource::FullLocked() const
{
    return !frames_.empty() && (static_cast<int>(frames_.size()) >= movie_bounds::kFramesAhead ||
                                frameBytes_ >= movie_bounds::kFramesAheadBytes);
}

// Decodes while the queue has room, the data lasts and no seek holds it.
void MovieSource::DecodeAhead()
{
    std::unique_lock<std::mutex> hold(framesLock_);
    for (;;) {
        room_.wait(hold, [this] { return stop_ || (!pause_ && !decodeEnded_ && !FullLocked()); });
        if (stop_) break;
        busy_ = true;
        hold.unlock();
        const bool progressed = DecodeStep();
        hold.lock();
        busy_ = false;
        idle_.notify_all();
        // The picture's next packet is not at hand: the reader reads on for it.
        if (!progressed && !stop_ && !pause_) room_.wait_for(hold, movie_bounds::kStarvedLook);
    }
}

// One step of the decoder: a frame taken from it, a packet given to it, or
// the data's end told. False when the reader has no packet at hand.
bool MovieSource::DecodeStep()
{
    const int r = Receive();
    if (r == 0) {
        Pass(next_);
        return true;
    }
    // Drained in the zeros: the last frame of what was read goes too, as
    // no frame follows it to judge its stamp by while the reader looks on.
    if (drainedAtZeros_ && r != AVERROR(EAGAIN)) PassHeldBack();
    if ((r != AVERROR(EAGAIN) || drained_) && !drainedAtZeros_) {
        // All the decoder held is out: the data's end is the picture's.
        PassHeldBack();
        reader_->Undue(videoIndex_);
        std::lock_guard<std::mutex> hold(framesLock_);
        decodeEnded_ = true;
        decoded_.notify_all();
        return true;
    }
    bool gap = false;
    // Past the data's end before a take's wait and after it: no packet of the data is on its way.
    const bool pastEnd = reader_->PastDataEnd();
    const MovieReader::Took took = reader_->Take(videoIndex_, packet_, movie_bounds::kTakeWait, &gap);
    if (took == MovieReader::Took::Packet) {
        // The reader dropped the packets before this key frame, behind a late
        // picture: the decoder takes it afresh, as after a seek.
        if (gap) {
            PassHeldBack();
            EmptyDecoder();
        } else if (drained_) {
            // Data after the zeros: the decoder takes packets again, and
            // still knows the frame numbers that show what the zeros took.
            Ffmpeg().avcodec_flush_buffers(codec_);
            drained_ = drainedAtZeros_ = false;
        }
        {
            std::lock_guard<std::mutex> hold(framesLock_);
            starved_ = false;
            restarted_ = restarted_ || gap;
        }
        Send(packet_);
        return true;
    }
    if (took == MovieReader::Took::Ended || PastTheKnownEnd()) {
        drainedAtZeros_ = false;
        Drain();
        return true;
    }
    // The reader in the zeros past the data's end (where a demuxer may look
    // for data through all of them): what the decoder holds back for
    // reordering is the last of the data read so far, and shows while the
    // reader looks on for more.
    if ((took == MovieReader::Took::Later || took == MovieReader::Took::Absent) && !drained_ && pastEnd &&
        reader_->PastDataEnd()) {
        drainedAtZeros_ = true;
        Drain();
        return true;
    }
    if (took == MovieReader::Took::Later) return true;
    // Not at hand within a look's worth: the frame held back goes as it is,
    // and a draw waits no longer.
    PassHeldBack();
    std::lock_guard<std::mutex> hold(framesLock_);
    starved_ = true;
    decoded_.notify_all();
    return false;
}

// Takes a frame decoded (leaving `frame` a fresh one): a frame the decoder
// flags as damaged goes; a frame is held back until the next shows whether
// its stamp leaps away from both its neighbours while they are close (one
// bad stamp), which places it a frame after the one before it. A real hole
// keeps its stamps: the frames after it keep theirs too.
void MovieSource::Pass(AVFrame*& frame)
{
    if (Damaged(frame)) {
        Ffmpeg().av_frame_unref(frame);
        return;
    }
    if (haveHeldBack_) {
        const std::int64_t before = lastQueued_;
        const std::int64_t held = FrameStamp(heldBack_);
        const std::int64_t after = FrameStamp(frame);
        if (before != AV_NOPTS_VALUE && held != AV_NOPTS_VALUE && after != AV_NOPTS_VALUE) {
            const STREAM_TIME leap = LeapTime();
            const auto far = [this, leap](std::int64_t a, std::int64_t b) {
                return std::abs(FileTime(a) - FileTime(b)) > leap;
            };
            if (far(held, before) && far(held, after) && !far(before, after)) {
                heldBack_->best_effort_timestamp = heldBack_->pts =
                    before + FrameStep();
            }
        }
        PassHeldBack();
    }
    std::swap(heldBack_, frame);
    haveHeldBack_ = true;
    // With none queued before it, no neighbour can show its stamp wrong:
    // it goes at once, and the first draw after a start or a seek does not
    // wait for the frame after it.
    if (lastQueued_ == AV_NOPTS_VALUE) PassHeldBack();
}

void MovieSource::PassHeldBack()
{
    if (!haveHeldBack_) return;
    haveHeldBack_ = false;
    AVFrame* fresh = Ffmpeg().av_frame_alloc();
    if (fresh == nullptr) {
        // No memory for the queue's frame: this one is not shown.
        Ffmpeg().av_frame_unref(heldBack_);
        return;
    }
    if (FrameStamp(heldBack_) != AV_NOPTS_VALUE) lastQueued_ = FrameStamp(heldBack_);
    Queue(heldBack_);
    heldBack_ = fresh;
}

void MovieSource::Queue(AVFrame* frame)
{
    std::lock_guard<std::mutex> hold(framesLock_);
    frames_.push_back(frame);
    frameBytes_ += FrameBytes(frame);
    decoded_.notify_all();
}

// Drops every frame decoded ahead. Only with the decode thread paused or stopped.
void MovieSource::ClearFrames()
{
    std::lock_guard<std::mutex> hold(framesLock_);
    for (AVFrame* f : frames_) Ffmpeg().av_frame_free(&f);
    frames_.clear();
    frameBytes_ = 0;
    decodeEnded_ = false;
    starved_ = false;
    restarted_ = false;
}

// Frame when a newer frame is due at `time` (it is in `shown_`); NotYet
// when none is due yet; Holding when the data has ended before the movie's
// length, whose last frame stays until then; Ended at the length: frames
// past it are never due. An estimated length ends where the data does.
// Of the frames due, the latest shows and those before it are passed over:
// the draw knows which is the latest once a later frame is queued or none
// comes, and waits for that up to `wait`, never decoding itself.
MovieSource::Due MovieSource::Advance(STREAM_TIME time, std::chrono::milliseconds wait)
{
    const STREAM_TIME length = duration_.load();
    if (pictureAbsent_) return length > 0 && time >= length ? Due::Ended : Due::Holding;
    const bool bounded = length > 0 && !durationEstimated_;
    const auto atLength = [this, bounded, length](const AVFrame* f) {
        return bounded && FrameTime(f) + frameLength_ + frameLength_ / 2 > length;
    };
    bool got = false;
    bool ended = false;
    bool waited = false;
    const auto shortWait = [&wait] { return wait.count() > 0 && wait < movie_bounds::kFirstDrawWait; };
    // A picture left undrawn holds frames long past, and the decoder is to
    // take a key frame afresh behind the clock once they go.
    const bool restarts = shortWait() && reader_->Restarts(videoIndex_);
    std::unique_lock<std::mutex> hold(framesLock_);
    // The first draw after a seek, or after the decoder took a key frame
    // afresh behind the clock (or is to), waits for it to decode from there,
    // the sound playing meanwhile: it shows the frame due, not one it passes.
    bool extended = (!shownAny_ || restarted_ || restarts) && shortWait();
    if (extended) wait = movie_bounds::kFirstDrawWait;
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // ... also where the decoder takes it while this draw waits.
        if (restarted_ && !extended && shortWait()) {
            extended = true;
            deadline = std::chrono::steady_clock::now() + movie_bounds::kFirstDrawWait;
        }
        // The clock runs on with the sound while such a draw waits: the
        // frame due is the clock's when the wait ends, not when it began.
        if (extended && waited) {
            hold.unlock();
            time = std::max(time, Now());
            hold.lock();
        }
        bool took = false;
        // A frame at or past a known length is never due: it goes, and
        // holds up none after it.
        while (!frames_.empty() &&
               (FrameTime(frames_.front()) <= time || (bounded && FrameTime(frames_.front()) >= length))) {
            AVFrame* f = frames_.front();
            frames_.pop_front();
            frameBytes_ -= FrameBytes(f);
            took = true;
            if (bounded && FrameTime(f) >= length) {
                Ffmpeg().av_frame_free(&f);
                continue;
            }
            Ffmpeg().av_frame_free(&shown_);
            shown_ = f;
            got = shownAny_ = true;
        }
        if (took) room_.notify_all();
        if (!frames_.empty()) {
            restarted_ = false;
            break;
        }
        if (decodeEnded_ || (shownAny_ && atLength(shown_))) {
            restarted_ = false;
            ended = true;
            break;
        }
        // The frame shown lasts past the clock: none later is due yet, and
        // the draw need not wait to learn so (at the start, a decoder
        // holding frames back for B-frames gives the second one late).
        if (shownAny_ && frameLength_ > 0 && FrameTime(shown_) + frameLength_ > time) {
            restarted_ = false;
            break;
        }
        if (starved_ || std::chrono::steady_clock::now() >= deadline) break;
        if (!waited) {
            // Held read threads read for the picture only while a draw waits on it.
            reader_->DrawWaits(videoIndex_, true);
            waited = true;
        }
        decoded_.wait_until(hold, deadline);
    }
    const bool dataEnded = decodeEnded_ && frames_.empty();
    hold.unlock();
    if (waited) reader_->DrawWaits(videoIndex_, false);
    if (got) Correct(shown_);
    // The data's end is the picture's: an estimate gives way to it.
    if (dataEnded && durationEstimated_ && shownAny_ && FrameStamp(shown_) != AV_NOPTS_VALUE) {
        duration_ = FrameTime(shown_) + frameLength_;
        durationEstimated_ = false;
    }
    const STREAM_TIME now = duration_.load();
    if (got) return Due::Frame;
    // An estimated length ends the play only where the data does.
    if (now > 0 && time >= now && !durationEstimated_) return Due::Ended;
    if (!ended) return Due::NotYet;
    return time < now ? Due::Holding : Due::Ended;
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
            Drain();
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
// leaves the rest to the read thread, queued under the bounds as the decode
// thread takes it; at a key frame the container's index shows is the last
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
    // The decoder is the caller's until the decode thread resumes.
    const bool decoding = decoder_.joinable();
    if (decoding) PauseDecoding();
    ClearFrames();
    EmptyDecoder();
    Ffmpeg().av_frame_unref(heldBack_);
    haveHeldBack_ = false;
    lastQueued_ = AV_NOPTS_VALUE;
    lastOut_ = AV_NOPTS_VALUE;
    haveNext_ = false;
    shownAny_ = false;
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
    if (decoding) ResumeDecoding();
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

void MovieSource::PrepareFor(IDirectDrawSurface7* surface, const RECT& rect)
{
    std::lock_guard<std::mutex> hold(lock);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return;
    const AVPixelFormat to = SurfaceFormat(desc.ddpfPixelFormat);
    if (to != AV_PIX_FMT_NONE && pictureFormat_ != AV_PIX_FMT_NONE && width_ > 0 && height_ > 0) {
        scaler_ = Ffmpeg().sws_getCachedContext(scaler_, width_, height_, pictureFormat_, width_, height_, to,
                                                SWS_POINT, nullptr, nullptr, nullptr);
        // Memory is mapped as it is first written: a 1080p picture's first
        // draw spent some 40 ms on it, in the conversion's frame and in the
        // surface. Both are written here, the surface's bytes as they were.
        if (Converted(to)) std::memset(converted_->data[0], 0, static_cast<std::size_t>(converted_->linesize[0]) * height_);
        const int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
        auto* first = static_cast<std::uint8_t*>(desc.lpSurface) + rect.top * desc.lPitch + rect.left * bytes;
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(bytes);
        constexpr std::size_t kPage = 4096;
        for (int row = 0; row < height_; ++row) {
            volatile std::uint8_t* line = first + static_cast<std::ptrdiff_t>(row) * desc.lPitch;
            for (std::size_t at = 0; at < rowBytes; at += kPage) line[at] = line[at];
            line[rowBytes - 1] = line[rowBytes - 1];
        }
    }
    surface->Unlock(nullptr);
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
