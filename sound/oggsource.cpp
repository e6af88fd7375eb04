// Owns the Ogg Vorbis kind of the sound decoder: the reader over the
// decoder's own stream (Vorbis alone, or the Vorbis track of a movie file),
// PCM of the sample width the sound state sets (8 or 16 bits) with every
// link of a chain converted to the first one's format (a movie's soundtrack
// of more channels mixed down to a pair), in pieces of at most the output
// buffer (4,096 bytes, or up to 1 MiB where a link's low rate is resampled
// up), seeks by frame, and the length counted from the packets.
// Calls vorbisfile, libvorbis, libogg, the allocator, the log and the sound
// state's sample width.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "core/base/log.h"
#include "core/base/memory.h"
#include "sound/decoder.h"
#include "sound/soundrec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kOutBufferBytes = 4096;
// Holes (lost or damaged pages) in a row that decoding a piece steps over
// before the data counts as ended.
constexpr int kMaxHolesInARow = 64;
// A link whose pages never give a granule position has no stamp.
constexpr std::int64_t kNoStamp = INT64_MIN;

PCMCONV* DecoderOf(void* datasource)
{
    return static_cast<PCMCONV*>(datasource);
}

// The largest page: its header with 255 lacing values of 255.
constexpr std::int64_t kMaxPageBytes = 27 + 255 + 255 * 255;

// Where the source ends for the reader: a largest page past the last
// capture pattern, or the source's own end before that. The reader looks
// for the last page back from the end a block at a time, each look read on
// to the end, so a long run of bytes with no page after the last one (a
// download cut short in a preallocated file) took the square of its length.
// What is cut off holds no page; pages with junk or holes between them keep
// the end where it was. Searched back a block at a time once.
std::int64_t FindReaderEnd(const STREAMREF& s)
{
    const std::int64_t here = s.Funcs.Tell(s.Handle);
    if (s.Funcs.Seek(s.Handle, 0, SEEK_END) != 0) return -1;
    const std::int64_t size = s.Funcs.Tell(s.Handle);
    constexpr std::int64_t kBlock = 16384;
    std::uint8_t buffer[kBlock + 3];
    std::int64_t end = size;
    // A block is read with the next one's first three bytes: a pattern
    // across the two is found in it.
    for (std::int64_t to = size; to > 0;) {
        const std::int64_t from = std::max<std::int64_t>(to - kBlock, 0);
        const auto want = static_cast<std::uint32_t>(std::min(to + 3, size) - from);
        if (s.Funcs.Seek(s.Handle, from, SEEK_SET) != 0) break;
        const std::uint32_t got = s.Funcs.Read(buffer, 1, want, s.Handle);
        bool found = false;
        for (std::size_t n = got; n >= 4;) {
            const void* o = memrchr(buffer, 'O', n - 3);
            if (o == nullptr) break;
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(o) - buffer);
            if (std::memcmp(buffer + at, "OggS", 4) == 0) {
                end = std::min(size, from + static_cast<std::int64_t>(at) + kMaxPageBytes);
                found = true;
                break;
            }
            n = at + 3;
        }
        if (found) break;
        to = from;
    }
    s.Funcs.Seek(s.Handle, here, SEEK_SET);
    return end;
}

std::int64_t ReaderEnd(PCMCONV* d)
{
    if (d->Ogg.End < 0) d->Ogg.End = FindReaderEnd(d->Source);
    return d->Ogg.End;
}

size_t OggReadCallback(void* buffer, size_t size, size_t count, void* datasource)
{
    if (datasource == nullptr) return static_cast<size_t>(-1);
    PCMCONV* d = DecoderOf(datasource);
    const STREAMREF& s = d->Source;
    if (d->Ogg.End >= 0 && size > 0) {
        const std::int64_t left = d->Ogg.End - s.Funcs.Tell(s.Handle);
        count = std::min<size_t>(count, static_cast<size_t>(std::max<std::int64_t>(left, 0)) / size);
        if (count == 0) return 0;
    }
    return s.Funcs.Read(buffer, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(count), s.Handle);
}

