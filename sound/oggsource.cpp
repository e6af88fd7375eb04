// Owns the Ogg Vorbis kind of the sound decoder: the reader over the
// decoder's own stream (Vorbis alone, or the Vorbis track of a movie file),
// 16-bit PCM in blocks of about 4096 bytes with every link of a chain in the
// first one's format, seeks by frame and the sizes. Calls vorbisfile, libogg,
// the allocator and the sound state's sample width.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "core/base/memory.h"
#include "sound/decoder.h"
#include "sound/soundrec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kOutBufferBytes = 4096;
// Holes (lost or damaged pages) in a row that decoding a block, or reading
// through for the length, steps over before the data counts as ended.
constexpr int kMaxHolesInARow = 64;

const STREAMREF* SourceOf(void* datasource)
{
    return static_cast<const STREAMREF*>(datasource);
}

size_t OggReadCallback(void* buffer, size_t size, size_t count, void* datasource)
{
    if (datasource == nullptr) return static_cast<size_t>(-1);
    const STREAMREF* s = SourceOf(datasource);
    return s->Funcs.Read(buffer, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(count), s->Handle);
}

int OggSeekCallback(void* datasource, ogg_int64_t offset, int origin)
{
    if (datasource == nullptr) return -1;
    return SeekOggVorbisStream(SourceOf(datasource), offset, origin);
}

// The decoder never closes its source.
int ReturnZeroCallback(void*)
{
    return 0;
}

long OggTellCallback(void* datasource)
{
    if (datasource == nullptr) return -1;
    const STREAMREF* s = SourceOf(datasource);
    return s->Funcs.Tell(s->Handle);
}

// The most frames one read asks for.
constexpr int kReadFrames = 4096;
// An output buffer past this (a link whose rate is a sliver of the output
// rate) is refused rather than made.
constexpr std::int64_t kMaxOutBufferBytes = 1 << 20;

// Vorbis orders more than two channels front left, centre, front right, ...
// except four, which are front left, front right, rear left, rear right.
int FrontRightChannel(int channels)
{
    return channels == 4 ? 1 : 2;
}

// The link channel an output channel plays: the front pair when a link of
// more channels is heard in two, the last one repeated when it has fewer.
int SourceChannel(int channel, int linkChannels, int outChannels)
{
    if (linkChannels < outChannels) return std::min(channel, linkChannels - 1);
    if (linkChannels > 2 && outChannels == 2) return channel == 0 ? 0 : FrontRightChannel(linkChannels);
    return channel;
}

// The output frames `frames` input frames of one link give: every output
// frame whose position at the input rate falls on an input frame.
std::int64_t OutputFrames(std::int64_t frames, long inRate, long outRate)
{
    if (inRate == outRate || frames <= 0) return std::max<std::int64_t>(frames, 0);
    return frames / inRate * outRate + (frames % inRate * outRate + inRate - 1) / inRate;
}

// Quantised as vorbisfile's own 8- and 16-bit reads do.
std::uint8_t* PutSample(std::uint8_t* p, float v, int width)
{
    if (width == 1) {
        *p = static_cast<std::uint8_t>(std::clamp<long>(std::lrint(v * 128.f), -128, 127) + 128);
        return p + 1;
    }
    const auto s = static_cast<std::uint16_t>(std::clamp<long>(std::lrint(v * 32768.f), -32768, 32767));
    p[0] = static_cast<std::uint8_t>(s & 0xFF);
    p[1] = static_cast<std::uint8_t>(s >> 8);
    return p + 2;
}

// Writes a piece of decoded link frames into the output buffer in the output
// format: channels mapped, a link of another rate resampled linearly, one
// input frame late so no piece waits for the next. Answers the bytes.
int ConvertPiece(PCMCONV* d, float** pcm, long frames, int link, const vorbis_info* info)
{
    PCMCONV_OGG& o = d->Ogg;
    const int out = d->OutputFormat.nChannels;
    const long outRate = static_cast<long>(d->OutputFormat.nSamplesPerSec);
    const long inRate = info->rate;
    int from[255];
    for (int c = 0; c < out; ++c) from[c] = SourceChannel(c, info->channels, out);
    if (link != o.Link) {
        o.Link = link;
        o.LinkIn = 0;
        o.NextIn = 0;
        o.Phase = 0;
        for (int c = 0; c < out; ++c) o.Last[c] = pcm[from[c]][0];
    }
    std::uint8_t* p = d->OutBuffer;
    std::int64_t made = 0;
    if (inRate == outRate) {
        for (long i = 0; i < frames; ++i) {
            for (int c = 0; c < out; ++c) p = PutSample(p, pcm[from[c]][i], o.SampleBytes);
        }
        made = frames;
    } else {
        for (const std::int64_t end = o.LinkIn + frames; o.NextIn < end; ++made) {
            const auto i = static_cast<long>(o.NextIn - o.LinkIn);
            const float t = static_cast<float>(o.Phase) / static_cast<float>(outRate);
            for (int c = 0; c < out; ++c) {
                const float before = i > 0 ? pcm[from[c]][i - 1] : o.Last[c];
                p = PutSample(p, before + t * (pcm[from[c]][i] - before), o.SampleBytes);
            }
            o.Phase += inRate;
            o.NextIn += o.Phase / outRate;
            o.Phase %= outRate;
        }
        for (int c = 0; c < out; ++c) o.Last[c] = pcm[from[c]][frames - 1];
    }
    o.LinkIn += frames;
    o.Frame += made;
    return static_cast<int>(made * d->OutputFormat.nBlockAlign);
}

