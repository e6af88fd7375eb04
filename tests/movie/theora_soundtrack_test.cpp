// A Theora movie's Vorbis soundtrack through the sound decoder: each link of
// a chained movie is heard with its own tone, in order, in the first link's
// format whatever its own rate and channels; a six-channel soundtrack is
// mixed down to a pair and counts and seeks by the frames it gives; its
// length is what its packets decode to, whatever the granule positions say;
// and as the movie player loads it, each link is placed by its stamps
// against the link's first picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/memory.h"
#include "sound/decoder.h"
#include "support/sound_fixtures.h"
#include "theora_fixture.h"

namespace {

// A movie of `seconds` whole seconds with a soundtrack of the given format
// and tone (channel c: toneHz + c * toneStepHz).
TheoraMovieSpec SoundLink(int seconds, int channels, long rate, double toneHz, double toneStepHz = 0.0)
{
    TheoraMovieSpec spec;
    spec.frameWidth = 16;
    spec.frameHeight = 16;
    spec.frames = 10 * seconds;
    spec.sound = true;
    spec.soundChannels = channels;
    spec.soundRate = rate;
    spec.toneHz = toneHz;
    spec.toneStepHz = toneStepHz;
    return spec;
}

// What a decoder gives of a file: its format and 16-bit samples.
struct Decoded {
    int channels = 0;
    double rate = 0;
    std::vector<std::int16_t> pcm;

    std::size_t Frames() const { return pcm.size() / static_cast<std::size_t>(channels); }

    // The amplitude of the `hz` tone in one channel over [from, to) seconds,
    // full scale 1.
    double Tone(int channel, double from, double to, double hz) const
    {
        return ToneLevel(pcm, channels, channel, rate, from, to, hz);
    }

    // Over [from, to) seconds the channel carries `hz` (the writer's tones
    // are 0.25 of full scale) and none of `others`.
    void ExpectTone(int channel, double from, double to, double hz, std::initializer_list<double> others) const
    {
        SCOPED_TRACE(testing::Message() << "channel " << channel << ", " << from << " s to " << to << " s");
        EXPECT_GT(Tone(channel, from, to, hz), 0.15) << hz << " Hz";
        for (double other : others) EXPECT_LT(Tone(channel, from, to, other), 0.03) << other << " Hz";
    }
};

Decoded DecodeAll(DecoderOver& d)
{
    Decoded out;
    out.channels = d.decoder.OutputFormat.nChannels;
    out.rate = d.decoder.OutputFormat.nSamplesPerSec;
    out.pcm = d.Read();
    return out;
}

// Seeks forward and back land on the samples a decode from the start gives there.
void ExpectSeeksLand(DecoderOver& d, const Decoded& whole, std::initializer_list<std::size_t> frames)
{
    const std::size_t channels = static_cast<std::size_t>(whole.channels);
    for (std::size_t frame : frames) {
        ASSERT_EQ(SeekSoundDecoder(&d.decoder, static_cast<int>(frame)), 0);
        EXPECT_EQ(static_cast<std::size_t>(d.decoder.OutPosition), frame * channels * 2) << frame;
        const std::size_t count = std::min<std::size_t>(300 * channels, whole.pcm.size() - frame * channels);
        const auto from = whole.pcm.begin() + static_cast<std::ptrdiff_t>(frame * channels);
        ASSERT_EQ(d.Read(count, static_cast<int>(count * 2)),
                  std::vector<std::int16_t>(from, from + static_cast<std::ptrdiff_t>(count)))
            << frame;
    }
}

// Raised while a decoder is set up, as the movie player does for a soundtrack.
struct AsSoundtrack {
    AsSoundtrack() { MovieSoundtrackFlag = 1; }
    ~AsSoundtrack() { MovieSoundtrackFlag = 0; }
};

// A movie's soundtrack set up as the movie player sets it up: against the
// pictures the player finds in the same file.
struct PlacedSoundtrack {
    explicit PlacedSoundtrack(const MovieBytes& movie) : pictures(movie)
    {
        links = ListTheoraPictureLinks(pictures.Ctx);
        MovieSoundtrackPictures = {links, pictures.Ctx->LinkCount};
        AsSoundtrack soundtrack;
        decoder = std::make_unique<DecoderOver>(movie);
        MovieSoundtrackPictures = {};
    }
    ~PlacedSoundtrack() { FreeMemory(links); }