int OggSeekCallback(void* datasource, ogg_int64_t offset, int origin)
{
    if (datasource == nullptr) return -1;
    PCMCONV* d = DecoderOf(datasource);
    // The first seek to the end is the first the reader needs of it: a
    // source it refuses from its first pages is never searched back.
    if (origin == SEEK_END) ReaderEnd(d);
    return SeekOggVorbisStream(&d->Source, offset, origin, d->Ogg.End);
}

// The decoder never closes its source.
int ReturnZeroCallback(void*)
{
    return 0;
}

long OggTellCallback(void* datasource)
{
    if (datasource == nullptr) return -1;
    const STREAMREF& s = DecoderOf(datasource)->Source;
    return s.Funcs.Tell(s.Handle);
}

// The most frames one read asks for.
constexpr int kReadFrames = 4096;
// An output buffer past this (a link whose rate is a sliver of the output
// rate) is refused rather than made.
constexpr std::int64_t kMaxOutBufferBytes = 1 << 20;

// The link channel an output channel plays when nothing is mixed: the same
// one, or the last one repeated for a link of fewer channels.
int SourceChannel(int channel, int linkChannels)
{
    return std::min(channel, linkChannels - 1);
}

// Where Vorbis places the channels of a link of up to eight; past eight the
// order is the application's own, so those channels have no place to go.
enum ChannelPlace { FrontLeft, FrontRight, Centre, Lfe, SurroundLeft, SurroundRight, RearCentre };
constexpr ChannelPlace kVorbisPlaces[9][8] = {
    {},
    {Centre},
    {FrontLeft, FrontRight},
    {FrontLeft, Centre, FrontRight},
    {FrontLeft, FrontRight, SurroundLeft, SurroundRight},
    {FrontLeft, Centre, FrontRight, SurroundLeft, SurroundRight},
    {FrontLeft, Centre, FrontRight, SurroundLeft, SurroundRight, Lfe},
    {FrontLeft, Centre, FrontRight, SurroundLeft, SurroundRight, RearCentre, Lfe},
    {FrontLeft, Centre, FrontRight, SurroundLeft, SurroundRight, SurroundLeft, SurroundRight, Lfe},
};

// The weights of a link of `channels` mixed into a mono or stereo output,
// as libswresample builds them for the movies' soundtracks: the centre and
// each surround at -3 dB (a rear centre at -3 dB into each side of that),
// into mono the sides at -3 dB too, the effects channel left out. Each row
// is scaled so that its weights add up to at most 1: a full-scale signal in
// every channel stays within full scale.
void BuildDownmix(int channels, int outChannels, float weights[2][8])
{
    constexpr double kHalfPower = 0.70710678118654752;
    // Per place: into the left, the right, and a mono output.
    constexpr double kInto[7][3] = {
        {1.0, 0.0, kHalfPower},                // front left
        {0.0, 1.0, kHalfPower},                // front right
        {kHalfPower, kHalfPower, 1.0},         // centre
        {0.0, 0.0, 0.0},                       // effects
        {kHalfPower, 0.0, 0.5},                // surround left
        {0.0, kHalfPower, 0.5},                // surround right
        {0.5, 0.5, 0.5},                       // rear centre
    };
    const ChannelPlace* places = kVorbisPlaces[std::min(channels, 8)];
    double w[2][8] = {};
    double largest = 0.0;
    for (int c = 0; c < outChannels; ++c) {
        double sum = 0.0;
        for (int k = 0; k < std::min(channels, 8); ++k) {
            w[c][k] = kInto[places[k]][outChannels == 1 ? 2 : c];
            sum += w[c][k];
        }
        largest = std::max(largest, sum);
    }
    const double scale = largest > 1.0 ? 1.0 / largest : 1.0;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 8; ++k) weights[c][k] = static_cast<float>(w[c][k] * scale);
    }
}

