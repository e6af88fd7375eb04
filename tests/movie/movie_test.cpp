// Movie handles end to end on a started library: Theora and ffmpeg-made
// movies open as graphs and show the frame the clock has reached, pause with
// the window and resume at the same frame, end or wait at their last frame;
// the handle table's limits; the stream objects around a display change;
// files no player opens, copied only when they are archive members; the
// media-stream set-up without DirectDraw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/base/sysstate.h"
#include "graphics/drawapi.h"
#include "graphics/drawstate.h"
#include "graphics/graph.h"
#include "graphics/imagesurface.h"
#include "graphics/screen.h"
#include "graphics/soft/surface2d.h"
#include "movie/movierec.h"
#include "movie/theora.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/window/window.h"
#include "platform/winmm/timer.h"
#include "sound/decoder.h"
#include "sound/sound.h"
#include "sound/soundrec.h"
#include "sound/streamsound.h"
#include "support/archive_writer.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/library_fixture.h"
#include "support/process_reads.h"
#include "support/sound_fixtures.h"
#include "support/theora_movie_writer.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const char* name, const MovieBytes& bytes)
{
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The frame number a movie graph's pixels show.
int GraphFrame(int graph)
{
    const GRAPHREC* g = GetGraphRecord(graph);
    const SURF2DREC* s = GetSurface2DRecord(g->Surfaces[0]);
    const MEMIMG& m = GetImageSurfaceRecord(s->ImageSurface)->Image;
    GraphImage view{};
    view.Width = g->Width;
    view.Height = g->Height;
    view.Pitch = m.Body->Pitch;
    view.Pixels = m.Pixels + s->SourceY * m.Body->Pitch + s->SourceX * 4;
    return ReadMovieFrameNumber(view);
}

// Draws the graph until it shows `expect`: a stream movie's next frame is
// completed by the layer's own thread, a moment after the clock reached it.
int DrawUntilFrame(int graph, int expect, std::chrono::seconds deadline = std::chrono::seconds(60))
{
    int shown = -1;
    WaitUntil(
        [&] {
            RenderGraphAt(0, 0, graph, 0);
            shown = GraphFrame(graph);
            return shown == expect;
        },
        deadline);
    return shown;
}

MOVIEREC* GraphMovie(int graph)
{
    return GetMovieRecord(GetGraphRecord(graph)->Movie);
}

// Draws the graph until its movie has ended; false if it never does.
bool DrawUntilEnded(int graph)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (GraphMovie(graph)->PlayRequested == 1 && std::chrono::steady_clock::now() < deadline) {
        IncrementFlipCounter();
        RenderGraphAt(0, 0, graph, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return GraphMovie(graph)->PlayRequested == 0;
}

// Nothing in the library starts a movie; a movie marked as paused by the
// system is what the resume plays on.
void StartMovie(int graph)
{
    GraphMovie(graph)->PlayRequested = 1;
    ResumeSystemPausedMovies();
}

// Loads a movie file as a graph that shows a 64 x 48 movie; -1 otherwise.
int LoadMovieGraph(const char* name)
{
    const int graph = LoadGraphByName(name, 1);
    int w = 0;
    int h = 0;
    if (graph == -1 || GetGraphDimensions(graph, &w, &h) != 0 || w != 64 || h != 48) return -1;
    return GraphMovie(graph) != nullptr ? graph : -1;
}

// Deactivation pauses the movie for the system; activation resumes it on the
// frame it showed, however long the window stayed inactive.
void ExpectWindowPauseKeepsFrame(int graph, int frame)
{
    MOVIEREC* m = GraphMovie(graph);
    SimulateFocusChange(SysState.MainWindow, false);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->PlayRequested, 1);
    AdvanceManualClock(2000000);
    SimulateFocusChange(SysState.MainWindow, true);
    EXPECT_EQ(m->Paused, 0);
    RenderGraphAt(0, 0, graph, 0);
    EXPECT_EQ(GraphFrame(graph), frame);
}

class MovieLibrary : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        tempDir_ = fs::current_path() / "movie-temp";
        fs::remove_all(tempDir_);
        fs::create_directories(tempDir_);
        const char* old = std::getenv("TMPDIR");
        savedTmp_ = old != nullptr ? old : "";
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", tempDir_.c_str(), 1);
        // Soundtracks play on the null device, by the kernel's manual clock.
        SelectSoundOutput(SoundOutputChoice::NullOnly);
        ASSERT_EQ(StartDrawingLibrary(320, 240, 32), 0);
    }
    void TearDown() override
    {
        EndDrawingLibrary();
        SelectSoundOutput(SoundOutputChoice::SdlThenNull);
        if (hadTmp_) {
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        fs::remove_all(tempDir_);
        LibraryTest::TearDown();
    }
    bool TempDirEmpty() const { return fs::is_empty(tempDir_); }

    fs::path tempDir_;
    std::string savedTmp_;
    bool hadTmp_ = false;
};

TEST_F(MovieLibrary, TheoraMovieFollowsTheClockPausesWithTheWindowAndEnds)
{
    TheoraMovieSpec spec;
    spec.frames = 24;
    WriteBytes("clock.ogv", WriteTheoraMovie(spec));
    const int graph = LoadMovieGraph("clock.ogv");
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    EXPECT_EQ(m->TheoraFlag, 1);
    EXPECT_EQ(m->SoundHandle, -1);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->PlayRequested, 0);
    EXPECT_EQ(MovieSoundtrackFlag, 0);

    // Opened paused on frame 0, whatever the clock does.
    AdvanceManualClock(500000);
    EXPECT_EQ(DrawUntilFrame(graph, 0), 0);

    StartMovie(graph);
    AdvanceManualClock(350000);
    EXPECT_EQ(DrawUntilFrame(graph, 3), 3);

    ExpectWindowPauseKeepsFrame(graph, 3);
    AdvanceManualClock(150000);
    EXPECT_EQ(DrawUntilFrame(graph, 4), 4);

    // Without a soundtrack or the loop bit the clock ends it on its last frame.
    AdvanceManualClock(10000000);
    EXPECT_EQ(DrawUntilFrame(graph, 23), 23);
    RenderGraphAt(0, 0, graph, 0);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->PlayRequested, 0);
    // An ended movie is not the system's to resume.
    ResumeSystemPausedMovies();
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(DestroyGraphHandle(graph, 0), 0);
    EXPECT_EQ(GetMovieCount(), 0);
}

TEST_F(MovieLibrary, TheoraMovieWithoutWholeFramesPlayedOnceEnds)
{
    // Cut short, the file keeps its headers but no page that completes a frame.
    const MovieBytes full = WriteTheoraMovie(TheoraMovieSpec{});
    WriteBytes("cut.ogv", MovieBytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() * 6 / 10)));
    const int graph = LoadGraphByName("cut.ogv", 1);
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    MOVIEINFO info{};
    GetTheoraMovieInfo(m->TheoraPlayer, &info);
    ASSERT_EQ(info.FrameCount, 0);
    StartMovie(graph);
    AdvanceManualClock(100000);
    RenderGraphAt(0, 0, graph, 0);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->PlayRequested, 0);
    EXPECT_EQ(DestroyGraphHandle(graph, 0), 0);
}

TEST_F(MovieLibrary, TheoraSoundtrackAttemptLeavesTheLoadSettingsAsTheyWere)
{
    TheoraMovieSpec spec;
    spec.sound = true;
    WriteBytes("sound.ogv", WriteTheoraMovie(spec));
    SetSoundLoadMode(1);
    const int graph = LoadMovieGraph("sound.ogv");
    ASSERT_NE(graph, -1);
    EXPECT_NE(GraphMovie(graph)->SoundHandle, -1);
    EXPECT_EQ(GetSoundLoadMode(), 1);
    EXPECT_EQ(MovieSoundtrackFlag, 0);
    SetSoundLoadMode(0);
    DestroyGraphHandle(graph, 0);
}

TEST_F(MovieLibrary, TheoraSoundtrackPacesTheFramesStopsWithTheWindowAndHoldsTheLastFrame)
{
    TheoraMovieSpec spec;
    spec.sound = true;
    WriteBytes("paced.ogv", WriteTheoraMovie(spec));
    const int graph = LoadMovieGraph("paced.ogv");
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    ASSERT_NE(m->SoundHandle, -1);
    EXPECT_EQ(GetSoundTotalTimeMs(m->SoundHandle), 2400);
    // The same track loads whole too, every sample of it.
    const int whole = CreateSoundFromFile("paced.ogv", 1, -1);
    EXPECT_EQ(GetSoundTotalSample(whole), 52920);
    DiscardSoundHandle(whole);
    StartMovie(graph);
    EXPECT_EQ(CheckSoundPlaying(m->SoundHandle), 1);
    AdvanceManualClock(350000);
    RefillAllStreamSounds();
    const int heard = GetSoundPlayPositionMs(m->SoundHandle);
    EXPECT_GT(heard, 250);
    EXPECT_EQ(DrawUntilFrame(graph, heard / 100), heard / 100);

    // The window's pause stops the soundtrack where it was; the resume plays on.
    SimulateFocusChange(SysState.MainWindow, false);
    EXPECT_EQ(CheckSoundPlaying(m->SoundHandle), 0);
    const int stopped = GetSoundPlayPositionMs(m->SoundHandle);
    AdvanceManualClock(2000000);
    EXPECT_EQ(GetSoundPlayPositionMs(m->SoundHandle), stopped);
    SimulateFocusChange(SysState.MainWindow, true);
    EXPECT_EQ(CheckSoundPlaying(m->SoundHandle), 1);
    RenderGraphAt(0, 0, graph, 0);
    EXPECT_EQ(GraphFrame(graph), stopped / 100);

    // Played past its end, the soundtrack holds the last frame; the movie goes on.
    for (int i = 0; i < 30; ++i) {
        AdvanceManualClock(200000);
        RefillAllStreamSounds();
    }
    EXPECT_EQ(DrawUntilFrame(graph, 23), 23);
    EXPECT_EQ(m->Paused, 0);
    EXPECT_EQ(m->PlayRequested, 1);
    DestroyGraphHandle(graph, 0);
}

TEST_F(MovieLibrary, ChainedTheoraMoviePlaysItsLinksWithTheirSoundtrack)
{
    TheoraMovieSpec first;
    first.frames = 75;
    first.sound = true;
    WriteBytes("chained.ogv", WriteChainedTheoraMovie({first, NextTheoraLink(first)}));
    const int graph = LoadMovieGraph("chained.ogv");
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    ASSERT_NE(m->SoundHandle, -1);
    EXPECT_EQ(GetSoundTotalTimeMs(m->SoundHandle), 15000);
    StartMovie(graph);
    for (int i = 0; i < 60; ++i) {
        AdvanceManualClock(200000);
        RefillAllStreamSounds();
    }
    const int heard = GetSoundPlayPositionMs(m->SoundHandle);
    EXPECT_GT(heard, 11000);
    EXPECT_EQ(DrawUntilFrame(graph, heard / 100), heard / 100);
    DestroyGraphHandle(graph, 0);
}

