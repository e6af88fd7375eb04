// Owns the decoder's kind-independent side: the probe order, the output
// buffer, seeks, the whole decode and the whole-file loaders. Calls the
// kinds (wavsource.cpp and the compressed sources), the file layer, the
// allocator and the log.
#include "sound/decoder.h"

#include "core/file/filefuncs.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "platform/kernel/system.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <span>

// Sets up a PCM decoder over a stream by trying each kind's probe in turn, then serves reads from
// a per-decoder output buffer that the accepted kind refills. SetupSoundDecoder sets ValidFlag
// only after the buffer exists; ReadSoundDecoder and CloseSoundDecoder refuse without it, and
// Close frees the buffer and releases the kind. Seeks pass to the kind and clear the end flag, and
// whole decodes size the output, seek to frame 0 and read everything into one block. The loaders
// copy a stream's start into one new block and log a failure. The global MovieSoundtrackFlag is
// copied into each decoder at set-up.
int MovieSoundtrackFlag = 0;
MOVIEPICTURES MovieSoundtrackPictures = {};

namespace {

void RewindSource(PCMCONV* d)
{
    d->Source.Funcs.Seek(d->Source.Handle, 0, 0);
}

// Only the ACM and Ogg Vorbis kinds have anything released here; other kinds are left as they are.
void ReleaseKind(PCMCONV* d)
{
    if (d->Kind == PCMCONV_KIND_ACM) {
        ReleaseAcmSource(d);
    } else if (d->Kind == PCMCONV_KIND_OGGVORBIS) {
        CloseOggVorbisSource(d);
    }
}

// An unknown kind gives -1, which ReadSoundDecoder treats as the end of the data.
int RefillByKind(PCMCONV* d)
{
    switch (d->Kind) {
    case PCMCONV_KIND_PCMWAV: return RefillPcmWaveBuffer(d);
    case PCMCONV_KIND_ACM: return RefillAcmBuffer(d);
    case PCMCONV_KIND_OGGVORBIS: return DecodeOggVorbisBlock(d);
    default: return -1;
    }
}

} // namespace

int SetupSoundDecoder(const STREAMREF* source, PCMCONV* d, long long maxPcmBytes)
{
    d->MovieSoundtrackFlag = MovieSoundtrackFlag;
    d->MaxPcmBytes = maxPcmBytes;
    d->Source = *source;
    d->PrerollTarget = 0;
    // A probe's 0 accepts the source, PROBE_REFUSED ends the search without trying later kinds,
    // and any other answer moves on to the next probe.
    int (*const probes[])(PCMCONV*) = {ProbePcmWaveSource, ProbeAcmWaveSource, OpenOggVorbisSource, ProbeMp3Source};
    // MPEG audio comes last, so a set-up that only sizes can leave it out.
    const std::size_t count = maxPcmBytes == SOUND_SIZE_ONLY ? std::size(probes) - 1 : std::size(probes);
    bool found = false;
    for (auto probe : std::span(probes, count)) {
        // Each probe starts at the first byte, whatever the previous probe read.
        RewindSource(d);
        const int answer = probe(d);
        if (answer == PROBE_REFUSED) break;
        if (answer == 0) {
            found = true;
            break;
        }
    }
    if (!found) return -1;
    d->ValidFlag = 0;
    d->EndFlag = 0;
    // OutBufferSize is whatever the accepting probe left in the decoder.
    d->OutBuffer = static_cast<std::uint8_t*>(AllocMemory(static_cast<std::size_t>(d->OutBufferSize), "", 0));
    // ValidFlag is still 0 here, so a later CloseSoundDecoder returns -1 and frees nothing twice.
    if (d->OutBuffer == nullptr) {
        ReleaseKind(d);
        return -1;
    }
    d->OutFill = 0;
    d->OutReadOffset = 0;
    d->OutPosition = 0;
    d->ValidFlag = 1;
    return 0;
}

