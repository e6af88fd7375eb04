// Ogg Vorbis sources made here with sox, oggenc and ffmpeg decode to what
// oggdec decodes, seek by frame, open a movie's Vorbis track, play chains of
// mixed formats in the first link's format, survive damaged pages, and play
// as stream sounds; the reader's seeks stay inside every source, and crafted
// files that broke them load or are refused.
#include "core/base/memory.h"
#include "sound/decoder.h"
#include "sound/sound.h"
#include "sound/soundrec.h"
#include "sound/streamsound.h"
#include "support/archive_writer.h"
#include "support/sound_fixtures.h"
#include "support/sound_system_fixture.h"
#include "support/theora_movie_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace {

struct OggFile {
    std::string path;
    Bytes bytes;
    std::vector<std::int16_t> reference;  // oggdec's 16-bit output
};

// Runs the maker with OUT replaced by the file's path, then oggdec for the reference PCM.
OggFile MakeOgg(const std::string& name, std::string maker)
{
    OggFile f;
    f.path = SoundScratchDir() + "/" + name + ".ogg";
    maker.replace(maker.find("OUT"), 3, f.path);
    EXPECT_TRUE(RunTool(maker)) << maker;
    EXPECT_TRUE(RunTool("oggdec -Q -R -b 16 -o " + f.path + ".raw " + f.path));
    f.bytes = ReadFileBytes(f.path);
    f.reference = ReadRawPcm16(f.path + ".raw");
    return f;
}

OggFile MonoOgg() { return MakeOgg("mono22", "sox -q -n -r 22050 -c 1 -C 2 OUT synth 1.3 sine 440"); }

TEST(OggSource, FilesFromEveryMakerDecodeToWhatTheReferenceDecodes)
{
    const std::string wav = SoundScratchDir() + "/stereo44.wav";
    ASSERT_TRUE(RunTool("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer " + wav + " synth 2.5 sine 300 sine 500"));
    struct Case {
        OggFile file;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {MonoOgg(), 1, 22050},
        {MakeOgg("stereo44", "oggenc -Q -q 3 " + wav + " -o OUT"), 2, 44100},
        // A movie file: the Vorbis track beside a Theora one.
        {MakeOgg("movie", "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                          "sine=frequency=440:sample_rate=22050 -t 1.5 -c:v libtheora -c:a libvorbis OUT"),
         1, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.path);
        ASSERT_FALSE(c.file.reference.empty());
        DecoderOver d(c.file.bytes);
        ASSERT_TRUE(d.Ok());
        EXPECT_EQ(d.decoder.Kind, PCMCONV_KIND_OGGVORBIS);
        const WAVEFORMATEX& f = d.decoder.OutputFormat;
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(c.rate));
        EXPECT_EQ(f.nBlockAlign, 2 * c.channels);
        EXPECT_EQ(f.nAvgBytesPerSec, static_cast<DWORD>(2 * c.channels * c.rate));
        EXPECT_EQ(f.wBitsPerSample, 16);
        const auto bytes = static_cast<int>(c.file.reference.size() * 2);
        EXPECT_EQ(d.decoder.DataSize, bytes);
        EXPECT_EQ(GetSoundDecoderOutputSize(&d.decoder), bytes + 44100 * 2 * c.channels);
        EXPECT_EQ(d.Read(), c.file.reference);

        // The whole decode reports only what was decoded.
        WAVEFORMATEX format{};
        void* pcm = nullptr;
        int size = 0;
        ASSERT_EQ(DecodeWholeSoundSource(&d.decoder, &format, &pcm, &size), 0);
        EXPECT_EQ(size, bytes);
        FreeMemory(pcm);
    }
}

