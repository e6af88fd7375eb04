// Owns the WAV fixture writer, the sox helpers and the crafted Ogg files of
// the sound tests.
#include "support/sound_fixtures.h"

#include "support/theora_movie_writer.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

void PutTag(Bytes& b, const char* tag)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    // Little-endian 32-bit value; the top byte is widened to unsigned before its shift so it
    // cannot reach the sign bit of int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void PutChunk(Bytes& b, const std::string& id, const Bytes& body, long long declared = -1)
{
    PutTag(b, id.c_str());
    // A negative `declared` writes the body's real size; any other value is written as the size
    // while the whole body follows anyway, so a chunk can claim more or fewer bytes than it holds.
    PutLe32(b, static_cast<std::uint32_t>(declared < 0 ? static_cast<long long>(body.size()) : declared));
    b.insert(b.end(), body.begin(), body.end());
}

void SetRiffSize(Bytes& b)
{
    // The RIFF size counts every byte after the 8-byte RIFF tag and size: a 44-byte file gets 36.
    const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
}

// Each padded to even size.
void PutChunks(Bytes& b, const std::vector<std::pair<std::string, Bytes>>& chunks)
{
    for (const auto& [id, body] : chunks) {
        PutChunk(b, id, body);
        // The pad byte follows the chunk but is not counted in its size: a 5-byte body is written
        // with size 5 and takes 6 bytes.
        if (body.size() & 1) b.push_back(0);
    }
}

Bytes RiffWaveHead()
{
    Bytes b;
    PutTag(b, "RIFF");
    PutLe32(b, 0);
    PutTag(b, "WAVE");
    return b;
}

} // namespace

Bytes PcmFmtBody(int channels, int rate, int bits, bool withCbSize)
{
    Bytes b;
    // Format tag 1 with block align channels * bits / 8 and byte rate rate * align: 2 channels of
    // 16 bits at 22050 Hz give align 4 and 88200. withCbSize makes the body 18 bytes instead of
    // 16.
    const int align = channels * bits / 8;
    PutLe16(b, 1);
    PutLe16(b, static_cast<std::uint32_t>(channels));
    PutLe32(b, static_cast<std::uint32_t>(rate));
    PutLe32(b, static_cast<std::uint32_t>(rate * align));
    PutLe16(b, static_cast<std::uint32_t>(align));
    PutLe16(b, static_cast<std::uint32_t>(bits));
    if (withCbSize) PutLe16(b, 0);
    return b;
}

Bytes WriteWav(const Bytes& fmtBody, const Bytes& data, const std::vector<std::pair<std::string, Bytes>>& chunks,
               long long dataSize)
{
    Bytes b = RiffWaveHead();
    // Data comes last through PutChunk alone, so an odd data chunk gets no pad byte; a negative
    // dataSize declares the real size.
    PutChunk(b, "fmt ", fmtBody);
    PutChunks(b, chunks);
    PutChunk(b, "data", data, dataSize);
    SetRiffSize(b);
    return b;
}

Bytes WriteRiffWave(const std::vector<std::pair<std::string, Bytes>>& chunks)
{
    Bytes b = RiffWaveHead();
    PutChunks(b, chunks);
    SetRiffSize(b);
    return b;
}

Bytes RampPcm16(std::size_t samples, std::uint64_t first)
{
    Bytes b;
    // Sample i is (i * 97 mod 20000) - 10000, in -10000..9999: i = 0 gives -10000, i = 1 gives
    // -9903; `first` lets a later call continue the same ramp.
    for (std::uint64_t i = first; i < first + samples; ++i)
        PutLe16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<long long>(i * 97 % 20000) - 10000)));
    return b;
}