TEST_F(MovieLibrary, TheoraLoopWrapsAndACallerPauseOutlastsTheWindow)
{
    TheoraMovieSpec spec;
    spec.frames = 10;
    WriteBytes("loop.ogv", WriteTheoraMovie(spec));
    const int graph = LoadGraphByName("loop.ogv", 1);
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    m->PlayType = 1 | MOVIE_PLAYTYPE_LOOP_BIT;
    StartMovie(graph);
    AdvanceManualClock(1250000);  // frame 12 of a 10-frame loop
    EXPECT_EQ(DrawUntilFrame(graph, 2), 2);

    const int handle = GetGraphRecord(graph)->Movie;
    EXPECT_EQ(PauseMovie(handle, 0), 0);
    EXPECT_EQ(m->PlayRequested, 0);
    // A second pause, by the system this time, changes nothing.
    EXPECT_EQ(PauseMovie(handle, 1), 0);
    EXPECT_EQ(m->PlayRequested, 0);
    SimulateFocusChange(SysState.MainWindow, false);
    SimulateFocusChange(SysState.MainWindow, true);
    EXPECT_EQ(m->Paused, 1);
    DestroyGraphHandle(graph, 0);
}

TEST_F(MovieLibrary, StreamMovieFollowsTheClockPausesWithTheWindowAndSurvivesADisplayChange)
{
    FfmpegMovieSpec spec;
    ASSERT_TRUE(WriteFfmpegMovie("clock.mp4", spec));
    const int graph = LoadMovieGraph("clock.mp4");
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    EXPECT_EQ(m->TheoraFlag, 0);
    EXPECT_EQ(m->TempFileFlag, 0);
    EXPECT_EQ(m->SurfaceMode, MOVIE_SURFACE_SCREEN);
    STREAM_TIME duration = 0;
    EXPECT_EQ(m->MultiMediaStream->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 24000000);

    StartMovie(graph);
    AdvanceManualClock(350000);
    EXPECT_EQ(DrawUntilFrame(graph, 3), 3);

    ExpectWindowPauseKeepsFrame(graph, 3);
    AdvanceManualClock(100000);
    EXPECT_EQ(DrawUntilFrame(graph, 4), 4);

    // A frame that is ready waits while the last update is of this presented
    // frame and less than 17 ms old.
    AdvanceManualClock(100000);
    ASSERT_EQ(WaitForSingleObject(m->UpdateEvent, 60000), WAIT_OBJECT_0);
    m->LastUpdateFlip = GetFlipCounter();
    m->LastUpdateTime = timeGetTime();
    RenderGraphAt(0, 0, graph, 0);
    EXPECT_EQ(GraphFrame(graph), 4);
    IncrementFlipCounter();
    RenderGraphAt(0, 0, graph, 0);
    EXPECT_EQ(GraphFrame(graph), 5);

    // Around a display change the stream objects go and come back at the
    // same time; a released movie refreshes to nothing and ignores pauses.
    ReleaseAllMovieStreams();
    EXPECT_EQ(m->Sample, nullptr);
    EXPECT_EQ(m->MultiMediaStream, nullptr);
    EXPECT_EQ(PauseMovie(GetGraphRecord(graph)->Movie, 0), 0);
    EXPECT_EQ(m->Paused, 0);
    EXPECT_EQ(RefreshMovieFrame(GetGraphRecord(graph)->Movie, 0), 0);
    EXPECT_EQ(ReopenAllMovieStreams(), 0);
    ASSERT_NE(m->MultiMediaStream, nullptr);
    STREAM_TIME now = 0;
    m->MultiMediaStream->GetTime(&now);
    EXPECT_GE(now, m->SavedTime);
    EXPECT_LT(now, 6000000);
    AdvanceManualClock(200000);
    EXPECT_EQ(DrawUntilFrame(graph, 7), 7);
    DestroyGraphHandle(graph, 0);
}

TEST_F(MovieLibrary, StreamMovieEndsOrLoopsAtTheEndOfItsData)
{
    FfmpegMovieSpec spec;
    spec.frames = 6;
    spec.codec = "mpeg1video";
    spec.fps = 25;
    ASSERT_TRUE(WriteFfmpegMovie("short.mpg", spec));
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        const int graph = LoadGraphByName("short.mpg", 1);
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        if (loop) m->PlayType = 1 | MOVIE_PLAYTYPE_LOOP_BIT;
        StartMovie(graph);
        AdvanceManualClock(1000000);
        EXPECT_EQ(DrawUntilFrame(graph, 5), 5);
        // The layer's thread reaches the end of the data in its own time.
        WaitUntil([&] {
            if (m->PlayRequested != 1 || (loop && GraphFrame(graph) != 5)) return true;
            IncrementFlipCounter();
            RenderGraphAt(0, 0, graph, 0);
            return false;
        });
        if (loop) {
            // Restarted at time 0: the first frames come round again.
            EXPECT_EQ(m->PlayRequested, 1);
            EXPECT_LE(GraphFrame(graph), 1);
        } else {
            EXPECT_EQ(m->Paused, 1);
            EXPECT_EQ(m->PlayRequested, 0);
            ResumeSystemPausedMovies();
            EXPECT_EQ(m->Paused, 1);
        }
        DestroyGraphHandle(graph, 0);
    }
}

// Writes `seconds` of a stream movie with key frames 10 s apart, loads it as
// a graph and starts it; -1 when that fails.
int StartKeyFrameMovie(const char* file, const char* codec, int fps, int seconds, bool sound, bool openGop = false)
{
    FfmpegMovieSpec spec;
    spec.frames = seconds * fps;
    spec.fps = fps;
    spec.codec = codec;
    spec.keyInterval = 10 * fps;
    spec.sound = sound;
    spec.openGop = openGop;
    if (!WriteFfmpegMovie(file, spec)) return -1;
    const int graph = LoadMovieGraph(file);
    if (graph != -1) StartMovie(graph);
    return graph;
}

// A seek between key frames lands on its target's picture whether or not the
// container indexes them: the frames from the key frame before it are
// decoded on to it, the clock stands on it, and the movie plays on from
// there to its end.
TEST_F(MovieLibrary, StreamMovieSeekBetweenKeyFramesPlaysOnFromItsTarget)
{
    const struct {
        const char* file;
        const char* codec;
        int fps;
        bool sound;
    } cases[] = {
        {"seek.ts", "libx264", 2, false},
        {"seek-sound.ts", "libx264", 2, true},
        {"seek.mpg", "mpeg2video", 25, false},
        {"seek.mkv", "libx264", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int frames = 30 * c.fps;
        const int graph = StartKeyFrameMovie(c.file, c.codec, c.fps, 30, c.sound);
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        AdvanceManualClock(10000);
        EXPECT_EQ(DrawUntilFrame(graph, 0), 0);

        // 5 s past the last key frame.
        ASSERT_EQ(m->MultiMediaStream->Seek(250000000), S_OK);
        STREAM_TIME now = 0;
        m->MultiMediaStream->GetTime(&now);
        EXPECT_NEAR(static_cast<double>(now), 250000000.0, 50000.0);
        int shown = -1;
        WaitUntil(
            [&] {
                IncrementFlipCounter();
                RenderGraphAt(0, 0, graph, 0);
                shown = GraphFrame(graph);
                return shown == 25 * c.fps || m->PlayRequested == 0;
            },
            std::chrono::seconds(60));
        EXPECT_EQ(shown, 25 * c.fps);
        ASSERT_EQ(m->PlayRequested, 1);

        // Within the last frame.
        AdvanceManualClock(4970000);
        EXPECT_EQ(DrawUntilFrame(graph, frames - 1), frames - 1);
        EXPECT_TRUE(DrawUntilEnded(graph));
        DestroyGraphHandle(graph, 0);
    }
}

// Movies as encoders write them by default, with B-frames shown after the
// frames they follow and, in an open GOP, key frames that later frames reach
// back past: the first frame shows at open and a seek into the first GOP or
// past the second key frame shows its target. MPEG-TS and MPEG-PS seek by
// decode stamps, which run ahead of the shown ones; Matroska and MP4 by the
// shown ones. (MPEG-PS as ffmpeg writes H.264 with B-frames stamps a few of
// its frames only, by their decode stamps: it is left out.)
TEST_F(MovieLibrary, StreamMovieWithBFramesShowsItsFirstFrameAndSeeksToItsTargets)
{
    const struct {
        const char* file;
        const char* codec;
        bool openGop;
        bool sound;
    } cases[] = {
        {"bframes.ts", "libx264", false, true},           {"open-gop.ts", "libx264", true, false},
        {"bframes.mpg", "mpeg2video", false, false},      {"bframes.mkv", "libx264", false, true},
        {"open-gop.mkv", "libx264", true, false},         {"bframes.mp4", "libx264", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int graph = StartKeyFrameMovie(c.file, c.codec, 25, 14, c.sound, c.openGop);
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        EXPECT_EQ(DrawUntilFrame(graph, 0, std::chrono::seconds(10)), 0);
        for (const int frame : {50, 5, 0, 300}) {
            ASSERT_EQ(m->MultiMediaStream->Seek(STREAM_TIME{400000} * frame), S_OK);
            EXPECT_EQ(DrawUntilFrame(graph, frame, std::chrono::seconds(10)), frame) << "after a seek to frame " << frame;
        }
        DestroyGraphHandle(graph, 0);
        fs::remove(c.file);
    }
}

// Stream movies of a few pixels: the frames converted into the movie's
// sample surface stay within its pixels, played to their end.
TEST_F(MovieLibrary, SmallStreamMoviesStayWithinTheirSurface)
{
    SetDirectDrawSurfaceGuards(true);
    const int faults = GetDirectDrawSurfaceGuardFaults();
    // The media stream's own tests take the other sizes.
    for (const auto& [width, height] : {std::pair{4, 2}, std::pair{8, 8}}) {
        const std::string name = "small_" + std::to_string(width) + "x" + std::to_string(height) + ".mp4";
        SCOPED_TRACE(name);
        FfmpegMovieSpec spec;
        spec.width = width;
        spec.height = height;
        spec.frames = 3;
        ASSERT_TRUE(WriteFfmpegMovie(name, spec));
        const int graph = LoadGraphByName(name.c_str(), 1);
        ASSERT_NE(graph, -1);
        StartMovie(graph);
        AdvanceManualClock(1000000);
        EXPECT_TRUE(DrawUntilEnded(graph));
        EXPECT_EQ(GraphMovie(graph)->FrameReady, 1);
        DestroyGraphHandle(graph, 0);
        EXPECT_EQ(GetDirectDrawSurfaceGuardFaults(), faults);
        fs::remove(name);
    }
    SetDirectDrawSurfaceGuards(false);
}

TEST_F(MovieLibrary, TableHoldsAHundredMoviesAndRefusesStaleHandles)
{
    TheoraMovieSpec spec;
    spec.frames = 2;
    WriteBytes("small.ogv", WriteTheoraMovie(spec));
    std::vector<int> handles;
    for (int i = 0; i < MOVIE_TABLE_SIZE; ++i) handles.push_back(OpenMovie("small.ogv", nullptr, nullptr, 0));
    for (int h : handles) ASSERT_GE(h, 0);
    EXPECT_EQ(OpenMovie("small.ogv", nullptr, nullptr, 0), -1);
    EXPECT_EQ(DisposeMovieHandle(handles[5]), 0);
    EXPECT_EQ(DisposeMovieHandle(handles[5]), -1);
    const int again = OpenMovie("small.ogv", nullptr, nullptr, 0);
    EXPECT_EQ(again & 0xFFFF, 5);
    EXPECT_NE(again, handles[5]);
    EXPECT_EQ(GetMovieRecord(handles[5]), nullptr);
    EXPECT_EQ(SetMovieFrameCallback(handles[5], nullptr, nullptr), -1);
    EXPECT_EQ(PauseMovie(handles[5], 1), -1);
    EXPECT_EQ(RestoreMovieSurfaces(handles[5]), 0);
    EXPECT_EQ(UpdateMovieOverlay(0, 0, 1, handles[5], 1), -1);
    for (int bad : {-1, handles[0] ^ 0x08000000, (handles[0] & ~0xFFFF) | 100}) EXPECT_EQ(GetMovieRecord(bad), nullptr);
    handles[5] = again;
    for (int h : handles) EXPECT_EQ(DisposeMovieHandle(h), 0);
    EXPECT_EQ(GetMovieCount(), 0);
}

TEST_F(MovieLibrary, ArchiveMemberPlaysFromATemporaryCopyDeletedAtDispose)
{
    FfmpegMovieSpec spec;
    spec.frames = 4;
    ASSERT_TRUE(WriteFfmpegMovie("member.mp4", spec));
    std::ifstream in("member.mp4", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ArchiveMember member;
    member.Path = "CLIP.MP4";
    member.Data = bytes;
    member.Packed = true;
    WriteBinaryFile("pack.zva", BuildArchive({member}));
    const int graph = LoadGraphByName("pack\\clip.mp4", 1);
    ASSERT_NE(graph, -1);
    const MOVIEREC* m = GraphMovie(graph);
    EXPECT_EQ(m->TempFileFlag, 1);
    std::vector<fs::path> copies(fs::directory_iterator(tempDir_), fs::directory_iterator{});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].filename().string().rfind("tmp", 0), 0u);
    std::ifstream copy(copies[0], std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>()), bytes);
    StartMovie(graph);
    AdvanceManualClock(250000);
    EXPECT_EQ(DrawUntilFrame(graph, 2), 2);
    DestroyGraphHandle(graph, 0);
    EXPECT_TRUE(TempDirEmpty());

    // No temporary folder to copy into: refused with the open message.
    setenv("TMPDIR", (tempDir_ / "missing").c_str(), 1);
    EXPECT_EQ(LoadGraphByName("pack\\clip.mp4", 1), -1);
    EXPECT_TRUE(Contains(ReadLogFile(), "ファイル:pack\\clip.mp4 が開けませんでした"));
    EXPECT_TRUE(TempDirEmpty());
}

