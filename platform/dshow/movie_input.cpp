#include "platform/dshow/movie_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"

namespace {

// What the demuxers read at a time, as FFmpeg's own file reading does.
constexpr int kIoBuffer = 32 * 1024;
// The file is read in blocks, the last few kept: a demuxer that goes back
// and forth between two places (an MP4 fragment's picture and sound runs,
// each read a packet at a time) reads each block of the file once. The
// zeros at its end are read back a block at a time.
constexpr std::int64_t kBlock = 64 * 1024;
constexpr std::size_t kBlocksKept = 8;
// What a sample of what seems a tail of zeros reads: while stepping back
// and halving, and spread over the zeros after the end found.
constexpr std::int64_t kSample = 16 * 1024;
constexpr std::int64_t kPage = 4096;

std::atomic<std::int64_t> readRate{0};
// When the reads at a test's rate may go on: a schedule of their own, so a
// sleep that woke late on a busy machine is made up by the next reads, as a
// slow card delivers its rate whatever the reader's wakes; a reader that
// stood for longer than kRateCredit finds no more than that made up.
std::mutex rateLock;
std::chrono::steady_clock::time_point rateNext;
constexpr std::chrono::milliseconds kRateCredit{50};

// pread, whole where the file holds it, at the rate a test set.
std::int64_t ReadFile(int fd, void* to, std::int64_t n, std::int64_t pos)
{
    ssize_t got = 0;
    do {
        got = pread(fd, to, static_cast<std::size_t>(n), pos);
    } while (got < 0 && errno == EINTR);
    const std::int64_t rate = readRate.load(std::memory_order_relaxed);
    if (got > 0 && rate > 0) {
        std::chrono::steady_clock::time_point until;
        {
            std::lock_guard<std::mutex> hold(rateLock);
            rateNext = std::max(rateNext, std::chrono::steady_clock::now() - kRateCredit) +
                       std::chrono::nanoseconds(
                           static_cast<std::int64_t>(static_cast<double>(got) * 1e9 / static_cast<double>(rate)));
            until = rateNext;
        }
        std::this_thread::sleep_until(until);
    }
    return got < 0 ? 0 : got;
}

// Where the hole that runs to the file's end starts: no data lies at or
// after it. `size` where the file ends in data, or its file system cannot
// tell. Halved by SEEK_DATA, which finds none past any byte after it.
std::int64_t TrailingHoleStart(int fd, std::int64_t size)
{
    const off_t hole = size > 0 ? lseek(fd, 0, SEEK_HOLE) : -1;
    if (hole < 0 || hole >= size) return size;
    std::int64_t data = 0;  // data lies at or after it
    std::int64_t none = size;
    if (lseek(fd, 0, SEEK_DATA) < 0) return errno == ENXIO ? 0 : size;
    while (none - data > 1) {
        const std::int64_t middle = data + (none - data) / 2;
        if (lseek(fd, middle, SEEK_DATA) >= 0) {
            data = middle;
        } else if (errno == ENXIO) {
            none = middle;
        } else {
            return size;
        }
    }
    return none;
}

} // namespace

void SetMovieReadRateForTest(std::int64_t bytesPerSecond)
{
    {
        std::lock_guard<std::mutex> hold(rateLock);
        rateNext = std::chrono::steady_clock::now();
    }
    readRate.store(std::max<std::int64_t>(bytesPerSecond, 0), std::memory_order_relaxed);
}