long long WriteSparseWav(const std::string& path, const Bytes& fmt, long long dataBytes, long long claimed)
{
    // Only the header is built, its data chunk declaring `claimed` or, when that is negative,
    // `dataBytes`; resize_file then appends the data as zero bytes. The answer is the data's
    // offset: 44 for a 16-byte fmt body.
    const Bytes head = WriteWav(fmt, {}, {}, claimed < 0 ? dataBytes : claimed);
    WriteFileBytes(path, head);
    std::filesystem::resize_file(path, head.size() + static_cast<std::uintmax_t>(dataBytes));
    return static_cast<long long>(head.size());
}

void WriteFileBytesAt(const std::string& path, long long offset, const Bytes& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    // Opened for reading and writing, so the file is neither created nor truncated: it must exist,
    // and only the bytes at `offset` are overwritten.
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes NoiseBytes(std::size_t bytes, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes b(bytes);
    // The same seed always gives the same bytes; each byte is the low 8 bits of one mt19937
    // output.
    for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(random());
    return b;
}

bool RunSox(const std::string& arguments)
{
    const std::string command = "sox -q " + arguments + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

bool RunTool(const std::string& commandLine)
{
    const std::string command = commandLine + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::vector<std::int16_t> ReadRawPcm16(const std::string& path)
{
    const Bytes raw = ReadFileBytes(path);
    std::vector<std::int16_t> out(raw.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    return out;
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SoundScratchDir()
{
    // Each test process runs in a folder of its own, removed when it ends.
    return std::filesystem::current_path().string();
}

std::vector<std::int16_t> ReadPcm16Samples(const Bytes& wav)
{
    std::vector<std::int16_t> out;
    // Skips the 12-byte RIFF/WAVE header unchecked and walks chunks by declared size plus pad; the
    // first data chunk's samples are clamped to the bytes present, so an overclaiming chunk yields
    // only what is there. No data chunk gives an empty vector.
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = Le32(wav, at + 4);
        if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            const std::size_t n = std::min<std::size_t>(size, wav.size() - at - 8) / 2;
            out.resize(n);
            std::memcpy(out.data(), wav.data() + at + 8, n * 2);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

Bytes WavFmtBody(int tag, int channels, int rate, int byteRate, int blockAlign, int bits, const Bytes& extra)
{
    Bytes b;
    PutLe16(b, static_cast<std::uint32_t>(tag));
    PutLe16(b, static_cast<std::uint32_t>(channels));
    PutLe32(b, static_cast<std::uint32_t>(rate));
    PutLe32(b, static_cast<std::uint32_t>(byteRate));
    PutLe16(b, static_cast<std::uint32_t>(blockAlign));
    PutLe16(b, static_cast<std::uint32_t>(bits));
    // The extra-size field and its bytes appear only when `extra` is non-empty, so an empty one
    // gives the plain 16-byte body.
    if (!extra.empty()) {
        PutLe16(b, static_cast<std::uint32_t>(extra.size()));
        b.insert(b.end(), extra.begin(), extra.end());
    }
    return b;
}

Bytes MsAdpcmExtra(int framesPerBlock)
{
    Bytes extra;
    PutLe16(extra, static_cast<std::uint32_t>(framesPerBlock));
    // After frames per block come the count 7 and 14 values, two per pair; negative values are
    // stored as 16-bit two's complement through the int16_t cast.
    PutLe16(extra, 7);
    for (int c : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232})
        PutLe16(extra, static_cast<std::uint16_t>(static_cast<std::int16_t>(c)));
    return extra;
}

void WriteWavFuzzSeeds(const std::string& root)
{
    const std::filesystem::path dir = std::filesystem::path(root) / "wav_fuzz";
    std::filesystem::create_directories(dir);
    auto save = [&](const char* name, const Bytes& b) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                         static_cast<std::streamsize>(b.size()));
    };
    Bytes adpcmData(300);
    // Filler bytes (i * 37 + 11) mod 256, the same on every run, shared by the compressed-format
    // seeds.
    for (std::size_t i = 0; i < adpcmData.size(); ++i) adpcmData[i] = static_cast<std::uint8_t>(i * 37 + 11);
    save("pcm16.wav", WriteWav(PcmFmtBody(2, 22050, 16), RampPcm16(64), {{"LIST", Bytes(5, 'x')}}));
    save("pcm8.wav", WriteWav(PcmFmtBody(1, 8000, 8, true), Bytes(40, 0x80)));
    Bytes ima;
    PutLe16(ima, 57);  // (32 - 4) * 2 + 1 samples in 32-byte blocks
    save("ima.wav", WriteWav(WavFmtBody(0x11, 1, 8000, 7000, 32, 4, ima), adpcmData, {{"fact", Bytes(4, 0)}}));
    save("msadpcm.wav", WriteWav(WavFmtBody(2, 1, 8000, 4923, 32, 4, MsAdpcmExtra(52)), adpcmData));
    save("alaw.wav", WriteWav(WavFmtBody(6, 2, 8000, 16000, 2, 8, Bytes{}), adpcmData));
    save("float.wav", WriteWav(WavFmtBody(3, 2, 8000, 64000, 8, 32, Bytes{}), adpcmData, {{"fact", Bytes(4, 9)}}));
    Bytes extensible{32, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    save("extensible.wav", WriteWav(WavFmtBody(0xFFFE, 1, 8000, 32000, 4, 32, extensible), adpcmData));
    save("mulaw.wav", WriteWav(WavFmtBody(7, 1, 8000, 8000, 1, 8, Bytes{}), adpcmData));
}

DecoderOver::DecoderOver(const Bytes& image)
{
    stream_ = OpenMemoryStream(image.data(), static_cast<std::uint32_t>(image.size()));
    const STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(stream_)};
    // `setup` keeps SetupSoundDecoder's answer; only 0 makes the destructor close the decoder,
    // while the memory stream is closed in every case.
    setup = SetupSoundDecoder(&ref, &decoder);
}

DecoderOver::~DecoderOver()
{
    if (setup == 0) CloseSoundDecoder(&decoder);
    CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(stream_));
}

std::vector<std::int16_t> DecoderOver::Read(std::size_t limit, int piece)
{
    std::vector<std::int16_t> out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));
    while (out.size() < limit) {
        const int got = ReadSoundDecoder(&decoder, buffer.data(), piece);
        if (got <= 0) break;
        // Each read gives at most `piece` bytes, taken as little-endian 16-bit samples; an odd
        // byte at the end of a read is dropped, and a zero or negative answer ends the loop.
        for (int i = 0; i + 1 < got; i += 2) out.push_back(static_cast<std::int16_t>(buffer[i] | buffer[i + 1] << 8));
    }
    // Whole reads can overshoot: limit 1000 with piece 4096 takes up to 2048 samples in one read,
    // trimmed here to 1000.
    if (out.size() > limit) out.resize(limit);
    return out;
}

