// Owns a multimedia stream's soundtrack: its decoder of the packets the
// movie's reader queues for it, the DirectSound object and looping buffer it plays
// through, and the thread that keeps the buffer written ahead. Ring frame n
// holds the stream time anchor + n / rate, and the stream time is what the
// device has played: a device clock that runs off moves the picture with
// the sound instead of leaving the sound behind.
#include "platform/dshow/soundtrack.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/com/com.h"
#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_reader.h"
#include "platform/dshow/movie_time.h"
#include "platform/kernel/clock.h"

namespace {

constexpr int kRingSeconds = 4;
constexpr int kLeadSeconds = 2;
constexpr std::chrono::milliseconds kWakeInterval{20};
// A wait for the reader looks at the device this often.
constexpr std::chrono::milliseconds kTakeSlice{10};
// How far sound may stray from its picture before a time stamp moves it,
// beyond the stamp's own rounding: well under what a viewer notices.
constexpr std::int64_t kStampSlackMs = 20;
// How many pieces after a stamp off the line are looked at to tell jitter
// from a jump: jitter may stamp three packets in a row off the line, or
// ramp back to it over three.
constexpr std::size_t kPiecesLookedAhead = 3;
// How long jitter keeps off the line at most, a few packets' worth: where
// the data ends before the pieces looked at could tell, sound after a stamp
// off the line for longer than this shows a hole or an overlap.
constexpr std::int64_t kStrayMs = 100;

// One decoded sample as a float of -1 to 1.
double SampleAt(const AVFrame* f, AVSampleFormat packed, bool planar, int channels, int channel, int i)
{
    const std::uint8_t* base = f->extended_data[planar ? channel : 0];
    const std::size_t at = planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * channels + channel;
    switch (packed) {
    case AV_SAMPLE_FMT_U8: return (base[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t*>(base)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const std::int32_t*>(base)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_S64: return static_cast<double>(reinterpret_cast<const std::int64_t*>(base)[at]) / 9.2233720368547758e18;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(base)[at];
    default: return 0.0;
    }
}

// Appends the frame as interleaved 16-bit samples of `out` channels. Each
// frame is read by its own layout, which may change mid-stream: a frame of
// fewer channels repeats its last one, a frame of more (one the resampler
// cannot mix) gives its first `out`.
void AppendPcm16(const AVFrame* f, int out, std::vector<std::int16_t>& pcm)
{
    const auto format = static_cast<AVSampleFormat>(f->format);
    const AVSampleFormat packed = Ffmpeg().av_get_packed_sample_fmt(format);
    const bool planar = Ffmpeg().av_sample_fmt_is_planar(format) != 0;
    const int channels = f->ch_layout.nb_channels;
    // A frame whose samples cannot be read is heard as silence of its length.
    const bool readable = channels > 0 && f->extended_data != nullptr;
    for (int i = 0; i < f->nb_samples; ++i) {
        for (int c = 0; c < out; ++c) {
            const double v = readable ? std::lround(SampleAt(f, packed, planar, channels, std::min(c, channels - 1), i) *
                                                    32768.0)
                                      : 0.0;
            pcm.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
        }
    }
}

// How far, in frames at `rate`, a piece's time stamp may lie from where the
// samples before it end before the stream is taken to jump there: a stamp is
// rounded to a tick of its time base, which need not hold a whole number of
// frames (AAC at 44.1 kHz in milliseconds). Samples a decoder trims off a
// piece's front (priming, pre-skip) move that piece's stamp instead, so
// nothing here stands for them, and a hole or an overlap of any piece's
// length is heard as what it is.
std::int64_t StampSlack(AVRational timeBase, std::int64_t rate)
{
    const std::int64_t tick =
        timeBase.num > 0 && timeBase.den > 0 ? (rate * timeBase.num + timeBase.den - 1) / timeBase.den : 0;
    return tick + rate * kStampSlackMs / 1000;
}

} // namespace

std::unique_ptr<Soundtrack> Soundtrack::Open(MovieReader* reader, int index, LONGLONG origin)
{
    if (!Ffmpeg().loaded || reader == nullptr) return nullptr;
    std::unique_ptr<Soundtrack> track(new Soundtrack());
    track->origin_ = origin;
    if (!track->Start(reader, index)) return nullptr;
    return track;
}

bool Soundtrack::Start(MovieReader* reader, int index)
{
    const std::shared_ptr<const MovieReader::StreamInfo> info = reader->Info(index);
    if (info == nullptr || info->parameters == nullptr) return false;
    const AVCodec* decoder = Ffmpeg().avcodec_find_decoder(info->parameters->codec_id);
    if (decoder == nullptr) return false;
    codec_ = Ffmpeg().avcodec_alloc_context3(decoder);
    if (codec_ == nullptr || Ffmpeg().avcodec_parameters_to_context(codec_, info->parameters.get()) < 0) return false;
    codec_->thread_count = 1;
    // With the stamps' time base the decoder moves a piece's stamp past the
    // samples it trims off its front, so the piece is placed where its
    // first kept sample belongs.
    codec_->pkt_timebase = info->timeBase;
    timeBase_ = info->timeBase;
    index_ = index;
    if (Ffmpeg().avcodec_open2(codec_, decoder, nullptr) < 0) return false;
    packet_ = Ffmpeg().av_packet_alloc();
    frame_ = Ffmpeg().av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) return false;
    channels_ = std::min(codec_->ch_layout.nb_channels, 2);
    if (channels_ < 1 || codec_->sample_rate <= 0) return false;
    rate_ = static_cast<DWORD>(codec_->sample_rate);

    if (CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound,
                         reinterpret_cast<void**>(&sound_)) != S_OK) {
        return false;
    }
    if (sound_->Initialize(nullptr) != DS_OK) return false;
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = static_cast<WORD>(channels_);
    wf.nSamplesPerSec = rate_;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = static_cast<WORD>(2 * channels_);
    wf.nAvgBytesPerSec = rate_ * wf.nBlockAlign;
    ringFrames_ = static_cast<std::int64_t>(rate_) * kRingSeconds;
    leadFrames_ = static_cast<std::int64_t>(rate_) * kLeadSeconds;
    shortFrames_ = static_cast<std::int64_t>(rate_) * movie_bounds::kSoundShortMs / 1000;
    marginFrames_ = static_cast<std::int64_t>(rate_) * 2 * kWakeInterval.count() / 1000;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = static_cast<DWORD>(ringFrames_) * wf.nBlockAlign;
    desc.lpwfxFormat = &wf;
    if (sound_->CreateSoundBuffer(&desc, &buffer_, nullptr) != DS_OK) return false;
    reader_ = reader;
    reader_->Keep(index_);
    worker_ = std::thread([this] { Work(); });
    return true;
}