bool ProbeBeforeCopy(const STREAMREF* source, PCMCONV* d)
{
    // On failure the decoder is reset to a blank PCMCONV, dropping whatever the failed probes
    // left, before the first-frame check.
    if (SetupSoundDecoder(source, d, SOUND_SIZE_ONLY) == 0) return true;
    // MPEG audio, which that set-up leaves out, by its first frame alone.
    *d = PCMCONV{};
    d->Source = *source;
    return FindMp3FirstFrame(d);
}

int ReadSoundDecoder(PCMCONV* d, void* destination, int count)
{
    if (d->ValidFlag == 0) return -1;
    // Once the end is reached, reads return 0 until a seek clears EndFlag.
    if (d->EndFlag == 1 || count <= 0) return 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    int delivered = 0;
    while (delivered < count) {
        if (d->OutFill == 0) {
            d->OutReadOffset = 0;
            // A refill that claims success without bytes ends the data too, so
            // a bad source can never spin this loop.
            if (RefillByKind(d) == -1 || d->OutFill <= 0) {
                d->OutFill = 0;
                d->EndFlag = 1;
                return delivered;
            }
        }
        // Example: count 1000 with OutFill 300 copies 300 bytes, leaves OutFill 0, and the next
        // pass refills.
        const int n = std::min(count - delivered, d->OutFill);
        std::memcpy(out + delivered, d->OutBuffer + d->OutReadOffset, static_cast<std::size_t>(n));
        delivered += n;
        d->OutPosition += n;
        d->OutReadOffset += n;
        d->OutFill -= n;
    }
    // A full count means no end was met; a shorter return always comes from the end path above.
    return count;
}

int SeekSoundDecoder(PCMCONV* d, std::int64_t frame)
{
    // The target is in bytes; within 15 bytes of OutPosition counts as already there, so nothing
    // moves and EndFlag is kept. Example: nBlockAlign 4, frame 100 gives 400; at OutPosition 390
    // the distance is 10 and the call returns at once.
    const std::int64_t target = frame * d->OutputFormat.nBlockAlign;
    const std::int64_t distance = target - d->OutPosition;
    if (distance > -16 && distance < 16) return 0;
    // A kind with no case here is not repositioned, yet its EndFlag is still cleared.
    switch (d->Kind) {
    case PCMCONV_KIND_PCMWAV: SeekPcmWaveSource(d, frame); break;
    case PCMCONV_KIND_ACM: SeekAcmSource(d, frame); break;
    case PCMCONV_KIND_OGGVORBIS: SeekOggVorbisSource(d, frame); break;
    default: break;
    }
    d->EndFlag = 0;
    return 0;
}

int CloseSoundDecoder(PCMCONV* d)
{
    if (d->ValidFlag == 0) return -1;
    FreeMemory(d->OutBuffer);
    d->OutBuffer = nullptr;
    ReleaseKind(d);
    d->ValidFlag = 0;
    return 0;
}

int GetSoundDecoderFormat(const PCMCONV* d, WAVEFORMATEX* format)
{
    std::memcpy(format, &d->OutputFormat, sizeof(WAVEFORMATEX));
    return 0;
}

