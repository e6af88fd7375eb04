// Compressed sounds decoded through the sound decoder: ten seconds of
// 44.1 kHz stereo from MPEG audio (128 kbit/s) and from Ogg Vorbis, made
// with lame and sox at start. One iteration decodes the whole file; the
// goal is well under 2% of a core while streaming, i.e. under 200 ms here.
// A seek back in Ogg Vorbis decodes forward from the start: one iteration
// is a loop back to a loop point nine seconds in, the costliest such seek
// in the file.
// Opening a long Ogg Vorbis file counts its length from every page's
// packets without decoding them: sixty minutes of 8 kHz mono, made with sox
// once, opened as it is and with a last granule position that lies (which
// once had the whole file decoded at open). The open runs on the main
// thread, so it must hold a frame no more than a few milliseconds.
// Refusing 1 GB of zeros (a recording preallocated and never written, a
// hole in the file system) streamed from the file: the probes read its
// first blocks only, so this too holds a frame no more than a few
// milliseconds.
#include "core/file/filefuncs.h"
#include "core/file/stream.h"
#include "sound/decoder.h"
#include "support/sound_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> MakeFile(const std::string& encode, const char* name,
                                   const std::string& source = "-r 44100 -c 2 -b 16 -e signed-integer",
                                   const std::string& synth = "synth 10 sine 300 sine 500")
{
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const std::string wav = dir + "/zarvo_decode_bench.wav";
    const std::string out = dir + "/" + name;
    const std::string make = "sox -q -n " + source + " " + wav + " " + synth + " >/dev/null 2>&1 && " + encode + " " +
                             wav + " " + out + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) std::abort();
    std::ifstream in(out, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(wav.c_str());
    std::remove(out.c_str());
    return bytes;
}

void DecodeWhole(benchmark::State& state, const std::vector<std::uint8_t>& file)
{
    std::vector<std::uint8_t> pcm(1 << 16);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        MEMSTREAM* s = OpenMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
        const STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(s)};
        PCMCONV d{};
        if (SetupSoundDecoder(&ref, &d) != 0) std::abort();
        for (int got; (got = ReadSoundDecoder(&d, pcm.data(), static_cast<int>(pcm.size()))) > 0;) bytes += got;
        CloseSoundDecoder(&d);
        CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(s));
    }
    state.SetBytesProcessed(bytes);
}

void BM_DecodeMp3(benchmark::State& state)
{
    static const std::vector<std::uint8_t> file = MakeFile("lame --quiet -b 128", "zarvo_decode_bench.mp3");
    DecodeWhole(state, file);
}
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);

void BM_DecodeOggVorbis(benchmark::State& state)
{
    static const std::vector<std::uint8_t> file = MakeFile("sox -q", "zarvo_decode_bench.ogg");
    DecodeWhole(state, file);
}
BENCHMARK(BM_DecodeOggVorbis)->Unit(benchmark::kMillisecond);

void BM_SeekOggVorbisBackToNineSeconds(benchmark::State& state)
{
    static const std::vector<std::uint8_t> file = MakeFile("sox -q", "zarvo_decode_bench.ogg");
    MEMSTREAM* s = OpenMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
    const STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(s)};
    PCMCONV d{};
    if (SetupSoundDecoder(&ref, &d) != 0) std::abort();
    std::vector<std::uint8_t> pcm(4096);
    for (auto _ : state) {
        state.PauseTiming();
        SeekSoundDecoder(&d, 9 * 44100 + 22050);
        for (int got; (got = ReadSoundDecoder(&d, pcm.data(), static_cast<int>(pcm.size()))) > 0;) {
        }
        state.ResumeTiming();
        SeekSoundDecoder(&d, 9 * 44100);
        benchmark::DoNotOptimize(ReadSoundDecoder(&d, pcm.data(), static_cast<int>(pcm.size())));
    }
    CloseSoundDecoder(&d);
    CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(s));
}
BENCHMARK(BM_SeekOggVorbisBackToNineSeconds)->Unit(benchmark::kMillisecond);

const std::vector<std::uint8_t>& LongOggVorbis()
{
    static const std::vector<std::uint8_t> file =
        MakeFile("sox -q", "zarvo_long_bench.ogg", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 3600 sine 440");
    return file;
}

void OpenWhole(benchmark::State& state, const std::vector<std::uint8_t>& file)
{
    for (auto _ : state) {
        MEMSTREAM* s = OpenMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
        const STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(s)};
        PCMCONV d{};
        if (SetupSoundDecoder(&ref, &d) != 0 || d.DataSize <= 0) std::abort();
        CloseSoundDecoder(&d);
        CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(s));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_OpenSixtyMinuteOggVorbis(benchmark::State& state)
{
    OpenWhole(state, LongOggVorbis());
}
BENCHMARK(BM_OpenSixtyMinuteOggVorbis)->Unit(benchmark::kMillisecond);

void BM_OpenSixtyMinuteOggVorbisWithALyingLastGranule(benchmark::State& state)
{
    static const std::vector<std::uint8_t> file = [] {
        std::vector<Bytes> pages = SplitOggPages(LongOggVorbis());
        const std::int64_t lie = INT64_MAX;
        std::memcpy(&pages.back()[6], &lie, 8);
        ResealOggPage(pages.back());
        std::vector<std::uint8_t> out;
        for (const Bytes& page : pages) out.insert(out.end(), page.begin(), page.end());
        return out;
    }();
    OpenWhole(state, file);
}
BENCHMARK(BM_OpenSixtyMinuteOggVorbisWithALyingLastGranule)->Unit(benchmark::kMillisecond);

void BM_RefuseAGigabyteOfZerosFromTheFile(benchmark::State& state)
{
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const std::string path = dir + "/zarvo_zeros_bench.mp3";
    { std::ofstream create(path, std::ios::binary); }
    std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
    const FILEHANDLE file = OpenLibraryFile(path.c_str(), 0, 1, 0);
    if (file == 0) std::abort();
    const STREAMREF ref{*GetFileStreamFunctions(), static_cast<STREAMHANDLE>(file)};
    for (auto _ : state) {
        PCMCONV d{};
        if (SetupSoundDecoder(&ref, &d) != -1) std::abort();
    }
    CloseLibraryFile(file);
    std::remove(path.c_str());
}
BENCHMARK(BM_RefuseAGigabyteOfZerosFromTheFile)->Unit(benchmark::kMillisecond);

} // namespace
