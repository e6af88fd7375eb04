#include "platform/dshow/movie_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"

namespace {

// What the demuxers read at a time, as FFmpeg's own file reading does.
constexpr int kIoBuffer = 32 * 1024;
// A file whose last block this long is all zeros has a tail of zeros:
// compressed data never holds such a run, and a shorter one (a silent
// sound's last packet) is left as data. The halving reads smaller blocks.
constexpr std::int64_t kZeroTail = 64 * 1024;
constexpr std::int64_t kZeroProbe = 4 * 1024;
// The file is read in blocks, the last few kept: a demuxer that goes back
// and forth between two places (an MP4 fragment's picture and sound runs,
// each read a packet at a time) reads each block of the file once.
constexpr std::int64_t kBlock = 64 * 1024;
constexpr std::size_t kBlocksKept = 8;

bool AllZeros(int fd, std::int64_t at, std::int64_t n, std::vector<std::uint8_t>& bytes)
{
    bytes.resize(static_cast<std::size_t>(n));
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), at);
    if (got != static_cast<ssize_t>(n)) return false;
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

std::int64_t DataEndBeforeZeros(int fd, std::int64_t size)
{
    std::vector<std::uint8_t> bytes;
    if (size < kZeroTail || !AllZeros(fd, size - kZeroTail, kZeroTail, bytes)) return size;
    // The data ends before `zeros` and after `data`'s block starts.
    std::int64_t zeros = size - kZeroTail;
    std::int64_t data = 0;
    while (zeros - data > kZeroProbe) {
        const std::int64_t middle = (data + zeros) / 2 / kZeroProbe * kZeroProbe;
        if (middle <= data) break;
        (AllZeros(fd, middle, kZeroProbe, bytes) ? zeros : data) = middle;
    }
    const std::int64_t span = zeros - data;
    bytes.resize(static_cast<std::size_t>(span));
    if (pread(fd, bytes.data(), bytes.size(), data) != static_cast<ssize_t>(span)) return size;
    std::int64_t end = zeros;
    while (end > data && bytes[static_cast<std::size_t>(end - data - 1)] == 0) --end;
    return end;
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
    if (!input->Start(fd, DataEndBeforeZeros(fd, st.st_size), st.st_size)) return nullptr;
    return input;
}

std::unique_ptr<MovieInput> MovieInput::Again() const
{
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<MovieInput> input(new MovieInput());
    input->path_ = path_;
    if (!input->Start(fd, end_, size_)) return nullptr;
    return input;
}

bool MovieInput::Start(int fd, std::int64_t end, std::int64_t size)
{
    fd_ = fd;
    end_ = end;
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
    if (pos < 0 || pos >= end_) return 0;
    const auto want = static_cast<std::size_t>(std::min(n, end_ - pos));
    ssize_t got = 0;
    do {
        got = pread(fd_, to, want, pos);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : got;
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
    const std::int64_t got = ReadAt(start, oldest->bytes.data(), kBlock);
    if (got <= 0) return nullptr;
    oldest->at = start;
    oldest->size = got;
    oldest->used = ++uses_;
    return oldest;
}

int MovieInput::Read(void* opaque, std::uint8_t* to, int size)
{
    auto* self = static_cast<MovieInput*>(opaque);
    if (self->readLimit_ >= 0 && self->io_->bytes_read > self->readLimit_) return AVERROR(EIO);
    if (self->at_ >= self->end_) return AVERROR_EOF;
    const Block* block = self->BlockAt(self->at_);
    if (block == nullptr) return AVERROR(EIO);
    const std::int64_t from = self->at_ - block->at;
    const std::int64_t n = std::min<std::int64_t>(size, block->size - from);
    if (n <= 0) return AVERROR_EOF;
    std::copy_n(block->bytes.data() + from, n, to);
    self->at_ += n;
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
