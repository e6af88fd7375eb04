// The read thread of a movie: its picture and its sound each take their own
// packets, in order and all of them, while the file is read once; a stream
// that is due is read for past the soft bound up to the hard one, and a
// picture that is not taken loses its late packets, never the sound's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_reader.h"
#include "platform/dshow/movie_time.h"
#include "support/process_reads.h"
#include "support/shared_media.h"

namespace {

using std::chrono::milliseconds;

// A take that waits on the read thread: its answer once it has one, under a
// deadline that only a stalled reader reaches.
MovieReader::Took TakeWaiting(MovieReader& reader, int index, AVPacket* packet, bool* gap = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    MovieReader::Took took = MovieReader::Took::Later;
    while ((took = reader.Take(index, packet, milliseconds(200), gap)) == MovieReader::Took::Later &&
           std::chrono::steady_clock::now() < deadline) {
    }
    return took;
}

class MovieReaderTest : public testing::Test {
protected:
    // A folder of the test's own: another run of the program on the same
    // machine makes files of the same names.
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "movie_reader_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }

    void TearDown() override
    {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    std::string Temp(const std::string& name) { return (folder_ / name).string(); }

    // A small picture of 10 s with a hole from 5 s on, `hole` seconds long,
    // and 16-bit stereo sound at 48 kHz (192 KB a second) going on through
    // it, cut from `noise` (made once by MakeNoise) where given.
    std::string MakeHole(const std::string& name, int hole, const std::string& noise = "")
    {
        const std::string file = Temp(name);
        const int length = 10 + hole;
        // The picture encoded first, then its packets from 5 s on moved.
        const std::string picture = file + ".picture.mkv";
        const std::string sound =
            noise.empty() ? "-f lavfi -i 'aevalsrc=-1+2*random(0)|-1+2*random(1):s=48000:d=" + std::to_string(length) + "'"
                          : "-i '" + noise + "'";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=10:d=10 -c:v mpeg4 -bf 0 -g 10 '" +
            picture + "' && ffmpeg -nostdin -loglevel error -y -i '" + picture + "' " + sound + " -t " +
            std::to_string(length) + " -map 0:v -map 1:a -c:v copy -bsf:v 'setts=ts=TS+if(gte(TS\\,5/TB)\\," +
            std::to_string(hole) + "/TB\\,0)' -c:a pcm_s16le '" + file + "'; status=$?; rm -f '" + picture +
            "'; exit $status";
        EXPECT_TRUE(RunShared(command, file)) << command;
        return file;
    }

    // `seconds` of stereo noise at 48 kHz, to cut the sound of holes from.
    std::string MakeNoise(const std::string& name, int seconds)
    {
        const std::string file = Temp(name);
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=-1+2*random(0)|-1+2*random(1):"
                                    "s=48000:d=" + std::to_string(seconds) + "' -c:a pcm_s16le '" + file + "'";
        EXPECT_TRUE(RunShared(command, file)) << command;
        return file;
    }

    struct Streams {
        int picture = -1;
        int sound = -1;
    };

    static Streams Find(MovieReader& reader)
    {
        Streams s;
        AVFormatContext* format = reader.Direct().Format();
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVMediaType type = format->streams[i]->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && s.picture < 0) s.picture = static_cast<int>(i);
            if (type == AVMEDIA_TYPE_AUDIO && s.sound < 0) s.sound = static_cast<int>(i);
        }
        return s;
    }

    // Keeps the picture, marked as one, and the sound of `reader`.
    static Streams KeepBoth(MovieReader& reader)
    {
        const Streams s = Find(reader);
        reader.Keep(s.picture);
        reader.Keep(s.sound);
        reader.SetPicture(s.picture);
        return s;
    }

    std::filesystem::path folder_;
};

double Seconds(const MovieReader& reader, int index, std::int64_t stamp)
{
    const AVRational base = reader.Info(index)->timeBase;
    return static_cast<double>(stamp) * base.num / base.den;
}

