// The default sound renderer of a multimedia stream: the file's primary
// audio stream decoded and played through a DirectSound buffer, whose play
// is the stream clock the picture follows.
#pragma once

#include "platform/dsound/dsound.h"
#include "platform/kernel/types.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/movie_reader.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;


class Soundtrack {
public:
    // The soundtrack of stream `index` of the movie `reader` reads (which
    // must outlive it), or null when it does not decode, or no sound output
    // opens: the movie then plays without sound. Stream time 0 is the
    // file's time `origin` (the picture's start, in stream time units), so
    // sound stamped before it is never heard and sound stamped after it
    // waits in silence.
    static std::unique_ptr<Soundtrack> Open(MovieReader* reader, int index, LONGLONG origin);
    ~Soundtrack();

    // Plays from stream time `time`, or on from where it paused when `time`
    // is the time Pause gave.
    void Play(LONGLONG time);
    // Stops; while it played, `time` becomes the stream time it was heard to.
    void Pause(LONGLONG* time);
    // While it plays, the stream time the sound device has played to: the
    // clock the picture follows. False when paused or played to its end.
    bool Played(LONGLONG* time);
    // Stops and forgets what it decoded, to play on from stream time `time`
    // once the reader has been moved there: called before the reader moves,
    // so no packet of the new place is taken into the old.
    void Seek(LONGLONG time);
    // Writes up to the lead from what the device has played; the renderer's
    // own thread does it too.
    void Feed();

private:
    // A decoded piece not yet placed: its frames at the opened rate, and
    // the ring frame its time stamp puts its first one at.
    struct Piece {
        std::vector<std::int16_t> pcm;
        bool stamped = false;
        std::int64_t byTime = 0;
    };

    Soundtrack() = default;
    bool Start(MovieReader* reader, int index);
    std::int64_t FrameAt(LONGLONG time) const;
    LONGLONG PlayedTime() const;
    void TrackCursor();
    // Places the next piece in pending_; false once the data has ended, or
    // while what places it is not read yet.
    bool DecodeMore();
    // Decodes one more piece onto ahead_; false once the data has ended, or
    // while the reader holds none for now.
    bool DecodePiece();
    MovieReader::Took TakePacket();
    // Whether ahead_'s first piece, placed after the samples that end at
    // `follows`, moves the sound to its stamp; Later while the pieces that
    // tell are not read yet.
    enum class Judged { Stays, Moves, Later };
    Judged StampMoves(std::int64_t follows);
    // Converts the decoded frame onto `pcm` at the opened rate, mixed down
    // to the opened channels when `mix`; the frames of its start that the
    // resampler still holds back.
    std::int64_t Resample(int fromRate, bool mix, std::vector<std::int16_t>& pcm);
    // Whether the resampler takes frames of this rate, layout and format
    // (made again when they changed); takes `layout` over.
    bool ReadyResampler(int fromRate, AVChannelLayout& layout, AVSampleFormat format);
    // True once the device has passed the end of the data.
    bool Ended(std::int64_t now) const;
    void Write(std::int64_t upTo);
    void FeedLocked();
    void Work();

    std::mutex lock_;
    MovieReader* reader_ = nullptr;
    AVRational timeBase_{};  // the stream's stamps'
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int index_ = -1;
    bool drained_ = false;  // the decoder has given all it had
    // Pieces at another rate than the opened one, or of more channels, go
    // through the resampler, set for pieces of this rate, layout and format.
    SwrContext* resampler_ = nullptr;
    int resampleFrom_ = 0;
    AVChannelLayout resampleLayout_{};
    AVSampleFormat resampleFormat_ = AV_SAMPLE_FMT_NONE;
    std::vector<std::int16_t> decoded_;
    IDirectSound* sound_ = nullptr;
    IDirectSoundBuffer* buffer_ = nullptr;
    int channels_ = 0;
    DWORD rate_ = 0;
    std::int64_t ringFrames_ = 0;
    std::int64_t leadFrames_ = 0;
    // Less than this written ahead of the device, and a take waits for the
    // reader, while more than the margin is.
    std::int64_t shortFrames_ = 0;
    std::int64_t marginFrames_ = 0;
    // The file's time of stream time 0, on the stream time's scale.
    LONGLONG origin_ = 0;
    // Ring frame 0 holds stream time anchor_; frames are counted from there.
    LONGLONG anchor_ = 0;
    // The device's play: it started at ring frame startFrame_, which stands
    // for stream time startTime_, and has played up to ring frame played_.
    LONGLONG startTime_ = 0;
    std::int64_t startFrame_ = 0;
    std::int64_t played_ = 0;
    ULONGLONG trackedUs_ = 0;  // the clock at the last reading of the cursor
    // A pause's time, for the play that resumes from it; -1 after a seek.
    LONGLONG pausedAt_ = -1;
    std::int64_t written_ = 0;  // the next frame to write
    std::deque<Piece> ahead_;            // decoded to judge a stamp by, not yet placed
    std::vector<std::int16_t> pending_;  // placed, not yet written
    std::int64_t pendingFrame_ = 0;      // the frame of pending_'s first sample
    std::size_t pendingUsed_ = 0;        // samples of pending_ already taken
    bool firstPiece_ = true;             // the next piece is placed by its time stamp
    std::int64_t dataEnd_ = 0;           // the frame after the last one of the data written
    bool playing_ = false;
    bool stop_ = false;
    std::condition_variable wake_;
    std::thread worker_;
};
