// Whole sounds through the null device: overlapping plays summed at the
// game's volumes, seamless loops, play and wait, stop and resume, buffer
// counts, refused files and the sound table's rules.
#include <zarvo/api.h>
#include "core/file/archive.h"
#include "core/file/filefuncs.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "platform/com/com.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "sound/sound.h"
#include "sound/soundrec.h"
#include "sound/soundsystem.h"
#include "support/archive_writer.h"
#include "support/library_fixture.h"
#include "support/sound_system_fixture.h"
#include "support/sound_fixtures.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

std::string PlayBufferLimitLine(long long bytes)
{
    return "音声ファイルのＰＣＭデータ " + std::to_string(bytes) + " バイトはサウンドバッファの上限 268435455 バイトを超えています";
}

namespace {

std::vector<float> Capture(DWORD frames)
{
    AdvanceNullSoundDevice(frames);
    return TakeNullSoundCapture();
}

TEST(SoundVolume, GivesTheHundredthsOfADecibelOfTheScale)
{
    const int cases[][2] = {{255, 0},     {300, 0},     {128, -299},  {100, -406},   {64, -600},     {25, -1008},
                            {5, -1707},   {3, -1929},   {1, -2406},   {0, -10000},   {-5, -10000}};
    for (const auto& c : cases) EXPECT_EQ(VolumeToHundredthsOfDecibel(c[0]), c[1]) << c[0];
}

TEST_F(SoundTest, ThreeBuffersOverlapAndMixToTheSumAtTheGamesVolumes)
{
    const DWORD frames = period * 3 + 50;
    const Bytes pcm = RampPcm16(frames);
    const Bytes wav = WriteWav(PcmFmtBody(1, rate, 16), pcm);
    for (int volume : {1, 3, 5, 25}) {
        const int h = Load(wav, 3);
        ASSERT_NE(h, -1);
        ASSERT_EQ(SetSoundVolume(volume, h), 0);
        StartNullSoundCapture();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(StartSound(h, 1, 1), 0);
            AdvanceNullSoundDevice(period);
        }
        const std::vector<float> out = Capture(period * 4);
        const double gain = std::pow(10.0, VolumeToHundredthsOfDecibel(volume) / 2000.0);
        for (std::size_t t = 0; t < out.size() / 2; ++t) {
            double expected = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                const std::size_t start = i * period;
                if (t >= start && t - start < frames)
                    expected += static_cast<std::int16_t>(pcm[2 * (t - start)] | pcm[2 * (t - start) + 1] << 8) /
                                32768.0 * gain;
            }
            ASSERT_NEAR(out[2 * t], expected, 1e-5) << "volume " << volume << " frame " << t;
        }
        EXPECT_EQ(CheckSoundPlaying(h), 0);
        ASSERT_EQ(DiscardSoundHandle(h), 0);
    }
}