// Takes every packet of `index` left; their count. `gaps` counts the packets
// not stamped where the one before ended (to a tick: Matroska's stamps are
// rounded to milliseconds).
int TakeAll(MovieReader& reader, int index, AVPacket* packet, std::int64_t* lastStamp, int* gaps = nullptr)
{
    int count = 0;
    std::int64_t next = AV_NOPTS_VALUE;
    while (TakeWaiting(reader, index, packet) == MovieReader::Took::Packet) {
        if (gaps != nullptr && next != AV_NOPTS_VALUE && std::llabs(packet->pts - next) > 1) ++*gaps;
        next = packet->pts + packet->duration;
        *lastStamp = packet->pts;
        Ffmpeg().av_packet_unref(packet);
        ++count;
    }
    return count;
}

TEST_F(MovieReaderTest, ADueStreamIsReadForUpToTheHardBoundAndNothingIsLost)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    AVPacket* packet = Ffmpeg().av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    // The sound of the hole: 5.8 MB, under the soft bound; 38 MB, past it;
    // 150 MB, just under the hard bound (157 MB); 173 MB, past it.
    const std::string noise = MakeNoise("movie_reader_noise.wav", 910);
    for (const int hole : {30, 200, 780, 900}) {
        SCOPED_TRACE(std::to_string(hole) + " s hole");
        const std::string file = MakeHole("movie_reader_hole_" + std::to_string(hole) + ".mkv", hole, noise);
        const std::uint64_t before = BytesRead();
        const std::unique_ptr<MovieReader> reader = MovieReader::Open(file);
        ASSERT_NE(reader, nullptr);
        const Streams s = Find(*reader);
        ASSERT_GE(s.picture, 0);
        ASSERT_GE(s.sound, 0);
        reader->Keep(s.picture);
        reader->Keep(s.sound);
        reader->SetPicture(s.picture);
        reader->Start();
        // The picture's packets up to its hole, then the first after it:
        // past a look's worth of reading the picture is told its packet is
        // not at hand, while the read thread reads on for it.
        int pictures = 0;
        std::int64_t stamp = 0;
        MovieReader::Took took = MovieReader::Took::Packet;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            took = TakeWaiting(*reader, s.picture, packet);
            if (took == MovieReader::Took::Absent && reader->QueuedBytes() < movie_bounds::kReadAheadHard &&
                std::chrono::steady_clock::now() < deadline) {
                continue;
            }
            if (took != MovieReader::Took::Packet) break;
            stamp = packet->pts;
            Ffmpeg().av_packet_unref(packet);
            ++pictures;
            if (Seconds(*reader, s.picture, stamp) >= 5.0) break;
        }
        const std::int64_t queued = reader->QueuedBytes(s.sound);
        if (hole < 800) {
            ASSERT_EQ(took, MovieReader::Took::Packet) << "the picture did not get its packet after the hole";
            EXPECT_GE(Seconds(*reader, s.picture, stamp), 5.0 + hole) << "the first packet after the hole";
            EXPECT_GT(queued, std::int64_t{192000} * (hole - 2)) << "the sound of the hole, queued";
        } else {
            // Held at the hard bound: the picture is told its packet is not at
            // hand, and the reader waits for the sound to take its own.
            EXPECT_EQ(took, MovieReader::Took::Absent);
            EXPECT_GE(reader->QueuedBytes(), movie_bounds::kReadAheadHard);
            EXPECT_LT(reader->QueuedBytes(), movie_bounds::kReadAheadHard + (std::int64_t{1} << 20));
        }
        // The sound takes all of its packets, in order; the picture then all
        // of its own.
        std::int64_t lastSound = 0;
        int gaps = 0;
        const int sounds = TakeAll(*reader, s.sound, packet, &lastSound, &gaps);
        std::int64_t lastPicture = 0;
        pictures += TakeAll(*reader, s.picture, packet, &lastPicture);
        EXPECT_EQ(pictures, 100) << "picture packets taken";
        EXPECT_NEAR(Seconds(*reader, s.sound, lastSound), 10.0 + hole, 0.5) << "the sound's last packet";
        EXPECT_GT(sounds, 0);
        EXPECT_EQ(gaps, 0) << "sound packets lost or out of order";
        // Read once: the file's bytes and no more than a probe's worth again.
        const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(file));
        EXPECT_LT(BytesRead() - before, size + (std::uint64_t{1} << 20)) << "of " << size;
    }
    Ffmpeg().av_packet_free(&packet);
}