// Frames asked of one read: as many as fit the output buffer once a link of
// the lowest rate is resampled to the output rate.
int ReadFrames(const PCMCONV* d)
{
    const std::int64_t room = d->OutBufferSize / d->OutputFormat.nBlockAlign;
    const std::int64_t frames = (room - 1) * d->Ogg.MinRate / static_cast<long>(d->OutputFormat.nSamplesPerSec);
    return static_cast<int>(std::clamp<std::int64_t>(frames, 1, kReadFrames));
}

// The next decoded piece, converted: its bytes, or -1 at the end or at an
// error the reader cannot get past.
int DecodeNextPiece(PCMCONV* d)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    // A piece too short to reach the next output frame gives none: read on.
    for (int holes = 0; holes <= kMaxHolesInARow;) {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(reader, &pcm, ReadFrames(d), &link);
        // A hole is data lost in the file: decoding goes on behind it.
        if (got == OV_HOLE) {
            ++holes;
            continue;
        }
        const vorbis_info* info = ov_info(reader, -1);
        if (got <= 0 || info == nullptr || info->channels < 1 || info->rate <= 0) return -1;
        holes = 0;
        const int bytes = ConvertPiece(d, pcm, got, link, info);
        if (bytes > 0) return bytes;
    }
    return -1;
}

// Back to the first sample of the first link. From inside the first link a
// raw seek to the start of a movie loses the pages it scans behind the video
// stream's first page, and decoding starts in the last link; a seek to the
// first link's data misplaces a link whose audio is one page behind the
// video's. So the reader first goes to the end, which clears its decode
// state, and from there to the start, where the first link's first page
// places it; its position says whether it got there.
bool RewindReader(PCMCONV* d)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    if (ov_seekable(reader) == 0) return false;
    ov_raw_seek(reader, reader->end);
    if (ov_raw_seek(reader, 0) != 0 || ov_pcm_tell(reader) != 0 || reader->current_link != 0) return false;
    d->Ogg.Frame = 0;
    d->Ogg.Link = -1;
    return true;
}

// Whether each link's granule positions agree with its pages: they never
// decrease, and the length they give lies within what the link's audio
// packets can decode to (each gives between a quarter of the short block and
// half the long block, less what the ends trim). Reads the source through,
// then puts it back where vorbisfile left it.
bool GranuleLengthsHold(PCMCONV* d)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    const STREAMREF& s = d->Source;
    const int links = reader->links;
    const int here = s.Funcs.Tell(s.Handle);
    if (here < 0 || s.Funcs.Seek(s.Handle, 0, SEEK_SET) != 0) return false;
    bool hold = true;
    int link = 0;
    std::int64_t packets = 0;
    std::int64_t granule = -1;
    // The block sizes from the link's identification header; the widest
    // Vorbis allows until it is seen.
    std::int64_t shortBlock = 64;
    std::int64_t longBlock = 8192;
    auto closeLink = [&] {
        const std::int64_t total = ov_pcm_total(reader, link);
        const std::int64_t audio = std::max<std::int64_t>(packets - 4, 0);
        const std::int64_t shortest = audio * (shortBlock / 4) - longBlock;
        const std::int64_t longest = (audio + 1) * (longBlock / 2);
        if (total < 0 || total < shortest || total > longest) hold = false;
        packets = 0;
        granule = -1;
        shortBlock = 64;
        longBlock = 8192;
    };
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    std::int64_t position = 0;
    for (bool more = true; more && hold;) {
        ogg_page page;
        const long step = ogg_sync_pageseek(&sync, &page);
        if (step == 0) {
            char* buffer = ogg_sync_buffer(&sync, 65536);
            const std::uint32_t got = buffer == nullptr ? 0 : s.Funcs.Read(buffer, 1, 65536, s.Handle);
            ogg_sync_wrote(&sync, static_cast<long>(got));
            more = got > 0;
            continue;
        }
        const std::int64_t at = position;
        position += step < 0 ? -step : step;
        if (step < 0) continue;
        while (link + 1 < links && at >= reader->offsets[link + 1]) {
            closeLink();
            ++link;
        }
        if (ogg_page_serialno(&page) != reader->serialnos[link]) continue;
        if (ogg_page_bos(&page) != 0 && page.body_len >= 30 && page.body[0] == 1 &&
            std::memcmp(page.body + 1, "vorbis", 6) == 0) {
            shortBlock = std::int64_t{1} << (page.body[28] & 0x0F);
            longBlock = std::int64_t{1} << (page.body[28] >> 4);
        }
        for (int i = 0; i < page.header[26]; ++i) packets += page.header[27 + i] < 255 ? 1 : 0;
        const std::int64_t g = ogg_page_granulepos(&page);
        if (g == -1) continue;
        if (g < granule) hold = false;
        granule = g;
    }
    ogg_sync_clear(&sync);
    for (; hold && link < links; ++link) closeLink();
    s.Funcs.Seek(s.Handle, here, SEEK_SET);
    return hold;
}

