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

// Without an ID3v2 tag, the bytes searched for a first frame: real files
// carry at most a few KB before it (padding, a stray tag's tail), and a file
// with more is no MPEG audio, whose whole length is not searched.
constexpr long long kMaxJunkBeforeFirstFrame = 64 << 10;
// Past ID3v2 tags, a whole cover may lie between their declared end and the
// first frame: taggers write sizes short of what a tag holds, or not
// sync-safe. A file no probe takes that starts with a tag is read this far.
constexpr long long kMaxSearchPastTags = 4 << 20;
// A tag's size may also count a few bytes too many (a footer flagged, never
// written): the search starts this far before its declared end.
constexpr long long kTagSizeSlack = 64;
// A frame found by a search is taken only where this many headers of its
// stream follow at their lengths, as decoders confirm a sync: a false one in
// a cover or junk seldom chains twice.
constexpr int kConfirmingHeaders = 2;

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
    // Holds a header and the two frames a search confirms it by.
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

// The header `offset` bytes past the reader's position, when it parses and
// its whole frame lies before `limit`.
bool FrameAt(BlockReader& r, std::size_t offset, long long limit, MPEGHEADER* h)
{
    if (r.Position() + static_cast<long long>(offset) + 4 > limit || r.Hold(offset + 4) < offset + 4) return false;
    return ParseMpegFrameHeader(r.Data() + offset, h) == 0 &&
           r.Position() + static_cast<long long>(offset + h->FrameLength) <= limit;
}

// Decoders keep a sync only while the frames keep its version, layer and rate.
bool SameStream(const MPEGHEADER& a, const MPEGHEADER& b)
{
    return a.VersionIndex == b.VersionIndex && a.LayerIndex == b.LayerIndex && a.SampleRate == b.SampleRate;
}

// Whether the frame `h` at the reader's position is followed at their
// lengths by kConfirmingHeaders headers of its stream; the data's end may
// stand for the last of them.
bool Confirmed(BlockReader& r, const MPEGHEADER& h, long long limit)
{
    std::size_t offset = h.FrameLength;
    for (int i = 0; i < kConfirmingHeaders; ++i) {
        if (i > 0 && r.Position() + static_cast<long long>(offset) == limit) return true;
        MPEGHEADER next;
        if (!FrameAt(r, offset, limit, &next) || !SameStream(next, h)) return false;
        offset += next.FrameLength;
    }
    return true;
}

// The ID3v2 tags at the source's start, each skipped by its own size (a
// tagger that writes a new tag before the old one leaves two in a row),
// and where the first frame is searched for after them.
struct Search {
    long long Declared = 0;  // where the audio should start
    long long From = 0;
    long long Until = kMaxJunkBeforeFirstFrame;
};

Search PlaceSearch(BlockReader& r)
{
    Search s;
    long long tagBody = -1;
    for (;;) {
        r.MoveTo(s.Declared);
        if (r.Hold(10) < 10) break;
        const std::uint8_t* head = r.Data();
        if (std::memcmp(head, "ID3", 3) != 0) break;
        long long size = ((static_cast<long long>(head[6]) * 128 + head[7]) * 128 + head[8]) * 128 + head[9] + 10;
        // A version 4 tag may end in a footer of another 10 bytes.
        if (head[3] == 4 && (head[5] & 0x10) != 0) size += 10;
        tagBody = s.Declared + 10;
        s.Declared += size;
    }
    if (tagBody >= 0) {
        s.From = std::max(tagBody, s.Declared - kTagSizeSlack);
        s.Until = s.Declared + kMaxSearchPastTags;
    }
    return s;
}

struct Walk {
    long long FirstFrame = -1;
    MPEGHEADER First{};
    long long AudioEnd = 0;
    long long TotalSamples = 0;
};

// A confirmed frame, right where the tags end (or the source starts) or
// else the first the search finds; failing both, an unconfirmed one where
// the tags end (a file of a frame or two).
bool FindFirstFrame(BlockReader& r, long long limit, Walk* w)
{
    const Search s = PlaceSearch(r);
    r.MoveTo(s.Declared);
    bool found = FrameAt(r, 0, limit, &w->First) && Confirmed(r, w->First, limit);
    if (!found) {
        r.MoveTo(s.From);
        while (!found && FindSync(r, s.Until)) {
            found = FrameAt(r, 0, limit, &w->First) && Confirmed(r, w->First, limit);
            if (!found) r.Skip(1);
        }
    }
    if (!found) {
        r.MoveTo(s.Declared);
        if (!FrameAt(r, 0, limit, &w->First)) return false;
    }
    w->FirstFrame = r.Position();
    w->AudioEnd = w->FirstFrame + w->First.FrameLength;
    w->TotalSamples = w->First.SamplesPerFrame;
    return true;
}

// From the first frame on, frame to frame as the converter takes them (a
// header that parses is a frame, else the next byte is looked at), so the
// samples counted are the ones it gives. The search after a lost sync is
// not bounded: joined files hold tags and junk between their frames. The
// sound ends with the last frame of a confirmed run (one that follows a
// confirmed frame of its stream at its length, or that the headers after it
// confirm): padding, tags, junk or a false header after it are left out.
void WalkFrames(BlockReader& r, long long limit, Walk* w)
{
    MPEGHEADER last = w->First;
    bool lastConfirmed = true;
    long long expected = w->AudioEnd;
    long long total = w->TotalSamples;
    r.MoveTo(expected);
    while (FindSync(r, -1)) {
        const long long at = r.Position();
        MPEGHEADER h;
        if (!FrameAt(r, 0, limit, &h)) {
            r.Skip(1);
            continue;
        }
        const bool confirmed = (lastConfirmed && at == expected && SameStream(h, last)) || Confirmed(r, h, limit);
        total += h.SamplesPerFrame;
        expected = at + h.FrameLength;
        if (confirmed) {
            w->AudioEnd = expected;
            w->TotalSamples = total;
        }
        last = h;
        lastConfirmed = confirmed;
        r.MoveTo(expected);
    }
}

// Walks the source's frames before a last ID3v1 tag; false when it holds no
// first frame the probe takes.
bool WalkSource(PCMCONV* d, bool firstOnly, Walk* walk)
{
    Seek(d, 0, 2);
    const long long fileSize = std::max<std::int64_t>(Tell(d), 0);
    long long tail = 0;
    if (fileSize > 128) {
        std::uint8_t tag[3];
        Seek(d, -128, 2);
        if (ReadBytes(d, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0) tail = 128;
    }
    const long long limit = fileSize - tail;

    BlockReader r(d->Source, 0);
    if (!FindFirstFrame(r, limit, walk)) return false;
    if (!firstOnly) WalkFrames(r, limit, walk);
    return true;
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
    const MPEGHEADER& first = walk.First;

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

    d->DataPosition = walk.FirstFrame;
    d->DataSize = walk.AudioEnd - walk.FirstFrame;
    d->Acm.TotalSamples = walk.TotalSamples;

    return FinishAcmSetup(d, 4);
}

bool FindMp3FirstFrame(PCMCONV* d)
{
    Walk walk;
    return WalkSource(d, true, &walk);
}
