// One demuxer over a movie file, read once for its picture and its
// soundtrack, as players read a movie: a read thread of the movie's own
// fills a queue per stream, and the picture and the sound only take from
// their queues, so neither waits on the other's reads or decoding. Until
// the thread starts, the opening thread owns the demuxer for the looks at
// open; after, only the thread touches it, and what takers need of a stream
// is copied when the reader meets it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/movie_input.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;

class MovieReader {
public:
    // The file at `path`, probed; null when FFmpeg takes none of it, or
    // takes it only by reading more than movie_bounds::kOpenBytes past the
    // header the file states.
    static std::unique_ptr<MovieReader> Open(const std::string& path);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    // A stream as its takers know it, copied when the reader met it: a
    // demuxer may add streams mid-file, which moves its array of them.
    struct StreamInfo {
        AVRational timeBase{0, 1};
        std::int64_t start = AV_NOPTS_VALUE;  // on its time base
        int type = -1;                        // an AVMediaType
        int id = 0;
        std::shared_ptr<const AVCodecParameters> parameters;
    };
    // Stream `index`'s, or null for a stream the reader has not met.
    std::shared_ptr<const StreamInfo> Info(int index) const;

    // The demuxer read in the calling thread: by the opening thread before
    // Start, by jobs on the read thread after. Reads of it queue what
    // belongs to the other streams as the read thread does.
    class Demux {
    public:
        AVFormatContext* Format() const;
        const MovieInput& Input() const;

        enum class Read {
            Packet,   // `to` holds the stream's next packet
            Stopped,  // `seen` asked to stop, after the packet it was shown
            Later,    // the read passed `readUntil`, or the queues their hard bound
            Ended,    // the data has ended and the stream's queue is empty
        };
        // Told of each packet read, of any stream, before it is queued;
        // true stops the read there.
        using Seen = std::function<bool(const AVPacket&)>;
        // Moves stream `index`'s next packet into `to`, reading the file on
        // while its queue is empty, but not once the count of bytes read
        // passes `readUntil`.
        Read Take(int index, AVPacket* to, std::int64_t readUntil, const Seen& seen = nullptr);
        // Reads on, queueing every packet, until `seen` asks to stop (after
        // queueing that packet), the count passes `readUntil`, or the data ends.
        Read ReadOn(std::int64_t readUntil, const Seen& seen);
        // Places the demuxer as av_seek_frame does and empties every queue;
        // false when the demuxer refused.
        bool Seek(int stream, std::int64_t stamp, int flags);
        // Empties every queue, after a look moved the demuxer.
        void Clear();
        // Drops what the queues but `index`'s hold from before the file's
        // time `fileTime`: a seek's look reading up to its target.
        void TrimBefore(int index, std::int64_t fileTime);
        // Puts `packets` (taken from stream `index`, in order) back before
        // what its queue holds, and takes them over.
        void PutBack(int index, std::vector<AVPacket*>& packets);
        // Bytes the demuxer has taken from the file so far.
        std::int64_t BytesRead() const;

    private:
        friend class MovieReader;
        explicit Demux(MovieReader& reader) : reader_(reader) {}
        MovieReader& reader_;
    };
    // The demuxer for the looks at open, before Start.
    Demux& Direct() { return demux_; }
    // Starts the read thread; from now on only it touches the demuxer.
    void Start();
    // Runs `job` with the demuxer on the read thread and waits for it; in
    // the calling thread before Start.
    void Run(const std::function<void(Demux&)>& job);

    // Packets of stream `index` are queued for a taker from now on; the
    // other streams' are dropped as they are read.
    void Keep(int index);
    // Stream `index`'s packets are dropped from now on: it has no taker.
    void Drop(int index);
    // Stream `index` is the picture: when the queues reach their soft bound
    // while it is not taken, or when it is taken a key frame or more behind
    // the clock, its packets behind the clock are dropped up to its key frame
    // at or before the clock. Nothing of another stream ever is.
    void SetPicture(int index);
    // Stream `index` has no packets past `fileTime` (the stream time's scale,
    // not counted from the movie's start): it is not read ahead for past it.
    void SetEnd(int index, std::int64_t fileTime);
    // What the sound device has played to, as the file's time: the clock the
    // picture's late packets are judged by.
    void SetClock(std::int64_t fileTime);

