// Owns the ACM stream objects: the suggested formats, the sizes and the
// block-wise conversion loop over platform/acm/codecs.
#include "platform/acm/acm.h"

#include "platform/acm/codecs.h"
#include "platform/acm/mpeg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

// The object an HACMSTREAM points to: Info is filled by DescribeAcmSource when the stream opens.
// Mpeg is opened in acmStreamOpen only for MPEG audio and is null for every other codec.
struct HACMSTREAM__ {
    ACMCODECINFO Info;
    MpegConverter* Mpeg;  // MPEG audio: the decoder, whose state runs on between conversions
};

namespace {

// Raised only after acmStreamOpen has fully succeeded and lowered in acmStreamClose, so a failed
// open is never counted. It is atomic so opens and closes on different threads keep the count
// exact.
std::atomic<int> g_openStreams{0};

// The PCM format a source converts to. A PCM source keeps its rate, channels, bits and block
// align; the tag becomes plain PCM, the byte rate is recomputed and extra bytes are dropped. For
// example, 44100 Hz with block align 4 gives 176400 bytes per second. Any other codec gives 16-bit
// PCM at its own channels and rate: 2 channels at 22050 Hz give block align 4 and 88200 bytes per
// second.
WAVEFORMATEX SuggestedFormat(const WAVEFORMATEX* source, const ACMCODECINFO& info)
{
    WAVEFORMATEX d{};
    if (info.Codec == AcmCodec::Pcm) {
        std::memcpy(&d, source, sizeof d);
        d.wFormatTag = WAVE_FORMAT_PCM;  // also for the extensible form
        d.nAvgBytesPerSec = d.nSamplesPerSec * d.nBlockAlign;
        d.cbSize = 0;
        return d;
    }
    d.wFormatTag = WAVE_FORMAT_PCM;
    d.nChannels = info.Channels;
    d.nSamplesPerSec = info.Rate;
    d.wBitsPerSample = 16;
    d.nBlockAlign = static_cast<WORD>(2 * info.Channels);
    d.nAvgBytesPerSec = d.nBlockAlign * info.Rate;
    return d;
}

// PCM bytes that one source block decodes to: the block's sample frames times the bytes of one
// output frame.
DWORD OutputBlockBytes(const ACMCODECINFO& info)
{
    return info.FramesPerBlock * info.OutputFrameBytes;
}

// What the whole blocks among `input` bytes give, each `out` bytes.
unsigned long long WholeBlockOutput(const ACMCODECINFO& info, unsigned long long input, DWORD out)
{
    // Integer division drops a trailing partial block. For example, 1000 source bytes in 256-byte
    // blocks make 3 blocks, so with out = 1012 this gives 3036. The sum is kept in 64 bits so a
    // caller can refuse results past 32 bits.
    return input / info.SourceBlockBytes * out;
}

// The most sample frames one byte of MPEG audio gives (MPEG-2 at 8 kbit/s and 24 kHz).
constexpr DWORD kMpegFramesPerByte = 24;
// The largest MS ADPCM format: 256 coefficient pairs.
constexpr DWORD kMaxFormatBytes = sizeof(WAVEFORMATEX) + 4 + 4 * 256;

} // namespace