// The output frames of the whole source: from the granule positions when
// they hold, else counted by decoding it through. -1 on a link that cannot
// be converted.
std::int64_t CountTotalFrames(PCMCONV* d)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    const long outRate = static_cast<long>(d->OutputFormat.nSamplesPerSec);
    if (ov_seekable(reader) == 0) return 0;
    std::int64_t total = 0;
    if (GranuleLengthsHold(d)) {
        for (int link = 0; link < reader->links; ++link) {
            total += OutputFrames(ov_pcm_total(reader, link), ov_info(reader, link)->rate, outRate);
        }
        return total;
    }
    if (!RewindReader(d)) return -1;
    std::int64_t linkFrames = 0;
    int current = 0;
    for (int holes = 0; holes <= kMaxHolesInARow;) {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(reader, &pcm, kReadFrames, &link);
        if (got == OV_HOLE) {
            ++holes;
            continue;
        }
        if (got <= 0) break;
        holes = 0;
        if (link != current) {
            total += OutputFrames(linkFrames, ov_info(reader, current)->rate, outRate);
            current = link;
            linkFrames = 0;
        }
        linkFrames += got;
    }
    return total + OutputFrames(linkFrames, ov_info(reader, current)->rate, outRate);
}

// Bytes of `frames` output frames, as the decoder's 32-bit sizes hold them.
int OutputBytes(const PCMCONV* d, std::int64_t frames)
{
    const std::int64_t block = d->OutputFormat.nBlockAlign;
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(frames, 0), 0x7FFFFFFF / block) * block);
}

void CloseReader(PCMCONV* d)
{
    ov_clear(d->Ogg.Reader);
    FreeMemory(d->Ogg.Reader);
    FreeMemory(d->Ogg.Last);
    d->Ogg.Reader = nullptr;
    d->Ogg.Last = nullptr;
    d->Ogg.ReaderOpen = 0;
}

} // namespace