TEST_F(SoundTest, AFourthQuickPlayIsDroppedOrRestartsTheFirstBuffer)
{
    const int h = Load(WriteWav(PcmFmtBody(2, rate, 16), RampPcm16(period * 20)), 3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(StartSound(h, 1, 1), 0);
    AdvanceNullSoundDevice(period * 2);
    SOUNDREC* rec = LookupSoundRecord(h);
    EXPECT_EQ(StartSound(h, 1, 0), 0);  // the first buffer still plays: nothing happens
    DWORD cursor = 0;
    rec->Buffer[0].DSBuffer->GetCurrentPosition(&cursor, nullptr);
    EXPECT_EQ(cursor, period * 2 * 4);
    EXPECT_EQ(rec->BufferPlayIndex, 1);  // the turn has still moved on
    rec->Buffer[1].DSBuffer->GetCurrentPosition(&cursor, nullptr);
    EXPECT_EQ(cursor, period * 2 * 4);
    EXPECT_EQ(StartSound(h, 1, 1), 0);  // restarts the next one in turn from 0
    rec->Buffer[2].DSBuffer->GetCurrentPosition(&cursor, nullptr);
    EXPECT_EQ(cursor, 0u);
    DiscardSoundHandle(h);
}

TEST_F(SoundTest, PlayTypesOutsideWaitBackgroundAndLoopAreRefusedWithALogLine)
{
    const int h = Load(WriteWav(PcmFmtBody(1, rate, 16), RampPcm16(period * 4)), 1);
    ASSERT_NE(h, -1);
    for (int type : {2, 7, -1, 4}) {
        EXPECT_EQ(StartSound(h, type, 1), -1) << type;
        EXPECT_TRUE(LogHasLine("再生タイプ " + std::to_string(type) + " はありません（0, 1, 3）")) << type;
        EXPECT_EQ(CheckSoundPlaying(h), 0) << type;  // nothing was started
    }
    EXPECT_EQ(StartSound(h, 1, 1), 0);
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    DiscardSoundHandle(h);
}

TEST_F(SoundTest, LoopingPlayJoinsItsEndToItsStart)
{
    const DWORD frames = 300;
    const Bytes pcm = RampPcm16(frames * 2);
    const int h = Load(WriteWav(PcmFmtBody(2, rate, 16), pcm), 1);
    ASSERT_EQ(SetSoundVolume(255, h), 0);
    StartNullSoundCapture();
    ASSERT_EQ(StartSound(h, 3, 1), 0);
    const std::vector<float> out = Capture(period * 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t s = i % (frames * 2);
        ASSERT_FLOAT_EQ(out[i], static_cast<std::int16_t>(pcm[2 * s] | pcm[2 * s + 1] << 8) / 32768.0f) << i;
    }
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    EXPECT_EQ(HaltSound(h), 0);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    DiscardSoundHandle(h);
}

TEST_F(SoundTest, StopKeepsThePositionAndFromStartRestarts)
{
    const Bytes pcm = RampPcm16(static_cast<std::size_t>(period) * 10);
    const int h = Load(WriteWav(PcmFmtBody(1, rate, 16), pcm), 1);
    ASSERT_EQ(StartSound(h, 1, 1), 0);
    AdvanceNullSoundDevice(period * 2);
    ASSERT_EQ(HaltSound(h), 0);
    AdvanceNullSoundDevice(period * 2);
    const int stoppedAt = GetSoundPlayPositionMs(h);
    EXPECT_EQ(stoppedAt, static_cast<int>(period * 2 * 1000.0 / rate));

    // From-start 0 resumes: the next period is the PCM after the stop.
    StartNullSoundCapture();
    ASSERT_EQ(StartSound(h, 1, 0), 0);
    std::vector<float> out = Capture(period);
    const std::size_t resumed = static_cast<std::size_t>(period) * 2;
    EXPECT_FLOAT_EQ(out[0], static_cast<std::int16_t>(pcm[2 * resumed] | pcm[2 * resumed + 1] << 8) / 32768.0f);
    ASSERT_EQ(HaltSound(h), 0);
    StartNullSoundCapture();
    ASSERT_EQ(StartSound(h, 1, 1), 0);
    out = Capture(period);
    EXPECT_FLOAT_EQ(out[0], static_cast<std::int16_t>(pcm[0] | pcm[1] << 8) / 32768.0f);
    DiscardSoundHandle(h);
}

TEST_F(SoundTest, PlayAndWaitReturnsAtTheEndOrAtOnceWhenTheLoopQuits)
{
    UseManualClock(1000, 100);
    SelectNullSoundClock(NullSoundClock::Kernel);
    const int h = Load(WriteWav(PcmFmtBody(2, 22050, 16), RampPcm16(2205 * 2)), 1);  // 0.1 s
    const ULONGLONG before = ReadClockMicroseconds();
    ASSERT_EQ(StartSound(h, 0, 1), 0);
    EXPECT_GE(ReadClockMicroseconds() - before, 100000u);
    EXPECT_EQ(CheckSoundPlaying(h), 0);

    SysState.QuitFlag = 1;  // the message loop answers -1
    const ULONGLONG quitting = ReadClockMicroseconds();
    ASSERT_EQ(StartSound(h, 0, 1), 0);
    EXPECT_LT(ReadClockMicroseconds() - quitting, 10000u);
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    DiscardSoundHandle(h);
}

TEST_F(SoundTest, BufferCountsAreCutRefusedOrLeaveNothingToPlay)
{
    const Bytes wav = WriteWav(PcmFmtBody(1, 22050, 8), Bytes(2000, 0x90));
    std::ofstream("twenty.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());
    const int ten = LoadSoundFile("twenty.wav", 20, -1);
    ASSERT_NE(ten, -1);
    EXPECT_EQ(LookupSoundRecord(ten)->BufferNum, 10);
    EXPECT_EQ(GetLiveSoundBufferCount(), 11);  // with the silent buffer
    EXPECT_EQ(Load(wav, 11), -1);

    const int none = Load(wav, 0);
    ASSERT_NE(none, -1);
    EXPECT_EQ(StartSound(none, 1, 1), -1);
    EXPECT_EQ(GetSoundPlayPositionMs(none), -1);

    SetSoundFault(SoundFault::Duplicate, 1);  // the second duplicate fails
    const int two = Load(wav, 3);
    ASSERT_NE(two, -1);
    EXPECT_EQ(LookupSoundRecord(two)->BufferNum, 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StartSound(two, 1, 0), 0);
    EXPECT_EQ(GetSoundTotalSample(two), 2000);
    EXPECT_EQ(GetSoundTotalTimeMs(two), 90);
}

TEST_F(SoundTest, AnAdpcmSoundLastsItsFactCountWholeOrStreamed)
{
    // IMA ADPCM, mono, two blocks of 505 frames of which the fact chunk counts 700.
    Bytes blocks(512, 0x37);
    blocks[2] = blocks[256 + 2] = 40;
    Bytes count;
    PutLe32(count, 700);
    const Bytes wav = WriteWav(WavFmtBody(0x11, 1, 22050, 11155, 256, 4, Bytes{0xF9, 0x01}), blocks, {{"fact", count}});
    for (int mode : {0, 2}) {
        ASSERT_EQ(SetSoundLoadMode(mode), 0);
        const int h = CreateSoundFromMemory(wav.data(), static_cast<int>(wav.size()), 1, -1);
        ASSERT_NE(h, -1) << mode;
        EXPECT_EQ(GetSoundTotalSample(h), 700) << mode;
        EXPECT_EQ(GetSoundTotalTimeMs(h), 31) << mode;
        EXPECT_EQ(DiscardSoundHandle(h), 0);
    }
    ASSERT_EQ(SetSoundLoadMode(0), 0);
}

// A compressed WAV of `dataBytes` zero bytes (any codec takes zeros).
Bytes ZeroDataWav(const Bytes& fmt, long long dataBytes)
{
    Bytes wav = WriteWav(fmt, {}, {}, dataBytes);
    wav.resize(wav.size() + static_cast<std::size_t>(dataBytes));
    return wav;
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A WAV whose codec fixes its length from the data size and the block
// layout is sized at open, as PCM is: a whole load just past the play
// buffer's limit is refused before any of it is decoded, and before a block
// of its PCM's size, or of its compressed data's, is made, with the cause
// before the conversion's lines, yet it streams with that same length; one
// a block shorter, just within the limit, loads whole with exactly that
// length. One codec of each family goes through all of it: the load within
// the limit really makes 256 MB twice.
TEST_F(SoundTest, ACompressedWavIsSizedByItsBlocksAndRefusedWholeBeforeDecoding)
{
    const struct {
        const char* name;
        Bytes fmt;
        long long blockBytes;
        long long blockFrames;
        bool wholeFamily;
    } cases[] = {
        {"mu-law", WavFmtBody(7, 1, 8000, 8000, 1, 8), 1, 1, true},
        {"a-law", WavFmtBody(6, 1, 8000, 8000, 1, 8), 1, 1, false},
        {"ima-adpcm", WavFmtBody(0x11, 1, 22050, 11155, 256, 4, Bytes{0xF9, 0x01}), 256, 505, true},
        {"ms-adpcm", WavFmtBody(2, 1, 22050, 11289, 256, 4, MsAdpcmExtra(500)), 256, 500, false},
    };
    constexpr long long kLimit = 0x0FFFFFFF;
    const std::string converting = "音声ファイルのＰＣＭへの変換に失敗しました";
    // The compressed data of these files is 68 to 134 MB, their PCM 256 MB;
    // the decoder's own blocks stay far below this.
    constexpr long long kLarge = 16 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long long overBlocks = (kLimit / 2) / c.blockFrames + 1;
        const long long overFrames = overBlocks * c.blockFrames;
        ASSERT_GT(2 * overFrames, kLimit);
        Bytes past = ZeroDataWav(c.fmt, overBlocks * c.blockBytes);
        CreateLogFile();
        AllocState.TraceAll = 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CreateSoundFromMemory(past.data(), static_cast<int>(past.size()), 1, -1), -1);
        const auto took = std::chrono::steady_clock::now() - start;
        AllocState.TraceAll = 0;
        EXPECT_LT(took, kOutcomeDeadline);
        EXPECT_LT(LargestTracedBlock(), kLarge);
        EXPECT_TRUE(LogHasLinesInARow({PlayBufferLimitLine(2 * overFrames), converting}));
        if (!c.wholeFamily) continue;
        // From a file, whose image the file load holds, the same lines
        // come before the file's own.
        const std::string pastPath = std::string("past-") + c.name + ".wav";
        WriteBytes(pastPath, past);
        past = Bytes();
        CreateLogFile();
        EXPECT_EQ(CreateSoundFromFile(pastPath.c_str(), 1, -1), -1);
        EXPECT_TRUE(LogHasLinesInARow(
            {PlayBufferLimitLine(2 * overFrames), converting, "右記の音声ファイルのロードに失敗しました_2：" + pastPath}));
        for (int mode : {2, 3}) {
            ASSERT_EQ(SetSoundLoadMode(mode), 0);
            const int h = CreateSoundFromFile(pastPath.c_str(), 1, -1);
            EXPECT_NE(h, -1) << mode;
            EXPECT_EQ(GetSoundTotalSample(h), overFrames) << mode;
            DiscardSoundHandle(h);
        }
        ASSERT_EQ(SetSoundLoadMode(0), 0);
        std::filesystem::remove(pastPath);

        const long long withinFrames = overFrames - c.blockFrames;
        ASSERT_LE(2 * withinFrames, kLimit);
        const std::string within = std::string("within-") + c.name + ".wav";
        WriteBytes(within, ZeroDataWav(c.fmt, (overBlocks - 1) * c.blockBytes));
        CreateLogFile();
        const int h = CreateSoundFromFile(within.c_str(), 1, -1);
        std::filesystem::remove(within);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundTotalSample(h), withinFrames);
        EXPECT_FALSE(Contains(ReadLogFile(), converting));
        EXPECT_EQ(DiscardSoundHandle(h), 0);
    }
}

