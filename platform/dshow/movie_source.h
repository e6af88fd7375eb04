// One opened movie behind the multimedia stream's objects: its reader, the
// picture's decoder, the stream clock, the frames on either side of it, and
// its soundtrack. Shared by the stream, its video stream and the samples;
// one lock covers all of it, since a sample's worker decodes too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/dshow/dshow.h"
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
    // Decodes up to stream time `time`, waiting up to `wait` for the reader
    // to bring a packet of the picture it is reading for.
    Due Advance(STREAM_TIME time, std::chrono::milliseconds wait);
    // Converts the shown frame into the surface's rectangle.
    HRESULT Paint(IDirectDrawSurface7* surface, const RECT& rect);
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
    STREAM_TIME Duration() const { return duration_; }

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
    enum class Decoded { Frame, Later, Ended };
    Decoded DecodeNext(STREAM_TIME time, std::chrono::milliseconds wait);
    void Drain(bool ended);
    bool PastTheKnownEnd() const;
    STREAM_TIME DecoderDelay() const;
    bool FarPast(STREAM_TIME fileTime, STREAM_TIME time) const;
    void Send(AVPacket* packet);
    int Receive();
    void EmptyDecoder();
    void DropSinceKey();
    bool Replay();
    bool Holds() const { return sentCount_ > outCount_; }
    void Forget();
    void Correct(const AVFrame* shown);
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
    // The picture's next packet, taken from the reader and not yet sent:
    // where it lies after a hole, the decoder gives up its frames first.
    AVPacket* held_ = nullptr;
    bool haveHeld_ = false;
    AVFrame* next_ = nullptr;       // decoded, not yet due
    AVFrame* shown_ = nullptr;      // the latest due frame
    AVFrame* converted_ = nullptr;  // the shown frame in the surface's format
    SwsContext* scaler_ = nullptr;
    int videoIndex_ = -1;
    AVRational pictureBase_{0, 1};  // the picture's stamps'
    int seekIndex_ = -1;
    int width_ = 0;
    int height_ = 0;
    bool haveNext_ = false;
    bool drained_ = false;    // the decoder was told to give all it holds
    bool dataEnded_ = false;  // ... because the picture's data has ended
    bool awaitKey_ = false;   // after a hole or a gap: packets up to a key frame are skipped
    bool sentAny_ = false;    // a packet went to the decoder since it was last emptied
    bool shownAny_ = false;   // `shown_` holds a frame since the last seek
    // The end of the latest frame sent to the decoder since the last seek, as the file's time.
    STREAM_TIME sentEnd_ = 0;
    // The packets sent from the latest key frame on, while they stay within
    // movie_bounds::kReplayMost: what the decoder takes again after it gave
    // up the frames it held at a gap, so that it decodes across the gap.
    std::vector<AVPacket*> sinceKey_;
    std::int64_t sinceKeyBytes_ = 0;
    bool sinceKeyWhole_ = false;
    // Packets sent and frames taken since the decoder was last emptied:
    // while more went in than came out it holds frames back.
    std::int64_t sentCount_ = 0;
    std::int64_t outCount_ = 0;
    // The stamp of the latest frame taken from the decoder, and after a
    // replay the frames up to which are those taken before: made again,
    // they are dropped.
    std::int64_t lastOut_ = AV_NOPTS_VALUE;
    std::int64_t replayedTo_ = AV_NOPTS_VALUE;
    // The decoder took the packets since the key frame again: the packet
    // after the gap is sent as it is.
    bool replayed_ = false;
    bool sentUnstamped_ = false;  // the latest packet sent carried neither stamp
    STREAM_TIME frameLength_ = 0;  // a frame's at the picture's rate, 0 when it has none
    STREAM_TIME duration_ = 0;
    // The length is an estimate (an AVI whose index was never written):
    // frames past it are still shown, and it follows what play and seeks meet.
    bool durationEstimated_ = false;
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