Soundtrack::~Soundtrack()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (buffer_ != nullptr) {
        buffer_->Stop();
        buffer_->Release();
    }
    if (sound_ != nullptr) sound_->Release();
    Ffmpeg().swr_free(&resampler_);
    Ffmpeg().av_channel_layout_uninit(&resampleLayout_);
    Ffmpeg().av_frame_free(&frame_);
    Ffmpeg().av_packet_free(&packet_);
    Ffmpeg().avcodec_free_context(&codec_);
}

LONGLONG Soundtrack::PlayedTime() const
{
    return startTime_ + static_cast<LONGLONG>(static_cast<long double>(played_ - startFrame_) * kStreamSecond / rate_);
}

// Counts what the device played since the last reading. The cursor tells
// where in the ring the device is, not how often it went round: a reading
// that comes late (a stopped process, a device catching up) takes the whole
// rounds from the clock, as many as fit in the time passed with a quarter
// round to spare for a device that runs fast. A device that stood still
// meanwhile is never counted past the clock by more than that.
void Soundtrack::TrackCursor()
{
    DWORD cursor = 0;
    if (buffer_->GetCurrentPosition(&cursor, nullptr) != DS_OK) return;
    const ULONGLONG nowUs = ReadClockMicroseconds();
    const auto at = static_cast<std::int64_t>(cursor / (static_cast<DWORD>(channels_) * 2));
    const std::int64_t moved = ((at - played_ % ringFrames_) % ringFrames_ + ringFrames_) % ringFrames_;
    const long double due =
        nowUs > trackedUs_ ? static_cast<long double>(nowUs - trackedUs_) * rate_ / 1000000.0L : 0.0L;
    const auto rounds = static_cast<std::int64_t>(
        std::max(0.0L, std::floor((due + ringFrames_ / 4 - moved) / ringFrames_)));
    played_ += moved + rounds * ringFrames_;
    trackedUs_ = nowUs;
}

std::int64_t Soundtrack::FrameAt(LONGLONG time) const
{
    const long double frames = static_cast<long double>(time - anchor_) * rate_ / kStreamSecond;
    return static_cast<std::int64_t>(std::floor(frames));
}

