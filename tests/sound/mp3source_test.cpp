// MPEG audio sources made here with lame and ffmpeg decode to what mpg123
// decodes, count their samples by the frame walk, seek by frame; the frame
// header table and the probe's tag and sync rules.
#include "core/base/log.h"
#include "sound/decoder.h"
#include "sound/mp3source.h"
#include "sound/sound.h"
#include "sound/soundrec.h"
#include "sound/streamsound.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/library_fixture.h"
#include "support/process_reads.h"
#include "support/sound_system_fixture.h"
#include "support/sound_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

struct Mp3File {
    Bytes bytes;
    std::vector<std::int16_t> reference;  // mpg123's output, padding and info frame kept
};

Mp3File MakeMp3(const std::string& name, const std::string& maker)
{
    const std::string dir = SoundScratchDir();
    const std::string wav = dir + "/mp3source.wav";
    EXPECT_TRUE(RunTool("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer " + wav + " synth 2.5 sine 300 sine 500"));
    const std::string path = dir + "/" + name;
    std::string command = maker;
    command.replace(command.find("IN"), 2, wav);
    command.replace(command.find("OUT"), 3, path);
    EXPECT_TRUE(RunTool(command)) << command;
    EXPECT_TRUE(RunTool("mpg123 -q --no-gapless --no-infoframe -O " + path + ".raw " + path));
    return {ReadFileBytes(path), ReadRawPcm16(path + ".raw")};
}

// An ID3v2 tag holding `frames` whose header declares `declared` bytes
// after it: sync-safe, or as the plain number some taggers write.
Bytes TagDeclaring(int version, const Bytes& frames, long long declared, bool syncSafe = true)
{
    Bytes b{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, 0};
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(syncSafe ? (declared >> (7 * i)) & 0x7F : (declared >> (8 * i)) & 0xFF));
    b.insert(b.end(), frames.begin(), frames.end());
    return b;
}

Bytes Id3v2(int version, int flags, int bodyBytes)
{
    Bytes b = TagDeclaring(version, Bytes(static_cast<std::size_t>(bodyBytes), 0), bodyBytes);
    b[5] = static_cast<std::uint8_t>(flags);
    return b;
}

Bytes Tag(const Bytes& frames)
{
    return TagDeclaring(3, frames, static_cast<long long>(frames.size()));
}