// An MP4 cut before its index, as a recording stopped short leaves it (ffmpeg
// writes the index last): the stream refuses it after its first boxes, and a
// file on disk it refused is refused there, never copied whole to be refused
// again.
TEST_F(MovieLibrary, APlainFileTheStreamRefusesIsNotCopied)
{
    const char* name = "movie-cut-before-index.mp4";
    const std::string part = "movie-cut-before-index-part.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=640x360:r=25:d=1 -f lavfi "
                           "-i sine=d=1 -vf noise=alls=30:allf=t " + part +
                           " && ffmpeg -nostdin -loglevel error -y -stream_loop 19 -i " + part + " -c copy " + name +
                           " && truncate -s $(( $(stat -c %s " + name + ") / 2 )) " + name)
                              .c_str()),
              0);
    fs::remove(part);
    const std::uintmax_t size = fs::file_size(name);
    ASSERT_GT(size, 16u << 20) << "too small to show a copy";

    // The stream's own refusal reads about 200 KB of it, and the log is written.
    const std::uint64_t read = BytesRead();
    const std::uint64_t written = BytesWritten();
    EXPECT_EQ(LoadGraphByName(name, 1), -1);
    EXPECT_LT(BytesRead() - read, 4u << 20) << "read of a file of " << size;
    EXPECT_LT(BytesWritten() - written, 1u << 20) << "written for a file of " << size;
    EXPECT_TRUE(TempDirEmpty());
    EXPECT_TRUE(LogHasLine(std::string("ファイル:") + name + " が開けませんでした"));
    EXPECT_TRUE(LogHasLine("ムービーファイルオープン処理時にエラーが発生しました"));

    // The record keeps the name it was given and marks no temporary copy.
    MOVIEREC record{};
    EXPECT_EQ(SetupMovieMediaStream(GetDirectDrawInterface(), &record, name, nullptr, nullptr, 0), -1);
    EXPECT_EQ(record.TempFileFlag, 0);
    EXPECT_STREQ(record.FileName, name);
    EXPECT_TRUE(TempDirEmpty());
    fs::remove(name);
}

TEST_F(MovieLibrary, FilesNoPlayerOpensAreRefusedWithTheirLogLines)
{
    std::ofstream("notmovie.bin") << std::string(4096, 'z');
    EXPECT_EQ(LoadGraphByName("notmovie.bin", 1), -1);
    const std::string log = ReadLogFile();
    // Each failure on a line of its own.
    EXPECT_TRUE(LogHasLine("ファイル:notmovie.bin が開けませんでした"));
    EXPECT_TRUE(LogHasLine("ムービーファイルオープン処理時にエラーが発生しました"));
    EXPECT_TRUE(Contains(log, "右記のグラフィックファイルのロードに失敗しました：notmovie.bin"));
    // A file on disk is not copied to be tried again.
    EXPECT_TRUE(TempDirEmpty());

    // A name the record cannot hold is refused whole, never cut.
    const std::string longName = std::string(300, 'n') + ".mp4";
    EXPECT_EQ(OpenMovie(longName.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetMovieCount(), 0);
}

TEST_F(MovieLibrary, MediaStreamSetUpWithoutDirectDrawFailsAtItsStep)
{
    FfmpegMovieSpec spec;
    spec.frames = 2;
    ASSERT_TRUE(WriteFfmpegMovie("gdi.mp4", spec));
    MOVIEREC record{};
    EXPECT_EQ(SetupMovieMediaStream(nullptr, &record, "gdi.mp4", nullptr, nullptr, 0), -1);
    EXPECT_TRUE(Contains(ReadLogFile(), "DirectDraw4オブジェクトを取得できませんでした"));
    EXPECT_EQ(record.FilterGraph, nullptr);
    EXPECT_EQ(record.MediaControl, nullptr);
    EXPECT_EQ(record.MultiMediaStream, nullptr);

    SetFilterGraphUnavailable(true);
    EXPECT_EQ(LoadGraphByName("gdi.mp4", 1), -1);
    SetFilterGraphUnavailable(false);
    EXPECT_TRUE(LogHasLine("CLSID_FilterGraph の作成に失敗しました"));
    EXPECT_TRUE(LogHasLine("ムービーファイルオープン処理時にエラーが発生しました"));
}

// What the null device has played of a stream movie's soundtrack: the
// device catches up with the clock at every buffer call.
class SoundCapture {
public:
    SoundCapture() { StartNullSoundCapture(); }
    ~SoundCapture() { TakeNullSoundCapture(); }
    // The output frames played so far.
    std::size_t Played()
    {
        DWORD status = 0;
        SoundState.SilentBuffer->GetStatus(&status);
        const std::vector<float> part = DrainNullSoundCapture();
        out_.insert(out_.end(), part.begin(), part.end());
        return out_.size() / 2;
    }
    float Left(std::size_t frame) const { return out_[2 * frame]; }
    // The output frames taken so far.
    std::size_t Frames() const { return out_.size() / 2; }
    // The amplitude of a tone over the output frames [from, to) in one
    // channel, from its power.
    double Level(std::size_t from, std::size_t to, int channel) const
    {
        double power = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            const double v = out_[2 * i + static_cast<std::size_t>(channel)];
            power += v * v;
        }
        return to > from ? std::sqrt(2.0 * power / static_cast<double>(to - from)) : 0.0;
    }
    // The amplitude of the `hz` tone over the output frames [from, to) in one
    // channel: a tone whose phase breaks counts for less.
    double ToneLevel(std::size_t from, std::size_t to, int channel, double hz) const
    {
        return ::ToneLevel(out_, 2, channel, GetSoundOutputRate(), from, to, hz);
    }
    // The largest step between neighbouring output frames in [from, to) of one channel.
    double Steepest(std::size_t from, std::size_t to, int channel) const
    {
        double steepest = 0.0;
        for (std::size_t i = from + 1; i < to; ++i) {
            const std::size_t c = static_cast<std::size_t>(channel);
            steepest = std::max(steepest, static_cast<double>(std::abs(out_[2 * i + c] - out_[2 * (i - 1) + c])));
        }
        return steepest;
    }
    // The pitch of the output frames [from, to) in one channel, from its zero crossings.
    double PitchHz(std::size_t from, std::size_t to, int channel = 0) const
    {
        auto at = [&](std::size_t i) { return out_[2 * i + static_cast<std::size_t>(channel)]; };
        int crossings = 0;
        for (std::size_t i = from + 1; i < to; ++i) crossings += (at(i - 1) < 0) != (at(i) < 0) ? 1 : 0;
        return crossings / 2.0 * GetSoundOutputRate() / static_cast<double>(to - from);
    }

    // The pitch of the output frames [from, to) in the left channel, from
    // the first to the last rising zero crossing, finer than PitchHz.
    double ToneHz(std::size_t from, std::size_t to) const
    {
        double first = -1.0;
        double last = -1.0;
        int cycles = -1;
        for (std::size_t i = from + 1; i < to; ++i) {
            const float a = Left(i - 1);
            const float b = Left(i);
            if (a >= 0.0f || b < 0.0f) continue;
            const double at = static_cast<double>(i - 1) + a / static_cast<double>(a - b);
            if (first < 0.0) first = at;
            last = at;
            ++cycles;
        }
        return cycles > 0 ? cycles * GetSoundOutputRate() / (last - first) : 0.0;
    }

private:
    std::vector<float> out_;
};