// The output frames `frames` input frames of one link give: every output
// frame whose position at the input rate falls on an input frame.
std::int64_t OutputFrames(std::int64_t frames, long inRate, long outRate)
{
    if (inRate == outRate || frames <= 0) return std::max<std::int64_t>(frames, 0);
    return frames / inRate * outRate + (frames % inRate * outRate + inRate - 1) / inRate;
}

// Quantised as vorbisfile's own 8- and 16-bit reads do. Inlined into the
// conversion's loops: a call per sample costs a fifth of a decode.
[[gnu::always_inline]] inline std::uint8_t* PutSample(std::uint8_t* p, float v, int width)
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
// format: channels mapped or mixed down, a link of another rate resampled
// linearly, one input frame late so no piece waits for the next. Answers
// the bytes; the caller counts them into the output.
int ConvertPiece(PCMCONV* d, float** pcm, long frames, int link, const vorbis_info* info)
{
    PCMCONV_OGG& o = d->Ogg;
    const int out = d->OutputFormat.nChannels;
    const long outRate = static_cast<long>(d->OutputFormat.nSamplesPerSec);
    const long inRate = info->rate;
    if (link != o.Link) {
        o.MixDown = info->channels > out && out <= 2 ? 1 : 0;
        if (o.MixDown == 1) BuildDownmix(info->channels, out, o.Weights);
    }
    // Held here, where the writes of the samples cannot touch them.
    const int width = o.SampleBytes;
    const int mixed = std::min(info->channels, 8);
    float weights[2][8];
    std::memcpy(weights, o.Weights, sizeof weights);
    const float* from[255];
    for (int c = 0; c < out; ++c) from[c] = pcm[SourceChannel(c, info->channels)];
    const float* channel[8];
    for (int k = 0; k < mixed; ++k) channel[k] = pcm[k];
    // `in` gives an output channel's sample of input frame i.
    auto convert = [&](auto in) {
        if (link != o.Link) {
            o.Link = link;
            o.LinkIn = 0;
            o.LinkOut = 0;
            o.NextIn = 0;
            o.Phase = 0;
            for (int c = 0; c < out; ++c) o.Last[c] = in(c, 0);
        }
        std::uint8_t* p = d->OutBuffer;
        std::int64_t made = 0;
        if (inRate == outRate) {
            for (long i = 0; i < frames; ++i) {
                for (int c = 0; c < out; ++c) p = PutSample(p, in(c, i), width);
            }
            made = frames;
        } else {
            for (const std::int64_t end = o.LinkIn + frames; o.NextIn < end; ++made) {
                const auto i = static_cast<long>(o.NextIn - o.LinkIn);
                const float t = static_cast<float>(o.Phase) / static_cast<float>(outRate);
                for (int c = 0; c < out; ++c) {
                    const float before = i > 0 ? in(c, i - 1) : o.Last[c];
                    p = PutSample(p, before + t * (in(c, i) - before), width);
                }
                o.Phase += inRate;
                o.NextIn += o.Phase / outRate;
                o.Phase %= outRate;
            }
            for (int c = 0; c < out; ++c) o.Last[c] = in(c, frames - 1);
        }
        return made;
    };
    const std::int64_t made =
        o.MixDown == 1 ? convert([&](int c, long i) {
            float v = 0.0f;
            for (int k = 0; k < mixed; ++k) v += weights[c][k] * channel[k][i];
            return v;
        })
                       : convert([&](int c, long i) { return from[c][i]; });
    o.LinkIn += frames;
    o.LinkOut += made;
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

// A set-up that only sizes the source logs nothing: the load after it says why.
bool Quiet(const PCMCONV* d)
{
    return d->MaxPcmBytes == SOUND_SIZE_ONLY;
}

// A hard error of the reader ends the source where it stands: vorbisfile's
// state after one is not safe to call into again (the read after a bad link
// divides by zero), so nothing but the close touches it from here.
int EndAtReaderError(PCMCONV* d, long error)
{
    d->Ogg.Dead = 1;
    if (Quiet(d)) return -1;
    return WriteLogFormat("Ogg Vorbis のデコード中にエラーが発生しました：%ld", error);
}

// The reader's next decoded piece, converted: its bytes, or -1 at the end
// or at an error the reader cannot get past.
int ConvertNextPiece(PCMCONV* d)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    if (d->Ogg.Dead == 1) return -1;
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
        if (got == 0) return -1;
        if (got < 0) return EndAtReaderError(d, got);
        const vorbis_info* info = ov_info(reader, -1);
        if (info == nullptr || info->channels < 1 || info->rate <= 0) return EndAtReaderError(d, OV_EBADLINK);
        holes = 0;
        const int bytes = ConvertPiece(d, pcm, got, link, info);
        if (bytes > 0) return bytes;
    }
    return -1;
}