// A picture that is not taken while its sound plays on (a game loading on
// another thread, another screen shown) costs frames, never sound: at the
// soft bound its packets behind the sound's clock go, up to its key frame at
// or before the clock, and its next take starts on the last such key frame
// and is told so.
TEST_F(MovieReaderTest, APictureNotTakenLosesItsLatePacketsAndTheSoundNone)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    // 120 s of a noisy picture at about 1.2 MB a second, a key frame every
    // second, and AAC sound: the picture passes the soft bound in half a minute.
    const std::string file = Temp("movie_reader_undrawn.mkv");
    const std::string clip = file + ".clip.mkv";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=s=320x240:r=10:d=10,noise=alls=60:allf=t' "
        "-c:v libx264 -preset ultrafast -crf 4 -g 10 -keyint_min 10 -sc_threshold 0 '" + clip +
        "' && ffmpeg -nostdin -loglevel error -y -stream_loop 11 -i '" + clip +
        "' -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=120' -map 0:v -map 1:a -c:v copy -c:a aac '" +
        file + "'; status=$?; rm -f '" + clip + "'; exit $status";
    ASSERT_TRUE(RunShared(command, file)) << command;
    ASSERT_GT(std::filesystem::file_size(file), std::uintmax_t{100} << 20) << "the picture must pass the soft bound";

    AVPacket* packet = Ffmpeg().av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    const std::unique_ptr<MovieReader> reader = MovieReader::Open(file);
    ASSERT_NE(reader, nullptr);
    const Streams s = KeepBoth(*reader);
    reader->Start();
    ASSERT_EQ(TakeWaiting(*reader, s.picture, packet), MovieReader::Took::Packet);
    Ffmpeg().av_packet_unref(packet);

    // The sound plays to 100 s, its device two seconds behind what it takes.
    const AVRational soundBase = reader->Info(s.sound)->timeBase;
    std::int64_t next = AV_NOPTS_VALUE;
    int gaps = 0;
    std::int64_t mostQueued = 0;
    double heard = 0.0;
    while (heard < 100.0) {
        ASSERT_EQ(TakeWaiting(*reader, s.sound, packet), MovieReader::Took::Packet) << "the sound at " << heard << " s";
        if (next != AV_NOPTS_VALUE && std::llabs(packet->pts - next) > 1) ++gaps;
        next = packet->pts + packet->duration;
        heard = static_cast<double>(packet->pts) * soundBase.num / soundBase.den - 2.0;
        reader->SetClock(static_cast<std::int64_t>(heard * kStreamSecond));
        Ffmpeg().av_packet_unref(packet);
        mostQueued = std::max(mostQueued, reader->QueuedBytes());
    }
    EXPECT_EQ(gaps, 0) << "sound packets lost or out of order";
    EXPECT_LT(mostQueued, movie_bounds::kReadAheadSoft + (std::int64_t{4} << 20)) << "queued at most";

    // The picture's next packet is its key frame at or before the clock.
    bool gap = false;
    ASSERT_EQ(TakeWaiting(*reader, s.picture, packet, &gap), MovieReader::Took::Packet);
    const double at = Seconds(*reader, s.picture, packet->pts);
    EXPECT_TRUE(gap) << "the take after the drop is not told of it";
    EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0) << "the picture resumes on a packet that is no key frame";
    EXPECT_LE(at, heard) << "the picture resumes past the clock";
    EXPECT_GT(at, heard - 1.5) << "the picture resumes more than a key frame's interval behind the clock";
    Ffmpeg().av_packet_unref(packet);
    Ffmpeg().av_packet_free(&packet);
}