TEST_F(MovieLibrary, TheoraSoundtrackOfSixChannelsPlaysItsCentreOnBothSides)
{
    TheoraMovieSpec spec;
    spec.sound = true;
    spec.soundChannels = 6;
    // Vorbis orders them front left, centre, front right, rear left, rear
    // right, effects: only the centre, where a film's dialogue is, carries the tone.
    spec.silentChannels = 0b111101;
    WriteBytes("surround.ogv", WriteTheoraMovie(spec));
    SoundCapture sound;
    const int graph = LoadMovieGraph("surround.ogv");
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    ASSERT_NE(m->SoundHandle, -1);
    EXPECT_EQ(GetSoundTotalTimeMs(m->SoundHandle), 2400);
    StartMovie(graph);
    for (int i = 0; i < 10; ++i) {
        AdvanceManualClock(50000);
        RefillAllStreamSounds();
    }
    const std::size_t played = sound.Played();
    const std::size_t ms = GetSoundOutputRate() / 1000;
    ASSERT_GT(played, 400 * ms);
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(sound.PitchHz(played - 300 * ms, played - 50 * ms, channel), 440.0, 10.0);
    }
    DestroyGraphHandle(graph, 0);
}

// A Theora movie's soundtrack plays on the picture's clock, where its
// stamps put it: ffmpeg writes the start offset, and each tenth of a second
// of the sound carries a tone of its own, so the tone heard at a moment
// tells which part of the sound plays then. Sound stamped late starts that
// much after the picture; of sound stamped early, what lies before the
// first picture is not heard.
TEST_F(MovieLibrary, TheoraSoundtrackIsHeardWhereItsStampsPlaceIt)
{
    const struct {
        const char* name;
        double soundStart;
    } cases[] = {{"together", 0.0}, {"0.397 s late", 0.397}, {"0.4 s early", -0.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FfmpegMovieSpec spec;
        spec.codec = "libtheora";
        spec.sound = true;
        spec.soundCodec = "libvorbis";
        spec.soundStart = c.soundStart;
        ASSERT_TRUE(WriteFfmpegMovie("stamped.ogv", spec));
        SoundCapture sound;
        const int graph = LoadMovieGraph("stamped.ogv");
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        ASSERT_EQ(m->TheoraFlag, 1);
        ASSERT_NE(m->SoundHandle, -1);
        const double length = static_cast<double>(spec.frames) / spec.fps;
        EXPECT_NEAR(GetSoundTotalTimeMs(m->SoundHandle), 1000.0 * (length + c.soundStart), 15.0);
        const std::size_t started = sound.Played();
        StartMovie(graph);
        for (int i = 0; i < 30; ++i) {
            AdvanceManualClock(50000);
            RefillAllStreamSounds();
        }
        const std::size_t played = sound.Played();
        const double rate = GetSoundOutputRate();
        // The device mixes whole periods: where the soundtrack began in the
        // output is as far back from its end as the soundtrack has played.
        const int heard = GetSoundPlayPositionMs(m->SoundHandle);
        const std::size_t begun = played - static_cast<std::size_t>(heard * rate / 1000.0);
        ASSERT_GE(begun, started);
        ASSERT_GT(heard, 1400);
        std::size_t onset = begun;
        while (onset < played && std::abs(sound.Left(onset)) < 0.05f) ++onset;
        EXPECT_NEAR((onset - begun) * 1000.0 / rate, 1000.0 * std::max(c.soundStart, 0.0), 10.0);
        // Inside each tenth of the sound heard, its own tone.
        for (int tenth = 0; tenth < 14; ++tenth) {
            const double from = tenth / 10.0 + 0.02 + c.soundStart;
            if (from < 0.0 || from + 0.06 > 1.4) continue;
            const auto at = [&](double t) { return begun + static_cast<std::size_t>(t * rate); };
            EXPECT_NEAR(sound.PitchHz(at(from), at(from + 0.06)), MovieToneHz(tenth), 30.0) << tenth;
        }
        // The picture follows the sound's clock.
        EXPECT_EQ(DrawUntilFrame(graph, heard / 100), heard / 100);
        DestroyGraphHandle(graph, 0);
    }
}

TEST_F(MovieLibrary, StreamMovieSoundtrackPlaysInStepWithThePicturePausesLoopsAndEnds)
{
    FfmpegMovieSpec spec;
    spec.sound = true;
    ASSERT_TRUE(WriteFfmpegMovie("tone.mp4", spec));
    const std::size_t ms = GetSoundOutputRate() / 1000;
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        SoundCapture sound;
        const int graph = LoadMovieGraph("tone.mp4");
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        if (loop) m->PlayType = 1 | MOVIE_PLAYTYPE_LOOP_BIT;
        // Opened paused: nothing is heard.
        AdvanceManualClock(300000);
        const std::size_t opened = sound.Played();
        for (std::size_t i = 0; i < opened; ++i) ASSERT_EQ(sound.Left(i), 0.0f) << i;

        // The stream time at moments of the play, with the output played by then.
        struct Moment {
            std::size_t played;
            STREAM_TIME time;
        };
        std::vector<Moment> moments;
        auto play = [&](int steps) {
            for (int i = 0; i < steps; ++i) {
                AdvanceManualClock(37000);
                IncrementFlipCounter();
                RenderGraphAt(0, 0, graph, 0);
                // The layer's thread completes an update once its frame is
                // due on the manual clock (and so the end that restarts a
                // loop), on the real one: waited for, not slept for.
                WaitUntil(
                    [&] {
                        if (m->UpdatePending == 0 || WaitForSingleObject(m->UpdateEvent, 0) == WAIT_OBJECT_0)
                            return true;
                        STREAM_TIME due = 0;
                        m->MultiMediaStream->GetTime(&due);
                        return due < (GraphFrame(graph) + 1) * STREAM_TIME{1000000};
                    },
                    std::chrono::seconds(10));
                STREAM_TIME t = 0;
                m->MultiMediaStream->GetTime(&t);
                moments.push_back({sound.Played(), t});
            }
        };
        StartMovie(graph);
        play(20);
        // The picture shows the frame whose tone is heard.
        STREAM_TIME now = 0;
        m->MultiMediaStream->GetTime(&now);
        const int frame = static_cast<int>(now / 1000000);
        EXPECT_EQ(DrawUntilFrame(graph, frame), frame);

        // The window's pause silences the soundtrack; the resume plays on.
        SimulateFocusChange(SysState.MainWindow, false);
        const std::size_t paused = sound.Played();
        for (int i = 0; i < 5; ++i) {
            AdvanceManualClock(100000);
            sound.Played();
        }
        const std::size_t resumed = sound.Played();
        ASSERT_GT(resumed, paused + 400 * ms);
        for (std::size_t i = paused + 12 * ms; i < resumed; ++i) ASSERT_EQ(sound.Left(i), 0.0f) << i;
        SimulateFocusChange(SysState.MainWindow, true);
        play(70);

        // Every moment well inside a frame hears that frame's tone, before
        // the loop's restart and after it.
        int heard = 0;
        int afterRestart = 0;
        bool restarted = false;
        for (std::size_t i = 0; i < moments.size(); ++i) {
            const Moment& at = moments[i];
            if (i > 0 && at.time < moments[i - 1].time) restarted = true;
            const auto f = static_cast<int>(at.time / 1000000);
            if (f >= spec.frames || at.time % 1000000 < 400000 || at.played < 25 * ms) continue;
            EXPECT_NEAR(sound.PitchHz(at.played - 25 * ms, at.played - 5 * ms), MovieToneHz(f), 50.0)
                << "moment " << i << " at " << at.time;
            ++heard;
            if (restarted) ++afterRestart;
        }
        EXPECT_GE(heard, 25);
        if (loop) {
            EXPECT_GT(afterRestart, 0);
            EXPECT_EQ(m->PlayRequested, 1);
        } else {
            // Ended with the picture (its last update completes on the
            // layer's thread): silence from the end of the data on.
            EXPECT_TRUE(DrawUntilEnded(graph));
            std::size_t end = 0;
            for (const Moment& at : moments)
                if (at.time >= 24500000 && end == 0) end = at.played;
            ASSERT_NE(end, 0u);
            for (std::size_t i = end; i < sound.Played(); ++i) ASSERT_EQ(sound.Left(i), 0.0f) << i;
        }
        DestroyGraphHandle(graph, 0);
    }
}

TEST_F(MovieLibrary, StreamMovieSoundtrackThatTurnsFromStereoToMonoPlaysToItsEnd)
{
    FfmpegMovieSpec spec;
    spec.sound = true;
    spec.layout = FfmpegMovieSpec::Layout::StereoThenMono;
    ASSERT_TRUE(WriteFfmpegMovie("turn.mkv", spec));
    SoundCapture sound;
    const int graph = LoadMovieGraph("turn.mkv");
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    StartMovie(graph);
    // The output played by the middle of frames 5 (stereo) and 18 (mono).
    std::size_t stereo = 0;
    std::size_t mono = 0;
    for (int i = 0; i < 80; ++i) {
        AdvanceManualClock(37000);
        IncrementFlipCounter();
        RenderGraphAt(0, 0, graph, 0);
        STREAM_TIME t = 0;
        m->MultiMediaStream->GetTime(&t);
        if (stereo == 0 && t >= 5700000) stereo = sound.Played();
        if (mono == 0 && t >= 18700000) mono = sound.Played();
    }
    EXPECT_TRUE(DrawUntilEnded(graph));
    const std::size_t ms = GetSoundOutputRate() / 1000;
    ASSERT_GT(stereo, 0u);
    ASSERT_GT(mono, 0u);
    // The mono half is heard in both output channels.
    EXPECT_NEAR(sound.PitchHz(stereo - 25 * ms, stereo - 5 * ms), MovieToneHz(5), 50.0);
    EXPECT_NEAR(sound.PitchHz(mono - 25 * ms, mono - 5 * ms), MovieToneHz(18), 50.0);
    EXPECT_NEAR(sound.PitchHz(mono - 25 * ms, mono - 5 * ms, 1), MovieToneHz(18), 50.0);
    DestroyGraphHandle(graph, 0);
}

