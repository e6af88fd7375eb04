// Sound fixtures: RIFF/WAVE files written byte by byte (any fmt body, extra
// chunks, lying sizes), WAVs made and decoded by sox for reference, and Ogg
// files crafted against the Vorbis reader.
#pragma once

#include "sound/decoder.h"
#include "support/image_fixtures.h"

#include <string>
#include <utility>
#include <vector>

// A plain 16-byte PCM fmt body, or 18 bytes with cbSize 0 when `withCbSize`.
Bytes PcmFmtBody(int channels, int rate, int bits, bool withCbSize = false);
// "RIFF" "WAVE" "fmt " body, the chunks given (each padded to even size),
// then "data". A dataSize of -1 writes the real size.
Bytes WriteWav(const Bytes& fmtBody, const Bytes& data,
               const std::vector<std::pair<std::string, Bytes>>& chunksBeforeData = {}, long long dataSize = -1);
// "RIFF" "WAVE" and the chunks in the order given, each padded to even size.
Bytes WriteRiffWave(const std::vector<std::pair<std::string, Bytes>>& chunks);
// Samples s[i] = (i * 97) % 20000 - 10000 as 16-bit little-endian, for i
// from `first` on.
Bytes RampPcm16(std::size_t samples, std::uint64_t first = 0);
// A WAV whose data the file system keeps as a hole: large, and cheap on disk.
// Its data chunk states `claimed` bytes (cut to 32 bits), its own size unless
// given. Answers the file offset of the data.
long long WriteSparseWav(const std::string& path, const Bytes& fmt, long long dataBytes, long long claimed = -1);
// The bytes written into the file at `offset`, the rest left as it is.
void WriteFileBytesAt(const std::string& path, long long offset, const Bytes& bytes);

// Bytes of no pattern, the same on every run for a seed.
Bytes NoiseBytes(std::size_t bytes, std::uint32_t seed);

// Runs sox with the arguments; true when it exited with 0.
bool RunSox(const std::string& arguments);
// Runs a command line of the installed media tools quietly; true on exit 0.
bool RunTool(const std::string& commandLine);
Bytes ReadFileBytes(const std::string& path);
// Little-endian 16-bit samples of a raw file.
std::vector<std::int16_t> ReadRawPcm16(const std::string& path);
// The folder for a test program's files (its own, removed at its end).
std::string SoundScratchDir();
// The samples of a sox-made 16-bit PCM WAV's data chunk (empty on failure).
std::vector<std::int16_t> ReadPcm16Samples(const Bytes& wav);

// A fmt body of any format: the 16 fixed bytes, then cbSize and the extra
// bytes when there are any.
Bytes WavFmtBody(int tag, int channels, int rate, int byteRate, int blockAlign, int bits, const Bytes& extra = {});
// The extra bytes of an MS ADPCM format: its frames per block (a mono
// block of B bytes holds (B - 7) * 2 + 2) and the seven fixed coefficient pairs.
Bytes MsAdpcmExtra(int framesPerBlock);
// Seeds of the WAV fuzz target: PCM, IMA and MS ADPCM, A-law, mu-law, IEEE
// float and the extensible format.
void WriteWavFuzzSeeds(const std::string& root);
// Seeds of the MPEG audio and Ogg Vorbis fuzz targets, made with lame, sox
// and byte by byte.
void WriteCompressedSoundFuzzSeeds(const std::string& root);

// The page with its checksum set again after a change.
void ResealOggPage(Bytes& page);
// The Ogg file with every Vorbis identification header claiming `rate`.
Bytes WithVorbisRate(const Bytes& file, std::uint32_t rate);
// A six-channel Vorbis file with one bit flipped, kept under tests/data:
// vorbisfile opens it and answers its first read with a bad link, and a
// further read divides by zero.
Bytes BrokenLinkVorbis();
// The amplitude (full scale 1) of the `hz` tone in one channel of 16-bit
// interleaved PCM over [from, to) seconds (Goertzel).
double ToneLevel(const std::vector<std::int16_t>& pcm, int channels, int channel, double rate, double from, double to,
                 double hz);
// The same over the frames [first, last) of interleaved samples of full scale 1.
double ToneLevel(const std::vector<float>& samples, int channels, int channel, double rate, std::size_t first,
                 std::size_t last, double hz);

// Ogg files crafted to reach two faults of the Vorbis file reader beneath the
// sound decoder, made from a small movie of the Theora writer: both reach
// them through the reader's own seek to a sample.
// The pages of an Ogg file as their lengths say, junk between them dropped.
std::vector<Bytes> SplitOggPages(const Bytes& file);

// The movie's first four pages (the headers) and Theora data page, junk,
// its Vorbis data page with lacing values claiming more than it holds, the
// same page damaged, more junk and the page itself: the seek to the first
// sample ends with a stale page that a read then pages in (a negative-size
// copy that corrupts memory).
Bytes StalePageOgg();

// The movie's Vorbis stream alone with 70000 bytes of junk ahead of its data
// page, whose granule position says 0: the seek's first guess lands near the
// largest offset, and from there it walks back 64 KB at a time while the
// source reports each seek as done.
Bytes EndlessSeekOgg();

// A sound decoder set up over a file image the caller keeps alive.
class DecoderOver {
public:
    explicit DecoderOver(const Bytes& image);
    ~DecoderOver();
    DecoderOver(const DecoderOver&) = delete;
    DecoderOver& operator=(const DecoderOver&) = delete;
    bool Ok() const { return setup == 0; }
    // 16-bit samples read in pieces of `piece` bytes until the end, or `limit` samples.
    std::vector<std::int16_t> Read(std::size_t limit = ~std::size_t{0}, int piece = 3000);

    PCMCONV decoder{};
    int setup = -1;

private:
    MEMSTREAM* stream_ = nullptr;
};
