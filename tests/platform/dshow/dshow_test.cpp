// The multimedia-stream layer on its own: what it opens and refuses, the
// video format and duration, the stream clock through run, pause and seek,
// and samples that complete at once, later through their event, or at the
// end of the data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/dshow/dshow.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/media_stream_fixture.h"

namespace {

TEST_F(MediaStream, OpensWhatFfmpegReadsWithItsFormatAndDuration)
{
    std::ofstream("dshow_text.bin") << std::string(2000, 'q');
    EXPECT_EQ(Open("dshow_text.bin"), VFW_E_UNSUPPORTED_STREAM);
    EXPECT_EQ(Open("no_such_movie.mp4"), VFW_E_UNSUPPORTED_STREAM);
    ASSERT_EQ(Open(movie_.c_str()), S_OK);
    DDSURFACEDESC2 desired{};
    ASSERT_EQ(Video()->GetFormat(nullptr, nullptr, &desired, nullptr), S_OK);
    EXPECT_EQ(desired.dwWidth, 64u);
    EXPECT_EQ(desired.dwHeight, 48u);
    STREAM_TIME duration = 0;
    EXPECT_EQ(stream_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 24000000);
    IMediaStream* audio = nullptr;
    EXPECT_EQ(stream_->GetMediaStream(MSPID_PrimaryAudio, &audio), MS_E_NOSTREAM);
    // A palette surface cannot take the frames.
    IDirectDrawSurface7* palette = MakeSurface(8);
    EXPECT_EQ(video_->CreateSample(palette, nullptr, 0, &sample_), DDERR_INVALIDPIXELFORMAT);
    palette->Release();
}

TEST_F(MediaStream, ClockRunsPausesAndSeeksAndSamplesFollowIt)
{
    ASSERT_EQ(Open(movie_.c_str()), S_OK);
    IDirectDrawSurface7* surface = MakeSurface(32);
    ASSERT_EQ(Video()->CreateSample(surface, nullptr, 0, &sample_), S_OK);
    surface->Release();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(sample_->Update(0, event, nullptr, 0), MS_E_NOTRUNNING);

    ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
    EXPECT_EQ(sample_->Update(0, event, nullptr, 0), S_OK);  // frame 0 is due at once
    AdvanceManualClock(500000);
    EXPECT_NEAR(static_cast<double>(Time()), 5000000.0, 1000.0);
    IMediaControl* control = nullptr;
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    control->Pause();
    control->Release();
    STREAM_STATE state = STREAMSTATE_RUN;
    stream_->GetState(&state);
    EXPECT_EQ(state, STREAMSTATE_STOP);
    const STREAM_TIME paused = Time();
    AdvanceManualClock(3000000);
    EXPECT_EQ(Time(), paused);

    stream_->SetState(STREAMSTATE_RUN);
    EXPECT_EQ(stream_->Seek(10000000), S_OK);
    EXPECT_EQ(sample_->Update(0, event, nullptr, 0), S_OK);
    // The next frame is not due: the update completes through the event.
    EXPECT_EQ(sample_->Update(0, event, nullptr, 0), MS_S_PENDING);
    EXPECT_EQ(sample_->Update(0, event, nullptr, 0), MS_E_BUSY);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    AdvanceManualClock(100000);
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);  // the worker's time, bounded

    // Past the last frame the data has ended.
    ResetEvent(event);
    stream_->Seek(23000000);
    AdvanceManualClock(1000000);
    EXPECT_EQ(sample_->Update(0, event, nullptr, 0), S_OK);
    EXPECT_EQ(sample_->Update(0, event, nullptr, 0), MS_S_ENDOFSTREAM);
    CloseHandle(event);
}

// The scaler's vector code writes whole blocks: a row of a few pixels comes
// out tens of bytes long. No picture size may reach past the surface's
// pixels (its guard bytes stay as they were), on a surface of the stream's
// own or of each format a caller may give, nor past the sample's rectangle.
class SmallMediaStream : public MediaStream {
protected:
    SmallMediaStream() : MediaStream(false) {}
};

