// The sound decoder PCMCONV: probing a source read through a STREAMREF,
// reading its PCM through an output buffer, seeking by frame, and the whole
// decode; plus the loaders of a whole file or stream into memory. The kinds
// live in their own files (wavsource.cpp for the WAV kinds).
#pragma once

#include "core/file/stream.h"
#include "platform/acm/acm.h"
#include "platform/winmm/waveformat.h"

#include <cstdint>

enum PCMCONV_KIND {
    PCMCONV_KIND_PCMWAV = 0,
    PCMCONV_KIND_ACM = 1,
    PCMCONV_KIND_OGGVORBIS = 2,
};

// Kind 1: a compressed WAV (or MPEG audio) converted through ACM.
struct PCMCONV_ACM {
    WAVEFORMATEX* SourceFormat;   // heap block of at least 18 bytes
    HACMSTREAM MainStream;
    HACMSTREAM SpareStream;       // ready for backward seeks
    std::uint8_t* SourceData;     // the whole compressed data; null when left unread (MaxPcmBytes)
    int SourceDataSize;
    int MainSourceUsed;
    long long TotalSamples;       // output frames when known (MPEG frame walk, a WAV's fact count or blocks), else -1
    int SpareSourceUsed;
    int SpareOutput;
    std::uint8_t* SpareBuffer;
};

struct OggVorbis_File;

// Where a movie's soundtrack places one of its links on the movie's clock:
// the output frame its sound starts at, the output frames of the link's
// start left out, and the output frames kept after them.
struct OGGLINKPLACE {
    std::int64_t Begin;
    std::int64_t Skip;
    std::int64_t Keep;
};

// Kind 2: Ogg Vorbis; the reader reads the record's own source.
struct PCMCONV_OGG {
    int ReaderOpen;
    OggVorbis_File* Reader;  // heap block, owned while ReaderOpen is 1
    int SampleBytes;
    // Output frames decoded since the start, and of the whole source: a
    // chain's links are converted to the output format, so neither is
    // vorbisfile's count.
    std::int64_t Frame;
    std::int64_t TotalFrames;
    // The lowest rate of any link: a read asks for no more frames than the
    // output buffer holds once converted.
    long MinRate;
    // The link being converted and where its resampling stands: the input
    // frames taken, the input frame the next output frame ends on, and how
    // far past it (in output-rate units).
    int Link;
    std::int64_t LinkIn;
    std::int64_t NextIn;
    std::int64_t Phase;
    float* Last;  // heap block: per output channel, the input sample before the current piece
    // A link of more channels than a mono or stereo output is mixed down:
    // output channel c takes Weights[c][k] of the link's channel k.
    int MixDown;
    float Weights[2][8];
    // 1 once the reader answered a hard error: nothing calls into it again.
    int Dead;
    // Where the source ends as the reader sees it: short of a long run of
    // bytes after the last page. -1 until the reader first asks for the end.
    std::int64_t End;
    // A movie's soundtrack placed against its pictures: per link (heap
    // block, null for any other source), and the output frames the current
    // link has given so far, kept or not. A kept piece that starts later
    // than the output stands waits in Held (heap block of the output
    // buffer's size) while silence fills the gap.
    OGGLINKPLACE* Place;
    std::int64_t LinkOut;
    std::uint8_t* Held;
    int HeldBytes;
    std::int64_t HeldAt;
};

// Never copied or moved while valid: a kind may keep pointers into it.
struct PCMCONV {
    int ValidFlag;
    int EndFlag;
    int Kind;
    STREAMREF Source;
    int FmtPosition;
    int FmtSize;
    // Where the data starts and its bytes, as the stream holds them: a WAV
    // past 2 or 4 GB is sized as it is.
    long long DataPosition;
    long long DataSize;
    WAVEFORMATEX OutputFormat;
    union {
        PCMCONV_ACM Acm;
        PCMCONV_OGG Ogg;
    };
    std::uint8_t* OutBuffer;
    int OutBufferSize;
    int OutFill;
    int OutReadOffset;
    // The output bytes before the next one read: a PCM stream runs past 2 GB.
    std::int64_t OutPosition;
    int PrerollTarget;
    int MovieSoundtrackFlag;
    // The most PCM the caller takes whole, 0 for no cap, SOUND_SIZE_ONLY
    // when the caller only wants the length. A compressed source known at
    // open to give more, or any when only sized, is left unread: it reports
    // its length but decodes nothing.
    long long MaxPcmBytes;
};

// A set-up that only sizes the source, for a whole load to decide on before
// it copies the file: it reads no compressed data, logs nothing (the load
// that follows meets the same faults and says why), and leaves out MPEG
// audio, whose length only a walk over every frame gives.
constexpr long long SOUND_SIZE_ONLY = -1;

// What a probe answers for a source it knows but cannot take (compressed
// data past what the decoder holds): no later probe walks it.
constexpr int PROBE_REFUSED = -2;