// A placed soundtrack's next piece: the part of the reader's pieces that
// its link keeps, behind silence up to where that part starts.
int PlaceNextPiece(PCMCONV* d)
{
    PCMCONV_OGG& o = d->Ogg;
    const int block = d->OutputFormat.nBlockAlign;
    while (o.HeldBytes == 0) {
        const int bytes = ConvertNextPiece(d);
        if (bytes <= 0) return -1;
        const OGGLINKPLACE& place = o.Place[o.Link];
        const std::int64_t from = o.LinkOut - bytes / block;
        const std::int64_t first = std::max(from, place.Skip);
        const std::int64_t end = std::min(o.LinkOut, place.Skip + place.Keep);
        if (first >= end) continue;
        o.HeldBytes = static_cast<int>((end - first) * block);
        std::memcpy(o.Held, d->OutBuffer + (first - from) * block, static_cast<std::size_t>(o.HeldBytes));
        o.HeldAt = place.Begin + (first - place.Skip);
    }
    if (o.Frame < o.HeldAt) {
        const std::int64_t frames = std::min<std::int64_t>(o.HeldAt - o.Frame, d->OutBufferSize / block);
        std::memset(d->OutBuffer, o.SampleBytes == 1 ? 0x80 : 0, static_cast<std::size_t>(frames * block));
        o.Frame += frames;
        return static_cast<int>(frames * block);
    }
    const int bytes = o.HeldBytes;
    std::memcpy(d->OutBuffer, o.Held, static_cast<std::size_t>(bytes));
    o.HeldBytes = 0;
    o.Frame += bytes / block;
    return bytes;
}

// The next piece of the output: its bytes, or -1 at its end.
int DecodeNextPiece(PCMCONV* d)
{
    if (d->Ogg.Place != nullptr) return PlaceNextPiece(d);
    const int bytes = ConvertNextPiece(d);
    if (bytes > 0) d->Ogg.Frame += bytes / d->OutputFormat.nBlockAlign;
    return bytes;
}

// Back to the first sample of the first link. From inside the first link a
// raw seek to the start of a movie loses the pages it scans behind the video
// stream's first page, and decoding starts in the last link; a seek to the
// first link's data misplaces a link whose audio is one page behind the
// video's. So the reader first goes to the end, which clears its decode
// state, and from there to the start, where the first link's first page
// places it; its position says whether it got there. A rewind that fails
// ends the source.
bool RewindReader(PCMCONV* d)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    if (d->Ogg.Dead == 1 || ov_seekable(reader) == 0) return false;
    ov_raw_seek(reader, reader->end);
    const int failed = ov_raw_seek(reader, 0);
    if (failed != 0 || ov_pcm_tell(reader) != 0 || reader->current_link != 0) {
        EndAtReaderError(d, failed != 0 ? failed : OV_EBADLINK);
        return false;
    }
    d->Ogg.Frame = 0;
    d->Ogg.Link = -1;
    d->Ogg.HeldBytes = 0;
    return true;
}