// An ID3v2 frame as version 3 writes it.
Bytes Id3Frame(const char* id, const Bytes& body)
{
    Bytes b(id, id + 4);
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    b.insert(b.end(), {0, 0});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes TitleFrame()
{
    return Id3Frame("TIT2", Bytes{0, 'a', ' ', 't', 'i', 't', 'l', 'e'});
}

// A cover picture of about `bytes`: a PNG of noise, whose compressed rows
// hold false frame headers as any picture's do.
Bytes NoisePng(std::size_t bytes)
{
    PngSpec spec;
    spec.width = 512;
    spec.height = static_cast<int>(bytes / (512 * 3)) + 1;
    spec.colorType = 2;  // RGB
    spec.samples = NoiseBytes(static_cast<std::size_t>(spec.width) * 3 * static_cast<std::size_t>(spec.height), 7);
    return WritePng(spec);
}

Bytes CoverFrame(const Bytes& png)
{
    const std::string head("\0image/png\0\3\0", 13);
    Bytes body(head.begin(), head.end());
    body.insert(body.end(), png.begin(), png.end());
    return Id3Frame("APIC", body);
}

// An APE tag of version 2, header and footer, holding a cover as its one
// binary item.
Bytes ApeTagWithCover(const Bytes& png)
{
    const std::string key("Cover Art (Front)\0cover.png", 27);
    Bytes item;
    PutLe32(item, static_cast<std::uint32_t>(10 + png.size()));
    PutLe32(item, 1 << 1);  // binary
    item.insert(item.end(), key.begin(), key.end());
    item.push_back(0);
    item.insert(item.end(), png.begin(), png.end());
    auto block = [&](std::uint32_t flags) {
        Bytes b{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        PutLe32(b, 2000);
        PutLe32(b, static_cast<std::uint32_t>(item.size() + 32));
        PutLe32(b, 1);
        PutLe32(b, flags);
        b.resize(b.size() + 8, 0);
        return b;
    };
    Bytes tag = block(0xA0000000);  // a header, of a tag that has one
    tag.insert(tag.end(), item.begin(), item.end());
    const Bytes footer = block(0x80000000);
    tag.insert(tag.end(), footer.begin(), footer.end());
    return tag;
}

Bytes Id3v1Tag()
{
    Bytes tag(128, ' ');
    std::memcpy(tag.data(), "TAG", 3);
    return tag;
}

// A second and a half of Ogg Vorbis made with sox.
Bytes MakeOggFile()
{
    const std::string path = SoundScratchDir() + "/mp3source.ogg";
    EXPECT_TRUE(RunTool("sox -q -n -r 22050 -c 1 -C 2 " + path + " synth 1.5 sine 440"));
    return ReadFileBytes(path);
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Mp3Source, FilesFromEveryMakerDecodeToWhatTheReferenceDecodes)
{
    struct Case {
        const char* name;
        const char* maker;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"cbr.mp3", "lame --quiet -b 128 IN OUT", 2, 44100},
        {"notag.mp3", "lame --quiet -t -b 128 IN OUT", 2, 44100},
        {"vbr.mp3", "lame --quiet -V 4 IN OUT", 2, 44100},
        {"mpeg2.mp3", "lame --quiet --resample 22.05 -b 32 -m m IN OUT", 1, 22050},
        {"layer2.mp2", "ffmpeg -v error -y -i IN -c:a mp2 -b:a 192k OUT", 2, 44100},
        {"layer2mpeg2.mp2", "ffmpeg -v error -y -i IN -ar 22050 -c:a mp2 -b:a 64k -f mp2 OUT", 2, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mp3File f = MakeMp3(c.name, c.maker);
        ASSERT_FALSE(f.reference.empty());
        DecoderOver d(f.bytes);
        ASSERT_TRUE(d.Ok());
        EXPECT_EQ(d.decoder.Kind, PCMCONV_KIND_ACM);
        EXPECT_EQ(d.decoder.OutputFormat.nChannels, c.channels);
        EXPECT_EQ(d.decoder.OutputFormat.nSamplesPerSec, static_cast<DWORD>(c.rate));
        EXPECT_EQ(d.decoder.OutputFormat.wBitsPerSample, 16);
        // The frame walk's count is the decoder's.
        EXPECT_EQ(d.decoder.Acm.TotalSamples * c.channels, static_cast<int>(f.reference.size()));
        EXPECT_EQ(GetSoundDecoderOutputSize(&d.decoder), static_cast<int>(f.reference.size() * 2));
        ASSERT_EQ(d.Read(), f.reference);
        // Forward, back and to the start again.
        for (int frame : {30000, 4000, 0, 50000}) {
            ASSERT_EQ(SeekSoundDecoder(&d.decoder, frame), 0);
            const std::size_t from = static_cast<std::size_t>(frame) * c.channels;
            const std::size_t n = std::min<std::size_t>(2000, f.reference.size() - from);
            ASSERT_EQ(d.Read(n), std::vector<std::int16_t>(f.reference.begin() + static_cast<long>(from),
                                                           f.reference.begin() + static_cast<long>(from + n)))
                << frame;
        }
    }
}

TEST(Mp3Source, FrameHeadersGiveTheStandardsLengthsAndCounts)
{
    struct Case {
        std::uint8_t h[4];
        int result;
        int layer, version, bitrate, rate, length, samples, channels;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x44}, 0, 2, 0, 128, 44100, 417, 1152, 2},          // MPEG-1 Layer III
        {{0xFF, 0xFB, 0x92, 0xC4}, 0, 2, 0, 128, 44100, 418, 1152, 1},          // padded, mono
        {{0xFF, 0xF3, 0xD0, 0xC4}, 0, 2, 1, 144, 22050, 470, 576, 1},           // MPEG-2 Layer III, index 13
        {{0xFF, 0xF5, 0x80, 0x04}, 0, 1, 1, 64, 22050, 417, 1152, 2},           // MPEG-2 Layer II
        {{0xFF, 0xFF, 0x10, 0x04}, 0, 0, 0, 32, 44100, 32, 384, 2},             // MPEG-1 Layer I
        {{0xFF, 0xE2, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},                    // MPEG 2.5 is no sync
        {{0xFF, 0xFB, 0x00, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},                    // free format is no sync
        {{0xFE, 0xFB, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},
        {{0xFF, 0xF9, 0x90, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},                    // reserved layer
        {{0xFF, 0xFB, 0xF0, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},                    // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},                    // rate index 3
    };
    for (const Case& c : cases) {
        MPEGHEADER h{};
        const int r = ParseMpegFrameHeader(c.h, &h);
        ASSERT_EQ(r, c.result) << int(c.h[1]) << " " << int(c.h[2]);
        if (r != 0) continue;
        EXPECT_EQ(h.LayerIndex, c.layer);
        EXPECT_EQ(h.VersionIndex, c.version);
        EXPECT_EQ(h.Bitrate, static_cast<std::uint32_t>(c.bitrate));
        EXPECT_EQ(h.SampleRate, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(h.FrameLength, static_cast<std::uint32_t>(c.length));
        EXPECT_EQ(h.SamplesPerFrame, static_cast<std::uint32_t>(c.samples));
        EXPECT_EQ(h.Channels, c.channels);
    }
}

TEST(Mp3Source, TagsAndJunkAroundTheFramesAreLeftOut)
{
    const Mp3File f = MakeMp3("plain.mp3", "lame --quiet -t -b 128 IN OUT");
    DecoderOver plain(f.bytes);
    ASSERT_TRUE(plain.Ok());
    const int size = plain.decoder.DataSize;
    const int samples = plain.decoder.Acm.TotalSamples;

    Bytes tag(128, 'x');
    std::memcpy(tag.data(), "TAG", 3);
    struct Case {
        Bytes before;
        Bytes after;
        int dataPosition;
    };
    Bytes footed = Id3v2(4, 0x10, 100);
    footed.insert(footed.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 100});
    const Case cases[] = {
        {footed, {}, 120},                  // a version 4 footer
        {Id3v2(3, 0x10, 100), Bytes(10, 0), 110},  // version 3: the bit means nothing
        {Bytes(77, 0x12), {}, 77},          // junk before the first sync
        {{}, tag, 0},
        {{}, Bytes(128, 'y'), 0},           // not a "TAG" block: kept, though no frame is in it
    };
    for (const Case& c : cases) {
        Bytes file = c.before;
        file.insert(file.end(), f.bytes.begin(), f.bytes.end());
        file.insert(file.end(), c.after.begin(), c.after.end());
        DecoderOver d(file);
        ASSERT_TRUE(d.Ok()) << c.dataPosition;
        EXPECT_EQ(d.decoder.DataPosition, c.dataPosition);
        EXPECT_EQ(d.decoder.Acm.TotalSamples, samples);
        EXPECT_EQ(d.decoder.DataSize, size) << c.dataPosition;
        EXPECT_EQ(d.Read(), f.reference);
    }
}

// Without a tag, the first frame is sought within 64 KB; past ID3v2 tags,
// which are skipped by their declared sizes, within 4 MB. That much junk
// (bytes of a sync, headers of no length), also after a 5 MB tag or with the
// first header across the end of a block read, is left out and the file
// decodes as without it; a byte more and no frame is looked for further.
TEST(Mp3Source, TheFirstFrameIsSoughtWithin64KBOrAFewMBPastTheTags)
{
    const Mp3File f = MakeMp3("plain.mp3", "lame --quiet -t -b 128 IN OUT");
    DecoderOver plain(f.bytes);
    ASSERT_TRUE(plain.Ok());
    // "FF FF 00": each first 0xFF opens a header of no bitrate.
    auto junk = [](std::size_t bytes) {
        Bytes b(bytes, 0xFF);
        for (std::size_t i = 2; i < bytes; i += 3) b[i] = 0x00;
        b.back() = 0x00;
        return b;
    };
    const Bytes tag = Id3v2(3, 0, 5 << 20);
    const struct {
        const char* name;
        Bytes before;
        bool loads;
    } cases[] = {
        {"3 KB", junk(3000), true},
        {"a header across the first block's end", junk(16383), true},
        {"64 KB", junk(65536), true},
        {"64 KB and a byte", junk(65537), false},
        {"a 5 MB tag", tag, true},
        {"4 MB after a 5 MB tag", Concat(tag, junk(4 << 20)), true},
        {"4 MB and a byte after a 5 MB tag", Concat(tag, junk((4 << 20) + 1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Concat(c.before, f.bytes);
        DecoderOver d(file);
        ASSERT_EQ(d.Ok(), c.loads);
        if (!c.loads) continue;
        EXPECT_EQ(d.decoder.DataPosition, static_cast<long long>(c.before.size()));
        EXPECT_EQ(d.decoder.Acm.TotalSamples, plain.decoder.Acm.TotalSamples);
        EXPECT_EQ(d.decoder.DataSize, plain.decoder.DataSize);
        EXPECT_EQ(d.Read(), f.reference);
    }
}

TEST(Mp3Source, FilesOfNoSyncReservedOrFreeFormatHeadersAloneAreRefused)
{
    const Bytes cases[] = {
        Bytes(5000, 0x00),
        Bytes(5000, 0xFF),                                      // 0xFF 0xFF: a reserved layer
        Bytes{0x10, 0xFF, 0xFB, 0x00, 0x44, 0xFF, 0xFB, 0x00, 0x44, 0x00},  // free format only
        Id3v2(3, 0, 50),
    };
    for (const Bytes& b : cases) {
        PCMCONV d{};
        MEMSTREAM* s = OpenMemoryStream(b.data(), static_cast<std::uint32_t>(b.size()));
        d.Source = STREAMREF{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(s)};
        EXPECT_EQ(ProbeMp3Source(&d), -1);
        EXPECT_EQ(d.Acm.SourceFormat, nullptr);
        EXPECT_EQ(d.Acm.SourceData, nullptr);
        CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(s));
    }
}

class Mp3StreamTest : public SoundTest {};

TEST_F(Mp3StreamTest, AStreamedVbrFileLoopsSeamlesslyThroughTheRing)
{
    const Mp3File f = MakeMp3("stream.mp3", "lame --quiet -V 4 IN OUT");
    ASSERT_EQ(rate, 44100);
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    const int h = CreateSoundFromMemory(f.bytes.data(), static_cast<int>(f.bytes.size()), 1, -1);
    ASSERT_EQ(SetSoundLoadMode(0), 0);
    ASSERT_NE(h, -1);
    const std::size_t frames = f.reference.size() / 2;
    EXPECT_EQ(GetSoundTotalSample(h), static_cast<int>(frames));
    ASSERT_EQ(PlaySoundToHandle(h, SOUND_PLAYTYPE_LOOP, 0), 0);
    StartNullSoundCapture();
    // Each loop seeks the decoder back to its first frame.
    for (std::size_t done = 0; done < frames * 3; done += period) {
        AdvanceNullSoundDevice(period);
        RefillAllStreamSounds();
    }
    const std::vector<float> out = TakeNullSoundCapture();
    ASSERT_GE(out.size(), frames * 3 * 2);
    for (std::size_t i = 0; i < frames * 3 * 2; ++i)
        ASSERT_EQ(std::lround(out[i] * 32768.0f), f.reference[i % f.reference.size()]) << i;
    ASSERT_EQ(DiscardSoundHandle(h), 0);
}

// MP3s as people keep them, each the same bare file, give its samples and
// length whole, streamed and from memory: ID3v2 tags in a row (a tagger
// that puts a new tag before the old one), a tag's size short of its cover,
// written as a plain number, or a few bytes off, junk before the first frame,
// padding and tags after the last.
TEST_F(Mp3StreamTest, LayoutsPeopleKeepGiveTheBareFilesSamplesByEveryRoute)
{
    const Mp3File f = MakeMp3("bare.mp3", "lame --quiet -t -b 128 IN OUT");
    const Bytes title = TitleFrame();
    const Bytes bigCover = Concat(title, CoverFrame(NoisePng(2 << 20)));
    const Bytes cover = Concat(title, CoverFrame(NoisePng(1 << 20)));
    const auto coverBytes = static_cast<long long>(cover.size());
    // A comment in UTF-16 ends the tag: its last byte-order mark, FF FE,
    // reads as a Layer I header.
    const Bytes comment = Id3Frame("COMM", Bytes{1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'x', 0});
    const Bytes commented = Concat(title, comment);
    // Junk holding a header of the file's own stream that no frame follows.
    auto junk = [](std::size_t bytes) {
        Bytes b = NoiseBytes(bytes, 11);
        b[0] = 0;
        const std::uint8_t header[] = {0xFF, 0xFB, 0x90, 0x44};
        std::memcpy(b.data() + 100, header, sizeof header);
        return b;
    };
    Bytes padding{0xFF, 0xFF, 0xFF, 0xFF};
    padding.resize(1004, 0);
    const Bytes ape = ApeTagWithCover(NoisePng(100 << 10));
    const struct {
        const char* name;
        Bytes before;
        Bytes after;
    } cases[] = {
        {"two tags in a row, a 2 MB cover in the second", Concat(Tag(title), Tag(bigCover)), {}},
        {"a tag's size 100 KB short of its cover", TagDeclaring(3, cover, coverBytes - (100 << 10)), {}},
        {"a tag's size 600 KB short of its cover", TagDeclaring(3, cover, coverBytes - (600 << 10)), {}},
        {"a version 4 tag's size as a plain number",
         TagDeclaring(4, bigCover, static_cast<long long>(bigCover.size()), false), {}},
        {"a tag's size 5 bytes over", TagDeclaring(3, title, static_cast<long long>(title.size()) + 5), {}},
        {"a tag's size 4 bytes under, its end on the comment's mark",
         TagDeclaring(3, commented, static_cast<long long>(commented.size()) - 4), {}},
        {"1 KB of junk before the first frame", junk(1 << 10), {}},
        {"60 KB of junk before the first frame", junk(60 << 10), {}},
        {"0xFF padding after the last frame", {}, padding},
        {"an APE tag holding a cover after the last frame", {}, ape},
        {"an APE tag and an ID3v1 tag after the last frame", {}, Concat(ape, Id3v1Tag())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("layout.mp3", Concat(Concat(c.before, f.bytes), c.after));
        for (const SoundRoute& route : kSoundRoutes) {
            SCOPED_TRACE(route.name);
            const int h = CreateSoundBy(route, "layout.mp3");
            ASSERT_NE(h, -1);
            EXPECT_EQ(GetSoundTotalSample(h), static_cast<int>(f.reference.size() / 2));
            EXPECT_EQ(Pcm16(h), f.reference);
            ASSERT_EQ(DiscardSoundHandle(h), 0);
        }
        std::filesystem::remove("layout.mp3");
    }
}

// Files joined one after the other play on across what lies between them,
// however large: an ID3v1 tag, then an ID3v2 tag of 10 MB. The second
// file's first frame decodes on from the first file's last, the rest as
// the file alone.
TEST_F(Mp3StreamTest, JoinedFilesPlayOnAcrossTheTagsBetweenThem)
{
    const Mp3File f = MakeMp3("part.mp3", "lame --quiet -t -b 128 IN OUT");
    const Bytes between = Concat(Id3v1Tag(), Id3v2(3, 0, 10 << 20));
    WriteFileBytes("joined.mp3", Concat(Concat(f.bytes, between), f.bytes));
    const std::size_t frameSamples = 1152 * 2;
    for (const SoundRoute& route : kSoundRoutes) {
        SCOPED_TRACE(route.name);
        const int h = CreateSoundBy(route, "joined.mp3");
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundTotalSample(h), static_cast<int>(f.reference.size()));
        const std::vector<std::int16_t> pcm = Pcm16(h);
        ASSERT_EQ(pcm.size(), 2 * f.reference.size());
        EXPECT_TRUE(std::equal(f.reference.begin(), f.reference.end(), pcm.begin()));
        EXPECT_TRUE(std::equal(f.reference.begin() + frameSamples, f.reference.end(),
                               pcm.begin() + static_cast<long>(f.reference.size() + frameSamples)));
        ASSERT_EQ(DiscardSoundHandle(h), 0);
    }
    std::filesystem::remove("joined.mp3");
}

// A file `head` followed by a hole of `holeBytes` in the file system: zeros
// as a preallocated file holds them, cheap on disk.
void WriteWithHole(const std::string& path, const Bytes& head, long long holeBytes)
{
    WriteFileBytes(path, head);
    std::filesystem::resize_file(path, head.size() + static_cast<std::uintmax_t>(holeBytes));
}

// Files no probe takes are refused, streamed from the file or its bytes
// held, and by a whole load, having read their first blocks: a 10-minute
// WAV of silence whose RIFF tag is damaged, 1 GB of zeros (a recording
// preallocated and never written), an Ogg Vorbis file's first page followed
// by 300 MB of zeros, random bytes, a picture, a movie; past an ID3v2 tag
// the first frame is sought a few MB further, and no more. A whole load
// gives the lines of a load from memory.
TEST_F(Mp3StreamTest, FilesNoProbeTakesAreRefusedHavingReadTheirFirstBlocks)
{
    constexpr std::uint64_t kFirstBlocks = 1 << 20;
    constexpr std::uint64_t kPastATag = 10 << 20;
    Bytes damaged = WriteWav(PcmFmtBody(2, 44100, 16), {}, {}, 600LL * 44100 * 4);
    damaged[3] = 'X';
    const Bytes ogg = MakeOggFile();
    FfmpegMovieSpec movie;
    movie.sound = true;
    ASSERT_TRUE(WriteFfmpegMovie("movie.mp4", movie));
    const struct {
        const char* path;
        Bytes head;
        long long holeBytes;
        std::uint64_t reads = kFirstBlocks;
    } cases[] = {
        {"damaged.wav", damaged, 600LL * 44100 * 4},
        {"zeros.mp3", {}, 1LL << 30},
        {"first-page.ogg", SplitOggPages(ogg).front(), 300LL << 20},
        {"random.mp3", NoiseBytes(16 << 20, 5), 0},
        {"picture.mp3", NoisePng(1 << 20), 0},
        {"movie.mp3", ReadFileBytes("movie.mp4"), 0},
        {"tagged-zeros.mp3", Id3v2(3, 0, 1000), 1LL << 30, kPastATag},
    };
    std::filesystem::remove("movie.mp4");
    for (const auto& c : cases) {
        WriteWithHole(c.path, c.head, c.holeBytes);
        for (const int mode : {3, 2, 0}) {
            SCOPED_TRACE(std::string(c.path) + ", load mode " + std::to_string(mode));
            ASSERT_EQ(SetSoundLoadMode(mode), 0);
            CreateLogFile();
            const std::uint64_t before = BytesRead();
            EXPECT_EQ(CreateSoundFromFile(c.path, 1, -1), -1);
            EXPECT_LT(BytesRead() - before, c.reads);
            if (mode == 0) {
                EXPECT_TRUE(LogHasLinesInARow({"音声ファイルのＰＣＭへの変換に失敗しました",
                                               std::string("右記の音声ファイルのロードに失敗しました_2：") + c.path}));
            }
        }
        std::filesystem::remove(c.path);
    }
    ASSERT_EQ(SetSoundLoadMode(0), 0);
}

// A sound whose file runs on in zeros (a download cut short in a
// preallocated file) is answered having read the file once, in blocks: one
// MP3 frame, and a whole Ogg Vorbis file, each followed by 300 MB of zeros.
TEST_F(Mp3StreamTest, ASoundFollowedByZerosIsReadOnceInBlocks)
{
    const Mp3File f = MakeMp3("frame.mp3", "lame --quiet -t -b 128 IN OUT");
    MPEGHEADER first{};
    ASSERT_EQ(ParseMpegFrameHeader(f.bytes.data(), &first), 0);
    const Bytes ogg = MakeOggFile();
    DecoderOver oggAlone(ogg);
    ASSERT_TRUE(oggAlone.Ok());
    const struct {
        const char* path;
        Bytes head;
        long long frames;
    } cases[] = {
        {"frame.mp3", Bytes(f.bytes.begin(), f.bytes.begin() + first.FrameLength), first.SamplesPerFrame},
        {"cut.ogg", ogg, oggAlone.decoder.Ogg.TotalFrames},
    };
    constexpr long long kZeros = 300LL << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WriteWithHole(c.path, c.head, kZeros);
        const auto size = static_cast<std::uint64_t>(c.head.size() + kZeros);
        ASSERT_EQ(SetSoundLoadMode(3), 0);
        const std::uint64_t bytes = BytesRead();
        const std::uint64_t calls = ReadCalls();
        const int h = CreateSoundFromFile(c.path, 1, -1);
        const std::uint64_t read = BytesRead() - bytes;
        const std::uint64_t made = ReadCalls() - calls;
        ASSERT_EQ(SetSoundLoadMode(0), 0);
        std::filesystem::remove(c.path);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundTotalSample(h), c.frames);
        EXPECT_LT(read, size + (1 << 20));
        EXPECT_LT(made, size / 4096) << read;
        ASSERT_EQ(DiscardSoundHandle(h), 0);
    }
}

} // namespace
