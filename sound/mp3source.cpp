// Owns the MPEG audio probe: the ID3 tags left out, the frame walk that
// counts the samples, and the set-up of an ACM conversion over the whole
// audio in memory (reading and seeking are then the compressed WAV's).
// Calls the ACM stand-in's header reader and streams, and the allocator.
#include "sound/mp3source.h"

#include "core/base/memory.h"
#include "platform/acm/mpeg.h"
#include "sound/decoder.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t ReadBytes(PCMCONV* d, void* buffer, std::uint32_t bytes)
{
    return d->Source.Funcs.Read(buffer, 1, bytes, d->Source.Handle);
}

std::int64_t Tell(PCMCONV* d) { return d->Source.Funcs.Tell(d->Source.Handle); }
void Seek(PCMCONV* d, std::int64_t offset, int origin) { d->Source.Funcs.Seek(d->Source.Handle, offset, origin); }

// The ID3v2 tag's whole size, or 0 without one.
long long Id3v2Size(PCMCONV* d)
{
    std::uint8_t head[10];
    if (ReadBytes(d, head, 10) != 10 || std::memcmp(head, "ID3", 3) != 0) return 0;
    long long size = ((static_cast<long long>(head[6]) * 128 + head[7]) * 128 + head[8]) * 128 + head[9] + 10;
    // A version 4 tag may end in a footer of another 10 bytes.
    if (head[3] == 4 && (head[5] & 0x10) != 0) size += 10;
    return size;
}

// The bytes after the ID3v2 tag (or the file's start) searched for a first
// frame. Real files carry at most a few KB there (padding, a stray tag's
// tail), and decoders in the field give up after tens of KB; a file with
// more is no MPEG audio, and its whole length is not searched.
constexpr long long kMaxJunkBeforeFirstFrame = 64 << 10;

// The source read a block at a time: the searches for a header go through
// the file layer, where a read of one byte costs a system call.
class BlockReader {
public:
    BlockReader(const STREAMREF& source, long long at) : s_(source), start_(at)
    {
        s_.Funcs.Seek(s_.Handle, at, 0);
    }

    long long Position() const { return start_ + static_cast<long long>(at_); }

    void MoveTo(long long offset)
    {
        if (offset >= start_ && offset <= start_ + static_cast<long long>(fill_)) {
            at_ = static_cast<std::size_t>(offset - start_);
            return;
        }
        s_.Funcs.Seek(s_.Handle, offset, 0);
        start_ = offset;
        fill_ = 0;
        at_ = 0;
    }

    // The bytes held from the position on, after reading on when fewer than
    // `want` are; fewer than `want` only at the source's end.
    std::size_t Hold(std::size_t want)
    {
        if (fill_ - at_ < want) {
            std::memmove(buffer_, buffer_ + at_, fill_ - at_);
            start_ += static_cast<long long>(at_);
            fill_ -= at_;
            at_ = 0;
            fill_ += s_.Funcs.Read(buffer_ + fill_, 1, static_cast<std::uint32_t>(sizeof buffer_ - fill_), s_.Handle);
        }
        return fill_ - at_;
    }

    const std::uint8_t* Data() const { return buffer_ + at_; }
    void Skip(std::size_t bytes) { at_ += bytes; }

private:
    STREAMREF s_;
    long long start_;  // where buffer_[0] lies in the source
    std::size_t fill_ = 0;
    std::size_t at_ = 0;
    std::uint8_t buffer_[16384];
};

// Moves to the next byte pair that opens a frame header (0xFF, then the top
// four bits set); false at the source's end or, while `until` is not -1,
// once the search passes it.
bool FindSync(BlockReader& r, long long until)
{
    for (;;) {
        if (until >= 0 && r.Position() > until) return false;
        const std::size_t held = r.Hold(2);
        if (held < 2) return false;
        const std::uint8_t* p = r.Data();
        // The last byte held is looked at again with the one after it.
        const std::size_t pairs = held - 1;
        for (std::size_t i = 0; i < pairs; ++i) {
            const void* found = std::memchr(p + i, 0xFF, pairs - i);
            if (found == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p);
            if ((p[i + 1] & 0xF0) == 0xF0) {
                r.Skip(i);
                return until < 0 || r.Position() <= until;
            }
        }
        r.Skip(pairs);
    }
}

struct Walk {
    long long FirstFrame = -1;
    long long AudioEnd = 0;
    long long TotalSamples = 0;
};