// A six-channel soundtrack is mixed down to the pair as libswresample mixes
// it: a tone in the centre alone, or in the surrounds alone, reaches both
// sides at the weight of the standard downmix.
TEST_F(MovieLibrary, StreamMovieSoundtrackOfSixChannelsIsMixedDownToBothSides)
{
    const double toneLevel = 16000.0 / 32768.0;
    const double weight = 0.70710678 / (1 + 2 * 0.70710678);
    const struct {
        const char* name;
        unsigned silent;
    } cases[] = {{"centre alone", 0b111011}, {"surrounds alone", 0b001111}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FfmpegMovieSpec spec;
        spec.sound = true;
        spec.layout = FfmpegMovieSpec::Layout::FivePointOne;
        spec.silentChannels = c.silent;
        ASSERT_TRUE(WriteFfmpegMovie("surround.mp4", spec));
        SoundCapture sound;
        const int graph = LoadMovieGraph("surround.mp4");
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        StartMovie(graph);
        // The output played by the middle of frame 5.
        std::size_t played = 0;
        for (int i = 0; i < 80 && played == 0; ++i) {
            AdvanceManualClock(37000);
            IncrementFlipCounter();
            RenderGraphAt(0, 0, graph, 0);
            STREAM_TIME t = 0;
            m->MultiMediaStream->GetTime(&t);
            if (t >= 5700000) played = sound.Played();
        }
        const std::size_t ms = GetSoundOutputRate() / 1000;
        ASSERT_GT(played, 25 * ms);
        for (int channel : {0, 1}) {
            SCOPED_TRACE(channel);
            EXPECT_NEAR(sound.PitchHz(played - 25 * ms, played - 5 * ms, channel), MovieToneHz(5), 50.0);
            EXPECT_NEAR(sound.Level(played - 25 * ms, played - 5 * ms, channel), toneLevel * weight,
                        toneLevel * weight * 0.15);
        }
        DestroyGraphHandle(graph, 0);
    }
}

TEST_F(MovieLibrary, StreamMovieSoundtrackThatChangesItsRateKeepsItsPitch)
{
    // The rate the soundtrack opens with is the container's, which differs
    // between the two: the change is resampled up in one, down in the other.
    using Layout = FfmpegMovieSpec::Layout;
    for (const Layout layout : {Layout::FullThenHalfRate, Layout::HalfThenFullRate}) {
        SCOPED_TRACE(layout == Layout::FullThenHalfRate ? "44,100 Hz first" : "22,050 Hz first");
        FfmpegMovieSpec spec;
        spec.sound = true;
        spec.fps = 4;  // long frames: the encoder's delays stay inside them
        spec.layout = layout;
        ASSERT_TRUE(WriteFfmpegMovie("rate.mkv", spec));
        SoundCapture sound;
        const int graph = LoadMovieGraph("rate.mkv");
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        StartMovie(graph);
        // The output played by 240 ms into frames 5 and 18, either side of the change.
        std::size_t before = 0;
        std::size_t after = 0;
        for (int i = 0; i < 600 && after == 0; ++i) {
            AdvanceManualClock(10000);
            IncrementFlipCounter();
            RenderGraphAt(0, 0, graph, 0);
            STREAM_TIME t = 0;
            m->MultiMediaStream->GetTime(&t);
            if (before == 0 && t >= 14900000) before = sound.Played();
            if (after == 0 && t >= 47400000) after = sound.Played();
        }
        const std::size_t ms = GetSoundOutputRate() / 1000;
        ASSERT_GT(before, 0u);
        ASSERT_GT(after, 0u);
        // 130 ms of each frame's tone: within 1 % of its pitch, and without gaps.
        for (const auto& [played, frame] : {std::pair{before, 5}, std::pair{after, 18}}) {
            SCOPED_TRACE(frame);
            EXPECT_NEAR(sound.ToneHz(played - 140 * ms, played - 10 * ms), MovieToneHz(frame),
                        MovieToneHz(frame) / 100);
            for (std::size_t i = played - 140 * ms; i + 5 * ms <= played - 10 * ms; i += 5 * ms) {
                float loudest = 0.0f;
                for (std::size_t j = i; j < i + 5 * ms; ++j) loudest = std::max(loudest, std::abs(sound.Left(j)));
                EXPECT_GT(loudest, 0.1f) << "silent 5 ms at output frame " << i;
            }
        }
        DestroyGraphHandle(graph, 0);
    }
}

TEST_F(MovieLibrary, StreamMovieSoundtrackClockSurvivesAStopLongerThanItsRing)
{
    FfmpegMovieSpec spec;
    spec.sound = true;
    spec.frames = 20;
    spec.fps = 1;
    ASSERT_TRUE(WriteFfmpegMovie("stop.mp4", spec));
    // The process stands still for 10 s, longer than the soundtrack's ring,
    // and nothing reads the cursor meanwhile. A device of its own plays on
    // (a stopped process); one in the process stands still with it, and the
    // stream then goes no further than the clock.
    for (const bool deviceStops : {false, true}) {
        SCOPED_TRACE(deviceStops ? "the device stands still too" : "the device plays on");
        if (deviceStops) SelectNullSoundClock(NullSoundClock::Manual);
        struct KernelSoundClock {
            ~KernelSoundClock() { SelectNullSoundClock(NullSoundClock::Kernel); }
        } restore;
        SoundCapture sound;
        const int graph = LoadMovieGraph("stop.mp4");
        ASSERT_NE(graph, -1);
        MOVIEREC* m = GraphMovie(graph);
        StartMovie(graph);
        struct Moment {
            std::size_t played;
            STREAM_TIME time;
        };
        auto step = [&](int us, bool devicePlays = true) {
            AdvanceManualClock(us);
            if (deviceStops && devicePlays) {
                AdvanceNullSoundDevice(static_cast<DWORD>(us / 1000 * (GetSoundOutputRate() / 1000)));
            }
            IncrementFlipCounter();
            RenderGraphAt(0, 0, graph, 0);
            STREAM_TIME t = 0;
            m->MultiMediaStream->GetTime(&t);
            return Moment{sound.Played(), t};
        };
        Moment at{};
        for (int i = 0; i < 24; ++i) at = step(100000);
        const STREAM_TIME stopped = at.time;
        at = step(10000000, false);
        if (deviceStops) {
            EXPECT_LE(at.time - stopped, 100000000 + 10000000);
        } else {
            EXPECT_NEAR(static_cast<double>(at.time - stopped), 100000000.0, 500000.0);
        }

        // Then picture and sound go on together from there. What the device
        // played while the process stood still, and the mixer period it had
        // taken ahead, are past help.
        const STREAM_TIME resumed = at.time;
        std::vector<Moment> moments;
        for (int i = 0; i < 200 && at.time < resumed + 15000000; ++i) moments.push_back(at = step(10000));
        const std::size_t ms = GetSoundOutputRate() / 1000;
        int heard = 0;
        for (const Moment& moment : moments) {
            const auto frame = static_cast<int>(moment.time / 10000000);
            if (moment.time < resumed + 1000000 || moment.time % 10000000 < 500000 ||
                moment.time % 10000000 > 9500000)
                continue;
            EXPECT_NEAR(sound.PitchHz(moment.played - 25 * ms, moment.played - 5 * ms), MovieToneHz(frame), 50.0)
                << "at " << moment.time;
            ++heard;
        }
        EXPECT_GE(heard, 100);
        const int frame = static_cast<int>(at.time / 10000000);
        EXPECT_EQ(DrawUntilFrame(graph, frame), frame);
        DestroyGraphHandle(graph, 0);
    }
}

TEST_F(MovieLibrary, StreamMovieSoundtrackStaysWithThePictureOnASoundDeviceThatRunsFast)
{
    FfmpegMovieSpec spec;
    spec.sound = true;
    spec.frames = 100;
    spec.fps = 1;
    ASSERT_TRUE(WriteFfmpegMovie("long.mp4", spec));
    SelectNullSoundClock(NullSoundClock::Manual);
    struct KernelSoundClock {
        ~KernelSoundClock() { SelectNullSoundClock(NullSoundClock::Kernel); }
    } restore;
    SoundCapture sound;
    const int graph = LoadMovieGraph("long.mp4");
    ASSERT_NE(graph, -1);
    MOVIEREC* m = GraphMovie(graph);
    StartMovie(graph);

    // Each step the device plays 3.5 % more than the kernel clock moves.
    const double rate = GetSoundOutputRate();
    double owed = 0.0;
    auto pass = [&](int us) {
        AdvanceManualClock(us);
        owed += us * 1.035 * rate / 1e6;
        const auto frames = static_cast<DWORD>(owed);
        owed -= frames;
        AdvanceNullSoundDevice(frames);
    };
    auto step = [&](int us) {
        pass(us);
        IncrementFlipCounter();
        RenderGraphAt(0, 0, graph, 0);
        STREAM_TIME t = 0;
        m->MultiMediaStream->GetTime(&t);
        return t;
    };
    // Bounded by steps: a clock that stood still would fail, not hang.
    STREAM_TIME t = 0;
    for (int i = 0; i < 1000 && t < 450000000; ++i) t = step(100000);
    ASSERT_GE(t, 450000000);
    // A pause of a second on the way.
    SimulateFocusChange(SysState.MainWindow, false);
    for (int i = 0; i < 10; ++i) pass(100000);
    SimulateFocusChange(SysState.MainWindow, true);
    for (int i = 0; i < 1000 && t < 885000000; ++i) t = step(100000);
    ASSERT_GE(t, 885000000);

    struct Moment {
        std::size_t played;
        STREAM_TIME time;
    };
    std::vector<Moment> moments;
    sound.Played();
    for (int i = 0; i < 1000 && t < 910000000; ++i) {
        t = step(10000);
        moments.push_back({sound.Played(), t});
    }
    // Every moment 50 ms or more into a picture's second hears its tone.
    const std::size_t ms = GetSoundOutputRate() / 1000;
    int heard = 0;
    for (const Moment& at : moments) {
        const auto frame = static_cast<int>(at.time / 10000000);
        if (at.time % 10000000 < 500000 || at.time % 10000000 > 9500000) continue;
        EXPECT_NEAR(sound.PitchHz(at.played - 25 * ms, at.played - 5 * ms), MovieToneHz(frame), 50.0)
            << "at " << at.time;
        ++heard;
    }
    EXPECT_GE(heard, 150);
    // The picture is the one of the stream time.
    EXPECT_EQ(DrawUntilFrame(graph, static_cast<int>(t / 10000000)), static_cast<int>(t / 10000000));
    DestroyGraphHandle(graph, 0);
}