// The frames one link decodes to, counted packet by packet as libvorbis's
// synthesis gives them: nothing for the first audio packet, then a quarter
// of the previous block and of the current one for each, whatever the
// granule positions claim. Those only trim, within the packet that carries
// them: the first one known cuts the start where it is short of the count
// so far, and the last page's cuts the end. A packet out of sequence (after
// a hole or a refused packet) forgets the position, as the synthesis does.
// The first position known also dates the link's first frame.
struct LinkFrames {
    const vorbis_info* Info = nullptr;
    std::int64_t Frames = 0;
    std::int64_t Start = kNoStamp;
    long PreviousBlock = -1;
    ogg_int64_t Sequence = -1;
    ogg_int64_t SampleCount = -1;
    ogg_int64_t Granule = -1;
    // A packet's block size follows from its first byte alone (the type bit
    // and at most six bits of mode): asked once per byte value.
    long BlockByFirstByte[256];
    bool Known[256] = {};

    long BlockSize(const ogg_packet& packet)
    {
        if (packet.bytes < 1) return OV_ENOTAUDIO;
        const unsigned char first = packet.packet[0];
        if (!Known[first]) {
            unsigned char byte = first;
            ogg_packet one{};
            one.packet = &byte;
            one.bytes = 1;
            BlockByFirstByte[first] = vorbis_packet_blocksize(const_cast<vorbis_info*>(Info), &one);
            Known[first] = true;
        }
        return BlockByFirstByte[first];
    }

    void Add(const ogg_packet& packet)
    {
        const long block = BlockSize(packet);
        // A header, or a packet the synthesis refuses: nothing decoded.
        if (block <= 0) return;
        if (Sequence == -1 || Sequence + 1 != packet.packetno) {
            Granule = -1;
            SampleCount = -1;
        }
        Sequence = packet.packetno;
        const std::int64_t step = PreviousBlock < 0 ? 0 : PreviousBlock / 4 + block / 4;
        PreviousBlock = block;
        std::int64_t given = step;
        SampleCount = SampleCount == -1 ? 0 : SampleCount + step;
        const ogg_int64_t at = packet.granulepos;
        if (Granule == -1) {
            if (at != -1) {
                Granule = at;
                // A count past the first known position is cut (from the
                // start, or the end when this packet ends the stream).
                if (SampleCount > at) given -= std::min<std::int64_t>(SampleCount - at, given);
                if (Start == kNoStamp) Start = at - (Frames + given);
            }
        } else {
            Granule += step;
            if (at != -1 && Granule != at) {
                if (Granule > at && packet.e_o_s != 0) given -= std::min<std::int64_t>(Granule - at, given);
                Granule = at;
            }
        }
        Frames += given;
    }
};

// What the walk over the pages finds of one link: the frames its packets
// decode to at its own rate, the stamp of the first of them, and the run of
// beginning pages (-1 for none seen) the link starts in.
struct LinkTally {
    std::int64_t Frames;
    std::int64_t Start;
    int Group;
};