int SetupSoundDecoder(const STREAMREF* source, PCMCONV* decoder, long long maxPcmBytes = 0);
// Bytes delivered; 0 once the source is used up; -1 on an invalid decoder.
int ReadSoundDecoder(PCMCONV* decoder, void* destination, int count);
int SeekSoundDecoder(PCMCONV* decoder, std::int64_t frame);
int CloseSoundDecoder(PCMCONV* decoder);
int GetSoundDecoderFormat(const PCMCONV* decoder, WAVEFORMATEX* format);
// The PCM bytes the whole source gives, or a bound for them.
int GetSoundDecoderOutputSize(PCMCONV* decoder);
// The PCM bytes the whole source gives where the open knows them (a PCM
// WAV's data, a compressed WAV's blocks or fact chunk, an MPEG frame walk,
// the Ogg packets); -1 where only decoding tells.
long long GetSoundDecoderPcmBytes(const PCMCONV* decoder);
// One new block (FreeMemory) with all the PCM; the size reported is what was
// really decoded.
int DecodeWholeSoundSource(PCMCONV* decoder, WAVEFORMATEX* format, void** data, int* size);
// A sound file opened through the file layer for a whole load; 0 (logged)
// when it cannot be opened.
FILEHANDLE OpenSoundFile(const char* path);
// The open file's first `bytes` bytes (all of a shorter file) in one new
// block (FreeMemory); closes the file. More than 2 GB fails as a block that
// cannot be made (logged).
int LoadSoundFileToMemory(FILEHANDLE file, const char* path, long long bytes, void** data, int* size);
int ReadWholeStreamToMemory(const STREAMREF* stream, void** data, int* size);

// Set while the movie player loads a soundtrack; copied by each set-up.
extern int MovieSoundtrackFlag;

// One link of a movie's picture as the movie player shows it: the serial
// number of the picture stream, the stamp of its first picture on the
// link's own clock (negative when unknown), and when the movie shows that
// picture, both in seconds.
struct MOVIEPICTURELINK {
    int Serial;
    double Stamp;
    double Shown;
};
struct MOVIEPICTURES {
    const MOVIEPICTURELINK* Links;
    int LinkCount;
};
// Set with MovieSoundtrackFlag when the movie's pictures are known: the
// Ogg Vorbis open places each link's sound against the picture of its own
// link. Read during the set-up only.
extern MOVIEPICTURES MovieSoundtrackPictures;

// The kinds' operations (wavsource.cpp; the Ogg Vorbis and MPEG sources in
// their own files).
int ProbePcmWaveSource(PCMCONV* decoder);
int ProbeAcmWaveSource(PCMCONV* decoder);
int RefillPcmWaveBuffer(PCMCONV* decoder);
int RefillAcmBuffer(PCMCONV* decoder);
int SeekPcmWaveSource(PCMCONV* decoder, std::int64_t frame);
int SeekAcmSource(PCMCONV* decoder, std::int64_t frame);
int ReleaseAcmSource(PCMCONV* decoder);
// The ACM probes' common end, once the source format, data position and
// size are set: OpenAcmStreams (the suggested PCM format, both streams, and
// an output buffer of outBufferThirds / 3 seconds), then ReadAcmSourceData.
// -1 (PROBE_REFUSED from ReadAcmSourceData) after releasing what was made.
int FinishAcmSetup(PCMCONV* decoder, int outBufferThirds);
int OpenAcmStreams(PCMCONV* decoder, int outBufferThirds);
// The compressed data into memory, unless Acm.TotalSamples already shows
// more PCM than MaxPcmBytes allows; PROBE_REFUSED past 2 GB of it.
int ReadAcmSourceData(PCMCONV* decoder);
int ProbeMp3Source(PCMCONV* decoder);
// Whether the MPEG audio probe finds a first frame in the decoder's source
// (where the probe looks, so the bytes it searches are bounded), without
// walking the rest: for a whole load to refuse, before it copies the file,
// a source no probe of a set-up that only sizes took.
bool FindMp3FirstFrame(PCMCONV* decoder);
// Whether a probe takes the source, asked before a copy of it is made, so
// a file no probe takes is refused having read its first blocks: a set-up
// that only sizes, left open in `decoder` for the caller to close
// (ValidFlag 1), else the MPEG audio probe's first frame (ValidFlag 0).
bool ProbeBeforeCopy(const STREAMREF* source, PCMCONV* decoder);
int OpenOggVorbisSource(PCMCONV* decoder);
int DecodeOggVorbisBlock(PCMCONV* decoder);
int SeekOggVorbisSource(PCMCONV* decoder, std::int64_t frame);
int CloseOggVorbisSource(PCMCONV* decoder);
int GetOggVorbisOutputSize(PCMCONV* decoder);
int GetOggVorbisTotalBytes(PCMCONV* decoder);
// The seek the Vorbis reader is given: a 64-bit offset, and -1 for a target
// outside the stream, with the source left where it was. The stream ends at
// `end` when that is not -1.
int SeekOggVorbisStream(const STREAMREF* source, std::int64_t offset, int origin, std::int64_t end = -1);