int OpenOggVorbisSource(PCMCONV* d)
{
    d->Ogg = PCMCONV_OGG{};
    auto* reader = static_cast<OggVorbis_File*>(AllocMemoryZeroed(sizeof(OggVorbis_File), "", 0));
    if (reader == nullptr) return -1;
    const ov_callbacks callbacks{OggReadCallback, OggSeekCallback, ReturnZeroCallback, OggTellCallback};
    if (ov_open_callbacks(&d->Source, reader, nullptr, 0, callbacks) != 0) {
        FreeMemory(reader);
        return -1;
    }
    d->Ogg.Reader = reader;
    d->Ogg.ReaderOpen = 1;
    d->Ogg.Link = -1;
    // The sound takes the first link's format; every link needs one to be converted from.
    const vorbis_info* info = ov_info(reader, 0);
    long minRate = info != nullptr ? info->rate : 0;
    for (int link = 0; link < ov_streams(reader) && minRate > 0; ++link) {
        const vorbis_info* l = ov_info(reader, link);
        const bool usable = l != nullptr && l->channels >= 1 && l->channels <= 255 && l->rate <= 0x7FFFFFFF;
        minRate = usable ? std::min(minRate, l->rate) : 0;
    }
    const int width = SoundState.OggSampleBytes == 1 ? 1 : 2;
    const std::int64_t block = minRate > 0 ? info->channels * width : 0;
    const std::int64_t outBuffer =
        minRate > 0 ? std::max<std::int64_t>(kOutBufferBytes, (info->rate / minRate + 2) * block) : 0;
    if (minRate <= 0 || outBuffer > kMaxOutBufferBytes) {
        CloseReader(d);
        return -1;
    }
    WAVEFORMATEX& f = d->OutputFormat;
    f = WAVEFORMATEX{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(info->channels);
    f.nSamplesPerSec = static_cast<DWORD>(info->rate);
    f.nBlockAlign = static_cast<WORD>(block);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    f.wBitsPerSample = static_cast<WORD>(width * 8);
    d->Ogg.SampleBytes = width;
    d->Ogg.MinRate = minRate;
    d->OutBufferSize = static_cast<int>(outBuffer);
    d->Ogg.Last = static_cast<float*>(AllocMemory(sizeof(float) * static_cast<std::size_t>(info->channels), "", 0));
    d->Ogg.TotalFrames = d->Ogg.Last != nullptr ? CountTotalFrames(d) : -1;
    // Decoding starts from the first sample, wherever the open or the count left the reader.
    if (d->Ogg.TotalFrames < 0 || (ov_seekable(reader) != 0 && !RewindReader(d))) {
        CloseReader(d);
        return -1;
    }
    d->DataSize = GetOggVorbisTotalBytes(d);
    d->Kind = PCMCONV_KIND_OGGVORBIS;
    return 0;
}

// vorbisfile walks back a page at a time from where a seek lands: a target
// outside the stream that the source clamps and reports as reached (or one
// cut to 32 bits) keeps it walking for good.
int SeekOggVorbisStream(const STREAMREF* s, std::int64_t offset, int origin)
{
    const int here = s->Funcs.Tell(s->Handle);
    if (here < 0 || s->Funcs.Seek(s->Handle, 0, SEEK_END) != 0) return -1;
    const std::int64_t size = s->Funcs.Tell(s->Handle);
    std::int64_t target = -1;
    // Any offset that lands inside is no larger than the size, so the sums cannot overflow.
    if (size >= 0 && offset >= -size && offset <= size) {
        if (origin == SEEK_SET) target = offset;
        else if (origin == SEEK_CUR) target = here + offset;
        else if (origin == SEEK_END) target = size + offset;
    }
    if (target >= 0 && target <= size && s->Funcs.Seek(s->Handle, static_cast<int>(target), SEEK_SET) == 0 &&
        s->Funcs.Tell(s->Handle) == target)
        return 0;
    s->Funcs.Seek(s->Handle, here, SEEK_SET);
    return -1;
}

int DecodeOggVorbisBlock(PCMCONV* d)
{
    if (d->Ogg.ReaderOpen == 0) return -1;
    const int bytes = DecodeNextPiece(d);
    if (bytes <= 0) return -1;
    d->OutFill = bytes;
    return 0;
}

// vorbisfile's own sample seek can page in a stale page on a damaged file
// and corrupt memory, so it is never asked for one: the reader rewinds and
// decodes forward to the frame, from where it is when that is not past the
// frame, through the same conversion as a read. A seek outside the source,
// or a rewind refused, leaves everything as it was; a source that ends
// before the frame stays at its end.
int SeekOggVorbisSource(PCMCONV* d, int frame)
{
    PCMCONV_OGG& o = d->Ogg;
    if (o.ReaderOpen == 0 || frame < 0 || frame > o.TotalFrames) return 0;
    const int block = d->OutputFormat.nBlockAlign;
    // The output buffer holds the frames [o.Frame - held, o.Frame).
    std::int64_t held = (d->OutReadOffset + d->OutFill) / block;
    if (frame < o.Frame - held) {
        if (!RewindReader(d)) return 0;
        held = 0;
    }
    std::int64_t at = frame;
    while (o.Frame < at) {
        const int bytes = DecodeNextPiece(d);
        if (bytes <= 0) {
            held = 0;
            at = o.Frame;
            break;
        }
        held = bytes / block;
    }
    d->OutReadOffset = static_cast<int>((held - (o.Frame - at)) * block);
    d->OutFill = static_cast<int>((o.Frame - at) * block);
    d->OutPosition = static_cast<int>(at * block);
    return 0;
}

int CloseOggVorbisSource(PCMCONV* d)
{
    if (d->Ogg.ReaderOpen == 1) CloseReader(d);
    return 0;
}

int GetOggVorbisTotalBytes(PCMCONV* d)
{
    if (d->Ogg.ReaderOpen == 0) return 0;
    return OutputBytes(d, d->Ogg.TotalFrames);
}

int GetOggVorbisOutputSize(PCMCONV* d)
{
    if (d->Ogg.ReaderOpen == 0) return 0;
    // One second at 44.1 kHz of slack over the stream's own total, whatever its rate.
    return OutputBytes(d, d->Ogg.TotalFrames + 44100);
}