    OpenedMovie pictures;
    MOVIEPICTURELINK* links = nullptr;
    std::unique_ptr<DecoderOver> decoder;
};

using Samples = std::vector<std::int16_t>;

Samples Silence(std::size_t frames)
{
    return Samples(frames, 0);
}

Samples Part(const Samples& pcm, std::size_t from, std::size_t to)
{
    return Samples(pcm.begin() + static_cast<std::ptrdiff_t>(from), pcm.begin() + static_cast<std::ptrdiff_t>(to));
}

Samples Join(std::initializer_list<Samples> parts)
{
    Samples out;
    for (const Samples& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Equal sample for sample; otherwise where they first part.
testing::AssertionResult SameSamples(const Samples& got, const Samples& want)
{
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " samples, not " << want.size();
    const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
    if (differ.first == got.end()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "first differs at sample " << (differ.first - got.begin());
}

TEST(TheoraSoundtrack, ChainedLinksAreHeardInOrderInTheFirstLinksFormat)
{
    const struct {
        const char* name;
        TheoraMovieSpec first;
        TheoraMovieSpec second;
    } cases[] = {
        {"links alike", SoundLink(1, 1, 22050, 440), SoundLink(1, 1, 22050, 880)},
        {"second of a lower rate and more channels", SoundLink(1, 1, 22050, 440), SoundLink(1, 2, 11025, 880)},
        {"second of a higher rate and fewer channels", SoundLink(1, 2, 11025, 440), SoundLink(1, 1, 22050, 880)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TheoraMovieSpec second = NextTheoraLink(c.first);
        second.soundChannels = c.second.soundChannels;
        second.soundRate = c.second.soundRate;
        second.toneHz = c.second.toneHz;
        const MovieBytes movie = WriteChainedTheoraMovie({c.first, second});
        DecoderOver d(movie);
        ASSERT_TRUE(d.Ok());
        EXPECT_EQ(d.decoder.OutputFormat.nChannels, c.first.soundChannels);
        EXPECT_EQ(d.decoder.OutputFormat.nSamplesPerSec, static_cast<DWORD>(c.first.soundRate));
        const Decoded whole = DecodeAll(d);
        EXPECT_EQ(d.decoder.DataSize, static_cast<int>(whole.pcm.size() * 2));
        EXPECT_NEAR(static_cast<double>(whole.Frames()), 2.0 * whole.rate, whole.rate * 0.01);
        for (int channel = 0; channel < whole.channels; ++channel) {
            whole.ExpectTone(channel, 0.1, 0.9, 440, {880});
            whole.ExpectTone(channel, 1.1, 1.9, 880, {440});
        }
        const std::size_t link = static_cast<std::size_t>(whole.rate);
        ExpectSeeksLand(d, whole, {link + link / 2, link / 2, link - 100, 7, link + 3, whole.Frames() - 300});
    }
}

TEST(TheoraSoundtrack, SixChannelsAreMixedDownToThePairAndCountTheFramesTheyGive)
{
    AsSoundtrack soundtrack;
    // Vorbis orders six channels front left, centre, front right, surround
    // left, surround right, effects: the first link's 300 Hz tone is in the
    // centre alone, the second link's 1000 Hz in the surrounds alone. Each
    // reaches both sides at the weight of the standard downmix, the writer's
    // tones being a quarter of full scale.
    TheoraMovieSpec first = SoundLink(1, 6, 11025, 300);
    first.silentChannels = 0b111101;
    TheoraMovieSpec second = NextTheoraLink(first);
    second.toneHz = 1000;
    second.silentChannels = 0b100111;
    const MovieBytes movie = WriteChainedTheoraMovie({first, second});
    DecoderOver d(movie);
    ASSERT_TRUE(d.Ok());
    ASSERT_EQ(d.decoder.OutputFormat.nChannels, 2);
    const Decoded whole = DecodeAll(d);
    EXPECT_EQ(d.decoder.DataSize, static_cast<int>(whole.pcm.size() * 2));
    EXPECT_NEAR(static_cast<double>(whole.Frames()), 2.0 * whole.rate, whole.rate * 0.01);
    const double level = 0.25 * 0.70710678 / (1 + 2 * 0.70710678);
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(whole.Tone(channel, 0.1, 0.9, 300), level, level * 0.1);
        EXPECT_NEAR(whole.Tone(channel, 1.1, 1.9, 1000), level, level * 0.1);
        EXPECT_LT(whole.Tone(channel, 0.1, 0.9, 1000), 0.005);
        EXPECT_LT(whole.Tone(channel, 1.1, 1.9, 300), 0.005);
    }

    // Reading counts the frames given, so a seek from where the reads
    // stopped lands where a decode from the start has those samples.
    DecoderOver seeker(movie);
    ASSERT_TRUE(seeker.Ok());
    seeker.Read(2 * 5120, 2 * 2 * 5120);
    EXPECT_EQ(seeker.decoder.OutPosition, 4 * 5120);
    ExpectSeeksLand(seeker, whole, {8000, 15000, 3000, 11025 + 40, 0});
}

// The sound's length is what its packets decode to, whatever the granule
// positions say: contradicted by the pages, or lying consistently (all of
// them scaled, so they still increase); seeks past the false end land.
TEST(TheoraSoundtrack, TheLengthIsWhatThePacketsDecodeToWhateverTheGranulesSay)
{
    const MovieBytes intact = WriteTheoraMovie(SoundLink(5, 1, 22050, 440));
    const std::vector<MovieBytes> pages = SplitPages(intact);
    std::size_t last = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (PageSerial(pages[i]) == 0x5151) last = i;
    }
    auto granule = [](const MovieBytes& page) {
        std::int64_t g = 0;
        std::memcpy(&g, &page[6], 8);
        return g;
    };
    auto setGranule = [](MovieBytes& page, std::int64_t g) {
        std::memcpy(&page[6], &g, 8);
        ResealPage(page);
    };
    auto withLastGranule = [&](std::int64_t g) {
        std::vector<MovieBytes> changed = pages;
        setGranule(changed[last], g);
        return JoinPages(changed);
    };
    auto scaled = [&](double scale) {
        std::vector<MovieBytes> changed = pages;
        for (MovieBytes& page : changed) {
            if (PageSerial(page) == 0x5151 && granule(page) > 0)
                setGranule(page, static_cast<std::int64_t>(static_cast<double>(granule(page)) * scale));
        }
        return JoinPages(changed);
    };
    const struct {
        const char* name;
        MovieBytes file;
    } cases[] = {
        {"intact", intact},
        {"largest granule", withLastGranule(INT64_MAX)},
        {"granules decrease", withLastGranule(22050)},
        {"granules halved", scaled(0.5)},
        {"granules a fifth", scaled(0.2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderOver d(c.file);
        ASSERT_TRUE(d.Ok());
        const Decoded whole = DecodeAll(d);
        EXPECT_NEAR(static_cast<double>(whole.pcm.size()), 5 * 22050, 2048);
        EXPECT_EQ(d.decoder.DataSize, static_cast<int>(whole.pcm.size() * 2));
        // A sound loaded whole holds every decoded sample.
        WAVEFORMATEX format{};
        void* data = nullptr;
        int size = 0;
        ASSERT_EQ(DecodeWholeSoundSource(&d.decoder, &format, &data, &size), 0);
        EXPECT_EQ(size, static_cast<int>(whole.pcm.size() * 2));
        FreeMemory(data);
        DecoderOver seeker(c.file);
        ASSERT_TRUE(seeker.Ok());
        ExpectSeeksLand(seeker, whole, {4 * 22050, 22050 / 2, 5 * 22050 - 1000});
    }
}

// Placed as the movie player loads it, each link's sound starts as far
// after its first picture as their stamps say, and what lies before that
// picture is not heard; a link whose sound runs on into the next link's is
// cut short there. Measured against the same file's sound decoded unplaced
// (one second of 22,050 frames a link), sample for sample, seeks included.
TEST(TheoraSoundtrack, EachLinkIsPlacedAgainstItsOwnFirstPicture)
{
    constexpr std::size_t kLink = 22050;
    // Pages of a frame's length, as a muxer interleaves the streams: the
    // first page of the sound is not its last, and so dates its start.
    TheoraMovieSpec one = SoundLink(1, 1, 22050, 440);
    one.pagePerFrame = true;
    auto late = [](TheoraMovieSpec spec, long samples) {
        spec.soundStart = samples;
        return spec;
    };
    auto early = [](TheoraMovieSpec spec, int frames) {
        spec.pictureStart = frames;
        return spec;
    };
    auto second = [&](TheoraMovieSpec spec) {
        TheoraMovieSpec next = NextTheoraLink(one);
        next.soundStart = spec.soundStart;
        next.pictureStart = spec.pictureStart;
        next.soundRate = spec.soundRate;
        next.toneHz = 880;
        return next;
    };
    TheoraMovieSpec lowRate = one;
    lowRate.soundRate = 11025;
    const struct {
        const char* name;
        MovieBytes movie;
        std::function<Samples(const Samples&)> placed;
    } cases[] = {
        {"together", WriteTheoraMovie(one), [](const Samples& u) { return u; }},
        {"0.397 s late", WriteTheoraMovie(late(one, 8754)),
         [](const Samples& u) { return Join({Silence(8754), u}); }},
        {"0.4 s early", WriteTheoraMovie(early(one, 4)), [](const Samples& u) { return Part(u, 8820, u.size()); }},
        {"chained, together", WriteChainedTheoraMovie({one, second(one)}), [](const Samples& u) { return u; }},
        {"chained, second link late", WriteChainedTheoraMovie({one, second(late(one, 4410))}),
         [](const Samples& u) { return Join({Part(u, 0, kLink), Silence(4410), Part(u, kLink, u.size())}); }},
        {"chained, second link early", WriteChainedTheoraMovie({one, second(early(one, 2))}),
         [](const Samples& u) { return Join({Part(u, 0, kLink), Part(u, kLink + 4410, u.size())}); }},
        {"chained, first link late and cut by the second", WriteChainedTheoraMovie({late(one, 4410), second(one)}),
         [](const Samples& u) { return Join({Silence(4410), Part(u, 0, kLink - 4410), Part(u, kLink, u.size())}); }},
        {"chained, second link of half the rate late", WriteChainedTheoraMovie({one, second(late(lowRate, 2205))}),
         [](const Samples& u) { return Join({Part(u, 0, kLink), Silence(4410), Part(u, kLink, u.size())}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderOver unplaced(c.movie);
        ASSERT_TRUE(unplaced.Ok());
        const Samples u = unplaced.Read();
        ASSERT_GE(u.size(), kLink);
        PlacedSoundtrack placed(c.movie);
        ASSERT_TRUE(placed.decoder->Ok());
        const Decoded whole = DecodeAll(*placed.decoder);
        const Samples want = c.placed(u);
        EXPECT_TRUE(SameSamples(whole.pcm, want));
        EXPECT_EQ(placed.decoder->decoder.DataSize, static_cast<int>(want.size() * 2));
        ExpectSeeksLand(*placed.decoder, whole, {whole.Frames() / 2 + 7, 30, 8700, 4400, 9000, whole.Frames() - 300});
    }
}

} // namespace