TEST(OggSource, SeeksByFrameAndStartsAgainAfterTheEnd)
{
    const OggFile f = MonoOgg();
    DecoderOver d(f.bytes);
    ASSERT_TRUE(d.Ok());
    for (int frame : {12345, 100, 0, 20000}) {
        ASSERT_EQ(SeekSoundDecoder(&d.decoder, frame), 0);
        const std::vector<std::int16_t> got = d.Read(500);
        ASSERT_EQ(got, std::vector<std::int16_t>(f.reference.begin() + frame, f.reference.begin() + frame + 500))
            << frame;
    }
    d.Read();
    EXPECT_EQ(d.decoder.EndFlag, 1);
    ASSERT_EQ(SeekSoundDecoder(&d.decoder, 0), 0);
    EXPECT_EQ(d.decoder.EndFlag, 0);
    EXPECT_EQ(d.Read(), f.reference);
    // Past the end the reader stays put, and the position says where it is.
    const int before = d.decoder.OutPosition;
    ASSERT_EQ(SeekSoundDecoder(&d.decoder, 10000000), 0);
    EXPECT_EQ(d.decoder.OutPosition, before);
}

// Forward seeks decode on from where the reader is, backward ones start again:
// every kind of file lands on the samples a decode from the start gives there.
TEST(OggSource, SeeksLandOnTheSamplesADecodeFromTheStartGives)
{
    const std::string wav = SoundScratchDir() + "/seek44.wav";
    ASSERT_TRUE(RunTool("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer " + wav + " synth 2 sine 300 sine 500"));
    TheoraMovieSpec movie;
    movie.frames = 30;
    movie.sound = true;
    const Bytes mono = MonoOgg().bytes;
    Bytes chained = mono;
    const Bytes second = MakeOgg("seeklink", "sox -q -n -r 22050 -c 1 -C 2 OUT synth 0.7 sine 880").bytes;
    chained.insert(chained.end(), second.begin(), second.end());
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"sox", mono},
        {"oggenc stereo", MakeOgg("seek44", "oggenc -Q -q 3 " + wav + " -o OUT").bytes},
        {"ffmpeg movie", MakeOgg("seekmovie", "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                                              "sine=frequency=440:sample_rate=22050 -t 1.5 -c:v libtheora "
                                              "-c:a libvorbis OUT").bytes},
        {"theora movie", WriteTheoraMovie(movie)},
        {"chain", chained},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        DecoderOver whole(f.bytes);
        ASSERT_TRUE(whole.Ok());
        const std::vector<std::int16_t> all = whole.Read();
        const int channels = whole.decoder.OutputFormat.nChannels;
        const int frames = static_cast<int>(all.size()) / channels;
        ASSERT_GT(frames, 4000);
        DecoderOver d(f.bytes);
        ASSERT_TRUE(d.Ok());
        for (int frame : {frames / 2, frames / 2 + 1500, 100, 0, frames - 300, 1, frames / 3, frames}) {
            ASSERT_EQ(SeekSoundDecoder(&d.decoder, frame), 0);
            EXPECT_EQ(d.decoder.OutPosition, frame * channels * 2) << frame;
            const std::size_t from = static_cast<std::size_t>(frame) * channels;
            const std::size_t count = std::min<std::size_t>(500 * channels, all.size() - from);
            ASSERT_EQ(d.Read(count), std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                                all.begin() + static_cast<std::ptrdiff_t>(from + count)))
                << frame;
        }
    }
}

TEST(OggSource, ChainsPlayOnInTheFirstLinksFormat)
{
    const OggFile a = MonoOgg();
    const OggFile b = MakeOgg("mono22b", "sox -q -n -r 22050 -c 1 -C 2 OUT synth 0.7 sine 880");
    const OggFile other = MakeOgg("mono11", "sox -q -n -r 11025 -c 1 -C 2 OUT synth 0.7 sine 880");
    Bytes same = a.bytes;
    same.insert(same.end(), b.bytes.begin(), b.bytes.end());
    DecoderOver chained(same);
    ASSERT_TRUE(chained.Ok());
    EXPECT_EQ(chained.decoder.DataSize, static_cast<int>((a.reference.size() + b.reference.size()) * 2));
    // A link of half the rate gives two frames for each of its own.
    Bytes mixed = a.bytes;
    mixed.insert(mixed.end(), other.bytes.begin(), other.bytes.end());
    DecoderOver converted(mixed);
    ASSERT_TRUE(converted.Ok());
    EXPECT_EQ(converted.decoder.OutputFormat.nSamplesPerSec, 22050u);
    const std::vector<std::int16_t> pcm = converted.Read();
    ASSERT_EQ(pcm.size(), a.reference.size() + 2 * other.reference.size());
    EXPECT_EQ(converted.decoder.DataSize, static_cast<int>(pcm.size() * 2));
    EXPECT_TRUE(std::equal(a.reference.begin(), a.reference.end(), pcm.begin()));
}