// The test switch that holds read threads: held, a reader reads nothing of
// its own accord, neither ahead nor for a due stream other than a picture a
// draw waits on, while a job run on it still reads; released, it reads on
// for the takers.
TEST_F(MovieReaderTest, AHeldReadThreadReadsOnlyForAWaitingPictureAndTheJobsRunOnIt)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    AVPacket* packet = Ffmpeg().av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    const std::string file = MakeHole("movie_reader_held.mkv", 5);
    const std::unique_ptr<MovieReader> reader = MovieReader::Open(file);
    ASSERT_NE(reader, nullptr);
    const Streams s = KeepBoth(*reader);
    struct Release {
        ~Release() { HoldMovieReadThreadsForTest(false); }
    } release;
    HoldMovieReadThreadsForTest(true);
    reader->Start();
    const std::int64_t opened = reader->BytesRead();
    EXPECT_EQ(reader->Take(s.sound, packet, milliseconds(300)), MovieReader::Took::Later)
        << "a due sound got a packet while the read thread was held";
    EXPECT_EQ(reader->BytesRead(), opened) << "read for the sound while held";

    // A decode thread wants the picture's packets whenever it has room:
    // held, that alone reads nothing.
    EXPECT_EQ(reader->Take(s.picture, packet, milliseconds(300)), MovieReader::Took::Later)
        << "a due picture no draw waits on got a packet while the read thread was held";
    EXPECT_EQ(reader->BytesRead(), opened) << "read for the picture no draw waits on while held";
    reader->DrawWaits(s.picture, true);
    ASSERT_EQ(TakeWaiting(*reader, s.picture, packet), MovieReader::Took::Packet)
        << "a picture a draw waits on was not read for while held";
    reader->DrawWaits(s.picture, false);
    Ffmpeg().av_packet_unref(packet);
    // Taken, both streams would be read ahead for unheld.
    reader->Undue(s.picture);
    HoldMovieReadThreadsForTest(true);
    const std::int64_t taken = reader->BytesRead();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(reader->BytesRead(), taken) << "read ahead while held";

    reader->Run([taken](MovieReader::Demux& d) { d.ReadOn(taken, nullptr); });
    EXPECT_GT(reader->BytesRead(), taken) << "a job read nothing while the read thread was held";
    HoldMovieReadThreadsForTest(false);
    std::int64_t last = 0;
    EXPECT_EQ(TakeAll(*reader, s.picture, packet, &last), 99) << "picture packets taken once released";
    Ffmpeg().av_packet_free(&packet);
}

} // namespace

// Opening gives up past its bound of bytes: an MP4 whose atoms run on in
// tiny steps (a damaged index) is refused having read that much, not the
// whole file; a file whose probing stays under the bound opens as before.
TEST_F(MovieReaderTest, OpeningReadsNoMoreThanItsBound)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    const std::string file = Temp("movie_reader_atoms.mp4");
    {
        std::ofstream out(file, std::ios::binary);
        static const char kType[] = "\0\0\0\x18" "ftypisom\0\0\x02\0isommp41";
        out.write(kType, sizeof kType - 1);
        // 96 MB of empty "free" atoms and no index.
        std::string atoms;
        for (int i = 0; i < 1 << 16; ++i) atoms.append("\0\0\0\x08" "free", 8);
        for (int i = 0; i < 192; ++i) out.write(atoms.data(), static_cast<std::streamsize>(atoms.size()));
        ASSERT_TRUE(out.good());
    }
    std::uint64_t before = BytesRead();
    EXPECT_EQ(MovieReader::Open(file), nullptr);
    EXPECT_LT(BytesRead() - before, static_cast<std::uint64_t>(movie_bounds::kOpenBytes + (std::int64_t{1} << 20)))
        << "read to refuse a file of " << std::filesystem::file_size(file);

    const std::string small = MakeHole("movie_reader_small.mkv", 5);
    before = BytesRead();
    EXPECT_NE(MovieReader::Open(small), nullptr);
    EXPECT_LT(BytesRead() - before, std::filesystem::file_size(small));
}
