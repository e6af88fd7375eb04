// One demuxer over a movie file, read once for its picture and its
// soundtrack, as players read a movie: each takes its packets from a queue
// of its own, and whoever finds its queue empty reads the file on, queueing
// what belongs to the other. The queues together hold a bounded number of
// bytes: a reader that would pass that bound waits for the other to take
// what is queued for it, and nothing is dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/movie_input.h"

struct AVFormatContext;
struct AVPacket;

class MovieReader {
public:
    // What the queues may hold together: tens of seconds of a camera's
    // picture, minutes of the heaviest sound.
    static constexpr std::int64_t kQueueBytes = std::int64_t{32} << 20;
    // What opening and probing a file may read: a file whose probing reads
    // more is refused, as a file without its index (an MP4 whose writer was
    // killed) would otherwise be read whole for nothing.
    static constexpr std::int64_t kOpenBytes = std::int64_t{32} << 20;

    // The file at `path`, probed; null when FFmpeg takes none of it, or
    // takes it only by reading more than kOpenBytes.
    static std::unique_ptr<MovieReader> Open(const std::string& path);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    // The demuxer. The looks at open use it directly, before anyone takes
    // packets; a look that moves it is followed by a Seek or Clear.
    AVFormatContext* Format() const { return format_; }
    const MovieInput& Input() const { return *input_; }

    // Packets of stream `index` are queued for a taker from now on; the
    // other streams' are dropped as they are read.
    void Keep(int index);
    // Stream `index`'s packets are dropped from now on: it has no taker.
    void Drop(int index);

    enum class Took {
        Packet,  // `to` holds the stream's next packet
        Stopped, // `seen` asked to stop, after the packet it was shown
        Later,   // the read bound or the queues' bound was reached
        Ended,   // the data has ended and the stream's queue is empty
    };
    // Told of each packet read from the file, of any stream, before it is
    // queued; true stops the take there.
    using Seen = std::function<bool(const AVPacket&)>;

    // Moves stream `index`'s next packet into `to`, reading the file on
    // while its queue is empty, but not once the demuxer's count of bytes
    // read passes `readUntil` nor while the other queues hold kQueueBytes.
    Took Take(int index, AVPacket* to, std::int64_t readUntil, const Seen& seen = nullptr);

    // Places the demuxer as av_seek_frame does and empties every queue;
    // false when the demuxer refused.
    bool Seek(int stream, std::int64_t stamp, int flags);
    // Empties every queue, after a look moved the demuxer.
    void Clear();

    // Bytes the demuxer has taken from the file so far.
    std::int64_t BytesRead() const;
    // Bytes queued for `index`'s taker.
    std::int64_t QueuedBytes(int index) const;

private:
    MovieReader() = default;
    struct Queue {
        int index = -1;
        std::deque<AVPacket*> packets;
        std::int64_t bytes = 0;
    };
    Queue* QueueOf(int index);
    void ClearLocked();

    mutable std::mutex lock_;
    std::unique_ptr<MovieInput> input_;
    AVFormatContext* format_ = nullptr;
    AVPacket* read_ = nullptr;
    std::vector<Queue> queues_;
    std::int64_t queued_ = 0;
    bool ended_ = false;
};