// The sound runs on its own samples; only a jump in the stamps past what
// their rounding explains moves it (a hole is silence, an overlap dropped).
bool Soundtrack::DecodeMore()
{
    if (ahead_.empty() && !DecodePiece()) return false;
    const std::int64_t follows = pendingFrame_ + static_cast<std::int64_t>(pending_.size()) / channels_;
    bool byStamp = ahead_.front().stamped && firstPiece_;
    if (ahead_.front().stamped && !firstPiece_) {
        const Judged judged = StampMoves(follows);
        // The pieces that tell are not read yet: placed once they are.
        if (judged == Judged::Later) return false;
        byStamp = judged == Judged::Moves;
    }
    firstPiece_ = false;
    pendingFrame_ = byStamp ? ahead_.front().byTime : follows;
    pending_ = std::move(ahead_.front().pcm);
    pendingUsed_ = 0;
    ahead_.pop_front();
    return true;
}

// A stamp off the line of the samples before it is jitter when the stamp
// of one of the next few pieces comes back within the slack of that line,
// however near it also lies to where the off stamp pointed: the sound stays
// on its samples. Otherwise it is a hole or an overlap, and the sound moves
// at it, not a piece later; stamps that move on again are followed too, or
// the sound would drift from them. The pieces looked at are decoded before
// this one is placed, so the sound is never out of step while it waits.
// Where the data ends first, a few short pieces left stay on the samples:
// jitter on the last packets would otherwise be heard as a silence and end
// the sound late.
Soundtrack::Judged Soundtrack::StampMoves(std::int64_t follows)
{
    const std::int64_t slack = StampSlack(timeBase_, rate_);
    if (std::llabs(ahead_.front().byTime - follows) <= slack) return Judged::Stays;
    std::int64_t line = follows;  // where the samples before put the piece looked at
    std::int64_t after = 0;       // the frames of the pieces looked at
    for (std::size_t next = 1; next <= kPiecesLookedAhead; ++next) {
        if (ahead_.size() <= next && !DecodePiece()) {
            if (!drained_) return Judged::Later;
            return after > rate_ * kStrayMs / 1000 ? Judged::Moves : Judged::Stays;
        }
        line += static_cast<std::int64_t>(ahead_[next - 1].pcm.size()) / channels_;
        const Piece& piece = ahead_[next];
        if (piece.stamped && std::llabs(piece.byTime - line) <= slack) return Judged::Stays;
        after += static_cast<std::int64_t>(piece.pcm.size()) / channels_;
    }
    return Judged::Moves;
}

bool Soundtrack::DecodePiece()
{
    while (!drained_) {
        const int r = Ffmpeg().avcodec_receive_frame(codec_, frame_);
        if (r == 0) {
            Piece piece;
            std::int64_t held = 0;
            const int rate = frame_->sample_rate > 0 ? frame_->sample_rate : static_cast<int>(rate_);
            const bool mix = frame_->ch_layout.nb_channels > channels_;
            if (mix || static_cast<DWORD>(rate) != rate_) {
                held = Resample(rate, mix, piece.pcm);
            } else {
                // Back at the opened rate: the little the resampler held is let go.
                Ffmpeg().swr_free(&resampler_);
                AppendPcm16(frame_, channels_, piece.pcm);
            }
            const std::int64_t ts = FrameStamp(frame_);
            piece.stamped = ts != AV_NOPTS_VALUE;
            if (piece.stamped) {
                // A resampled piece starts with what the resampler held back from before it.
                piece.byTime = FrameAt(Ffmpeg().av_rescale_q(ts, timeBase_, kStreamTimeBase) - origin_) - held;
            }
            ahead_.push_back(std::move(piece));
            return true;
        }
        if (r != AVERROR(EAGAIN)) {
            drained_ = true;
            break;
        }
        const MovieReader::Took took = TakePacket();
        // Nothing for now: a hole in the sound is being read through, or the
        // sound is stored far from where the reader stands.
        if (took == MovieReader::Took::Later || took == MovieReader::Took::Absent) return false;
        if (took == MovieReader::Took::Ended) {
            Ffmpeg().avcodec_send_packet(codec_, nullptr);
            continue;
        }
        // A damaged packet is skipped; the decoder goes on with the next.
        Ffmpeg().avcodec_send_packet(codec_, packet_);
        Ffmpeg().av_packet_unref(packet_);
    }
    return false;
}