// Counts the bytes the library reads through its file functions while it lives.
class FileReads {
public:
    FileReads() : saved_(*GetFileFunctionTable())
    {
        inner_ = saved_;
        bytes_ = 0;
        FILEFUNCS counting = saved_;
        counting.Read = [](void* buffer, std::uint32_t size, std::uint32_t count, FILEHANDLE file) {
            const std::uint32_t got = inner_.Read(buffer, size, count, file);
            bytes_ += static_cast<long long>(got) * size;
            return got;
        };
        SelectFileFunctionTable(&counting);
    }
    ~FileReads() { SelectFileFunctionTable(&saved_); }
    FileReads(const FileReads&) = delete;
    FileReads& operator=(const FileReads&) = delete;
    long long Bytes() const { return bytes_; }

private:
    FILEFUNCS saved_;
    static inline FILEFUNCS inner_{};
    static inline long long bytes_ = 0;
};

// An archive past 2 GB (mostly a hole): a stored member of `head` with
// `holeBytes` after it, and `tail` stored after that, the first two members.
void WriteLargeArchive(const std::string& path, const Bytes& head, long long holeBytes, const Bytes& tail)
{
    ArchiveOptions plain;
    plain.Scramble = false;
    std::string file = BuildArchive({ArchiveMember{"BIG.WAV", std::string(head.begin(), head.end())},
                                     ArchiveMember{"TAIL.WAV", std::string(tail.begin(), tail.end())}},
                                    plain);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    auto put32 = [&](std::size_t at, std::uint64_t v) {
        const auto w = static_cast<std::uint32_t>(v);
        std::memcpy(file.data() + at, &w, 4);
    };
    // The file table follows the names in the header block; version 2
    // entries are 44 bytes, the offset at 32 and the size at 36.
    const std::size_t big = u32(12) + u32(16);
    const std::uint64_t tailAt = ARCHIVE_HEADER_SIZE + head.size() + static_cast<std::uint64_t>(holeBytes);
    put32(big + 36, head.size() + static_cast<std::uint64_t>(holeBytes));
    put32(big + 44 + 32, tailAt - ARCHIVE_HEADER_SIZE);
    ScrambleArchive(file, false);
    WriteBinaryFile(path, file);
    std::uint8_t key[ARCHIVE_KEY_SIZE];
    DeriveArchiveKey(nullptr, key);
    Bytes scrambled = tail;
    XorWithArchiveKey(static_cast<std::uint32_t>(scrambled.size()), scrambled.data(), tailAt, key);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(tailAt));
    out.write(reinterpret_cast<const char*>(scrambled.data()), static_cast<std::streamsize>(scrambled.size()));
}