// Reads every page once, each link counted from its packets, and puts the
// source back where vorbisfile left it; false when it cannot be read. The
// beginning pages of the picture links are met in their order, and each
// one's run goes into `pictureGroup`.
bool WalkLinks(PCMCONV* d, LinkTally* tally, const MOVIEPICTURES& pictures, int* pictureGroup)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    const STREAMREF& s = d->Source;
    const int links = reader->links;
    for (int link = 0; link < links; ++link) tally[link] = {0, kNoStamp, -1};
    for (int k = 0; k < pictures.LinkCount; ++k) pictureGroup[k] = -1;
    const std::int64_t here = s.Funcs.Tell(s.Handle);
    if (here < 0 || s.Funcs.Seek(s.Handle, 0, SEEK_SET) != 0) return false;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    ogg_stream_init(&stream, static_cast<int>(reader->serialnos[0]));
    int link = 0;
    LinkFrames count;
    count.Info = ov_info(reader, 0);
    auto closeLink = [&] {
        tally[link].Frames = count.Frames;
        tally[link].Start = count.Start;
    };
    int group = -1;
    bool inGroup = false;
    int picture = 0;
    std::int64_t position = 0;
    // Read no further than the reader's end.
    std::int64_t fed = 0;
    bool read = true;
    for (;;) {
        ogg_page page;
        const long step = ogg_sync_pageseek(&sync, &page);
        if (step == 0) {
            const std::int64_t left = d->Ogg.End >= 0 ? d->Ogg.End - fed : 65536;
            const auto want = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, 65536));
            char* buffer = ogg_sync_buffer(&sync, 65536);
            const std::uint32_t got = buffer == nullptr ? 0 : s.Funcs.Read(buffer, 1, want, s.Handle);
            fed += got;
            read = buffer != nullptr;
            if (got == 0) break;
            ogg_sync_wrote(&sync, static_cast<long>(got));
            continue;
        }
        const std::int64_t at = position;
        position += step < 0 ? -step : step;
        if (step < 0) continue;
        const int serial = ogg_page_serialno(&page);
        const bool begins = ogg_page_bos(&page) != 0;
        if (begins && !inGroup) ++group;
        inGroup = begins;
        if (begins && picture < pictures.LinkCount && serial == pictures.Links[picture].Serial)
            pictureGroup[picture++] = group;
        while (link + 1 < links && at >= reader->offsets[link + 1]) {
            closeLink();
            ++link;
            count = LinkFrames{};
            count.Info = ov_info(reader, link);
            ogg_stream_reset_serialno(&stream, static_cast<int>(reader->serialnos[link]));
        }
        if (serial != static_cast<int>(reader->serialnos[link])) continue;
        if (begins && tally[link].Group < 0) tally[link].Group = group;
        if (ogg_stream_pagein(&stream, &page) != 0) continue;
        ogg_packet packet;
        for (int r; (r = ogg_stream_packetout(&stream, &packet)) != 0;) {
            // A hole shows in the next packet's number.
            if (r > 0) count.Add(packet);
        }
    }
    // Links after the last one the pages reached decode to nothing.
    closeLink();
    ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    s.Funcs.Seek(s.Handle, here, SEEK_SET);
    return read;
}

// Places a movie's soundtrack on the clock of its pictures, link by link: a
// link that starts in the same run of beginning pages as a picture link
// begins as far after when that link's first picture shows as its stamps
// say, what lies before that picture left out, and cuts the link before it
// short where they meet; any other link follows on from the one before.
// Answers the output frames of the whole, or -1 without memory.
std::int64_t PlaceLinks(PCMCONV* d, const LinkTally* tally, const MOVIEPICTURES& pictures, const int* pictureGroup)
{
    PCMCONV_OGG& o = d->Ogg;
    const int links = o.Reader->links;
    o.Place = static_cast<OGGLINKPLACE*>(AllocMemory(sizeof(OGGLINKPLACE) * static_cast<std::size_t>(links), "", 0));
    o.Held = static_cast<std::uint8_t*>(AllocMemory(static_cast<std::size_t>(d->OutBufferSize), "", 0));
    if (o.Place == nullptr || o.Held == nullptr) return -1;
    const long outRate = static_cast<long>(d->OutputFormat.nSamplesPerSec);
    // Far enough that the decoder's 32-bit sizes refuse the whole.
    constexpr double kFar = 0x7FFFFFFF;
    auto frames = [&](double seconds) {
        return static_cast<std::int64_t>(std::llround(std::clamp(seconds * outRate, -kFar, kFar)));
    };
    std::int64_t end = 0;
    int k = 0;
    for (int j = 0; j < links; ++j) {
        const vorbis_info* info = ov_info(o.Reader, j);
        const std::int64_t given = OutputFrames(tally[j].Frames, info->rate, outRate);
        OGGLINKPLACE& place = o.Place[j];
        place = {end, 0, given};
        while (k < pictures.LinkCount && pictureGroup[k] < tally[j].Group) ++k;
        const bool paired = tally[j].Group >= 0 && k < pictures.LinkCount && pictureGroup[k] == tally[j].Group;
        if (paired && pictures.Links[k].Stamp >= 0 && tally[j].Start != kNoStamp) {
            const MOVIEPICTURELINK& picture = pictures.Links[k];
            const std::int64_t after =
                frames(static_cast<double>(tally[j].Start) / static_cast<double>(info->rate) - picture.Stamp);
            const std::int64_t previous = j > 0 ? o.Place[j - 1].Begin : 0;
            place.Skip = std::min(given, std::max<std::int64_t>(-after, 0));
            place.Keep = given - place.Skip;
            place.Begin = std::max(frames(picture.Shown) + std::max<std::int64_t>(after, 0), previous);
            if (j > 0 && end > place.Begin) o.Place[j - 1].Keep = place.Begin - previous;
        }
        end = place.Begin + place.Keep;
    }
    return end;
}