// The sound's next packet. Only a sound about to run short waits for the
// read thread, as it would for a slow disk, and only while the device still
// has sound written ahead of it: past that it would play the ring's stale
// samples, and silence is written instead. A device that stands (a buffer
// not yet started, a paused clock, a test's) leaves the wait to the reader.
MovieReader::Took Soundtrack::TakePacket()
{
    if (written_ - played_ >= shortFrames_) return reader_->Take(index_, packet_, std::chrono::milliseconds(0));
    // Held by a test, the read thread reads nothing for the sound.
    const auto giveUp = std::chrono::steady_clock::now() +
                        (MovieReadThreadsHeldForTest() ? std::chrono::milliseconds(0) : movie_bounds::kSoundWait);
    const std::int64_t from = played_;
    for (;;) {
        const MovieReader::Took took = reader_->Take(index_, packet_, kTakeSlice);
        if (took == MovieReader::Took::Packet || took == MovieReader::Took::Ended) return took;
        // At the hard bound nothing comes until the picture takes its own.
        if (took == MovieReader::Took::Absent && reader_->QueuedBytes() >= movie_bounds::kReadAheadHard) return took;
        if (playing_) TrackCursor();
        const bool reached = played_ != from && written_ - played_ <= marginFrames_;
        if (reached || std::chrono::steady_clock::now() >= giveUp) return took;
    }
}

bool Soundtrack::ReadyResampler(int fromRate, AVChannelLayout& layout, AVSampleFormat format)
{
    if (resampler_ != nullptr && resampleFrom_ == fromRate && resampleFormat_ == format &&
        Ffmpeg().av_channel_layout_compare(&resampleLayout_, &layout) == 0) {
        Ffmpeg().av_channel_layout_uninit(&layout);
        return true;
    }
    Ffmpeg().swr_free(&resampler_);
    Ffmpeg().av_channel_layout_uninit(&resampleLayout_);
    resampleLayout_ = layout;
    layout = AVChannelLayout{};
    resampleFrom_ = fromRate;
    resampleFormat_ = format;
    AVChannelLayout out{};
    Ffmpeg().av_channel_layout_default(&out, channels_);
    // The resampler's own matrix for the layouts: centre and surrounds at
    // -3 dB into the sides, scaled so that no sum passes full scale.
    if (Ffmpeg().swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, static_cast<int>(rate_), &resampleLayout_,
                                     format, fromRate, 0, nullptr) < 0 ||
        Ffmpeg().swr_init(resampler_) < 0) {
        Ffmpeg().swr_free(&resampler_);
        return false;
    }
    return true;
}

std::int64_t Soundtrack::Resample(int fromRate, bool mix, std::vector<std::int16_t>& pcm)
{
    if (mix) {
        // A layout of no known order is taken as its count's usual one.
        AVChannelLayout layout{};
        if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            Ffmpeg().av_channel_layout_copy(&layout, &frame_->ch_layout) < 0) {
            Ffmpeg().av_channel_layout_default(&layout, frame_->ch_layout.nb_channels);
        }
        // A layout the resampler cannot mix is picked from instead.
        mix = frame_->extended_data != nullptr &&
              ReadyResampler(fromRate, layout, static_cast<AVSampleFormat>(frame_->format));
    }
    const std::uint8_t* const* from = nullptr;
    const std::uint8_t* decoded = nullptr;
    int in = 0;
    if (mix) {
        from = frame_->extended_data;
        in = frame_->nb_samples;
    } else {
        if (static_cast<DWORD>(fromRate) == rate_) {
            Ffmpeg().swr_free(&resampler_);
            AppendPcm16(frame_, channels_, pcm);
            return 0;
        }
        AVChannelLayout layout{};
        Ffmpeg().av_channel_layout_default(&layout, channels_);
        // Without a resampler the piece is not played at a wrong pitch:
        // its time is silence.
        if (!ReadyResampler(fromRate, layout, AV_SAMPLE_FMT_S16)) return 0;
        decoded_.clear();
        AppendPcm16(frame_, channels_, decoded_);
        decoded = reinterpret_cast<const std::uint8_t*>(decoded_.data());
        from = &decoded;
        in = static_cast<int>(decoded_.size() / static_cast<std::size_t>(channels_));
    }
    const std::int64_t held = Ffmpeg().swr_get_delay(resampler_, static_cast<std::int64_t>(rate_));
    const int room = Ffmpeg().swr_get_out_samples(resampler_, in);
    if (room <= 0) return held;
    pcm.resize(static_cast<std::size_t>(room) * channels_);
    auto* out = reinterpret_cast<std::uint8_t*>(pcm.data());
    const int got = Ffmpeg().swr_convert(resampler_, &out, room, const_cast<const std::uint8_t**>(from), in);
    pcm.resize(got > 0 ? static_cast<std::size_t>(got) * channels_ : 0);
    return held;
}

