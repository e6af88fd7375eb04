// The one reader of a movie: its picture and its sound each take their own
// packets, in order and all of them, while the file is read once; what is
// queued for the one while the other reads on stays under the queues' bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_reader.h"
#include "support/process_reads.h"

namespace {

class MovieReaderTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (const std::string& f : made_) std::filesystem::remove(f);
    }

    // A small picture with a hole from 5 s on, `hole` seconds long, and 16-bit
    // stereo sound at 48 kHz (192 KB a second) going on through it.
    std::string MakeHole(const std::string& name, int hole)
    {
        const std::string file = (std::filesystem::temp_directory_path() / name).string();
        made_.push_back(file);
        const int length = 10 + hole;
        // The picture encoded first, then its packets from 5 s on moved.
        const std::string picture = file + ".picture.mkv";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=10:d=10 -c:v mpeg4 -bf 0 -g 10 '" +
            picture + "' && ffmpeg -nostdin -loglevel error -y -i '" + picture +
            "' -f lavfi -i 'aevalsrc=-1+2*random(0)|-1+2*random(1):s=48000:d=" + std::to_string(length) +
            "' -map 0:v -map 1:a -c:v copy -bsf:v 'setts=ts=TS+if(gte(TS\\,5/TB)\\," + std::to_string(hole) +
            "/TB\\,0)' -c:a pcm_s16le '" + file + "'; status=$?; rm -f '" + picture + "'; exit $status";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }

    struct Streams {
        int picture = -1;
        int sound = -1;
    };

    static Streams Find(MovieReader& reader)
    {
        Streams s;
        AVFormatContext* format = reader.Format();
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVMediaType type = format->streams[i]->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && s.picture < 0) s.picture = static_cast<int>(i);
            if (type == AVMEDIA_TYPE_AUDIO && s.sound < 0) s.sound = static_cast<int>(i);
        }
        return s;
    }

    std::vector<std::string> made_;
};

// Takes every packet of `index`, reading as far as it likes; their count.
// `gaps` counts the packets not stamped where the one before ended (to a
// tick: Matroska's stamps are rounded to milliseconds).
int TakeAll(MovieReader& reader, int index, AVPacket* packet, std::int64_t* lastStamp, int* gaps = nullptr)
{
    int count = 0;
    std::int64_t next = AV_NOPTS_VALUE;
    while (reader.Take(index, packet, std::numeric_limits<std::int64_t>::max()) == MovieReader::Took::Packet) {
        if (gaps != nullptr && next != AV_NOPTS_VALUE && std::llabs(packet->pts - next) > 1) ++*gaps;
        next = packet->pts + packet->duration;
        *lastStamp = packet->pts;
        Ffmpeg().av_packet_unref(packet);
        ++count;
    }
    return count;
}

TEST_F(MovieReaderTest, APictureReadsThroughAHoleQueueingTheSoundUpToTheBoundAndNothingIsLost)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    AVPacket* packet = Ffmpeg().av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    // 30 s of sound in the hole: 5.8 MB, well under the bound, is read
    // through for the picture at once. 200 s of it: 38 MB, past the bound.
    for (const int hole : {30, 200}) {
        SCOPED_TRACE(std::to_string(hole) + " s hole");
        const std::string file = MakeHole("movie_reader_hole_" + std::to_string(hole) + ".mkv", hole);
        const std::unique_ptr<MovieReader> reader = MovieReader::Open(file);
        ASSERT_NE(reader, nullptr);
        const Streams s = Find(*reader);
        ASSERT_GE(s.picture, 0);
        ASSERT_GE(s.sound, 0);
        reader->Keep(s.picture);
        reader->Keep(s.sound);
        const AVRational base = reader->Format()->streams[s.picture]->time_base;
        // The picture's packets up to its hole, then the first after it.
        int pictures = 0;
        std::int64_t stamp = 0;
        MovieReader::Took took = MovieReader::Took::Packet;
        while ((took = reader->Take(s.picture, packet, std::numeric_limits<std::int64_t>::max())) ==
               MovieReader::Took::Packet) {
            stamp = packet->pts;
            Ffmpeg().av_packet_unref(packet);
            ++pictures;
            if (stamp * base.num >= 5 * base.den) break;
        }
        const std::int64_t queued = reader->QueuedBytes(s.sound);
        if (hole == 30) {
            ASSERT_EQ(took, MovieReader::Took::Packet) << "the picture did not read through a hole of 5.8 MB of sound";
            EXPECT_GE(stamp * base.num, 35 * base.den) << "the first packet after the hole";
            EXPECT_GT(queued, std::int64_t{5} << 20) << "the sound of the hole, queued";
        } else {
            // Held at the bound: the picture waits for the sound to take its
            // packets, and the bound held.
            EXPECT_EQ(took, MovieReader::Took::Later);
            EXPECT_GE(queued, MovieReader::kQueueBytes);
            EXPECT_LT(queued, MovieReader::kQueueBytes + (std::int64_t{1} << 20));
        }
        // The sound takes all of its packets, in order; the picture then all of its own.
        std::int64_t lastSound = 0;
        int gaps = 0;
        const int sounds = TakeAll(*reader, s.sound, packet, &lastSound, &gaps);
        std::int64_t lastPicture = 0;
        pictures += TakeAll(*reader, s.picture, packet, &lastPicture);
        EXPECT_EQ(pictures, 100) << "picture packets taken";
        const AVRational soundBase = reader->Format()->streams[s.sound]->time_base;
        EXPECT_NEAR(static_cast<double>(lastSound) * soundBase.num / soundBase.den, 10.0 + hole, 0.5)
            << "the sound's last packet";
        EXPECT_GT(sounds, 0);
        EXPECT_EQ(gaps, 0) << "sound packets lost or out of order";
        // Read once: the file's bytes and no more than a probe's worth again.
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
        EXPECT_LT(reader->BytesRead(), size + (std::int64_t{1} << 20)) << "of " << size;
    }
    Ffmpeg().av_packet_free(&packet);
}

} // namespace

// Opening gives up past its bound of bytes: an MP4 whose atoms run on in
// tiny steps (a damaged index) is refused having read that much, not the
// whole file; a file whose probing stays under the bound opens as before.
TEST_F(MovieReaderTest, OpeningReadsNoMoreThanItsBound)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    const std::string file = (std::filesystem::temp_directory_path() / "movie_reader_atoms.mp4").string();
    made_.push_back(file);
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
    EXPECT_LT(BytesRead() - before, static_cast<std::uint64_t>(MovieReader::kOpenBytes + (std::int64_t{1} << 20)))
        << "read to refuse a file of " << std::filesystem::file_size(file);

    const std::string small = MakeHole("movie_reader_small.mkv", 5);
    before = BytesRead();
    EXPECT_NE(MovieReader::Open(small), nullptr);
    EXPECT_LT(BytesRead() - before, std::filesystem::file_size(small));
}
