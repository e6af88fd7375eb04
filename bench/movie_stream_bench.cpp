// Playing a 640x480 MPEG-4 movie through the multimedia streams as fast as
// it goes: each refresh decodes the frame the clock has reached, converts it
// into the sample surface, copies it into the frame image and the graph. The
// frames per second stand beside the movie's own rate (30). And opening a
// movie as a graph, and seeking in it, in the containers whose seeks and
// stamps differ.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_library.h"
#include "graphics/graph.h"
#include "movie/movierec.h"
#include "platform/kernel/clock.h"
#include "support/ffmpeg_movie_writer.h"

namespace {

constexpr double MovieRate = 30.0;

void StartLibraryOnce()
{
    static const bool started = (StartBenchLibrary("/tmp/zarvo-movie-bench-XXXXXX"), true);
    (void)started;
}

void RefreshStreamMovie(benchmark::State& state)
{
    StartLibraryOnce();
    FfmpegMovieSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.frames = 90;
    spec.fps = 30;
    if (!WriteFfmpegMovie("bench.mp4", spec)) {
        state.SkipWithError("ffmpeg did not make the movie");
        return;
    }
    const int graph = LoadGraphByName("bench.mp4", 1);
    MOVIEREC* m = graph != -1 ? GetMovieRecord(GetGraphRecord(graph)->Movie) : nullptr;
    if (m == nullptr) {
        state.SkipWithError("the movie did not open");
        return;
    }
    UseManualClock(1000, 0);
    m->PlayType = 1 | MOVIE_PLAYTYPE_LOOP_BIT;
    m->PlayRequested = 1;
    ResumeSystemPausedMovies();
    const int handle = GetGraphRecord(graph)->Movie;
    for (auto _ : state) {
        AdvanceManualClock(1000000 / 30);
        // Forced, the update completes before it returns: one whole frame.
        RefreshMovieFrame(handle, 1);
    }
    UseRealClock();
    DestroyGraphHandle(graph, 0);
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_movie_rate"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / MovieRate, benchmark::Counter::kIsRate);
}
BENCHMARK(RefreshStreamMovie)->UseRealTime()->Unit(benchmark::kMillisecond);

// 20 s of 320x240 H.264 at 25 frames a second with its sound, key frames
// 10 s apart and B-frames as x264 makes them by default; the last file is a
// recording that declares a picture but carries no packet of it (10 minutes
// of sound), which the movie layer refuses for want of a picture size once
// the stream has opened it.
const char* const kOpenFiles[] = {"open.mp4", "open.mkv", "open.ts", "open-no-picture.ts"};

bool WriteOpenMovie(const char* file)
{
    if (std::filesystem::exists(file)) return true;
    FfmpegMovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 500;
    spec.fps = 25;
    spec.codec = "libx264";
    spec.keyInterval = 250;
    spec.sound = true;
    if (std::string(file) == "open-no-picture.ts") {
        spec.frames = 600;
        spec.fps = 1;
        spec.keyInterval = 10;
        spec.pictureCut = true;
    }
    return WriteFfmpegMovie(file, spec);
}

// An open and a close: the probe, the first picture, the look at the last
// packets for the picture's length, the soundtrack's own open.
void OpenStreamMovie(benchmark::State& state)
{
    StartLibraryOnce();
    const char* file = kOpenFiles[state.range(0)];
    const bool refused = state.range(0) == 3;
    if (!WriteOpenMovie(file)) {
        state.SkipWithError("ffmpeg did not make the movie");
        return;
    }
    for (auto _ : state) {
        const int graph = LoadGraphByName(file, 1);
        if (refused && graph == -1) continue;
        if (graph == -1) {
            state.SkipWithError("the movie did not open");
            break;
        }
        DestroyGraphHandle(graph, 0);
    }
    state.SetLabel(file);
}
BENCHMARK(OpenStreamMovie)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A seek and the update that shows its target's frame, in the movies with a
// picture:
// into the first GOP (0.2 s), and 2 s past the second key frame (12 s).
void SeekStreamMovie(benchmark::State& state)
{
    StartLibraryOnce();
    const char* file = kOpenFiles[state.range(0)];
    const STREAM_TIME target = state.range(1) * STREAM_TIME{1000000};
    if (!WriteOpenMovie(file)) {
        state.SkipWithError("ffmpeg did not make the movie");
        return;
    }
    const int graph = LoadGraphByName(file, 1);
    MOVIEREC* m = graph != -1 ? GetMovieRecord(GetGraphRecord(graph)->Movie) : nullptr;
    if (m == nullptr) {
        state.SkipWithError("the movie did not open");
        return;
    }
    UseManualClock(1000, 0);
    m->PlayType = 1;
    m->PlayRequested = 1;
    ResumeSystemPausedMovies();
    const int handle = GetGraphRecord(graph)->Movie;
    for (auto _ : state) {
        m->MultiMediaStream->Seek(target);
        RefreshMovieFrame(handle, 1);
    }
    UseRealClock();
    DestroyGraphHandle(graph, 0);
    char label[64];
    std::snprintf(label, sizeof label, "%s to %.1f s", file, static_cast<double>(state.range(1)) / 10.0);
    state.SetLabel(label);
}
BENCHMARK(SeekStreamMovie)
    ->ArgsProduct({{0, 1, 2}, {2, 120}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Recordings without an index, past 160 MB, as ffmpeg makes them: FLV as it
// writes it, a Matroska recording cut at 70% (no cues), and a Matroska
// recording that declares a picture but carries no packet of it (6 channels
// of PCM). Copies of a 20 s 640x360 H.264 clip with noise, made once into
// TMPDIR and left there for the next run.
const char* const kUnindexedFiles[] = {"unindexed.flv", "unindexed-cut.mkv", "unindexed-no-picture.mkv"};

std::string UnindexedPath(const char* file)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/zarvo-bench-" + file;
}

bool WriteUnindexedMovie(int which)
{
    const std::string path = UnindexedPath(kUnindexedFiles[which]);
    if (std::filesystem::exists(path)) return true;
    const std::string clip = UnindexedPath("clip.mp4");
    const std::string quiet = " -nostdin -loglevel error -y ";
    if (!std::filesystem::exists(clip) &&
        std::system(("ffmpeg" + quiet + "-f lavfi -i 'testsrc2=s=640x360:r=25:d=20,noise=alls=60:allf=t' -f lavfi -i "
                     "sine=d=20 -c:v libx264 -crf 14 -c:a aac '" + clip + "'")
                        .c_str()) != 0) {
        return false;
    }
    std::string command;
    if (which == 0) command = "ffmpeg" + quiet + "-stream_loop 7 -i '" + clip + "' -c copy '" + path + "'";
    if (which == 1) command = "ffmpeg" + quiet + "-stream_loop 11 -i '" + clip + "' -c copy '" + path + "'";
    if (which == 2) {
        command = "ffmpeg" + quiet + "-i '" + clip + "' -f lavfi -i 'sine=d=300' -map 0:v -map 1:a -c:v copy -bsf:v " +
                  "noise=dropamount=1 -c:a pcm_s16le -ac 6 -ar 48000 '" + path + "'";
    }
    if (std::system(command.c_str()) != 0) return false;
    if (which == 1) std::filesystem::resize_file(path, std::filesystem::file_size(path) * 7 / 10);
    return true;
}

std::uint64_t ProcessBytesRead()
{
    std::FILE* io = std::fopen("/proc/self/io", "r");
    char key[64];
    unsigned long long value = 0;
    std::uint64_t read = 0;
    while (io != nullptr && std::fscanf(io, "%63s %llu", key, &value) == 2) {
        if (std::string(key) == "rchar:") read = value;
    }
    if (io != nullptr) std::fclose(io);
    return read;
}

// An open and a close of each, with the bytes each reads.
void OpenUnindexedMovie(benchmark::State& state)
{
    StartLibraryOnce();
    const int which = static_cast<int>(state.range(0));
    if (!WriteUnindexedMovie(which)) {
        state.SkipWithError("ffmpeg did not make the movie");
        return;
    }
    const std::string path = UnindexedPath(kUnindexedFiles[which]);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::uint64_t before = ProcessBytesRead();
        const int graph = LoadGraphByName(path.c_str(), 1);
        bytes += ProcessBytesRead() - before;
        if (graph == -1) {
            state.SkipWithError("the movie did not open");
            break;
        }
        DestroyGraphHandle(graph, 0);
    }
    state.counters["MB_read"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.SetLabel(kUnindexedFiles[which]);
}
BENCHMARK(OpenUnindexedMovie)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