std::int64_t DataEndBeforeZeros(int fd, std::int64_t size, std::int64_t* unread)
{
    using movie_bounds::kZeroTail;
    const std::int64_t hole = TrailingHoleStart(fd, size);
    // `sampledTo`: the zeros after `end` were sampled, not read whole, up to there.
    const auto tail = [size, unread](std::int64_t end, std::int64_t sampledTo = 0) {
        const std::int64_t found = size - end >= kZeroTail ? end : size;
        if (unread != nullptr) *unread = std::max(found, sampledTo);
        return found;
    };
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock));
    std::int64_t read = 0;
    // The end of the last byte in [from, to) that is not zero, `from` where
    // all are zero; -1 where a read fails or finding the tail read its most.
    const auto dataEnd = [&](std::int64_t from, std::int64_t to) {
        std::int64_t end = from;
        for (std::int64_t at = from; at < to; at += kBlock) {
            const std::int64_t n = std::min(kBlock, to - at);
            read += n;
            if (read > movie_bounds::kZeroTailReadMost || ReadFile(fd, block.data(), n, at) != n) {
                return std::int64_t{-1};
            }
            const auto last = std::find_if(block.rend() - n, block.rend(), [](std::uint8_t b) { return b != 0; });
            if (last != block.rend()) end = at + (block.rend() - last);
        }
        return end;
    };

    // Back from the hole a block at a time, each ending on a block's
    // boundary: a run too short for a tail is read whole.
    std::int64_t zeros = hole;  // every byte from here is zero
    while (zeros > 0 && hole - zeros < movie_bounds::kZeroTailReadBack) {
        const std::int64_t from = (zeros - 1) / kBlock * kBlock;
        const std::int64_t end = dataEnd(from, zeros);
        if (end < 0) return tail(size);
        if (end > from) return tail(end);
        zeros = from;
    }
    // Samples at doubling spans back from there, then halving between the
    // last sample of data and the first of zeros.
    std::int64_t data = 0;      // a byte before it is not zero, or the file starts there
    std::int64_t next = zeros;  // a sampled block of zeros starts here
    std::vector<std::int64_t> sampled{zeros};
    for (std::int64_t span = movie_bounds::kZeroTailReadBack; next > 0; span *= 2) {
        const std::int64_t at = std::max<std::int64_t>(zeros - span, 0);
        const std::int64_t end = dataEnd(at, at + kSample);
        if (end < 0) return tail(zeros);
        if (end > at) {
            data = end;
            break;
        }
        next = at;
        sampled.push_back(at);
    }
    for (;;) {
        while (next - data > kSample) {
            const std::int64_t at = data + (next - data) / 2;
            const std::int64_t end = dataEnd(at, std::min(at + kSample, next));
            if (end < 0) return tail(zeros);
            if (end > at) {
                data = end;
            } else {
                next = at;
                sampled.push_back(at);
            }
        }
        data = dataEnd(data, next);
        if (data < 0) return tail(zeros);
        // The halving may have landed in a zero run inside the data: what
        // follows the end it found is read whole for a span, then sampled
        // evenly (from the file's end back) up to the zeros read whole.
        const std::int64_t verified = std::min(data + movie_bounds::kZeroTailVerified, zeros);
        std::int64_t found = dataEnd(data, verified);
        for (int i = movie_bounds::kZeroTailSamples - 1; found == data && i >= 0 && verified < zeros; --i) {
            const std::int64_t at = verified + (zeros - verified) * i / movie_bounds::kZeroTailSamples;
            found = dataEnd(at, std::min(at + kPage, zeros));
            if (found == at) {
                sampled.push_back(at);
                found = data;
            }
        }
        if (found < 0) return tail(zeros);
        if (found == data) return tail(data, verified < zeros ? zeros : data);
        // Data after zeros: the run was inside the data.
        data = found;
        next = zeros;
        for (const std::int64_t at : sampled) {
            if (at >= data) next = std::min(next, at);
        }
    }
}

std::unique_ptr<MovieInput> MovieInput::Open(const std::string& path)
{
    if (!Ffmpeg().loaded) return nullptr;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<MovieInput> input(new MovieInput());
    input->path_ = path;
    if (!input->Start(fd, st.st_size, st.st_size)) return nullptr;
    return input;
}

void MovieInput::EndBeforeZeros()
{
    end_ = DataEndBeforeZeros(fd_, size_, &unread_);
    blocks_.clear();
}

void MovieInput::ReadOnPastEnd()
{
    readOnPastEnd_ = true;
    // Blocks kept were cut at the end.
    blocks_.clear();
}

std::unique_ptr<MovieInput> MovieInput::Again() const
{
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<MovieInput> input(new MovieInput());
    input->path_ = path_;
    input->overlays_ = overlays_;
    input->unread_ = unread_;
    if (!input->Start(fd, end_, size_)) return nullptr;
    return input;
}

bool MovieInput::Start(int fd, std::int64_t end, std::int64_t size)
{
    fd_ = fd;
    end_ = end;
    unread_ = std::max(unread_, end);
    size_ = size;
    auto* buffer = static_cast<unsigned char*>(Ffmpeg().av_malloc(kIoBuffer));
    if (buffer == nullptr) return false;
    io_ = Ffmpeg().avio_alloc_context(buffer, kIoBuffer, 0, this, &MovieInput::Read, nullptr, &MovieInput::Seek);
    if (io_ == nullptr) {
        Ffmpeg().av_freep(&buffer);
        return false;
    }
    return true;
}

MovieInput::~MovieInput()
{
    if (io_ != nullptr) {
        Ffmpeg().av_freep(&io_->buffer);
        Ffmpeg().avio_context_free(&io_);
    }
    if (fd_ >= 0) close(fd_);
}

std::int64_t MovieInput::ReadAt(std::int64_t pos, void* to, std::int64_t n) const
{
    return ReadUpTo(pos, to, n, end_);
}