TEST_F(SmallMediaStream, PicturesStayWithinTheirSurfaceAndRectangle)
{
    SetDirectDrawSurfaceGuards(true);
    const int faults = GetDirectDrawSurfaceGuardFaults();
    struct Size {
        int width;
        int height;
    };
    // The movie tests play 4 x 2 and 8 x 8; 16 x 16 was always whole.
    for (const Size size : {Size{2, 2}, Size{6, 4}, Size{16, 16}}) {
        FfmpegMovieSpec spec;
        spec.width = size.width;
        spec.height = size.height;
        spec.frames = 2;
        const std::string name =
            "dshow_small_" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".mp4";
        ASSERT_TRUE(WriteFfmpegMovie(name, spec));
        // 0: the stream's own surface.
        for (const int bits : {0, 32, 16}) {
            SCOPED_TRACE(name + " on " + std::to_string(bits) + " bits");
            MakeStream();
            ASSERT_EQ(Open(name.c_str()), S_OK);
            IDirectDrawSurface7* surface = bits != 0 ? MakeSurface(bits, size.width, size.height) : nullptr;
            ASSERT_EQ(Video()->CreateSample(surface, nullptr, 0, &sample_), S_OK);
            if (surface != nullptr) surface->Release();
            ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
            EXPECT_EQ(sample_->Update(0, nullptr, nullptr, 0), S_OK);
            ReleaseStream();
            EXPECT_EQ(GetDirectDrawSurfaceGuardFaults(), faults);
        }

        // Inside a larger surface the pixels around the rectangle stay as
        // they were (zero).
        MakeStream();
        ASSERT_EQ(Open(name.c_str()), S_OK);
        IDirectDrawSurface7* surface = MakeSurface(32);
        const RECT rect = {1, 1, 1 + size.width, 1 + size.height};
        // Making the sample maps the surface's memory ahead of the first
        // draw, and leaves what the surface holds as it was.
        const auto fill = [surface](std::uint8_t byte) {
            DDSURFACEDESC2 d{};
            d.dwSize = sizeof d;
            if (surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK) return false;
            for (int y = 0; y < 48; ++y) std::memset(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch, byte, 64 * 4);
            return surface->Unlock(nullptr) == DD_OK;
        };
        ASSERT_TRUE(fill(0x5A));
        ASSERT_EQ(Video()->CreateSample(surface, &rect, 0, &sample_), S_OK);
        {
            DDSURFACEDESC2 d{};
            d.dwSize = sizeof d;
            ASSERT_EQ(surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
            int altered = 0;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64 * 4; ++x) altered += static_cast<const std::uint8_t*>(d.lpSurface)[y * d.lPitch + x] != 0x5A;
            surface->Unlock(nullptr);
            EXPECT_EQ(altered, 0) << name << ": bytes of the surface the sample's making altered";
        }
        ASSERT_TRUE(fill(0));
        ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
        EXPECT_EQ(sample_->Update(0, nullptr, nullptr, 0), S_OK);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        ASSERT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        int changed = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, static_cast<const std::uint8_t*>(desc.lpSurface) + y * desc.lPitch + x * 4, 4);
                if (!inside && pixel != 0) ++changed;
            }
        surface->Unlock(nullptr);
        EXPECT_EQ(changed, 0) << name;
        surface->Release();
        ReleaseStream();
        std::remove(name.c_str());
    }
    SetDirectDrawSurfaceGuards(false);
    EXPECT_EQ(GetDirectDrawSurfaceGuardFaults(), faults);
}

// The length is the picture's, from its first frame to its last frame's end,
// however its stamps start and wherever the sound starts and ends.
class MovieLength : public MediaStream {
protected:
    MovieLength() : MediaStream(false) {}
};

