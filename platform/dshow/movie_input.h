// A movie file as its demuxers read it: through a descriptor of our own, so
// that what opening may read is bounded, and a tail of zeros (a download cut
// short in a preallocated file) is not taken for data where the container
// states no end of its own: the demuxers meet the file's end where its data
// ends. Where that end was found by sampling the zeros after it, data may
// still follow them (a download by several connections leaves each part's
// rest zeros): the play reads on through them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;

class MovieInput {
public:
    // The file at `path`, its data ending at the file's end; null when it
    // does not open.
    static std::unique_ptr<MovieInput> Open(const std::string& path);
    ~MovieInput();
    MovieInput(const MovieInput&) = delete;
    MovieInput& operator=(const MovieInput&) = delete;

    // The same file, read from a place of its own, with the same end.
    std::unique_ptr<MovieInput> Again() const;

    AVIOContext* Io() const { return io_; }
    // Ends the data before the tail of zeros the file ends with, if any: for
    // a container that gives no end of its own, before a demuxer reads it.
    void EndBeforeZeros();
    // Where the demuxers meet the file's end.
    std::int64_t DataEnd() const { return end_; }
    // Zeros followed the data: whatever the data's last packet was, it is
    // cut short.
    bool CutShort() const { return end_ < size_; }
    // The end was found by sampling the zeros after it, up to Unread(): data
    // may lie among them.
    bool EndProvisional() const { return end_ < unread_; }
    // From now on the demuxer's reads go on past a provisional end while
    // they meet data: the end moves past each byte of data they meet, and
    // a run of zeros of movie_bounds::kZeroRunRead read past it ends the
    // data there. Not at open: a tail of zeros is read, to that bound, only
    // where a play reaches the data's end.
    void ReadOnPastEnd();
    // The demuxer's last read reached past the data's end, into the zeros
    // after it. Any thread.
    bool PastEnd() const { return pastEnd_.load(std::memory_order_relaxed); }
    // Every read of the demuxer fails from now on: a read thread reading
    // through a long run of zeros stops at once. Any thread.
    void Stop() { stopped_.store(true, std::memory_order_relaxed); }
    // Reads past `bytes` more fail, -1 for none: what opening a file may read.
    void LimitReads(std::int64_t bytes);
    // Reads up to `n` bytes at `pos` of the data, leaving the demuxers'
    // place alone; how many it read.
    std::int64_t ReadAt(std::int64_t pos, void* to, std::int64_t n) const;
    // Reads of the bytes at `at` see `bytes` in their place, here and in
    // Again()'s input: a header element no demuxer of the layer needs,
    // shown as one a demuxer skips unread.
    void Overlay(std::int64_t at, std::vector<std::uint8_t> bytes);

private:
    MovieInput() = default;
    bool Start(int fd, std::int64_t end, std::int64_t size);
    static int Read(void* opaque, std::uint8_t* to, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

    // A block of the file kept from a read.
    struct Block {
        std::int64_t at = -1;
        std::int64_t size = 0;
        std::uint64_t used = 0;
        std::vector<std::uint8_t> bytes;
    };
    const Block* BlockAt(std::int64_t at);
    std::int64_t ReadUpTo(std::int64_t pos, void* to, std::int64_t n, std::int64_t limit) const;
    // Reads past a provisional end into `to`, moving the end past the data
    // it meets; 0 once the zeros run past their bound, or at Unread().
    int ReadPastEnd(std::uint8_t* to, int size);

    int fd_ = -1;
    std::vector<Block> blocks_;
    std::uint64_t uses_ = 0;
    std::string path_;
    std::int64_t end_ = 0;
    std::int64_t unread_ = 0;  // the zeros sampled after the end reach here
    bool readOnPastEnd_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> pastEnd_{false};
    std::int64_t size_ = 0;
    std::int64_t at_ = 0;
    std::int64_t readLimit_ = -1;
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> overlays_;
    AVIOContext* io_ = nullptr;
};

// A demuxer over `input`, of `format` or of whatever the probe finds when
// null; null when it does not open. avformat_close_input closes it, and
// leaves `input` to its owner.
AVFormatContext* OpenDemuxer(const MovieInput& input, const AVInputFormat* format);

// Where data of `size` bytes in the file `fd` ends before the run of zeros
// that reaches its end: a hole there is skipped unread, zeros written out
// are read back from it a little way, then sampled, a few MB read whatever
// the run's length (where finding it would read more than
// movie_bounds::kZeroTailReadMost, the zeros not read whole are left as
// data). `size` where the run is shorter than movie_bounds::kZeroTail: a
// silent sound's last packet is data. `unread`, where given, gets where the
// zeros after the end that were sampled, not read whole, reach: data
// shorter than the samples' spacing may lie among them. The end itself
// where every zero after it was read or lies in a hole.
std::int64_t DataEndBeforeZeros(int fd, std::int64_t size, std::int64_t* unread = nullptr);

// Every read of a movie file sleeps, from now on, so that its reads run no
// faster than `bytesPerSecond`; 0 for no limit. For tests of what reads
// slowly; any thread.
void SetMovieReadRateForTest(std::int64_t bytesPerSecond);