// A stream time of a play, with the output the device had played by then.
struct PlayMoment {
    std::size_t played;
    STREAM_TIME time;
};

// The movie's stream time with the output played by then. The layer's
// threads read the clock too and may move the device between the two
// readings; a pair that a period came between is read again.
PlayMoment MomentOf(MOVIEREC* m, SoundCapture& sound)
{
    PlayMoment at{sound.Played(), 0};
    for (int i = 0; i < 100; ++i) {
        m->MultiMediaStream->GetTime(&at.time);
        const std::size_t after = sound.Played();
        if (after == at.played) break;
        at.played = after;
    }
    return at;
}

// Starts the graph's movie and plays it in steps of `us` of the clock until
// its stream time reaches `until`.
std::vector<PlayMoment> PlayUntil(int graph, SoundCapture& sound, int us, STREAM_TIME until)
{
    MOVIEREC* m = GraphMovie(graph);
    StartMovie(graph);
    std::vector<PlayMoment> moments;
    // Bounded by steps: a clock that stood still fails, not hangs.
    for (int i = 0; i < 4000 && (moments.empty() || moments.back().time < until); ++i) {
        AdvanceManualClock(us);
        IncrementFlipCounter();
        RenderGraphAt(0, 0, graph, 0);
        moments.push_back(MomentOf(m, sound));
    }
    return moments;
}

// The output played by the first moment at stream time `time` or later.
std::size_t PlayedBy(const std::vector<PlayMoment>& moments, STREAM_TIME time)
{
    for (const PlayMoment& at : moments)
        if (at.time >= time) return at.played;
    return moments.empty() ? 0 : moments.back().played;
}

// The step between neighbouring samples of a steady tone of this pitch, at
// the writer's level, in the output.
double ToneStep(double hz)
{
    return 2.0 * 16000.0 / 32768.0 * std::sin(M_PI * hz / GetSoundOutputRate());
}

// The same tone is heard alike from every container a stream movie comes
// in: at the level of the same sound in MPEG-4, whose time stamps count
// samples, with no step between samples steeper than the tone's own.
// Matroska, WebM and FLV count theirs in milliseconds, which an AAC frame at
// 44.1 kHz or a Vorbis one does not fill whole.
TEST_F(MovieLibrary, StreamMovieSoundtrackSoundsAlikeInEveryContainer)
{
    const struct {
        const char* file;  // each MPEG-4 file is the reference for those after it
        const char* picture;
        const char* sound;
        int rate;
    } cases[] = {
        {"aac.mp4", "mpeg4", "aac", 44100},
        {"aac.mkv", "mpeg4", "aac", 44100},
        {"aac.flv", "libx264", "aac", 44100},
        {"vorbis.mp4", "mpeg4", "libvorbis", 44100},
        {"vorbis.mkv", "mpeg4", "libvorbis", 44100},
        {"vorbis48.mp4", "mpeg4", "libvorbis", 48000},
        {"vorbis48.webm", "libvpx", "libvorbis", 48000},
        {"opus.mp4", "mpeg4", "libopus", 48000},
        {"opus.webm", "libvpx", "libopus", 48000},
    };
    const double writerLevel = 16000.0 / 32768.0;
    // The tone's level in each second and channel.
    double reference[2][2] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool mpeg4 = std::string_view(c.file).ends_with(".mp4");
        FfmpegMovieSpec spec;
        spec.frames = 2;  // 300 Hz for a second, then 400 Hz
        spec.fps = 1;
        spec.codec = c.picture;
        spec.sound = true;
        spec.soundCodec = c.sound;
        spec.soundRate = c.rate;
        spec.layout = FfmpegMovieSpec::Layout::Stereo;
        ASSERT_TRUE(WriteFfmpegMovie(c.file, spec));
        SoundCapture sound;
        const int graph = LoadMovieGraph(c.file);
        ASSERT_NE(graph, -1);
        const std::vector<PlayMoment> moments = PlayUntil(graph, sound, 20000, 19000000);
        for (int second : {0, 1}) {
            const std::size_t from = PlayedBy(moments, second * 10000000 + 2000000);
            const std::size_t to = PlayedBy(moments, second * 10000000 + 9000000);
            const double hz = MovieToneHz(second);
            ASSERT_GT(to, from + GetSoundOutputRate() / 2);
            for (int channel : {0, 1}) {
                SCOPED_TRACE(testing::Message() << hz << " Hz, channel " << channel);
                const double level = sound.ToneLevel(from, to, channel, hz);
                double& expected = reference[second][channel];
                if (mpeg4) {
                    // Each encoder's own error is a small part of a decibel.
                    EXPECT_NEAR(20.0 * std::log10(level / writerLevel), 0.0, 0.3);
                    expected = level;
                } else {
                    EXPECT_NEAR(20.0 * std::log10(level / expected), 0.0, 0.1);
                }
            }
        }
        // From the silence before it, through its start, to near its end.
        const std::size_t end = PlayedBy(moments, 18000000);
        for (int channel : {0, 1})
            EXPECT_LE(sound.Steepest(0, end, channel), ToneStep(MovieToneHz(1)) * 1.25) << "channel " << channel;
        DestroyGraphHandle(graph, 0);
    }
}

// A real hole in a soundtrack's time stamps is heard as silence, and the
// sound after it at its stamped time, with the picture of that time.
TEST_F(MovieLibrary, StreamMovieSoundtrackKeepsAHoleInItsTimeStamps)
{
    FfmpegMovieSpec spec;
    spec.frames = 4;  // 300, 400, 500 and 600 Hz for half a second each
    spec.fps = 2;
    spec.sound = true;
    spec.layout = FfmpegMovieSpec::Layout::Stereo;
    ASSERT_TRUE(WriteFfmpegMovie("whole.mkv", spec));
    // The sound from 1 s on is stamped half a second later.
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -loglevel error -y -i whole.mkv -c copy "
                        "-bsf:a 'setts=ts=if(gte(PTS\\,1000)\\,PTS+500\\,PTS)' hole.mkv"));
    SoundCapture sound;
    const int graph = LoadMovieGraph("hole.mkv");
    ASSERT_NE(graph, -1);
    const std::vector<PlayMoment> moments = PlayUntil(graph, sound, 10000, 17500000);
    const std::size_t ms = GetSoundOutputRate() / 1000;

    // Before the hole: the picture's tone, smooth.
    const std::size_t before = PlayedBy(moments, 6000000);
    EXPECT_NEAR(sound.ToneHz(before, PlayedBy(moments, 9000000)), MovieToneHz(1), 4.0);
    for (int channel : {0, 1})
        EXPECT_LE(sound.Steepest(PlayedBy(moments, 1000000), PlayedBy(moments, 9500000), channel),
                  ToneStep(400.0) * 1.25);

    // The hole is silent for its half second, from the end of the last
    // frame before it to the stamp of the next. Of the 44 AAC frames of 1,024
    // samples before it, the first is the encoder's priming, stamped that far
    // ahead of the picture. The output reaches a stream time within a step or
    // two of the clock.
    const std::size_t middle = PlayedBy(moments, 12500000);
    std::size_t start = middle;
    while (start > before && std::abs(sound.Left(start - 1)) < 0.01f) --start;
    std::size_t heard = middle;
    while (heard < sound.Played() && std::abs(sound.Left(heard)) < 0.01f) ++heard;
    for (std::size_t i = start; i < heard; ++i) ASSERT_EQ(sound.Left(i), 0.0f) << i;
    EXPECT_NEAR(static_cast<double>(heard - start), 500.0 * ms, 3.0 * ms);
    const STREAM_TIME lastFrameEnd = 43 * 1024 * 10000000LL / 44100;
    EXPECT_NEAR(static_cast<double>(start), static_cast<double>(PlayedBy(moments, lastFrameEnd)), 25.0 * ms);
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(PlayedBy(moments, lastFrameEnd + 5000000)), 25.0 * ms);

    // After it the tone stamped there, smooth, while the picture shows its
    // own frame (whose tone would be 600 Hz).
    const std::size_t after = PlayedBy(moments, 15500000);
    const std::size_t end = PlayedBy(moments, 17500000);
    EXPECT_NEAR(sound.ToneHz(after, end), MovieToneHz(2), 5.0);
    for (int channel : {0, 1}) EXPECT_LE(sound.Steepest(after, end, channel), ToneStep(500.0) * 1.25);
    EXPECT_EQ(DrawUntilFrame(graph, 3), 3);
    DestroyGraphHandle(graph, 0);
}

// Sound for timing: a 441 Hz tone at half scale, silent for 40 ms from each
// of `marks` (seconds of the sound), under a grey picture of 10 frames a
// second, both `seconds` long. `pictureInput` and `soundInput` go before
// their inputs (an offset), `sound` names the sound's encoding.
bool WriteMarkedMovie(const std::string& path, double seconds, const std::vector<double>& marks,
                      const std::string& sound, const std::string& pictureInput = "",
                      const std::string& soundInput = "")
{
    std::string tone = "0.5*sin(2*PI*441*t)";
    for (double mark : marks)
        tone += "*not(between(t\\," + std::to_string(mark) + "\\," + std::to_string(mark + 0.04) + "))";
    const std::string length = std::to_string(seconds);
    return RunTool("ffmpeg -nostdin -loglevel error -y " + pictureInput + " -f lavfi -i color=c=gray:s=64x48:r=10:d=" +
                   length + " " + soundInput + " -f lavfi -i 'aevalsrc=" + tone + ":s=48000:d=" + length +
                   "' -c:v mpeg4 -bf 3 " + sound + " '" + path + "'");
}

// An EBML number at `at`: its length in bytes and its value, without its
// length marker unless `keepMarker` (as IDs are compared).
std::pair<std::size_t, std::uint64_t> ReadEbmlNumber(const Bytes& b, std::size_t at, bool keepMarker)
{
    std::size_t length = 1;
    while (length < 8 && (b[at] & (0x80 >> (length - 1))) == 0) ++length;
    std::uint64_t value = keepMarker ? b[at] : b[at] & (0xFFu >> length);
    for (std::size_t i = 1; i < length; ++i) value = value << 8 | b[at + i];
    return {length, value};
}