// A whole load from a file decides from the file's header, read through the
// open file, whether its sound fits a play buffer before it copies the file
// into memory: a sparse WAV whose PCM passes the limit, as a plain file or
// an archive member, past 2 and 4 GB too, and whose data runs to the end of
// the file by its size of all ones or one past the end, is refused with the
// lines the load from memory gives, having read its headers alone and made
// no large block; an A-law WAV a sample within the limit still loads whole,
// exactly, its file read once, as do small files whose data runs to the end.
TEST_F(SoundTest, AWholeLoadFromAFileIsRefusedFromItsHeaderBeforeTheFileIsCopied)
{
    constexpr long long kLimit = 0x0FFFFFFF;
    constexpr long long kLarge = 16 << 20;
    constexpr long long kHeaders = 4096;
    const std::string converting = "音声ファイルのＰＣＭへの変換に失敗しました";
    const Bytes aLaw = WavFmtBody(6, 1, 8000, 8000, 1, 8);
    const Bytes ima = WavFmtBody(0x11, 1, 22050, 11155, 256, 4, Bytes{0xF9, 0x01});
    // Traced once for its blocks, then again for its lines alone.
    auto expectRefused = [&](const std::string& path, long long pcmBytes) {
        CreateLogFile();
        {
            FileReads reads;
            AllocState.TraceAll = 1;
            EXPECT_EQ(CreateSoundFromFile(path.c_str(), 1, -1), -1);
            AllocState.TraceAll = 0;
            EXPECT_LT(reads.Bytes(), kHeaders);
        }
        EXPECT_LT(LargestTracedBlock(), kLarge);
        CreateLogFile();
        EXPECT_EQ(CreateSoundFromFile(path.c_str(), 1, -1), -1);
        EXPECT_TRUE(LogHasLinesInARow(
            {PlayBufferLimitLine(pcmBytes), converting, "右記の音声ファイルのロードに失敗しました_2：" + path}));
        EXPECT_EQ(SoundState.Table.Count, 0u);
    };
    const Bytes pcm = PcmFmtBody(2, 44100, 16);
    constexpr long long k3G = 3LL << 30;
    // Past 4 GB, so neither the file's size nor the data's fits 32 bits.
    constexpr long long k4GAnd100M = (4LL << 30) + (100LL << 20);
    // A data size of all ones: to the end of the file.
    constexpr long long kToTheEnd = 0xFFFFFFFF;
    const struct {
        const char* name;
        Bytes fmt;
        long long dataBytes;
        long long pcmBytes;
        long long claimed = -1;
    } cases[] = {
        {"a-law, 512 MB", aLaw, 512LL << 20, 1LL << 30},
        {"a-law, a sample past the limit", aLaw, kLimit / 2 + 1, kLimit + 1},
        {"a-law, a sample past the limit, to the end", aLaw, kLimit / 2 + 1, kLimit + 1, kToTheEnd},
        {"ima-adpcm, 1 GB", ima, 4194304LL * 256, 4194304LL * 505 * 2},
        {"ms-adpcm, 1 GB", WavFmtBody(2, 1, 22050, 11289, 256, 4, MsAdpcmExtra(500)), 4194304LL * 256,
         4194304LL * 500 * 2},
        {"pcm, 2 GB", pcm, (2LL << 30) - 4096, (2LL << 30) - 4096},
        {"pcm, 3 GB", pcm, k3G, k3G},
        {"a-law, 3 GB", aLaw, k3G, 2 * k3G},
        {"pcm, 3 GB, data stated past the end", pcm, k3G, k3G, 0xF0000000},
        {"pcm, 4 GB + 100 MB, to the end", pcm, k4GAnd100M, k4GAnd100M, kToTheEnd},
        {"a-law, 4 GB + 100 MB, to the end", aLaw, k4GAnd100M, 2 * k4GAnd100M, kToTheEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSparseWav("sparse.wav", c.fmt, c.dataBytes, c.claimed);
        expectRefused("sparse.wav", c.pcmBytes);
        if (c.dataBytes > INT_MAX) {
            // Streamed from the file, PCM has the same length; compressed
            // data, which the decoder holds in memory, more than 2 GB of it
            // is refused rather than cut.
            ASSERT_EQ(SetSoundLoadMode(3), 0);
            const int h = CreateSoundFromFile("sparse.wav", 1, -1);
            if (c.fmt == pcm) {
                EXPECT_NE(h, -1);
                EXPECT_EQ(GetSoundTotalSample(h), c.pcmBytes / 4);
                DiscardSoundHandle(h);
            } else {
                EXPECT_EQ(h, -1);
            }
            ASSERT_EQ(SetSoundLoadMode(0), 0);
        }
        std::filesystem::remove("sparse.wav");
    }

    // A load from a file, and the bytes it read.
    auto loadReading = [](const std::string& path, long long* read) {
        FileReads reads;
        const int h = CreateSoundFromFile(path.c_str(), 1, -1);
        *read = reads.Bytes();
        return h;
    };
    long long read = 0;
    // Small files whose data runs to the end load what the file holds, in
    // whole frames.
    const Bytes ramp = RampPcm16(2 * 1000);
    auto expectRamp = [&](int h) {
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundTotalSample(h), 1000);
        const SOUNDREC* rec = LookupSoundRecord(h);
        ASSERT_EQ(rec->PcmSize, ramp.size());
        EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), rec->PcmData));
        EXPECT_EQ(DiscardSoundHandle(h), 0);
    };
    Bytes held = ramp;
    held.push_back(7);  // a last partial frame
    for (const long long claimed : {kToTheEnd, 1000000LL}) {
        SCOPED_TRACE(claimed);
        WriteBytes("to-the-end.wav", WriteWav(pcm, held, {}, claimed));
        const int h = CreateSoundFromFile("to-the-end.wav", 1, -1);
        std::filesystem::remove("to-the-end.wav");
        expectRamp(h);
    }
    // So does a sound in a file past 2 and 4 GB, whatever follows its data,
    // the file read only as far as the data's end.
    for (const long long after : {k3G, k4GAnd100M}) {
        SCOPED_TRACE(after);
        const Bytes wav = WriteWav(pcm, ramp);
        WriteBytes("long-tail.wav", wav);
        std::filesystem::resize_file("long-tail.wav", wav.size() + static_cast<std::uintmax_t>(after));
        const int h = loadReading("long-tail.wav", &read);
        std::filesystem::remove("long-tail.wav");
        EXPECT_LT(read, static_cast<long long>(wav.size()) + kHeaders);
        expectRamp(h);
    }

    const long long withinFrames = kLimit / 2;
    WriteSparseWav("within.wav", aLaw, withinFrames);
    const auto withinSize = static_cast<long long>(std::filesystem::file_size("within.wav"));
    CreateLogFile();
    int h = loadReading("within.wav", &read);
    std::filesystem::remove("within.wav");
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundTotalSample(h), withinFrames);
    EXPECT_GE(read, withinSize);
    EXPECT_LT(read, withinSize + kHeaders);
    EXPECT_FALSE(Contains(ReadLogFile(), converting));
    EXPECT_EQ(DiscardSoundHandle(h), 0);

    // Archive members (stored, so the archive holds their bytes as they are)
    // take the same route: IMA ADPCM a block past the limit, and a small
    // A-law sound that loads.
    const long long pastBlocks = withinFrames / 505 + 1;
    const Bytes past = ZeroDataWav(ima, pastBlocks * 256);
    const Bytes small = ZeroDataWav(aLaw, 1000);
    WriteBinaryFile("sounds.zva", BuildArchive({ArchiveMember{"PAST.WAV", std::string(past.begin(), past.end())},
                                                ArchiveMember{"SMALL.WAV", std::string(small.begin(), small.end())}}));
    expectRefused("sounds\\past.wav", pastBlocks * 505 * 2);
    h = CreateSoundFromFile("sounds\\small.wav", 1, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundTotalSample(h), 1000);
    EXPECT_EQ(DiscardSoundHandle(h), 0);
    std::filesystem::remove("sounds.zva");

    // In an archive past 2 GB, a member of 3 GB is sized as it is, and a
    // member stored past 2 GB is read from where it lies.
    WriteLargeArchive("large.zva", WriteWav(pcm, {}, {}, k3G), k3G, small);
    expectRefused("large\\big.wav", k3G);
    h = CreateSoundFromFile("large\\tail.wav", 1, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundTotalSample(h), 1000);
    EXPECT_EQ(DiscardSoundHandle(h), 0);
    std::filesystem::remove("large.zva");
}