// Only the maximum-format-size metric is answered, and only with no object given. The checks run
// in order: a null value first, then the handle, then the metric. The value is written only on
// success.
MMRESULT acmMetrics(HACMOBJ object, UINT metric, void* value)
{
    if (value == nullptr) return MMSYSERR_INVALPARAM;
    if (object != nullptr) return MMSYSERR_INVALHANDLE;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    *static_cast<DWORD*>(value) = kMaxFormatBytes;
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(HACMDRIVER driver, const WAVEFORMATEX* source, WAVEFORMATEX* destination,
                          DWORD destinationSize, DWORD flags)
{
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    // The size may be two bytes short of a full WAVEFORMATEX, leaving out cbSize; only that many
    // bytes are copied out at the end.
    if (source == nullptr || destination == nullptr || destinationSize < sizeof(WAVEFORMATEX) - 2)
        return MMSYSERR_INVALPARAM;
    if ((flags & ~ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return MMSYSERR_INVALFLAG;
    // With the tag flag, the tag the caller already put in destination must be PCM, the only
    // output these converters give.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    // Allocated without throwing so a shortage reports MMSYSERR_NOMEM. It is freed before either
    // result returns.
    auto* info = new (std::nothrow) ACMCODECINFO;
    if (info == nullptr) return MMSYSERR_NOMEM;
    const bool known = DescribeAcmSource(source, info);
    WAVEFORMATEX d{};
    if (known) d = SuggestedFormat(source, *info);
    delete info;
    if (!known) return ACMERR_NOTPOSSIBLE;
    std::memcpy(destination, &d, std::min<DWORD>(destinationSize, sizeof d));
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, void* filter, std::uintptr_t, std::uintptr_t, DWORD)
{
    // Once stream is known to be non-null, it is cleared at once, so every later failure leaves
    // the caller's handle null.
    if (stream == nullptr) return MMSYSERR_INVALPARAM;
    *stream = nullptr;
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    if (source == nullptr || destination == nullptr || filter != nullptr) return MMSYSERR_INVALPARAM;
    auto* s = new (std::nothrow) HACMSTREAM__;
    if (s == nullptr) return MMSYSERR_NOMEM;
    // No rate or channel changes: the destination must be the suggested format.
    WAVEFORMATEX want;
    std::memcpy(&want, destination, sizeof want);
    // cbSize is forced to zero before comparing, so a caller's extra-byte count alone cannot fail
    // the match; every other byte must equal the suggested format.
    want.cbSize = 0;
    if (!DescribeAcmSource(source, &s->Info)) {
        delete s;
        return ACMERR_NOTPOSSIBLE;
    }
    const WAVEFORMATEX suggested = SuggestedFormat(source, s->Info);
    if (std::memcmp(&want, &suggested, sizeof want) != 0) {
        delete s;
        return ACMERR_NOTPOSSIBLE;
    }
    // Set before the stream can be returned, so acmStreamClose hands null to CloseMpegConverter
    // for non-MPEG codecs. A converter that cannot be opened fails the whole open as out of
    // memory.
    s->Mpeg = nullptr;
    if (s->Info.Codec == AcmCodec::MpegAudio) {
        s->Mpeg = OpenMpegConverter(s->Info.Channels, s->Info.Rate);
        if (s->Mpeg == nullptr) {
            delete s;
            return MMSYSERR_NOMEM;
        }
    }
    ++g_openStreams;
    *stream = s;
    return MMSYSERR_NOERROR;
}

// Closes the MPEG converter (null for other codecs), frees the stream and lowers the open count;
// the handle must not be used after this.
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    CloseMpegConverter(stream->Mpeg);
    delete stream;
    --g_openStreams;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (output == nullptr) return MMSYSERR_INVALPARAM;
    const ACMCODECINFO& info = stream->Info;
    DWORD out = OutputBlockBytes(info);
    // For MPEG audio the block output only bounds the answer: it is multiplied by the most frames
    // one byte can give.
    if (info.Codec == AcmCodec::MpegAudio) out *= kMpegFramesPerByte;
    // Flags are compared whole, so any extra bit leads to MMSYSERR_INVALFLAG. DESTINATION returns
    // the source bytes of the whole output blocks that fit in input.
    if (flags == ACM_STREAMSIZEF_SOURCE) {
        const unsigned long long bytes = WholeBlockOutput(info, input, out);
        if (bytes > 0xFFFFFFFFull) return ACMERR_NOTPOSSIBLE;
        *output = static_cast<DWORD>(bytes);
    } else if (flags == ACM_STREAMSIZEF_DESTINATION) {
        *output = input / out * info.SourceBlockBytes;
    } else {
        return MMSYSERR_INVALFLAG;
    }
    // A zero answer, such as input shorter than one block, is reported as ACMERR_NOTPOSSIBLE.
    return *output != 0 ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
}

bool GetAcmStreamExactOutput(HACMSTREAM stream, unsigned long long input, unsigned long long* output)
{
    if (stream == nullptr || output == nullptr || stream->Info.Codec == AcmCodec::MpegAudio) return false;
    *output = WholeBlockOutput(stream->Info, input, OutputBlockBytes(stream->Info));
    return true;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER) || header->pbSrc == nullptr ||
        header->pbDst == nullptr)
        return MMSYSERR_INVALPARAM;
    // Preparing only checks the header and sets the prepared bit; nothing is locked or allocated,
    // so unpreparing just clears that bit.
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD)
{
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    const ACMCODECINFO& info = stream->Info;
    if (info.Codec == AcmCodec::MpegAudio) {
        // MPEG frames go whole to the stream's converter, which sets both used counts itself.
        ConvertMpegFrames(stream->Mpeg, header->pbSrc, header->cbSrcLength, header->pbDst, header->cbDstLength,
                          &header->cbSrcLengthUsed, &header->cbDstLengthUsed);
        header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_NOERROR;
    }
    const DWORD out = OutputBlockBytes(info);
    // Only whole blocks convert; a trailing partial block waits for more source.
    const DWORD blocks = std::min(header->cbSrcLength / info.SourceBlockBytes, header->cbDstLength / out);
    if (info.Codec == AcmCodec::Pcm) {
        std::memcpy(header->pbDst, header->pbSrc, static_cast<std::size_t>(blocks) * out);
    } else {
        for (DWORD b = 0; b < blocks; ++b)
            DecodeAcmBlock(info, header->pbSrc + static_cast<std::size_t>(b) * info.SourceBlockBytes,
                           header->pbDst + static_cast<std::size_t>(b) * out);
    }
    // The used counts cover only the converted blocks, so the caller resubmits the rest of the
    // source.
    header->cbSrcLengthUsed = blocks * info.SourceBlockBytes;
    header->cbDstLengthUsed = blocks * out;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

int GetOpenAcmStreamCount()
{
    return g_openStreams.load();
}