// Moves the blocks of Matroska track `track` stamped at `fromMs` or later by
// `byMs`, in place: an overlap no muxer writes. Each block counts its
// stamp in milliseconds from its cluster's.
void ShiftMatroskaTrack(Bytes& file, std::uint64_t track, long fromMs, long byMs)
{
    long clusterMs = 0;
    const auto walk = [&](const auto& self, std::size_t at, std::size_t end) -> void {
        while (at < end) {
            const auto [idLength, id] = ReadEbmlNumber(file, at, true);
            const auto [sizeLength, size] = ReadEbmlNumber(file, at + idLength, false);
            const std::size_t body = at + idLength + sizeLength;
            if (body >= end) return;
            const bool unknown = size == (std::uint64_t{1} << 7 * sizeLength) - 1;
            const std::size_t next = unknown ? end : std::min<std::size_t>(end, body + size);
            if (id == 0x18538067 || id == 0x1F43B675 || id == 0xA0) self(self, body, next);  // segment, cluster, group
            if (id == 0xE7) {  // the cluster's stamp
                clusterMs = 0;
                for (std::size_t i = body; i < next; ++i) clusterMs = clusterMs << 8 | file[i];
            }
            if (id == 0xA3 || id == 0xA1) {  // a block
                const auto [numberLength, number] = ReadEbmlNumber(file, body, false);
                std::uint8_t* stamp = &file[body + numberLength];
                const long relative = static_cast<std::int16_t>(stamp[0] << 8 | stamp[1]);
                if (number == track && clusterMs + relative >= fromMs) {
                    const long moved = relative + byMs;
                    stamp[0] = static_cast<std::uint8_t>(moved >> 8 & 0xFF);
                    stamp[1] = static_cast<std::uint8_t>(moved & 0xFF);
                }
            }
            at = next;
        }
    };
    walk(walk, 0, file.size());
}

// The stream time at which output frame `frame` was played, from the moment
// of the play nearest before it: the device plays stream time at its rate.
double StreamSecondsAt(const std::vector<PlayMoment>& moments, std::size_t frame)
{
    const PlayMoment* at = &moments.front();
    for (const PlayMoment& m : moments)
        if (m.played <= frame && m.time > 0) at = &m;
    return static_cast<double>(at->time) / 1e7 +
           (static_cast<double>(frame) - static_cast<double>(at->played)) / GetSoundOutputRate();
}

// The output frame played at stream time `seconds`, the inverse of StreamSecondsAt.
std::size_t OutputAt(const std::vector<PlayMoment>& moments, double seconds)
{
    const PlayMoment* at = &moments.front();
    for (const PlayMoment& m : moments)
        if (m.time > 0 && (at->time <= 0 || static_cast<double>(m.time) / 1e7 <= seconds)) at = &m;
    const double frame =
        static_cast<double>(at->played) + (seconds - static_cast<double>(at->time) / 1e7) * GetSoundOutputRate();
    return frame > 0.0 ? static_cast<std::size_t>(frame) : 0;
}

// The output frames [first, last) of the longest run in [from, to) of one
// channel quieter than `below` (0: exactly silent).
std::pair<std::size_t, std::size_t> QuietestRun(const SoundCapture& sound, std::size_t from, std::size_t to,
                                                float below)
{
    std::pair<std::size_t, std::size_t> best{from, from};
    std::size_t start = from;
    for (std::size_t i = from; i < std::min(to, sound.Frames()); ++i) {
        const float v = std::abs(sound.Left(i));
        if (below > 0.0f ? v >= below : v != 0.0f) {
            start = i + 1;
        } else if (i + 1 - start > best.second - best.first) {
            best = {start, i + 1};
        }
    }
    return best;
}

// The output frame the middle of a 40 ms mark is heard at, looked for
// within 300 ms of stream time `near`.
std::size_t MarkHeardAt(const SoundCapture& sound, const std::vector<PlayMoment>& moments, double near)
{
    const std::size_t around = OutputAt(moments, near);
    const std::size_t reach = GetSoundOutputRate() * 3 / 10;
    const auto [first, last] = QuietestRun(sound, around > reach ? around - reach : 0, around + reach, 0.05f);
    return (first + last) / 2;
}

// A stamp that lies further from where the samples before it end than its
// rounding and 20 ms moves the sound, whatever the length of its pieces: a
// hole is heard as silence of its length, an overlap is dropped, and the
// sound after either plays at its stamp. Closer stamps leave the sound
// running on its own samples.
TEST_F(MovieLibrary, StreamMovieSoundtrackPlaysHolesAndOverlapsOfItsStampsAtTheirLength)
{
    const double ms = GetSoundOutputRate() / 1000.0;
    // The sound's marks, and where its stamps jump: from 1 s of the sound on.
    const double before = 0.5;
    const double after = 1.8;
    const long junction = 1000;
    const struct {
        const char* file;
        const char* sound;
    } sources[] = {
        {"movie-temp/flac.mkv", "-c:a flac"},  // pieces of 96 ms
        {"movie-temp/aac.mkv", "-c:a aac -b:a 128k"},
        {"movie-temp/pcm.mkv", "-af asetnsamples=n=24000 -c:a pcm_s16le"},  // pieces of 500 ms
    };
    for (const auto& source : sources)
        ASSERT_TRUE(WriteMarkedMovie(source.file, 2.6, {before, after}, source.sound)) << source.file;
    const struct {
        int source;
        long shiftMs;  // positive: a hole, negative: an overlap
        bool moves;
    } cases[] = {
        {0, 15, false}, {0, 25, true},  {0, 30, true}, {0, 60, true},  {0, 100, true}, {0, -15, false},
        {0, -25, true}, {0, -100, true}, {1, 30, true}, {1, -60, true}, {2, 500, true}, {2, -500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << sources[c.source].file << (c.shiftMs > 0 ? ", a hole of " : ", an overlap of ")
                                        << std::labs(c.shiftMs) << " ms");
        Bytes file = ReadFileBytes(sources[c.source].file);
        ShiftMatroskaTrack(file, 2, junction, c.shiftMs);  // the sound is the second track
        WriteBytes("movie-temp/shifted.mkv", file);
        SoundCapture sound;
        const int graph = LoadMovieGraph("movie-temp/shifted.mkv");
        ASSERT_NE(graph, -1);
        const std::vector<PlayMoment> moments = PlayUntil(graph, sound, 20000, 24500000);
        DestroyGraphHandle(graph, 0);

        // Around the jump: silence of the hole's length, or none.
        const double moved = c.moves ? c.shiftMs / 1000.0 : 0.0;
        const std::size_t from = PlayedBy(moments, junction * 10000 - 1000000);
        const std::size_t to = PlayedBy(moments, (junction + std::max(c.shiftMs, 0L)) * 10000 + 1000000);
        const auto [first, last] = QuietestRun(sound, from, to, 0.0f);
        EXPECT_NEAR((last - first) / ms, std::max(moved, 0.0) * 1000.0, 3.0);

        // The sound before it at its stamp, the sound after it at its stamp
        // (or where its own samples take it).
        const std::size_t early = MarkHeardAt(sound, moments, before + 0.02);
        const std::size_t late = MarkHeardAt(sound, moments, after + 0.02 + moved);
        EXPECT_NEAR(StreamSecondsAt(moments, early) * 1000.0, (before + 0.02) * 1000.0, 3.0);
        EXPECT_NEAR((late - early) / ms, (after - before + moved) * 1000.0, 3.0);
    }
}

// The output frame after the last one heard.
std::size_t HeardUntil(const SoundCapture& sound)
{
    std::size_t last = sound.Frames();
    while (last > 0 && std::abs(sound.Left(last - 1)) < 0.01f) --last;
    return last;
}

// Stamps that jitter leave the sound on its samples: AAC whose stamps stray
// from its continuous samples and come back within a few packets, as live
// recordings and some muxers write them, is heard with no silence and no
// step from its start to its end, and ends in step with the picture. A
// stamp back within the slack of the old line is back, however near it lies
// to where the stray one pointed; three strays in a row, and a ramp back
// over three packets, are still told from a hole; strays the data's end
// leaves untold keep the sound on its samples.
TEST_F(MovieLibrary, StreamMovieSoundtrackPlaysOnThroughStampsThatJitter)
{
    const double ms = GetSoundOutputRate() / 1000.0;
    FfmpegMovieSpec spec;
    spec.frames = 2;  // 300 Hz for a second, then 400 Hz
    spec.fps = 1;
    spec.sound = true;
    spec.layout = FfmpegMovieSpec::Layout::Stereo;
    spec.codec = "flv1";
    ASSERT_TRUE(WriteFfmpegMovie("movie-temp/aac.flv", spec));
    spec.codec = "mpeg4";
    ASSERT_TRUE(WriteFfmpegMovie("movie-temp/aac.mkv", spec));
    ASSERT_TRUE(WriteFfmpegMovie("movie-temp/aac.mp4", spec));
    // Each packet's stamp moved by `lateMs`, a function of its number N (in
    // MPEG-4 the first is the encoder's priming, never heard). Where a stamp
    // would fall before the one before it, the tool puts it just after.
    const auto cycle = [](std::initializer_list<int> lateMs) {
        std::string sum = "0";
        int n = 0;
        for (int late : lateMs) {
            if (late != 0)
                sum += "+if(eq(mod(N\\," + std::to_string(lateMs.size()) + ")\\," + std::to_string(n) + ")\\," +
                       std::to_string(late) + "\\,0)";
            ++n;
        }
        return sum;
    };
    const struct {
        const char* source;
        const char* copy;  // the container the moved stamps are written to
        const char* shape;
        std::string lateMs;
    } cases[] = {
        {"aac.flv", "flv", "one packet in seven 25 ms late", cycle({0, 0, 0, 25, 0, 0, 0})},
        {"aac.flv", "flv", "one packet in seven 30 ms late", cycle({0, 0, 0, 30, 0, 0, 0})},
        {"aac.mkv", "mkv", "one packet in seven 25 ms late", cycle({0, 0, 0, 25, 0, 0, 0})},
        {"aac.mkv", "mkv", "one packet in seven 30 ms late", cycle({0, 0, 0, 30, 0, 0, 0})},
        {"aac.flv", "flv", "two packets in seven 25 ms late", cycle({0, 0, 0, 25, 25, 0, 0})},
        {"aac.flv", "flv", "+25, +15, +14 ms in seven", cycle({0, 0, 0, 25, 15, 14, 0})},
        {"aac.mkv", "mkv", "+25, +15, +14 ms in seven", cycle({0, 0, 0, 25, 15, 14, 0})},
        {"aac.flv", "flv", "three packets in seven 30 ms late", cycle({0, 0, 0, 30, 30, 30, 0})},
        {"aac.mkv", "mkv", "three packets in seven 30 ms late", cycle({0, 0, 0, 30, 30, 30, 0})},
        // Back to the line over three packets, each stamp still after the one before.
        {"aac.mp4", "mp4", "+66 ms ramping back in seven", cycle({0, 0, 0, 66, 44, 22, 0})},
        {"aac.mp4", "mp4", "a cycle of -20 to +35 ms", cycle({-10, 0, 12, 24, 35, 24, 12, 0, -10, -20})},
        {"aac.mp4", "mov", "a cycle of -20 to +35 ms", cycle({-10, 0, 12, 24, 35, 24, 12, 0, -10, -20})},
        {"aac.flv", "flv", "the last three packets 30 ms late", "if(gte(N\\,85)\\,30\\,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " as " << c.copy << ", " << c.shape);
        const std::string file = "movie-temp/late." + std::string(c.copy);
        ASSERT_TRUE(RunTool("ffmpeg -nostdin -loglevel error -y -i movie-temp/" + std::string(c.source) +
                            " -c copy -bsf:a 'setts=ts=PTS+(" + c.lateMs + ")*0.001/TB' " + file));
        SoundCapture sound;
        const int graph = LoadMovieGraph(file.c_str());
        ASSERT_NE(graph, -1);
        const std::vector<PlayMoment> moments = PlayUntil(graph, sound, 20000, 22000000);
        DestroyGraphHandle(graph, 0);

        std::size_t first = 0;
        while (first < sound.Frames() && std::abs(sound.Left(first)) < 0.01f) ++first;
        const std::size_t last = HeardUntil(sound);
        ASSERT_GT(last, first);
        const auto [quietFrom, quietTo] = QuietestRun(sound, first, last, 0.0f);
        EXPECT_LT((quietTo - quietFrom) / ms, 1.0) << "at " << StreamSecondsAt(moments, quietFrom);
        for (int channel : {0, 1})
            EXPECT_LE(sound.Steepest(first, last, channel), ToneStep(MovieToneHz(1)) * 1.25) << "channel " << channel;
        EXPECT_NEAR(StreamSecondsAt(moments, last) * 1000.0, spec.frames * 1000.0, 3.0);
    }
}

// Expects the silences of 5 ms or more heard from stream time `from` to
// `to` to be `expected`, as their first and last stream seconds, each within 3 ms.
void ExpectSilencesHeard(const SoundCapture& sound, const std::vector<PlayMoment>& moments, double from, double to,
                         const std::vector<std::pair<double, double>>& expected)
{
    std::vector<std::pair<double, double>> heard;
    const std::size_t end = std::min(OutputAt(moments, to), sound.Frames());
    std::size_t start = OutputAt(moments, from);
    for (std::size_t i = start; i <= end; ++i) {
        if (i < end && sound.Left(i) == 0.0f) continue;
        if (i - start >= GetSoundOutputRate() / 200)
            heard.push_back({StreamSecondsAt(moments, start), StreamSecondsAt(moments, i)});
        start = i + 1;
    }
    ASSERT_EQ(heard.size(), expected.size()) << testing::PrintToString(heard);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_NEAR(heard[i].first * 1000.0, expected[i].first * 1000.0, 3.0) << "silence " << i;
        EXPECT_NEAR(heard[i].second * 1000.0, expected[i].second * 1000.0, 3.0) << "silence " << i;
    }
}