    enum class Took {
        Packet,  // `to` holds the stream's next packet
        Later,   // none yet: the read thread reads on for it
        Absent,  // none in a look's worth of the file past its last, the hard bound
                 // reached, or the others well past the end SetEnd gave
        Ended,   // the data has ended and the stream's queue is empty
    };
    // Moves stream `index`'s next packet into `to`; without one, marks the
    // stream due and waits up to `wait` while the read thread reads for it
    // (the picture's Absent is answered at once).
    // `gap`: packets before this one were dropped (the picture's, not taken).
    Took Take(int index, AVPacket* to, std::chrono::milliseconds wait, bool* gap = nullptr);
    // The taker of `index` wants nothing more for now (its stream ended).
    void Undue(int index);
    // A draw waits on the picture `index` (or no longer): what read threads
    // held for tests still read for.
    void DrawWaits(int index, bool waits);
    // Whether the picture `index`'s next take starts afresh on a key frame,
    // the packets before it dropped behind the clock.
    bool Restarts(int index);
    // The reader reads past the data's end found at open, in the zeros after
    // it, for data that may follow them.
    bool PastDataEnd() const;
    // The latest time read of any stream but `index`, as the file's time;
    // AV_NOPTS_VALUE before any.
    std::int64_t FurthestOther(int index) const;

    // Bytes the demuxer has taken from the file so far.
    std::int64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
    // Bytes queued for `index`'s taker, and for all.
    std::int64_t QueuedBytes(int index) const;
    std::int64_t QueuedBytes() const;

private:
    MovieReader();
    struct Queued {
        AVPacket* packet = nullptr;
        std::int64_t at = AV_NOPTS_VALUE;  // its shown (else decode) stamp as the file's time
        bool key = false;
    };
    struct Queue {
        int index = -1;
        std::deque<Queued> packets;
        std::int64_t bytes = 0;
        bool picture = false;
        bool due = false;            // its taker found it empty and waits for more
        bool drawWaits = false;      // DrawWaits'

        std::int64_t filedAt = 0;    // the bytes read when its latest packet was queued
        bool taken = false;          // its taker took from it since the last seek
        bool gap = false;            // packets before the next were dropped
        std::int64_t lastTaken = AV_NOPTS_VALUE;
        std::int64_t newest = AV_NOPTS_VALUE;
        std::int64_t end = AV_NOPTS_VALUE;  // SetEnd's
    };
    Queue* QueueOf(int index);
    const Queue* QueueOf(int index) const;
    // Reads one packet into read_ (outside the lock) and files it: queued for
    // its taker, or dropped. False once the data has ended.
    bool ReadOne(const Demux::Seen& seen, bool* stop, int* index);
    void FileLocked(AVPacket* packet, std::int64_t at);
    // A packet the queue takes over, at its end or `first`, and the first
    // one freed, each counted in the queue's bytes and the read-ahead's.
    void AddLocked(Queue& q, AVPacket* packet, std::int64_t at, bool first);
    void DropFirstLocked(Queue& q);
    bool Pop(Queue& q, AVPacket* to, bool* gap);
    void NoteStreamsLocked();
    void ClearLocked();
    enum class Want { Nothing, Read };
    Want WantLocked();
    std::size_t LateKeyLocked(const Queue& q) const;
    void DropLateLocked(Queue& q);
    bool AbsentLocked(const Queue& q) const;
    bool PastEndLocked(const Queue& q) const;
    bool HeldReadLocked() const;
    void Work();

    mutable std::mutex lock_;
    std::condition_variable wake_;    // the read thread: a job, a due stream, room
    std::condition_variable filed_;   // takers and job callers: a packet, an end, a job done
    Demux demux_;
    std::unique_ptr<MovieInput> input_;
    AVFormatContext* format_ = nullptr;
    AVPacket* read_ = nullptr;
    std::vector<std::shared_ptr<const StreamInfo>> infos_;
    std::vector<std::int64_t> furthest_;  // per stream, as the file's time
    std::vector<Queue> queues_;
    std::int64_t queued_ = 0;
    std::int64_t clock_ = AV_NOPTS_VALUE;
    std::atomic<std::int64_t> bytesRead_{0};
    bool ended_ = false;
    bool hardLogged_ = false;
    // The read thread and its jobs.
    std::thread thread_;
    bool started_ = false;
    bool stop_ = false;
    const std::function<void(Demux&)>* job_ = nullptr;
    std::uint64_t jobsDone_ = 0;
};

// From `held` on, read threads read nothing of their own accord, neither
// ahead nor for a stream that is due, but for a picture a draw waits on
// (DrawWaits), up to where it is absent: besides that only the jobs run on
// them (a seek's) read, and a read begun before the call has ended when it
// returns. What a test counts of an open, a seek or a draw is then that
// alone, whatever a read thread would read beside it on a busy core. For
// tests; any thread.
void HoldMovieReadThreadsForTest(bool held);
// Whether the read threads are held: a wait for a stream they read nothing
// for then only runs out.
bool MovieReadThreadsHeldForTest();