TEST_F(SoundTest, BadFilesAnswerMinusOneAndLeaveNothingBehind)
{
    const Bytes fmt = PcmFmtBody(2, 44100, 16);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty data", WriteWav(fmt, {})},
        {"one byte of 16-bit stereo", WriteWav(fmt, {1})},
        {"six channels", WriteWav(PcmFmtBody(6, 44100, 16), Bytes(1200, 1))},
        {"three float channels", WriteWav(WavFmtBody(3, 3, 44100, 44100 * 12, 12, 32), Bytes(1200, 0))},
        {"no wave at all", Bytes(64, 'x')},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateSoundFromMemory(c.file.data(), static_cast<int>(c.file.size()), 3, -1), -1) << c.name;
        EXPECT_EQ(SoundState.Table.Count, 0u) << c.name;
    }
    // No image at all, to be decoded whole or streamed.
    for (int mode : {0, 2}) {
        ASSERT_EQ(SetSoundLoadMode(mode), 0);
        EXPECT_EQ(CreateSoundFromMemory(nullptr, 100, 1, -1), -1) << mode;
        EXPECT_EQ(SoundState.Table.Count, 0u) << mode;
    }
    ASSERT_EQ(SetSoundLoadMode(0), 0);
    EXPECT_EQ(LoadSoundFile("missing.wav", 3, -1), -1);
    const std::string log = ReadLogFile();
    EXPECT_TRUE(Contains(log, "音声ファイルのＰＣＭへの変換に失敗しました"));
    EXPECT_TRUE(Contains(log, "右記のファイルのオープンに失敗しました：missing.wav"));
    EXPECT_TRUE(Contains(log, "右記の音声ファイルのロードに失敗しました_1：missing.wav"));
    EXPECT_EQ(GetLiveSoundBufferCount(), 1);
}