// Stamps that keep to a new place move the sound there at the jump itself,
// however the piece after the jump is stamped: a hole whose next piece is
// late on its own, a hole that lasts longer than jitter strays before its
// stamps step back, one that the data's end follows closely, and holes
// after piece upon piece (every other one lost), are each heard as silence
// at their stamps and nowhere else.
TEST_F(MovieLibrary, StreamMovieSoundtrackFollowsStampsThatKeepToTheirNewPlace)
{
    // Pieces of 96 ms: the first stamped from 1 s on starts at 1,056 ms, and
    // the mark at 1.2 s lies whole in one piece.
    const double piece = 0.096;
    ASSERT_TRUE(WriteMarkedMovie("movie-temp/flac.mkv", 2.6, {0.5, 1.2}, "-c:a flac"));
    struct Case {
        const char* name;
        const char* filter;
        std::vector<std::pair<double, double>> silences;  // the marks' and the holes'
        double end;                                       // of the sound
    };
    Case lost{"every other piece of the first 20 lost", "noise=drop=mod(n\\,2)*lt(n\\,20)", {{1.2, 1.24}}, 2.6};
    for (int at = 1; at < 20; at += 2) lost.silences.push_back({at * piece, (at + 1) * piece});
    std::sort(lost.silences.begin(), lost.silences.end());
    const Case cases[] = {
        {"a hole of 100 ms whose next piece is 30 ms late",
         "setts=ts=PTS+if(gte(PTS\\,1000)\\,100\\,0)+if(between(PTS\\,1100\\,1200)\\,30\\,0)",
         {{0.5, 0.54}, {11 * piece, 11 * piece + 0.1}, {1.3, 1.34}},
         2.7},
        // One piece longer than the strays of jitter: the overlap back drops 25 ms.
        {"a hole of 25 ms for four pieces, then an overlap back",
         "setts=ts=PTS+if(between(PTS\\,1000\\,1400)\\,25\\,0)",
         {{0.5, 0.54}, {11 * piece, 11 * piece + 0.025}, {1.225, 1.265}},
         2.6},
        // Followed by the last two pieces only, 104 ms of sound: more than jitter strays for.
        {"a hole of 100 ms two pieces before the end", "setts=ts=PTS+if(gte(PTS\\,2400)\\,100\\,0)",
         {{0.5, 0.54}, {1.2, 1.24}, {2.4, 2.5}},
         2.7},
        lost,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunTool(std::string("ffmpeg -nostdin -loglevel error -y -i movie-temp/flac.mkv -c copy -bsf:a '") +
                            c.filter + "' movie-temp/moved.mkv"));
        SoundCapture sound;
        const int graph = LoadMovieGraph("movie-temp/moved.mkv");
        ASSERT_NE(graph, -1);
        const std::vector<PlayMoment> moments =
            PlayUntil(graph, sound, 20000, static_cast<STREAM_TIME>((c.end + 0.2) * 1e7));
        DestroyGraphHandle(graph, 0);

        ExpectSilencesHeard(sound, moments, 0.05, c.end - 0.05, c.silences);
        EXPECT_NEAR(StreamSecondsAt(moments, HeardUntil(sound)) * 1000.0, c.end * 1000.0, 3.0);
    }
}

// A seek lets go of the pieces decoded ahead to judge a stamp by: with
// every other piece lost, pieces wait to be judged wherever the sound is
// written up to (2 s ahead of the play), and after a seek the sound is
// heard at its stamps from the seek's time on.
TEST_F(MovieLibrary, StreamMovieSoundtrackSeekedAmongStampsBeingJudgedPlaysFromTheSeek)
{
    const double piece = 0.096;
    ASSERT_TRUE(WriteMarkedMovie("movie-temp/flac.mkv", 4.0, {}, "-c:a flac"));
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -loglevel error -y -i movie-temp/flac.mkv -c copy "
                        "-bsf:a 'noise=drop=mod(n\\,2)' movie-temp/lost.mkv"));
    SoundCapture sound;
    const int graph = LoadMovieGraph("movie-temp/lost.mkv");
    ASSERT_NE(graph, -1);
    PlayUntil(graph, sound, 20000, 6000000);
    ASSERT_EQ(GraphMovie(graph)->MultiMediaStream->Seek(3000000), S_OK);
    const std::vector<PlayMoment> moments = PlayUntil(graph, sound, 20000, 11000000);
    DestroyGraphHandle(graph, 0);

    ExpectSilencesHeard(sound, moments, 0.4, 1.0,
                        {{5 * piece, 6 * piece}, {7 * piece, 8 * piece}, {9 * piece, 10 * piece}});
}

// Picture and sound play by one clock from the picture's first frame: sound
// stamped after it starts that much later, sound stamped before it is heard
// from its part at the picture's start, however long before it starts.
TEST_F(MovieLibrary, StreamMovieSoundtrackStampedApartFromThePicturePlaysAtItsStamp)
{
    const struct {
        const char* file;
        double offset;  // the sound's stamps after the picture's, in seconds
        const char* pictureInput;
        const char* soundInput;
        double mark;     // in the sound's own time
        double seconds;  // of picture and of sound
        // The same packets in another container: MPEG-4 keeps the offset in
        // an edit list, MPEG-TS in every stamp (and the picture's headers,
        // which Matroska keeps apart, in its key frames).
        const char* copy;
        const char* copyOptions;
    } cases[] = {
        {"movie-temp/late.mkv", 0.279, "", "-itsoffset 0.279", 0.7, 2.0, "mp4", ""},
        // Both offset, so that no stamp of the encoder's priming falls below 0.
        {"movie-temp/early.mkv", -0.321, "-itsoffset 0.5", "-itsoffset 0.179", 0.7, 2.0, "mp4", ""},
        // Beyond what the demuxers look at before they report the streams.
        {"movie-temp/after.mkv", -5.6, "-itsoffset 5.7", "-itsoffset 0.1", 6.3, 7.0, "ts", "-bsf:v dump_extra"},
        {"movie-temp/further.mkv", -7.3, "-itsoffset 7.4", "-itsoffset 0.1", 8.0, 8.7, "ts", "-bsf:v dump_extra"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            WriteMarkedMovie(c.file, c.seconds, {c.mark}, "-c:a aac -b:a 128k", c.pictureInput, c.soundInput));
        const std::string copy = std::string(c.file).replace(std::string_view(c.file).size() - 3, 3, c.copy);
        ASSERT_TRUE(RunTool("ffmpeg -nostdin -loglevel error -y -i '" + std::string(c.file) + "' -c copy " +
                            c.copyOptions + " '" + copy + "'"));
        for (const std::string& file : {std::string(c.file), copy}) {
            SCOPED_TRACE(file);
            SoundCapture sound;
            const int graph = LoadMovieGraph(file.c_str());
            ASSERT_NE(graph, -1);
            const std::vector<PlayMoment> moments = PlayUntil(graph, sound, 20000, 13500000);
            DestroyGraphHandle(graph, 0);
            // Heard from its first stamp, or from the picture's start.
            std::size_t heard = OutputAt(moments, 0.0);
            while (heard < sound.Played() && std::abs(sound.Left(heard)) < 0.05f) ++heard;
            EXPECT_NEAR(StreamSecondsAt(moments, heard) * 1000.0, std::max(c.offset, 0.0) * 1000.0, 10.0);
            const std::size_t at = MarkHeardAt(sound, moments, c.mark + 0.02 + c.offset);
            EXPECT_NEAR(StreamSecondsAt(moments, at) * 1000.0, (c.mark + 0.02 + c.offset) * 1000.0, 10.0);
        }
    }
}

} // namespace