// Writes frames from written_ up to `upTo`: the decoded sound where it
// falls, silence where there is none.
void Soundtrack::Write(std::int64_t upTo)
{
    const std::size_t align = static_cast<std::size_t>(channels_) * 2;
    std::vector<std::int16_t> out;
    const std::int64_t from = written_;
    while (written_ < upTo) {
        const std::size_t left = (pending_.size() - pendingUsed_) / channels_;
        if (left == 0) {
            if (DecodeMore()) continue;
            // Past the data's end, silence; while the reader has nothing
            // yet, only what keeps the device off the ring's stale samples.
            const std::int64_t silentTo = drained_ ? upTo : std::min(upTo, played_ + shortFrames_);
            if (silentTo > written_) {
                out.resize(out.size() + static_cast<std::size_t>(silentTo - written_) * channels_, 0);
                written_ = silentTo;
            }
            break;
        }
        const std::int64_t at = pendingFrame_ + static_cast<std::int64_t>(pendingUsed_ / channels_);
        if (at < written_) {
            // Its time has passed: dropped.
            pendingUsed_ += static_cast<std::size_t>(std::min<std::int64_t>(written_ - at, left)) * channels_;
            continue;
        }
        if (at > written_) {
            const std::int64_t gap = std::min(at, upTo) - written_;
            out.resize(out.size() + static_cast<std::size_t>(gap) * channels_, 0);
            written_ += gap;
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(left), upTo - written_));
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(pendingUsed_);
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n * channels_));
        pendingUsed_ += n * channels_;
        written_ += static_cast<std::int64_t>(n);
        dataEnd_ = written_;
    }
    if (out.empty()) return;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD s1 = 0, s2 = 0;
    const auto offset = static_cast<DWORD>(from % ringFrames_ * static_cast<std::int64_t>(align));
    const auto bytes = static_cast<DWORD>(out.size() * 2);
    if (buffer_->Lock(offset, bytes, &p1, &s1, &p2, &s2, 0) != DS_OK) return;
    const auto* src = reinterpret_cast<const std::uint8_t*>(out.data());
    std::copy_n(src, s1, static_cast<std::uint8_t*>(p1));
    if (p2 != nullptr) std::copy_n(src + s1, s2, static_cast<std::uint8_t*>(p2));
    buffer_->Unlock(p1, s1, p2, s2);
}

void Soundtrack::FeedLocked()
{
    if (!playing_) return;
    TrackCursor();
    reader_->SetClock(origin_ + PlayedTime());
    if (Ended(played_)) {
        // Played to its end: the ring would only go round its silence.
        buffer_->Stop();
        playing_ = false;
        return;
    }
    // Frames the device passed before they were written are not played late.
    written_ = std::max(written_, played_);
    Write(played_ + leadFrames_);
}

bool Soundtrack::Ended(std::int64_t now) const
{
    return drained_ && ahead_.empty() && pendingUsed_ >= pending_.size() && now >= dataEnd_;
}

void Soundtrack::Feed()
{
    std::lock_guard<std::mutex> hold(lock_);
    FeedLocked();
}

void Soundtrack::Play(LONGLONG time)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (playing_) return;
    // A resume goes on from the device's own cursor, so nothing is heard twice.
    if (time != pausedAt_) {
        startTime_ = time;
        startFrame_ = FrameAt(time);
        played_ = startFrame_;
    }
    pausedAt_ = -1;
    if (Ended(played_)) return;
    written_ = std::max(written_, played_);
    Write(played_ + leadFrames_);
    buffer_->SetCurrentPosition(static_cast<DWORD>(played_ % ringFrames_ * channels_ * 2));
    buffer_->Play(0, 0, DSBPLAY_LOOPING);
    trackedUs_ = ReadClockMicroseconds();
    playing_ = true;
}

void Soundtrack::Pause(LONGLONG* time)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!playing_) return;
    buffer_->Stop();
    TrackCursor();
    playing_ = false;
    pausedAt_ = PlayedTime();
    *time = pausedAt_;
}

bool Soundtrack::Played(LONGLONG* time)
{
    std::lock_guard<std::mutex> hold(lock_);
    FeedLocked();
    if (!playing_) return false;
    *time = PlayedTime();
    return true;
}

void Soundtrack::Seek(LONGLONG time)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (playing_) buffer_->Stop();
    playing_ = false;
    anchor_ = time;
    pausedAt_ = -1;
    written_ = 0;
    ahead_.clear();
    pending_.clear();
    pendingUsed_ = 0;
    pendingFrame_ = 0;
    drained_ = false;
    firstPiece_ = true;
    Ffmpeg().swr_free(&resampler_);
    dataEnd_ = 0;
    Ffmpeg().avcodec_flush_buffers(codec_);
}

void Soundtrack::Work()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
        wake_.wait_for(hold, kWakeInterval);
        if (!stop_) FeedLocked();
    }
}
