// One opened movie behind the multimedia stream's objects: its reader, the
// picture's decoder on a thread of its own with the frames it decoded ahead,
// the stream clock, the frame shown, and its soundtrack. Shared by the
// stream, its video stream and the samples; `lock` covers what they call,
// and the decode thread never takes it: the frames ahead have a lock of
// their own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/h264_gaps.h"
#include "platform/dshow/movie_reader.h"
#include "platform/dshow/soundtrack.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class MovieSource {
public:
    // The movie at `path` (a Linux path), opened and measured; with
    // `withSound` its soundtrack plays through the default renderer.
    static HRESULT Open(const std::string& path, bool withSound, std::shared_ptr<MovieSource>* out);
    ~MovieSource();

    // Where an update's reading stopped.
    enum class Due {
        Frame,    // a newer frame is due and shown
        NotYet,   // none is due yet
        Holding,  // the data ended before the movie's length: the last frame stays
        Ended,    // at the length: frames past it are never due
    };
    // Takes the frame due at stream time `time` from those decoded ahead,
    // waiting up to `wait` while the decode thread has not yet passed it.
    Due Advance(STREAM_TIME time, std::chrono::milliseconds wait);
    // Converts the shown frame into the surface's rectangle.
    HRESULT Paint(IDirectDrawSurface7* surface, const RECT& rect);
    // Makes ready what Paint converts with and writes to for the surface's
    // rectangle, so that the first draw costs what the others do.
    void PrepareFor(IDirectDrawSurface7* surface, const RECT& rect);
    // A seek past the picture's last frame shows that frame.
    void Seek(STREAM_TIME time);

    // The stream clock: what the soundtrack has played while it plays (as
    // the picture must follow the sound device), else the kernel clock run
    // on from the last time it knew.
    STREAM_TIME Now();
    void Run();
    // Stops the clock where the sound stopped, or where the clock stands.
    void Halt();
    void FeedSound();

    bool Running() const { return running_; }
    bool HasPicture() const { return videoIndex_ >= 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The movie's length, 0 where nothing tells it.
    STREAM_TIME Duration() const { return duration_.load(); }

    // The pixel format a surface of `pf` takes frames in; none for those
    // no stream draws into.
    static AVPixelFormat SurfaceFormat(const DDPIXELFORMAT& pf);

    std::mutex lock;

private:
    MovieSource() = default;
    // What the look at open for the first frame found.
    struct FirstLook {
        bool found = false;      // `next_` holds the first frame, the reader right after it
        int other = -1;          // the first other stream whose stamped packet it met
        std::int64_t stop = -1;  // the byte where it stopped
    };
    HRESULT OpenPicture(int index, int sound);
    void MeasurePicture(int sound);
    FirstLook DecodeFirst(MovieReader::Demux& d, std::int64_t bytes);
    bool ReadOnForFirst(MovieReader::Demux& d, const FirstLook& look, bool readerMoved);
    void Drain();
    bool PastTheKnownEnd() const;
    void Send(AVPacket* packet);
    int Receive();
    void BoundByDecode(AVFrame* frame) const;
    std::int64_t FrameStep() const;
    STREAM_TIME LeapTime() const;
    std::int64_t DecodeLeap() const;
    std::int64_t SentSpacing() const;
    bool Damaged(const AVFrame* frame);
    void EmptyDecoder();
    void Correct(const AVFrame* shown);
    // The decode thread: it alone touches the decoder while it runs.
    void StartDecoding();
    void StopDecoding();
    void PauseDecoding();
    void ResumeDecoding();
    void DecodeAhead();
    bool DecodeStep();
    void Pass(AVFrame*& frame);
    void PassHeldBack();
    void Queue(AVFrame* frame);
    bool FullLocked() const;
    void ClearFrames();
    bool TakeKeyFrame(MovieReader::Demux& d, std::int64_t target, bool* met, bool* ended);
    bool IndexHasLastKey(AVFormatContext* format, std::int64_t key, std::int64_t target) const;
    void SeekKeyFrame(MovieReader::Demux& d, STREAM_TIME time);
    bool SeekTo(MovieReader::Demux& d, std::int64_t stamp, int stream);
    bool Converted(AVPixelFormat to);

    STREAM_TIME FileTime(std::int64_t stamp) const;
    std::int64_t PictureStamp(STREAM_TIME fileTime) const;
    STREAM_TIME FrameTime(const AVFrame* f) const;

    // Declared first: the soundtrack takes its packets from it to the end.
    std::unique_ptr<MovieReader> reader_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* next_ = nullptr;       // the decode thread's latest frame
    AVFrame* shown_ = nullptr;      // the latest due frame
    AVFrame* converted_ = nullptr;  // the shown frame in the surface's format
    SwsContext* scaler_ = nullptr;
    int videoIndex_ = -1;
    AVRational pictureBase_{0, 1};  // the picture's stamps'
    int seekIndex_ = -1;
    int width_ = 0;
    int height_ = 0;
    AVPixelFormat pictureFormat_ = AV_PIX_FMT_NONE;  // the decoder's, as open found it
    bool haveNext_ = false;   // at open: `next_` holds the first frame
    bool drained_ = false;    // the decoder was told the picture's data has ended
    bool drainedAtZeros_ = false;  // ... where the reader reads on through zeros for more
    bool shownAny_ = false;   // `shown_` holds a frame since the last seek
    // The end of the latest frame sent to the decoder since the last seek, as the file's time.
    STREAM_TIME sentEnd_ = 0;
    // The stamp of the latest frame taken from the decoder.
    std::int64_t lastOut_ = AV_NOPTS_VALUE;
    bool sentUnstamped_ = false;  // the latest packet sent carried neither stamp
    // Packets sent since the decoder was last emptied, each frame carrying
    // its packet's count; the runs of them from a packet that follows
    // missing references up to the next key frame, whose frames are not
    // shown (the last, while open, ends at the largest count).
    std::int64_t sentCount_ = 0;
    // The decode stamps of the latest packets sent, by count (AV_NOPTS_VALUE
    // for none): what was sent between a frame's packet and its coming out.
    static constexpr int kSentKept = 64;
    std::array<std::int64_t, kSentKept> sentDecode_{};
    std::array<bool, kSentKept> sentShownStamp_{};  // the packet carried its shown stamp
    std::vector<std::pair<std::int64_t, std::int64_t>> damaged_;
    std::unique_ptr<H264Gaps> gaps_;  // an H.264 picture's
    // The latest frame decoded, held back until its successor shows whether
    // its stamp leaps away from both neighbours; and the stamp of the last
    // frame queued before it.
    AVFrame* heldBack_ = nullptr;
    bool haveHeldBack_ = false;
    std::int64_t lastQueued_ = AV_NOPTS_VALUE;

    // The frames decoded ahead of the draws, in the decoder's order, and
    // the decode thread's state, under `framesLock_`.
    std::mutex framesLock_;
    std::condition_variable decoded_;  // draws: a frame queued, the decoder ended or starved
    std::condition_variable room_;     // the decode thread: room, a pause, a stop
    std::condition_variable idle_;     // a pause: the decode thread touches nothing
    std::deque<AVFrame*> frames_;
    std::int64_t frameBytes_ = 0;
    bool decodeEnded_ = false;  // the decoder gave its last frame of the data
    bool starved_ = false;      // the picture's next packet is not at hand
    // The decoder took a key frame afresh behind the clock (the reader
    // dropped a late picture's packets): draws wait for it to pass the
    // clock as after a seek.
    bool restarted_ = false;
    bool stop_ = false;
    bool pause_ = false;
    bool busy_ = false;
    std::thread decoder_;

    STREAM_TIME frameLength_ = 0;  // a frame's at the picture's rate, 0 when it has none
    // Set by the draws while the decode thread reads it.
    std::atomic<STREAM_TIME> duration_{0};
    // The length is an estimate (an AVI whose index was never written):
    // frames past it are still shown, and it follows what play and seeks meet.
    std::atomic<bool> durationEstimated_{false};
    bool running_ = false;
    STREAM_TIME base_ = 0;
    ULONGLONG runStartUs_ = 0;
    // The file's time of stream time 0: the picture's start, so picture and
    // sound play by one clock, each at its stamp against the other.
    STREAM_TIME origin_ = 0;
    // How far the picture's decode stamps run ahead of its shown ones at its
    // first key frame: B-frames are decoded after the frames shown after
    // them, and MPEG-TS and MPEG-PS place a seek by decode stamps.
    std::int64_t lead_ = 0;
    STREAM_TIME fileStart_ = 0;   // the container's start as the file's time
    bool picturePlacesStart_ = false;  // the picture's stamps place a seek to its start
    // No look met a packet of the declared picture: the movie plays its
    // other streams, and no draw reads for a picture.
    bool pictureAbsent_ = false;
    std::unique_ptr<Soundtrack> soundtrack_;  // null: the movie plays without sound
};

// The format a sample surface takes when the stream makes it.
DDPIXELFORMAT XrgbFormat();