// A file of more than two channels loaded as a sound of its own is refused
// in every load mode that reads it, with a line giving its channel count
// before the lines the load writes anyway.
TEST_F(SoundTest, AFileOfMoreThanTwoChannelsIsRefusedWithItsChannelCount)
{
    for (int channels : {3, 4, 6, 8}) {
        const std::string count = std::to_string(channels);
        const std::string wav = "channels" + count + ".wav";
        const Bytes image = WriteWav(PcmFmtBody(channels, 22050, 16), Bytes(400u * channels, 1));
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
        const std::string ogg = "channels" + count + ".ogg";
        ASSERT_TRUE(RunSox("-n -r 22050 -c " + count + " -C 0 " + ogg + " synth 0.2 sine 440"));
        const std::string cause = "音声ファイルのチャンネル数 " + count + " には対応していません（1, 2）";
        for (const std::string& file : {wav, ogg}) {
            for (int mode : {0, 2, 3}) {
                SCOPED_TRACE(file + " in load mode " + std::to_string(mode));
                ASSERT_EQ(SetSoundLoadMode(mode), 0);
                CreateLogFile();
                EXPECT_EQ(LoadSoundFile(file.c_str(), 1, -1), -1);
                EXPECT_EQ(SoundState.Table.Count, 0u);
                if (mode == 0) {
                    EXPECT_TRUE(LogHasLinesInARow({cause, "音声ファイルのＰＣＭへの変換に失敗しました",
                                                   "右記の音声ファイルのロードに失敗しました_2：" + file}));
                } else {
                    EXPECT_TRUE(LogHasLinesInARow({cause, "音声データのオープンに失敗しました",
                                                   "右記のＷＡＶファイルのセットアップに失敗しました：" + file + " "}));
                }
            }
        }
    }
    ASSERT_EQ(SetSoundLoadMode(0), 0);
}