void WriteCompressedSoundFuzzSeeds(const std::string& root)
{
    namespace fs = std::filesystem;
    const fs::path mp3 = fs::path(root) / "mp3_fuzz";
    const fs::path vorbis = fs::path(root) / "vorbis_fuzz";
    fs::create_directories(mp3);
    fs::create_directories(vorbis);
    // The seeds' folder is in the build tree, whose path may hold spaces.
    auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    const fs::path wav = fs::path(root) / "seed-source.wav";
    // A 0.2-second 440 Hz mono sine is the source of every encoded seed; RunTool's answers are
    // ignored, so a missing tool only leaves its seed out.
    RunTool("sox -q -n -r 22050 -c 1 -b 16 -e signed-integer " + quoted(wav) + " synth 0.2 sine 440");
    RunTool("lame --quiet -b 32 " + quoted(wav) + " " + quoted(mp3 / "cbr.mp3"));
    RunTool("lame --quiet -t --resample 16 -b 8 " + quoted(wav) + " " + quoted(mp3 / "mpeg2.mp3"));
    RunTool("ffmpeg -v error -y -i " + quoted(wav) + " -c:a mp2 -b:a 64k -f mp2 " + quoted(mp3 / "layer2.mp2"));
    RunTool("sox -q " + quoted(wav) + " -C 0 " + quoted(vorbis / "mono.ogg"));
    fs::remove(wav);
    // A chain of two links of one format.
    const std::string link = (fs::path(root) / "seed-link.ogg").string();
    // Only when the second file was made; the two files' bytes are joined unchanged.
    if (RunTool("sox -q -n -r 22050 -c 1 -C 0 " + quoted(link) + " synth 0.1 sine 880")) {
        Bytes chained = ReadFileBytes((vorbis / "mono.ogg").string());
        const Bytes second = ReadFileBytes(link);
        chained.insert(chained.end(), second.begin(), second.end());
        std::ofstream(vorbis / "chained.ogg", std::ios::binary)
            .write(reinterpret_cast<const char*>(chained.data()), static_cast<std::streamsize>(chained.size()));
        fs::remove(link);
    }
    // A six-channel file whose first read is a hard error of the reader.
    const Bytes broken = BrokenLinkVorbis();
    std::ofstream(vorbis / "broken_link.ogg", std::ios::binary)
        .write(reinterpret_cast<const char*>(broken.data()), static_cast<std::streamsize>(broken.size()));
    // Frames with nothing in them, behind a version 4 tag with a footer.
    Bytes framed{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 4, 1, 2, 3, 4, '3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 4};
    for (int i = 0; i < 6; ++i) {
        const Bytes frame{0xFF, 0xFB, 0x10, 0xC4};  // MPEG-1 Layer III, 32 kbit/s, 44.1 kHz: 104 bytes
        framed.insert(framed.end(), frame.begin(), frame.end());
        framed.resize(framed.size() + 100, 0);
    }
    std::ofstream(mp3 / "id3.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
}

namespace {

// The crafted Ogg files' helpers.
std::uint32_t SerialOf(const Bytes& page)
{
    // Bytes 14 to 17 of an Ogg page header hold the stream serial number, little-endian.
    return page[14] | page[15] << 8 | page[16] << 16 | static_cast<std::uint32_t>(page[17]) << 24;
}

Bytes SmallMovie()
{
    TheoraMovieSpec s = SmallTheoraMovieSpec();
    s.sound = true;
    return WriteTheoraMovie(s);
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

} // namespace

void ResealOggPage(Bytes& page)
{
    // An Ogg page header is 27 bytes plus one lacing byte per segment, counted at byte 26;
    // ogg_page points into `page`, so libogg writes the checksum in place.
    const std::size_t headerBytes = 27u + page[26];
    ogg_page p{page.data(), static_cast<long>(headerBytes), page.data() + headerBytes,
               static_cast<long>(page.size() - headerBytes)};
    ogg_page_checksum_set(&p);
}

Bytes WithVorbisRate(const Bytes& file, std::uint32_t rate)
{
    std::vector<Bytes> pages = SplitOggPages(file);
    Bytes out;
    for (Bytes& page : pages) {
        const std::size_t body = 27u + page[26];
        // Header-type flag 2 marks a first page; a Vorbis identification packet starts with type 1
        // and "vorbis", and its sample rate sits at packet offset 12, after version and channels.
        if ((page[5] & 2) != 0 && page.size() >= body + 16 && page[body] == 1 &&
            std::memcmp(&page[body + 1], "vorbis", 6) == 0) {
            for (std::size_t i = 0; i < 4; ++i) page[body + 12 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
            ResealOggPage(page);
        }
        Append(out, page);
    }
    return out;
}

Bytes BrokenLinkVorbis()
{
    return ReadFileBytes(ZARVO_TEST_DATA_DIR "/vorbis-broken-link.ogg");
}

namespace {

template <typename Sample>
double Goertzel(const std::vector<Sample>& samples, double fullScale, int channels, int channel, double rate,
                std::size_t first, std::size_t last, double hz)
{
    // `last` is clamped to the frames present and `first` is not, so a range past the end, or
    // first >= last, gives 0.
    last = std::min(last, samples.size() / static_cast<std::size_t>(channels));
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const double s0 =
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] / fullScale +
            coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The Goertzel recurrence gives the squared magnitude at `hz`; 2 * sqrt(power) / N makes it an
    // amplitude relative to fullScale, so a full-scale sine at exactly hz over whole cycles gives
    // about 1.0.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return last > first ? 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(last - first) : 0.0;
}

} // namespace

double ToneLevel(const std::vector<std::int16_t>& pcm, int channels, int channel, double rate, double from, double to,
                 double hz)
{
    // `from` and `to` are seconds, truncated to frame indices: 0.5 s at 22050 Hz starts at frame
    // 11025.
    return Goertzel(pcm, 32768.0, channels, channel, rate, static_cast<std::size_t>(from * rate),
                    static_cast<std::size_t>(to * rate), hz);
}

double ToneLevel(const std::vector<float>& samples, int channels, int channel, double rate, std::size_t first,
                 std::size_t last, double hz)
{
    return Goertzel(samples, 1.0, channels, channel, rate, first, last, hz);
}

std::vector<Bytes> SplitOggPages(const Bytes& file)
{
    std::vector<Bytes> pages;
    for (std::size_t at = 0; at + 27 <= file.size();) {
        // Bytes before an "OggS" capture pattern are skipped one at a time, so junk between pages
        // is passed over.
        if (file[at] != 'O' || file[at + 1] != 'g' || file[at + 2] != 'g' || file[at + 3] != 'S') {
            ++at;
            continue;
        }
        const std::size_t segments = file[at + 26];
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) size += file[at + 27 + i];
        // A page cut short by the end of the file ends the split and is left out.
        if (at + size > file.size()) break;
        pages.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return pages;
}

Bytes StalePageOgg()
{
    // Theora and Vorbis first pages, the two header pages, then a data page of each.
    const std::vector<Bytes> pages = SplitOggPages(SmallMovie());
    // Exactly six pages are expected, and page 5 must share page 1's serial; otherwise the
    // function throws.
    if (pages.size() != 6 || SerialOf(pages[5]) != SerialOf(pages[1])) throw std::runtime_error("movie layout");
    const Bytes& vorbis = pages[5];
    Bytes out;
    for (int i = 0; i < 5; ++i) Append(out, pages[static_cast<std::size_t>(i)]);
    // 300 zero bytes of junk before the altered copies of the last page.
    Append(out, Bytes(300, 0));
    Bytes overclaimed = vorbis;
    // Every other lacing value is raised to 255 and the page resealed over its real body: the
    // checksum is written, yet the header claims more body than the page holds.
    for (std::size_t i = 0; i < overclaimed[26]; i += 2) overclaimed[27 + i] = 255;
    ResealOggPage(overclaimed);
    Append(out, overclaimed);
    Bytes damaged = vorbis;
    // One body byte is flipped without resealing, so this copy fails its checksum; at() throws if
    // the page is shorter than 290 bytes.
    damaged.at(289) ^= 0x55;
    Append(out, damaged);
    Append(out, Bytes(1485, 0));
    Append(out, vorbis);
    return out;
}

Bytes EndlessSeekOgg()
{
    const std::vector<Bytes> pages = SplitOggPages(SmallMovie());
    if (pages.size() != 6) throw std::runtime_error("movie layout");
    Bytes out;
    // Only pages 1 and 3 are kept, followed by 70000 zero bytes.
    Append(out, pages[1]);
    Append(out, pages[3]);
    Append(out, Bytes(70000, 0));
    Bytes last = pages[5];
    // Bytes 6 to 13 of an Ogg page header are its 64-bit granule position; zeroed and resealed,
    // the page checks out at granule 0.
    for (int i = 6; i < 14; ++i) last[static_cast<std::size_t>(i)] = 0;
    ResealOggPage(last);
    Append(out, last);
    return out;
}