TEST(OggSource, OtherFilesAreRefusedAndDamagedPagesNeverGiveANegativeFill)
{
    PCMCONV d{};
    const Bytes wav = WriteWav(PcmFmtBody(1, 8000, 16), RampPcm16(100));
    MEMSTREAM* s = OpenMemoryStream(wav.data(), static_cast<std::uint32_t>(wav.size()));
    d.Source = STREAMREF{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(s)};
    EXPECT_EQ(OpenOggVorbisSource(&d), -1);
    EXPECT_EQ(d.Ogg.ReaderOpen, 0);
    EXPECT_EQ(d.Ogg.Reader, nullptr);
    CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(s));

    const OggFile f = MakeOgg("damaged", "sox -q -n -r 22050 -c 1 -C 2 OUT synth 5 sine 440 sine 660");
    for (std::size_t at : {f.bytes.size() / 2, f.bytes.size() * 3 / 4, f.bytes.size() - 200}) {
        Bytes damaged = f.bytes;
        for (std::size_t i = at; i < at + 64 && i < damaged.size(); ++i) damaged[i] ^= 0x5A;
        DecoderOver d2(damaged);
        ASSERT_TRUE(d2.Ok()) << at;
        const std::vector<std::int16_t> got = d2.Read();
        EXPECT_LE(got.size(), f.reference.size());
        EXPECT_GE(d2.decoder.OutFill, 0);
    }
}

class OggStreamTest : public SoundTest {};

TEST_F(OggStreamTest, AStreamedOggHasItsExactLengthAndPlaysItsPcm)
{
    const OggFile f = MakeOgg("long", "sox -q -n -r 22050 -c 1 -C 2 OUT synth 3.5 sine 440");
    ASSERT_EQ(SetSoundLoadMode(3), 0);
    const int h = CreateSoundFromFile(f.path.c_str(), 1, -1);
    ASSERT_EQ(SetSoundLoadMode(0), 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundTotalSample(h), static_cast<int>(f.reference.size()));
    EXPECT_EQ(GetSoundTotalTimeMs(h), static_cast<int>(f.reference.size() * 1000 / 22050));
    const std::vector<std::int16_t> ring = Ring16(h);
    ASSERT_GE(ring.size(), f.reference.size());
    for (std::size_t i = 0; i < f.reference.size(); ++i) ASSERT_EQ(ring[i], f.reference[i]) << i;
    ASSERT_EQ(DiscardSoundHandle(h), 0);
}