TEST_F(SoundTest, EveryOperationRefusesStaleHandlesAndWorksOnlyWhileStarted)
{
    const Bytes wav = WriteWav(PcmFmtBody(1, 22050, 16), RampPcm16(100));
    const int h = Load(wav, 1);
    ASSERT_EQ(DiscardSoundHandle(h), 0);
    const int again = Load(wav, 1);
    EXPECT_EQ(again & 0xFFFF, h & 0xFFFF);  // same slot, new check value
    for (int bad : {h, -1, again ^ 0x10000000 ^ 0x08000000, again + 1}) {
        EXPECT_EQ(StartSound(bad, 1, 1), -1);
        EXPECT_EQ(HaltSound(bad), -1);
        EXPECT_EQ(SetSoundVolume(100, bad), -1);
        EXPECT_EQ(GetSoundTotalSample(bad), -1);
        EXPECT_EQ(DiscardSoundHandle(bad), -1);
    }
    EXPECT_EQ(SetSoundLoadMode(4), -1);
    EXPECT_EQ(GetSoundLoadMode(), 0);

    ASSERT_EQ(ShutdownSoundSystem(), 0);  // deletes the sound
    EXPECT_EQ(ShutdownSoundSystem(), -1);
    EXPECT_EQ(StartSound(again, 1, 1), -1);
    EXPECT_EQ(LoadSoundFile("any.wav", 1, -1), -1);
    ASSERT_EQ(StartupSoundSystem(), 0);
    EXPECT_EQ(StartupSoundSystem(), -1);
}

} // namespace