// Frame to frame by their lengths, searching where a header is not where the
// last length says: the first frame within kMaxJunkBeforeFirstFrame of
// `from`, a later one as far as the source goes; with `firstOnly`, no
// further than the first frame. False when a header holds a reserved value.
bool WalkFrames(const STREAMREF& source, long long from, long long limit, bool firstOnly, Walk* w)
{
    BlockReader r(source, from);
    for (;;) {
        if (!FindSync(r, w->FirstFrame < 0 ? from + kMaxJunkBeforeFirstFrame : -1)) return true;
        if (r.Hold(4) < 4) return true;
        MPEGHEADER header;
        const int parsed = ParseMpegFrameHeader(r.Data(), &header);
        if (parsed == -1) return false;
        const long long at = r.Position();
        if (parsed == -2) {
            // No length to go by: the search goes on one byte further.
            r.Skip(1);
            continue;
        }
        if (w->FirstFrame < 0) w->FirstFrame = at;
        w->TotalSamples += header.SamplesPerFrame;
        const long long next = at + header.FrameLength;
        w->AudioEnd = next;
        if (next >= limit) {
            w->AudioEnd = std::min(next, limit);
            return true;
        }
        if (firstOnly) return true;
        r.MoveTo(next);
    }
}

// Walks the source's frames between its ID3v2 tag and a last ID3v1 tag;
// false when it holds no frame there the probe takes.
bool WalkSource(PCMCONV* d, bool firstOnly, Walk* walk)
{
    Seek(d, 0, 2);
    const long long fileSize = std::max<std::int64_t>(Tell(d), 0);
    Seek(d, 0, 0);
    const long long tagSize = Id3v2Size(d);

    long long tail = fileSize;
    if (fileSize > 128) {
        std::uint8_t tag[3];
        Seek(d, -128, 2);
        tail = ReadBytes(d, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0 ? 128 : 0;
    }
    const long long limit = fileSize - tail;

    if (!WalkFrames(d->Source, tagSize, limit, firstOnly, walk) || walk->FirstFrame < 0) return false;
    // The only headers lie in the tail that is left out.
    return walk->AudioEnd >= walk->FirstFrame;
}

int FailProbe(PCMCONV* d)
{
    ReleaseAcmSource(d);
    return -1;
}

} // namespace

int ParseMpegFrameHeader(const std::uint8_t header[4], MPEGHEADER* out)
{
    MPEGFRAMEINFO f;
    switch (ParseMpegAudioHeader(header, &f)) {
    case MpegHeaderResult::NoSync: return -2;
    case MpegHeaderResult::Reserved: return -1;
    case MpegHeaderResult::Frame: break;
    }
    out->LayerIndex = static_cast<std::uint8_t>(f.Layer - 1);
    out->VersionIndex = static_cast<std::uint8_t>(f.Version - 1);
    out->BitrateIndex = static_cast<std::uint8_t>(f.BitrateIndex);
    out->SampleRateIndex = static_cast<std::uint8_t>(f.RateIndex);
    out->Padding = static_cast<std::uint8_t>(f.Padding);
    out->Channels = static_cast<std::uint8_t>(f.Channels);
    out->SampleRate = f.Rate;
    out->Bitrate = f.Bitrate;
    out->FrameLength = f.FrameBytes;
    out->SamplesPerFrame = f.Samples;
    return 0;
}

int ProbeMp3Source(PCMCONV* d)
{
    d->Acm = PCMCONV_ACM{};
    d->Acm.TotalSamples = 0;
    Walk walk;
    if (!WalkSource(d, false, &walk)) return -1;

    std::uint8_t h[4];
    MPEGHEADER first;
    Seek(d, walk.FirstFrame, 0);
    if (ReadBytes(d, h, 4) != 4 || ParseMpegFrameHeader(h, &first) != 0) return -1;

    DWORD formatBytes = 0;
    acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes);
    formatBytes = std::max<DWORD>(formatBytes, sizeof(MPEGLAYER3WAVEFORMAT));
    auto* format = static_cast<MPEGLAYER3WAVEFORMAT*>(AllocMemoryZeroed(formatBytes, "", 0));
    if (format == nullptr) return FailProbe(d);
    d->Acm.SourceFormat = &format->wfx;
    format->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    format->wfx.nChannels = first.Channels;
    format->wfx.nSamplesPerSec = first.SampleRate;
    format->wfx.nAvgBytesPerSec = first.Bitrate * 1000 / 8;
    format->wfx.nBlockAlign = 1;
    format->wfx.wBitsPerSample = 0;
    format->wfx.cbSize = sizeof(MPEGLAYER3WAVEFORMAT) - sizeof(WAVEFORMATEX);
    format->wID = MPEGLAYER3_ID_MPEG;
    format->fdwFlags = first.Padding ? MPEGLAYER3_FLAG_PADDING_ON : MPEGLAYER3_FLAG_PADDING_ISO;
    format->nBlockSize = static_cast<WORD>(first.FrameLength);
    format->nFramesPerBlock = 1;
    format->nCodecDelay = 700;
    Seek(d, walk.FirstFrame, 0);

    d->DataPosition = static_cast<int>(walk.FirstFrame);
    d->DataSize = walk.AudioEnd - walk.FirstFrame;
    d->Acm.TotalSamples = walk.TotalSamples;

    return FinishAcmSetup(d, 4);
}

bool FindMp3FirstFrame(PCMCONV* d)
{
    Walk walk;
    return WalkSource(d, true, &walk);
}