// The reader's seek refuses every target outside the stream, whatever the
// source would clamp it to, and leaves the source where it was.
TEST_F(OggStreamTest, TheReadersSeekRefusesTargetsOutsideEverySource)
{
    const std::string data(5000, 'x');
    WriteBinaryFile("seek.bin", data);
    WriteBinaryFile("seekpack.zva", BuildArchive({ArchiveMember{"SEEK.BIN", data}}));
    MEMSTREAM* memory = OpenMemoryStream(data.data(), static_cast<std::uint32_t>(data.size()));
    const FILEHANDLE plain = OpenLibraryFile("seek.bin", 0, 1, 0);
    const FILEHANDLE member = OpenLibraryFile("seekpack\\seek.bin", 0, 1, 0);
    ASSERT_NE(plain, 0u);
    ASSERT_NE(member, 0u);
    const struct {
        const char* name;
        STREAMREF ref;
    } sources[] = {
        {"memory", {*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(memory)}},
        {"file", {*GetFileStreamFunctions(), static_cast<STREAMHANDLE>(plain)}},
        {"archive member", {*GetFileStreamFunctions(), static_cast<STREAMHANDLE>(member)}},
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t offset;
        int origin;
        int at;  // -1: refused
    } cases[] = {
        {0, SEEK_SET, 0},
        {5000, SEEK_SET, 5000},
        {-5, SEEK_END, 4995},
        {3, SEEK_CUR, 103},
        {-100, SEEK_CUR, 0},
        {5001, SEEK_SET, -1},
        {-1, SEEK_SET, -1},
        {1, SEEK_END, -1},
        {-101, SEEK_CUR, -1},
        {kMax - 65535, SEEK_SET, -1},  // cut to 32 bits this was -65536, clamped to 0
        {(std::int64_t{1} << 32) + 7, SEEK_SET, -1},  // and this 7
        {std::numeric_limits<std::int64_t>::min(), SEEK_CUR, -1},
        {kMax, SEEK_END, -1},
        {0, 7, -1},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        for (const auto& c : cases) {
            ASSERT_EQ(source.ref.Funcs.Seek(source.ref.Handle, 100, SEEK_SET), 0);
            EXPECT_EQ(SeekOggVorbisStream(&source.ref, c.offset, c.origin), c.at < 0 ? -1 : 0)
                << c.offset << " from " << c.origin;
            EXPECT_EQ(source.ref.Funcs.Tell(source.ref.Handle), c.at < 0 ? 100 : c.at) << c.offset << " from " << c.origin;
        }
    }
    CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(memory));
    CloseLibraryFile(plain);
    CloseLibraryFile(member);
}

// Files that once corrupted memory (a stale page paged in) or hung the load
// for good (a seek walking back from near the largest offset) load as -1 or
// play, from a file, an archive member and memory, whole or streamed.
TEST_F(OggStreamTest, CraftedFilesThatBrokeTheReadersSeeksLoadOrAreRefused)
{
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {{"stale.ogg", StalePageOgg()}, {"endless.ogg", EndlessSeekOgg()}, {"good.ogg", MonoOgg().bytes}};
    std::vector<ArchiveMember> members;
    for (const auto& f : files) {
        const std::string bytes(f.bytes.begin(), f.bytes.end());
        WriteBinaryFile(f.name, bytes);
        std::string upper = f.name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        members.push_back(ArchiveMember{upper, bytes});
    }
    WriteBinaryFile("crafted.zva", BuildArchive(members));
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        DecoderOver d(f.bytes);
        if (d.Ok()) {
            d.Read();
            SeekSoundDecoder(&d.decoder, 500);
            d.Read(1000);
            SeekSoundDecoder(&d.decoder, 0);
            d.Read();
        }
        for (int mode : {0, 3}) {
            SCOPED_TRACE(mode);
            ASSERT_EQ(SetSoundLoadMode(mode), 0);
            const std::string member = std::string("crafted\\") + f.name;
            int handles[] = {CreateSoundFromFile(f.name, 1, -1), CreateSoundFromFile(member.c_str(), 1, -1),
                             CreateSoundFromMemory(f.bytes.data(), static_cast<int>(f.bytes.size()), 1, -1)};
            const bool good = f.name == std::string("good.ogg");
            for (int h : handles) {
                EXPECT_TRUE(h != -1 || !good);
                if (h == -1) continue;
                const int played = PlaySoundToHandle(h, SOUND_PLAYTYPE_BACK, 1);
                EXPECT_TRUE(played == 0 || !good);
                EXPECT_EQ(DiscardSoundHandle(h), 0);
            }
        }
        ASSERT_EQ(SetSoundLoadMode(0), 0);
    }
}

} // namespace
