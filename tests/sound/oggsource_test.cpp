// Ogg Vorbis sources made here with sox, oggenc and ffmpeg decode to what
// oggdec decodes, seek by frame, open a movie's Vorbis track, play chains of
// mixed formats in the first link's format (links of more channels mixed
// down), survive damaged pages, and play as stream sounds; the reader's
// seeks stay inside every source, crafted files that broke them load or are
// refused, a reader error ends the source, and links no sound can play are
// refused at open.
#include "core/base/log.h"
#include "core/base/memory.h"
#include "sound/decoder.h"
#include "sound/sound.h"
#include "sound/soundrec.h"
#include "sound/streamsound.h"
#include "support/archive_writer.h"
#include "support/library_fixture.h"
#include "support/sound_fixtures.h"
#include "support/sound_system_fixture.h"
#include "support/theora_movie_writer.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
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

// Links of more channels than the output are mixed down into it, as
// libswresample mixes a movie's soundtrack: the centre and each surround at
// -3 dB into their sides, the effects channel left out, every row scaled to
// add up to 1. Each 0.6 s link carries its own tones at half of full scale.
TEST(OggSource, LaterLinksOfMoreChannelsAreMixedDownIntoTheFirstLinksOnes)
{
    const double kAmplitude = 0.5;
    auto link = [](const char* name, int channels, const std::string& tones) {
        return MakeOgg(name, "sox -q -n -r 22050 -c " + std::to_string(channels) + " OUT synth 0.6 " + tones +
                                 " vol 0.5");
    };
    // Vorbis orders six channels front left, centre, front right, surround
    // left, surround right, effects: 660 Hz in the centre alone, 770 and
    // 990 Hz in the surrounds alone, 330 Hz for the effects.
    const OggFile surround = link("surround", 6, "sine 0 sine 660 sine 0 sine 770 sine 990 sine 330");
    const OggFile stereo = link("stereo", 2, "sine 550 sine 880");
    const OggFile mono = link("mono", 1, "sine 440");
    struct Heard {
        int link;
        int channel;
        double hz;
        double weight;  // of the tone's own level; 0: not heard
    };
    const double centreToPair = 0.70710678 / (1 + 2 * 0.70710678);
    const double centreToMono = 1 / (2 + 2 * 0.70710678);
    const struct {
        const char* name;
        std::vector<const OggFile*> links;
        std::vector<Heard> heard;
    } cases[] = {
        {"mono, then six channels, then stereo",
         {&mono, &surround, &stereo},
         {{0, 0, 440, 1},
          {1, 0, 660, centreToMono},
          {1, 0, 770, centreToMono / 2},
          {1, 0, 990, centreToMono / 2},
          {1, 0, 330, 0},
          {2, 0, 550, 0.5},
          {2, 0, 880, 0.5}}},
        {"stereo, then six channels",
         {&stereo, &surround},
         {{1, 0, 660, centreToPair},
          {1, 1, 660, centreToPair},
          {1, 0, 770, centreToPair},
          {1, 1, 770, 0},
          {1, 0, 990, 0},
          {1, 1, 990, centreToPair},
          {1, 0, 330, 0},
          {1, 1, 330, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes chained;
        for (const OggFile* f : c.links) chained.insert(chained.end(), f->bytes.begin(), f->bytes.end());
        DecoderOver d(chained);
        ASSERT_TRUE(d.Ok());
        const int channels = d.decoder.OutputFormat.nChannels;
        ASSERT_EQ(channels, c.links[0] == &mono ? 1 : 2);
        const std::vector<std::int16_t> pcm = d.Read();
        ASSERT_EQ(d.decoder.DataSize, static_cast<int>(pcm.size() * 2));
        // Each link starts where the ones before it end.
        std::vector<double> starts{0.0};
        for (const OggFile* f : c.links) {
            const int own = f == &surround ? 6 : f == &stereo ? 2 : 1;
            starts.push_back(starts.back() + static_cast<double>(f->reference.size()) / own / 22050.0);
        }
        for (const Heard& h : c.heard) {
            const double level = ToneLevel(pcm, channels, h.channel, 22050, starts[h.link] + 0.1,
                                           starts[h.link + 1] - 0.1, h.hz);
            EXPECT_NEAR(level, kAmplitude * h.weight, 0.1 * kAmplitude * std::max(h.weight, 0.1))
                << "link " << h.link << ", channel " << h.channel << ", " << h.hz << " Hz";
        }
    }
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
        // The length counted at open is what decodes behind the lost page.
        EXPECT_EQ(d2.decoder.DataSize, static_cast<int>(got.size() * 2)) << at;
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

// How often the log holds `text`.
int LogCount(const std::string& text)
{
    const std::string log = ReadLogFile();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// A hard error of the reader ends the source where it stands, with one log
// line: nothing calls into the reader after it, whether the source is read
// on, sought, decoded whole or streamed as a movie's soundtrack.
TEST_F(OggStreamTest, AReaderErrorEndsTheSourceWhereItStands)
{
    const Bytes broken = BrokenLinkVorbis();
    const std::string error = "Ogg Vorbis のデコード中にエラーが発生しました：-137";
    {
        DecoderOver d(broken);
        ASSERT_TRUE(d.Ok());
        EXPECT_TRUE(d.Read().empty());
        EXPECT_EQ(d.decoder.EndFlag, 1);
        for (int frame : {0, 100, 5000}) {
            EXPECT_EQ(SeekOggVorbisSource(&d.decoder, frame), -1) << frame;
            EXPECT_EQ(SeekSoundDecoder(&d.decoder, frame), 0) << frame;
            EXPECT_EQ(d.decoder.OutPosition, 0) << frame;
            EXPECT_TRUE(d.Read().empty()) << frame;
        }
        WAVEFORMATEX format{};
        void* pcm = nullptr;
        int size = -1;
        ASSERT_EQ(DecodeWholeSoundSource(&d.decoder, &format, &pcm, &size), 0);
        EXPECT_EQ(size, 0);
        FreeMemory(pcm);
    }
    EXPECT_EQ(LogCount(error), 1);

    WriteBinaryFile("broken.ogg", std::string(broken.begin(), broken.end()));
    // Six channels play only as a movie's soundtrack, mixed down to two: a
    // whole load refuses them before decoding anything.
    ASSERT_EQ(CreateSoundFromFile("broken.ogg", 1, -1), -1);
    EXPECT_EQ(LogCount(error), 1);
    ASSERT_EQ(SetSoundLoadMode(3), 0);
    MovieSoundtrackFlag = 1;
    const int h = CreateSoundFromFile("broken.ogg", 1, -1);
    MovieSoundtrackFlag = 0;
    ASSERT_EQ(SetSoundLoadMode(0), 0);
    ASSERT_NE(h, -1);
    // Played, stopped and played again from the top, which seeks.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(PlaySoundToHandle(h, SOUND_PLAYTYPE_BACK, 1), 0);
        RefillAllStreamSounds();
        StopSoundToHandle(h);
    }
    EXPECT_EQ(DiscardSoundHandle(h), 0);
    EXPECT_EQ(LogCount(error), 2);
}

// A link at a rate no sound plays, or a chain whose PCM would not fit the
// decoder's 32-bit sizes, is refused when the file opens, with its log
// line, before anything of the size it claims is made; the rates at the
// bounds of what a sound plays still open.
TEST_F(OggStreamTest, LinksNoSoundCanPlayAreRefusedWhenTheFileOpens)
{
    const Bytes mono = MonoOgg().bytes;
    // Links of a chain have serial numbers of their own.
    const Bytes link = MakeOgg("link", "sox -q -n -r 22050 -c 1 -C 0 OUT synth 0.5 sine 880").bytes;
    const Bytes shortStereo = MakeOgg("short", "sox -q -n -r 22050 -c 2 -C 0 OUT synth 0.2 sine 300 sine 500").bytes;
    // 272,000 frames: at 100 Hz in the output of 200 kHz stereo, 2,176,000,000 bytes.
    const Bytes lowRate = MakeOgg("low", "sox -q -n -r 8000 -c 1 -C 0 OUT synth 34 sine 440").bytes;
    auto chain = [](const Bytes& a, const Bytes& b) {
        Bytes out = a;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    const std::string rateRefused = "Ogg Vorbis のサンプリングレート %dHz は再生できません";
    auto refusedRate = [&](int hz) {
        std::string line = rateRefused;
        return line.replace(line.find("%d"), 2, std::to_string(hz));
    };
    const struct {
        const char* name;
        Bytes file;
        std::string line;  // empty: the file opens
    } cases[] = {
        {"a later link at 1 Hz", chain(mono, WithVorbisRate(link, 1)), refusedRate(1)},
        {"200 kHz, then 1 Hz", chain(WithVorbisRate(mono, 200000), WithVorbisRate(link, 1)), refusedRate(1)},
        {"a link at 200,001 Hz", chain(mono, WithVorbisRate(link, 200001)), refusedRate(200001)},
        {"a link at 99 Hz", WithVorbisRate(mono, 99), refusedRate(99)},
        {"PCM past 2 GB", chain(WithVorbisRate(shortStereo, 200000), WithVorbisRate(lowRate, 100)),
         "Ogg Vorbis の PCM データが大きすぎます"},
        {"200 kHz, then 100 Hz", chain(WithVorbisRate(mono, 200000), WithVorbisRate(link, 100)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreateLogFile();
        {
            DecoderOver d(c.file);
            EXPECT_EQ(d.Ok(), c.line.empty());
        }
        if (c.line.empty()) continue;
        EXPECT_TRUE(LogHasLine(c.line));
        for (int mode : {0, 3}) {
            ASSERT_EQ(SetSoundLoadMode(mode), 0);
            EXPECT_EQ(CreateSoundFromMemory(c.file.data(), static_cast<int>(c.file.size()), 1, -1), -1) << mode;
        }
        ASSERT_EQ(SetSoundLoadMode(0), 0);
        // Loaded whole from a file, which is sized before it is copied: the
        // reason comes once, then the load's own lines.
        WriteBinaryFile("refused.ogg", std::string(c.file.begin(), c.file.end()));
        CreateLogFile();
        EXPECT_EQ(CreateSoundFromFile("refused.ogg", 1, -1), -1);
        const std::string log = ReadLogFile();
        std::size_t said = 0;
        for (std::size_t at = log.find(c.line); at != std::string::npos; at = log.find(c.line, at + 1)) ++said;
        EXPECT_EQ(said, 1u);
        EXPECT_TRUE(LogHasLinesInARow(
            {c.line, "音声ファイルのＰＣＭへの変換に失敗しました", "右記の音声ファイルのロードに失敗しました_2：refused.ogg"}));
        std::filesystem::remove("refused.ogg");
    }
}

// Raised while a sound is made, as the movie player does for a soundtrack.
struct AsSoundtrack {
    AsSoundtrack() { MovieSoundtrackFlag = 1; }
    ~AsSoundtrack() { MovieSoundtrackFlag = 0; }
};

// A movie's soundtrack of more than two channels is stored as a pair, and
// the check of the decoder's 32-bit sizes counts those bytes: a long 5.1
// soundtrack opens with its sound unless the pair itself would not fit.
// Each chain is a six-channel link at 200 kHz, then one at 100 Hz that the
// output rate stretches 2,000 times.
TEST_F(OggStreamTest, ASixChannelSoundtrackIsSizedAsThePairItIsStoredAs)
{
    // The rate before -n makes sox synthesise the frames at it, not resample to it.
    auto sixChannels = [](const std::string& name, int frames) {
        return MakeOgg(name, "sox -q -r 8000 -c 6 -n -C 0 OUT synth " + std::to_string(frames) + "s sine 440").bytes;
    };
    const Bytes head = WithVorbisRate(sixChannels("head6", 800), 200000);
    const struct {
        const char* name;
        int frames;  // of the 100 Hz link
    } cases[] = {
        {"2.88 GB in six channels, 0.96 GB as a pair", 120000},
        {"2.18 GB as a pair", 272000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes chain = head;
        const Bytes tail = WithVorbisRate(sixChannels("tail6", c.frames), 100);
        chain.insert(chain.end(), tail.begin(), tail.end());
        const long long frames = 800 + 2000LL * c.frames;
        const bool fits = 4 * frames <= 0x7FFFFFFF;
        ASSERT_GT(12 * frames, 0x7FFFFFFF);
        CreateLogFile();
        {
            AsSoundtrack soundtrack;
            DecoderOver d(chain);
            ASSERT_EQ(d.Ok(), fits);
            if (fits) {
                EXPECT_EQ(d.decoder.OutputFormat.nChannels, 2);
                EXPECT_EQ(d.decoder.OutputFormat.nBlockAlign, 4);
                EXPECT_EQ(d.decoder.DataSize, 4 * frames);
            }
        }
        // As the movie player opens it: streamed from the file.
        WriteBinaryFile("soundtrack.ogg", std::string(chain.begin(), chain.end()));
        ASSERT_EQ(SetSoundLoadMode(3), 0);
        int h = -1;
        {
            AsSoundtrack soundtrack;
            h = CreateSoundFromFile("soundtrack.ogg", 1, -1);
        }
        ASSERT_EQ(SetSoundLoadMode(0), 0);
        EXPECT_EQ(h != -1, fits);
        EXPECT_EQ(LogHasLine("Ogg Vorbis の PCM データが大きすぎます"), !fits);
        if (h == -1) continue;
        EXPECT_EQ(GetSoundTotalSample(h), frames);
        EXPECT_EQ(PlaySoundToHandle(h, SOUND_PLAYTYPE_BACK, 1), 0);
        EXPECT_EQ(DiscardSoundHandle(h), 0);
    }
}

// A sound loaded whole is held in one play buffer of at most 256 MB. A file
// whose PCM, known at open, passes that is refused before any of it is
// decoded or a block of its size made, with a line naming both sizes before
// the conversion's own; it still streams, and one just within the limit
// still loads whole. The Ogg chains are a stereo link at 200 kHz, then a
// mono one at 100 Hz that the output rate stretches 2,000 times.
TEST_F(OggStreamTest, AWholeLoadPastThePlayBufferLimitIsRefusedBeforeDecoding)
{
    const Bytes head = WithVorbisRate(
        MakeOgg("head2", "sox -q -r 22050 -c 2 -n -C 0 OUT synth 4410s sine 300 sine 500").bytes, 200000);
    auto chain = [&](int frames) {
        Bytes out = head;
        const Bytes tail = WithVorbisRate(
            MakeOgg("tail1", "sox -q -r 8000 -c 1 -n -C 0 OUT synth " + std::to_string(frames) + "s sine 440").bytes,
            100);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    constexpr long long kLimit = 0x0FFFFFFF;
    const std::string converting = "音声ファイルのＰＣＭへの変換に失敗しました";
    // What the old code made of the whole PCM, and the ring of a stream,
    // stay far above this; the file and the decoder's own blocks far below.
    constexpr long long kLarge = 16 << 20;

    // 6,185 bytes past the limit.
    const Bytes past = chain(33553);
    const long long pastFrames = 4410 + 2000LL * 33553;
    ASSERT_GT(4 * pastFrames, kLimit);
    WriteBinaryFile("past.ogg", std::string(past.begin(), past.end()));
    CreateLogFile();
    AllocState.TraceAll = 1;
    const auto start = std::chrono::steady_clock::now();
    const int refused = CreateSoundFromFile("past.ogg", 1, -1);
    const auto took = std::chrono::steady_clock::now() - start;
    AllocState.TraceAll = 0;
    EXPECT_EQ(refused, -1);
    EXPECT_LT(took, kOutcomeDeadline);
    EXPECT_LT(LargestTracedBlock(), kLarge);
    CreateLogFile();
    EXPECT_EQ(CreateSoundFromFile("past.ogg", 1, -1), -1);
    EXPECT_TRUE(LogHasLinesInARow(
        {PlayBufferLimitLine(4 * pastFrames), converting, "右記の音声ファイルのロードに失敗しました_2：past.ogg"}));
    for (int mode : {2, 3}) {
        ASSERT_EQ(SetSoundLoadMode(mode), 0);
        const int h = CreateSoundFromFile("past.ogg", 1, -1);
        ASSERT_NE(h, -1) << mode;
        EXPECT_EQ(GetSoundTotalSample(h), pastFrames) << mode;
        EXPECT_EQ(DiscardSoundHandle(h), 0);
    }
    ASSERT_EQ(SetSoundLoadMode(0), 0);

    // A PCM WAV's length is its data chunk: 5 bytes past the limit.
    Bytes wav = WriteWav(PcmFmtBody(2, 44100, 16), {}, {}, kLimit + 5);
    wav.resize(wav.size() + static_cast<std::size_t>(kLimit + 5));
    CreateLogFile();
    AllocState.TraceAll = 1;
    EXPECT_EQ(CreateSoundFromMemory(wav.data(), static_cast<int>(wav.size()), 1, -1), -1);
    AllocState.TraceAll = 0;
    EXPECT_LT(LargestTracedBlock(), kLarge);
    EXPECT_TRUE(LogHasLinesInARow({PlayBufferLimitLine(kLimit + 5), converting}));
    wav = Bytes();

    // 1,815 bytes within the limit.
    const Bytes within = chain(33552);
    const long long withinFrames = 4410 + 2000LL * 33552;
    ASSERT_LE(4 * withinFrames, kLimit);
    WriteBinaryFile("within.ogg", std::string(within.begin(), within.end()));
    CreateLogFile();
    const int h = CreateSoundFromFile("within.ogg", 1, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundTotalSample(h), withinFrames);
    EXPECT_FALSE(Contains(ReadLogFile(), converting));
    EXPECT_EQ(DiscardSoundHandle(h), 0);
}

} // namespace