int GetSoundDecoderOutputSize(PCMCONV* d)
{
    switch (d->Kind) {
    case PCMCONV_KIND_PCMWAV:
        // Sizes are capped at INT_MAX because the result is an int.
        return static_cast<int>(std::min<long long>(d->DataSize, 0x7FFFFFFF));
    case PCMCONV_KIND_ACM: {
        // TotalSamples of -1 means the sample count is unknown, so the size is estimated from the
        // source data size; a failed estimate gives 0.
        if (d->Acm.TotalSamples != -1)
            return static_cast<int>(std::min<long long>(GetSoundDecoderPcmBytes(d), 0x7FFFFFFF));
        DWORD size = 0;
        if (acmStreamSize(d->Acm.MainStream, static_cast<DWORD>(d->Acm.SourceDataSize), &size,
                          ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
            return 0;
        return static_cast<int>(std::min<DWORD>(size, 0x7FFFFFFF));
    }
    case PCMCONV_KIND_OGGVORBIS:
        return GetOggVorbisOutputSize(d);
    default:
        return 0;
    }
}

long long GetSoundDecoderPcmBytes(const PCMCONV* d)
{
    switch (d->Kind) {
    case PCMCONV_KIND_PCMWAV:
    case PCMCONV_KIND_OGGVORBIS:
        return d->DataSize;
    case PCMCONV_KIND_ACM:
        if (d->Acm.TotalSamples == -1) return -1;
        // Example: nBlockAlign 4 and 44100 samples give 176400 bytes.
        return static_cast<long long>(d->OutputFormat.nBlockAlign) * d->Acm.TotalSamples;
    default:
        return -1;
    }
}

int DecodeWholeSoundSource(PCMCONV* d, WAVEFORMATEX* format, void** data, int* size)
{
    // A negative size is taken as 0, giving an empty block.
    const int total = std::max(GetSoundDecoderOutputSize(d), 0);
    auto* block = static_cast<std::uint8_t*>(AllocMemory(static_cast<std::size_t>(total), "", 0));
    if (block == nullptr) return -1;
    SeekSoundDecoder(d, 0);
    int got;
    // PCM wave data is taken straight from the source stream, not through the output buffer.
    if (d->Kind == PCMCONV_KIND_PCMWAV) {
        // Read as bytes, so only what the stream really held is counted.
        got = static_cast<int>(d->Source.Funcs.Read(block, 1, static_cast<std::uint32_t>(total), d->Source.Handle));
    } else {
        got = std::max(ReadSoundDecoder(d, block, total), 0);
    }
    std::memcpy(format, &d->OutputFormat, sizeof(WAVEFORMATEX));
    *data = block;
    *size = got;
    // Success even when got is less than total; the block passes to the caller.
    return 0;
}

FILEHANDLE OpenSoundFile(const char* path)
{
    // Cleared so that the error checked below comes from this open alone.
    SetLastError(0);
    const FILEHANDLE file = OpenLibraryFile(path, 0, 1, 0);
    if (file == 0) {
        if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
            WriteLogFormat("右記のファイルを開くためのメモリの確保に失敗しました：%s", path);
        } else {
            WriteLogFormat("右記のファイルのオープンに失敗しました：%s", path);
        }
    }
    return file;
}

namespace {

// The stream's first `bytes` bytes (all when shorter) in one new block, or
// null. The loads from memory take an image's size as an int: more than
// 2 GB is no image, and gets no block rather than a size cut to 32 bits.
void* CopyStreamStart(const STREAMREF* stream, std::int64_t bytes, int* size)
{
    // The length comes from seeking to the end and telling, clamped to 0..bytes. Example: a
    // 5000-byte stream with bytes 1000 gives a 1000-byte block.
    stream->Funcs.Seek(stream->Handle, 0, 2);
    const std::int64_t length = std::clamp<std::int64_t>(stream->Funcs.Tell(stream->Handle), 0, bytes);
    stream->Funcs.Seek(stream->Handle, 0, 0);
    // With INT64_MAX as the limit, this test is the only cap on the size.
    if (length > INT_MAX) return nullptr;
    void* block = AllocMemory(static_cast<std::size_t>(length), "", 0);
    if (block == nullptr) return nullptr;
    *size = static_cast<int>(stream->Funcs.Read(block, 1, static_cast<std::uint32_t>(length), stream->Handle));
    return block;
}

} // namespace

int LoadSoundFileToMemory(FILEHANDLE file, const char* path, long long bytes, void** data, int* size)
{
    const STREAMREF ref{*GetFileStreamFunctions(), static_cast<STREAMHANDLE>(file)};
    void* block = CopyStreamStart(&ref, bytes, size);
    // The file is closed whether or not the copy succeeded; on failure the log call's result is
    // returned.
    CloseLibraryFile(file);
    if (block == nullptr) return WriteLogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
    *data = block;
    return 0;
}

int ReadWholeStreamToMemory(const STREAMREF* stream, void** data, int* size)
{
    // INT64_MAX asks for the whole stream, bounded only by the INT_MAX test.
    void* block = CopyStreamStart(stream, INT64_MAX, size);
    if (block == nullptr) return WriteLogFormat("ストリームの読み込みに必要なメモリの確保に失敗しました");
    *data = block;
    return 0;
}