// The output frames of the whole source, each link counted from its
// packets and converted to the output rate, and a movie's soundtrack placed
// on the clock of its pictures; -1 when the source cannot be read.
std::int64_t CountTotalFrames(PCMCONV* d)
{
    OggVorbis_File* reader = d->Ogg.Reader;
    if (ov_seekable(reader) == 0) return 0;
    const MOVIEPICTURES pictures = d->MovieSoundtrackFlag != 0 ? MovieSoundtrackPictures : MOVIEPICTURES{};
    const int links = reader->links;
    auto* tally = static_cast<LinkTally*>(AllocMemory(sizeof(LinkTally) * static_cast<std::size_t>(links), "", 0));
    auto* pictureGroup = static_cast<int*>(
        AllocMemory(sizeof(int) * static_cast<std::size_t>(std::max(pictures.LinkCount, 1)), "", 0));
    std::int64_t total = -1;
    if (tally != nullptr && pictureGroup != nullptr && WalkLinks(d, tally, pictures, pictureGroup)) {
        if (pictures.LinkCount > 0) {
            total = PlaceLinks(d, tally, pictures, pictureGroup);
        } else {
            total = 0;
            const long outRate = static_cast<long>(d->OutputFormat.nSamplesPerSec);
            for (int link = 0; link < links; ++link)
                total += OutputFrames(tally[link].Frames, ov_info(reader, link)->rate, outRate);
        }
    }
    FreeMemory(tally);
    FreeMemory(pictureGroup);
    return total;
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
    FreeMemory(d->Ogg.Place);
    FreeMemory(d->Ogg.Held);
    d->Ogg.Reader = nullptr;
    d->Ogg.Last = nullptr;
    d->Ogg.Place = nullptr;
    d->Ogg.Held = nullptr;
    d->Ogg.ReaderOpen = 0;
}

} // namespace