TEST_F(MovieLength, RunsFromThePicturesFirstFrameToItsLastFramesEnd)
{
    const struct {
        const char* file;
        const char* codec;
        double pictureStart;
        bool sound;
    } cases[] = {
        {"dshow_length.mkv", "mpeg4", 0.0, true},
        {"dshow_stamped.mkv", "mpeg4", 10.0, false},
        {"dshow_early_sound.flv", "libx264", 1.2, true},
        {"dshow_early_sound.mp4", "mpeg4", 1.2, true},
        {"dshow_early_sound.ts", "mpeg4", 1.2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FfmpegMovieSpec spec;
        spec.frames = 80;  // 8 s
        spec.codec = c.codec;
        spec.pictureStart = c.pictureStart;
        spec.sound = c.sound;
        ASSERT_TRUE(WriteFfmpegMovie(c.file, spec));
        MakeStream();
        ASSERT_EQ(Open(c.file), S_OK);
        STREAM_TIME duration = 0;
        EXPECT_EQ(stream_->GetDuration(&duration), S_OK);
        EXPECT_NEAR(static_cast<double>(duration), 80000000.0, 10000.0);
        ReleaseStream();
        std::remove(c.file);
    }
}

// The looks that read on for the picture (its first frame at open, its end,
// a seek's key frame) stop after a bounded number of bytes: a recording that
// declares a picture but carries none is not read whole at open or at a
// seek. A picture starting minutes after its sound is still found, and
// plays from its first frame.
class PictureLook : public MediaStream {
protected:
    PictureLook() : MediaStream(false) {}
};

TEST_F(PictureLook, StopsAfterABoundedRead)
{
    const std::string cut = "dshow_no_picture.ts";
    // 2400 s of 128 kb/s sound: 42 MB.
    FfmpegMovieSpec spec;
    spec.frames = 2400;
    spec.fps = 1;
    spec.sound = true;
    spec.soundCodec = "mp2";
    spec.soundRate = 22050;
    spec.pictureCut = true;
    ASSERT_TRUE(WriteFfmpegMovie(cut, spec));
    const std::uint64_t size = std::filesystem::file_size(cut);
    // What the look at open may read for the picture's first frame, the
    // look at the file's end, and the probe; a seek, once no look met the
    // picture, places the sound alone.
    const std::uint64_t openBound = (16u << 20) + (8u << 20);
    const std::uint64_t seekBound = 1u << 20;
    ASSERT_GT(size, 3 * openBound / 2) << "too small to show a whole read";
    HRESULT opened = E_FAIL;
    const std::uint64_t openRead = BytesReadHeld([&] { opened = Open(cut.c_str()); });
    ASSERT_EQ(opened, S_OK);
    EXPECT_LT(openRead, openBound) << "at open, of " << size;
    for (const STREAM_TIME to : {STREAM_TIME{600000000}, STREAM_TIME{2000000000}, STREAM_TIME{0}}) {
        const std::uint64_t read = BytesReadHeld([&] { EXPECT_EQ(stream_->Seek(to), S_OK); });
        EXPECT_LT(read, seekBound) << "a seek to " << to / 10000000 << " s, of " << size;
    }
    ReleaseStream();
    std::remove(cut.c_str());

    const struct {
        double pictureStart;  // after the sound's start
        STREAM_TIME length;   // as the stream gives it
        double within;
    } cases[] = {
        {60.0, 100000000, 20000.0},
        {85.0, 100000000, 20000.0},
        {95.0, 100000000, 20000.0},
        {120.0, 100000000, 20000.0},
    };
    for (const auto& c : cases) {
        const std::string late = "dshow_late_picture.ts";
        SCOPED_TRACE(c.pictureStart);
        const std::string start = std::to_string(c.pictureStart);
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -itsoffset " + start +
                               " -f lavfi -i color=c=gray:s=64x48:r=5:d=10 -f lavfi -i sine=d=" +
                               std::to_string(c.pictureStart + 10) + " -c:v mpeg4 -c:a mp2 '" + late + "'")
                                  .c_str()),
                  0);
        MakeStream();
        ASSERT_EQ(Open(late.c_str()), S_OK);
        STREAM_TIME duration = 0;
        EXPECT_EQ(stream_->GetDuration(&duration), S_OK);
        EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(c.length), c.within);
        ReleaseStream();
        std::remove(late.c_str());
    }
}

bool FfmpegMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libavformat.so") != std::string::npos) return true;
    }
    return false;
}

// Programs that never play a movie do not pay for FFmpeg's libraries. Run in
// a process started afresh, as other tests of this program open movies.
using MediaStreamDeathTest = MediaStream;

TEST_F(MediaStreamDeathTest, FfmpegLoadsWhenTheFirstFileOpens)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (FfmpegMapped()) std::_Exit(1);
            if (Open(movie_.c_str()) != S_OK || !FfmpegMapped()) std::_Exit(2);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