std::int64_t MovieInput::ReadUpTo(std::int64_t pos, void* to, std::int64_t n, std::int64_t limit) const
{
    if (pos < 0 || pos >= limit) return 0;
    const std::int64_t got = ReadFile(fd_, to, std::min(n, limit - pos), pos);
    for (const auto& [at, bytes] : overlays_) {
        const std::int64_t from = std::max(at, pos);
        const std::int64_t until = std::min(at + static_cast<std::int64_t>(bytes.size()), pos + got);
        if (from < until) {
            std::copy(bytes.begin() + (from - at), bytes.begin() + (until - at),
                      static_cast<std::uint8_t*>(to) + (from - pos));
        }
    }
    return got;
}

void MovieInput::Overlay(std::int64_t at, std::vector<std::uint8_t> bytes)
{
    overlays_.emplace_back(at, std::move(bytes));
    blocks_.clear();
}

void MovieInput::LimitReads(std::int64_t bytes)
{
    readLimit_ = bytes < 0 ? -1 : io_->bytes_read + bytes;
}

const MovieInput::Block* MovieInput::BlockAt(std::int64_t at)
{
    const std::int64_t start = at / kBlock * kBlock;
    Block* oldest = nullptr;
    for (Block& b : blocks_) {
        if (b.at == start) {
            b.used = ++uses_;
            return &b;
        }
        if (oldest == nullptr || b.used < oldest->used) oldest = &b;
    }
    if (blocks_.size() < kBlocksKept) {
        blocks_.emplace_back();
        oldest = &blocks_.back();
    }
    oldest->bytes.resize(static_cast<std::size_t>(kBlock));
    oldest->at = -1;
    // Reading on past a provisional end, blocks reach as far as data may lie.
    const std::int64_t got = ReadUpTo(start, oldest->bytes.data(), kBlock, readOnPastEnd_ ? unread_ : end_);
    if (got <= 0) return nullptr;
    oldest->at = start;
    oldest->size = got;
    oldest->used = ++uses_;
    return oldest;
}

int MovieInput::Read(void* opaque, std::uint8_t* to, int size)
{
    auto* self = static_cast<MovieInput*>(opaque);
    if (self->stopped_.load(std::memory_order_relaxed)) return AVERROR_EXIT;
    if (self->readLimit_ >= 0 && self->io_->bytes_read > self->readLimit_) return AVERROR(EIO);
    self->pastEnd_.store(self->at_ >= self->end_, std::memory_order_relaxed);
    if (self->at_ >= self->end_) {
        const int n = self->readOnPastEnd_ ? self->ReadPastEnd(to, size) : 0;
        return n > 0 ? n : AVERROR_EOF;
    }
    const Block* block = self->BlockAt(self->at_);
    if (block == nullptr) return AVERROR(EIO);
    const std::int64_t from = self->at_ - block->at;
    const std::int64_t n = std::min<std::int64_t>(size, block->size - from);
    if (n <= 0) return AVERROR_EOF;
    std::copy_n(block->bytes.data() + from, n, to);
    self->at_ += n;
    return static_cast<int>(n);
}

int MovieInput::ReadPastEnd(std::uint8_t* to, int size)
{
    if (at_ >= unread_ || at_ - end_ >= movie_bounds::kZeroRunRead) {
        // The zeros reach their bound, or those read whole: the end stands.
        unread_ = end_;
        return 0;
    }
    const Block* block = BlockAt(at_);
    if (block == nullptr) return 0;
    const std::int64_t from = at_ - block->at;
    const std::int64_t n = std::min<std::int64_t>(size, block->size - from);
    if (n <= 0) return 0;
    const std::uint8_t* bytes = block->bytes.data() + from;
    std::copy_n(bytes, n, to);
    const auto last = std::find_if(std::make_reverse_iterator(bytes + n), std::make_reverse_iterator(bytes),
                                   [](std::uint8_t b) { return b != 0; });
    if (last != std::make_reverse_iterator(bytes)) end_ = at_ + (std::make_reverse_iterator(bytes) - last);
    at_ += n;
    return static_cast<int>(n);
}

std::int64_t MovieInput::Seek(void* opaque, std::int64_t offset, int whence)
{
    auto* self = static_cast<MovieInput*>(opaque);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return self->end_;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = self->at_ + offset; break;
    case SEEK_END: to = self->end_ + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    self->at_ = to;
    return to;
}

AVFormatContext* OpenDemuxer(const MovieInput& input, const AVInputFormat* format)
{
    AVFormatContext* context = Ffmpeg().avformat_alloc_context();
    if (context == nullptr) return nullptr;
    context->pb = input.Io();
    // On failure FFmpeg frees the context it was given.
    if (Ffmpeg().avformat_open_input(&context, nullptr, format, nullptr) < 0) return nullptr;
    return context;
}