int OpenOggVorbisSource(PCMCONV* d)
{
    d->Ogg = PCMCONV_OGG{};
    auto* reader = static_cast<OggVorbis_File*>(AllocMemoryZeroed(sizeof(OggVorbis_File), "", 0));
    if (reader == nullptr) return -1;
    const ov_callbacks callbacks{OggReadCallback, OggSeekCallback, ReturnZeroCallback, OggTellCallback};
    d->Ogg.End = -1;
    if (ov_open_callbacks(d, reader, nullptr, 0, callbacks) != 0) {
        FreeMemory(reader);
        return -1;
    }
    d->Ogg.Reader = reader;
    d->Ogg.ReaderOpen = 1;
    d->Ogg.Link = -1;
    // The sound takes the first link's format; every link needs one to be
    // converted from, at a rate a sound can play.
    const vorbis_info* info = ov_info(reader, 0);
    long minRate = info != nullptr ? info->rate : 0;
    for (int link = 0; link < ov_streams(reader) && minRate > 0; ++link) {
        const vorbis_info* l = ov_info(reader, link);
        if (l == nullptr || l->channels < 1 || l->channels > 255) {
            minRate = 0;
        } else if (l->rate < static_cast<long>(DSBFREQUENCY_MIN) || l->rate > static_cast<long>(DSBFREQUENCY_MAX)) {
            if (!Quiet(d)) WriteLogFormat("Ogg Vorbis のサンプリングレート %ldHz は再生できません", l->rate);
            minRate = 0;
        } else {
            minRate = std::min(minRate, l->rate);
        }
    }
    const int width = SoundState.OggSampleBytes == 1 ? 1 : 2;
    // A movie's soundtrack of more than two channels is mixed down to a
    // pair, as the multimedia streams play such a soundtrack: every size
    // from here on counts the frames as they are stored.
    const int channels = minRate <= 0                  ? 0
                         : d->MovieSoundtrackFlag != 0 ? std::min(info->channels, 2)
                                                       : info->channels;
    const std::int64_t block = minRate > 0 ? channels * width : 0;
    const std::int64_t outBuffer =
        minRate > 0 ? std::max<std::int64_t>(kOutBufferBytes, (info->rate / minRate + 2) * block) : 0;
    if (minRate <= 0 || outBuffer > kMaxOutBufferBytes) {
        CloseReader(d);
        return -1;
    }
    WAVEFORMATEX& f = d->OutputFormat;
    f = WAVEFORMATEX{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(info->rate);
    f.nBlockAlign = static_cast<WORD>(block);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    f.wBitsPerSample = static_cast<WORD>(width * 8);
    d->Ogg.SampleBytes = width;
    d->Ogg.MinRate = minRate;
    d->OutBufferSize = static_cast<int>(outBuffer);
    d->Ogg.TotalFrames = CountTotalFrames(d);
    if (d->Ogg.TotalFrames < 0) {
        CloseReader(d);
        return -1;
    }
    // The decoder's sizes are 32-bit: a source whose PCM would not fit is
    // refused before anything of its size is made.
    if (d->Ogg.TotalFrames > 0x7FFFFFFF / block) {
        if (!Quiet(d)) WriteLogFormat("Ogg Vorbis の PCM データが大きすぎます");
        CloseReader(d);
        return -1;
    }
    d->Ogg.Last = static_cast<float*>(AllocMemory(sizeof(float) * static_cast<std::size_t>(channels), "", 0));
    // Decoding starts from the first sample, wherever the open or the count left the reader.
    if (d->Ogg.Last == nullptr || (ov_seekable(reader) != 0 && !RewindReader(d))) {
        CloseReader(d);
        return -1;
    }
    d->DataSize = GetOggVorbisTotalBytes(d);
    d->Kind = PCMCONV_KIND_OGGVORBIS;
    return 0;
}

// vorbisfile walks back a page at a time from where a seek lands: a target
// outside the stream that the source clamps and reports as reached keeps it
// walking for good.
int SeekOggVorbisStream(const STREAMREF* s, std::int64_t offset, int origin, std::int64_t end)
{
    const std::int64_t here = s->Funcs.Tell(s->Handle);
    if (here < 0 || s->Funcs.Seek(s->Handle, 0, SEEK_END) != 0) return -1;
    const std::int64_t size = end >= 0 ? std::min(end, s->Funcs.Tell(s->Handle)) : s->Funcs.Tell(s->Handle);
    std::int64_t target = -1;
    // Any offset that lands inside is no larger than the size, so the sums cannot overflow.
    if (size >= 0 && offset >= -size && offset <= size) {
        if (origin == SEEK_SET) target = offset;
        else if (origin == SEEK_CUR) target = here + offset;
        else if (origin == SEEK_END) target = size + offset;
    }
    if (target >= 0 && target <= size && s->Funcs.Seek(s->Handle, target, SEEK_SET) == 0 &&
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
// of a source ended by an error, or whose rewind fails (which ends it),
// answers -1 and leaves everything as it was; a source that ends before the
// frame stays at its end.
int SeekOggVorbisSource(PCMCONV* d, std::int64_t frame)
{
    PCMCONV_OGG& o = d->Ogg;
    if (o.ReaderOpen == 0 || o.Dead == 1 || frame < 0 || frame > o.TotalFrames) return -1;
    const std::int64_t block = d->OutputFormat.nBlockAlign;
    // The output buffer holds the frames [o.Frame - held, o.Frame).
    std::int64_t held = (d->OutReadOffset + d->OutFill) / block;
    if (frame < o.Frame - held) {
        if (!RewindReader(d)) return -1;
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
    d->OutPosition = at * block;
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
