// An H.264 picture's frame numbers tell where packets went missing: a hole
// that dropped packets is found at the first picture after it, while a
// still screen the encoder never saw, whose stamps leave the same gap,
// finds nothing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/h264_gaps.h"
#include "platform/dshow/movie_reader.h"

namespace {

class H264GapsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "h264_gaps_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }

    void TearDown() override
    {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // 12 s of H.264 at 10 fps, a key frame every 10 s and `bFrames`
    // B-frames, through `filter` (ffmpeg options after the input) and the
    // bitstream filter `bsf`, copied into `name`'s container. The bitstream
    // filter runs from Matroska to Matroska: it sees the output's stamps on
    // the input's time base.
    std::string Make(const std::string& name, int bFrames, const std::string& filter, const std::string& bsf)
    {
        const std::string file = (folder_ / name).string();
        const std::string picture = file + ".picture.mkv";
        const std::string filtered = file + ".filtered.mkv";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=10:d=12 " + filter +
            " -c:v libx264 -bf " + std::to_string(bFrames) + " -g 100 -keyint_min 100 -sc_threshold 0 '" + picture +
            "' && ffmpeg -nostdin -loglevel error -y -i '" + picture + "' -c copy " + bsf + " '" + filtered +
            "' && ffmpeg -nostdin -loglevel error -y -i '" + filtered + "' -c copy '" + file +
            "'; status=$?; rm -f '" + picture + "' '" + filtered + "'; exit $status";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }

    // The shown stamps, in seconds from the picture's first, of the packets
    // that Missing finds in `file`, read in the file's order; `read` counts
    // them all, 0 where it did not open.
    std::vector<double> Missing(const std::string& file, int* read)
    {
        std::vector<double> found;
        *read = 0;
        const std::unique_ptr<MovieReader> reader = MovieReader::Open(file);
        if (reader == nullptr) return found;
        const int index =
            Ffmpeg().av_find_best_stream(reader->Direct().Format(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const std::shared_ptr<const MovieReader::StreamInfo> info = reader->Info(index);
        if (info == nullptr || info->parameters == nullptr) return found;
        H264Gaps gaps(*info->parameters);
        reader->Keep(index);
        AVPacket* packet = Ffmpeg().av_packet_alloc();
        double first = std::numeric_limits<double>::max();
        while (reader->Direct().Take(index, packet, std::numeric_limits<std::int64_t>::max()) ==
               MovieReader::Demux::Read::Packet) {
            ++*read;
            const double at = static_cast<double>(PacketStamp(packet)) * av_q2d(info->timeBase);
            first = std::min(first, at);
            if (gaps.Missing(*packet)) found.push_back(at);
            Ffmpeg().av_packet_unref(packet);
        }
        Ffmpeg().av_packet_free(&packet);
        for (double& at : found) at -= first;
        return found;
    }

    std::filesystem::path folder_;
};

TEST_F(H264GapsTest, AHoleIsFoundWhereItsPacketsWentMissingAndAStillScreenIsNot)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    // Length-prefixed (Matroska, MP4) and start codes (MPEG-TS), with and
    // without B-frames.
    for (const char* extension : {"mkv", "mp4", "ts"}) {
        for (const int b : {0, 3}) {
            SCOPED_TRACE(std::string(extension) + ", " + std::to_string(b) + " B-frames");
            const std::string ext = extension;
            int read = 0;
            const std::vector<double> still =
                Missing(Make("still." + ext, b, "-vf \"select='not(between(t\\,5\\,6.99))'\" -vsync vfr", ""), &read);
            EXPECT_GT(read, 90);
            EXPECT_TRUE(still.empty()) << "a still screen found missing at " << still.front() << " s";

            const std::vector<double> hole =
                Missing(Make("hole." + ext, b, "", "-bsf:v \"noise=drop='between(pts*tb\\,5\\,6.99)'\""), &read);
            EXPECT_GT(read, 90);
            // The first picture decoded after the hole, and with B-frames a
            // picture shown before the hole but decoded after a dropped one.
            ASSERT_FALSE(hole.empty()) << "no picture found after missing packets";
            for (const double at : hole) {
                EXPECT_TRUE(at > 4.5 && at < 7.5) << "found at " << at << " s, the hole from 5 to 7 s";
            }
            EXPECT_LE(hole.size(), 2u);
        }
    }
}

} // namespace
