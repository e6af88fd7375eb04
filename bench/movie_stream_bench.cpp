// Playing a 640x480 MPEG-4 movie through the multimedia streams as fast as
// it goes: each refresh decodes the frame the clock has reached, converts it
// into the sample surface, copies it into the frame image and the graph. The
// frames per second stand beside the movie's own rate (30). And opening a
// movie as a graph, and seeking in it, in the containers whose seeks and
// stamps differ. And what the streams read and spend to play a movie through
// with its sound, to seek in one without an index, and to seek far from the
// single key frame of one. And the draw on the real clock in pictures whose
// frames leave out seconds, beside their constant-rate copies.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_library.h"
#include "graphics/graph.h"
#include "movie/movierec.h"
#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/theora_movie_writer.h"

namespace {

constexpr double MovieRate = 30.0;

// The movies' sound goes to the null device, which the manual clock moves.
void StartLibraryOnce()
{
    static const bool started =
        (SelectSoundOutput(SoundOutputChoice::NullOnly), StartBenchLibrary("/tmp/zarvo-movie-bench-XXXXXX"), true);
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

const std::string kQuietFfmpeg = "ffmpeg -nostdin -loglevel error -y ";

// Runs the ffmpeg program with these arguments; false when it failed.
bool RunFfmpeg(const std::string& arguments)
{
    return std::system((kQuietFfmpeg + arguments).c_str()) == 0;
}

bool WriteUnindexedMovie(int which)
{
    const std::string path = UnindexedPath(kUnindexedFiles[which]);
    if (std::filesystem::exists(path)) return true;
    const std::string clip = UnindexedPath("clip.mp4");
    if (!std::filesystem::exists(clip) &&
        !RunFfmpeg("-f lavfi -i 'testsrc2=s=640x360:r=25:d=20,noise=alls=60:allf=t' -f lavfi -i sine=d=20 "
                   "-c:v libx264 -crf 14 -c:a aac '" + clip + "'")) {
        return false;
    }
    std::string arguments;
    if (which == 0) arguments = "-stream_loop 7 -i '" + clip + "' -c copy '" + path + "'";
    if (which == 1) arguments = "-stream_loop 11 -i '" + clip + "' -c copy '" + path + "'";
    if (which == 2) {
        arguments = "-i '" + clip + "' -f lavfi -i 'sine=d=300' -map 0:v -map 1:a -c:v copy -bsf:v " +
                    "noise=dropamount=1 -c:a pcm_s16le -ac 6 -ar 48000 '" + path + "'";
    }
    if (!RunFfmpeg(arguments)) return false;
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

// Movies as users make them: ffmpeg's H.264 and AAC at their default quality
// (640x360 at 25 frames a second with a camera's noise, about 0.6 MB a
// second, and stereo sound), copied into each container with its muxer's
// defaults, written to the file or, where the container is written to a
// pipe, through one (no index, no cues, no length in the header). One
// encoding of 280 s, of which the movies played through take the first
// 100. Made once into TMPDIR and left there for the next run, so a run
// after a change to the streams reads the same bytes.
constexpr int kPlayFps = 25;
constexpr int kMadeSeconds = 280;

struct MadeMovie {
    const char* file;
    int seconds;          // from the start of the encoding
    const char* options;  // the muxer's, as ffmpeg takes them
    const char* pipe;     // the format written to a pipe, or null
};

const MadeMovie kPlayMovies[] = {
    {"play.mp4", 100, "", nullptr},
    {"play-fragmented.mp4", 100, "-movflags frag_keyframe+empty_moov", nullptr},
    {"play-pipe.mkv", 100, "", "matroska"},
    {"play.flv", 100, "", nullptr},
    {"play.ts", 100, "", nullptr},
};

const MadeMovie kSeekMovies[] = {
    {"seek-pipe.flv", kMadeSeconds, "", "flv"},
    {"seek-pipe.mkv", kMadeSeconds, "", "matroska"},
};

// Runs ffmpeg writing to its standard output, a pipe it cannot seek back
// in, and copies what it writes into the file; false when it failed.
bool WriteFfmpegPipe(const std::string& arguments, const std::string& path)
{
    std::FILE* from = popen((kQuietFfmpeg + arguments + " -").c_str(), "r");
    if (from == nullptr) return false;
    std::ofstream to(path, std::ios::binary | std::ios::trunc);
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, from)) > 0;) {
        to.write(buffer, static_cast<std::streamsize>(got));
    }
    return pclose(from) == 0 && to.good();
}

bool WriteMadeMovie(const MadeMovie& movie)
{
    const std::string path = UnindexedPath(movie.file);
    if (std::filesystem::exists(path)) return true;
    // Each file is written under another name first: a run stopped halfway
    // leaves no part of one to be taken for a whole one.
    const std::string source = UnindexedPath("made-source.mp4");
    const std::string sourcePart = UnindexedPath("part-made-source.mp4");
    if (!std::filesystem::exists(source)) {
        const std::string seconds = std::to_string(kMadeSeconds);
        if (!RunFfmpeg("-f lavfi -i 'testsrc2=s=640x360:r=" + std::to_string(kPlayFps) + ":d=" + seconds +
                       ",noise=alls=10:allf=t' -f lavfi -i 'sine=d=" + seconds +
                       ":r=48000' -ac 2 -c:v libx264 -c:a aac '" + sourcePart + "'")) {
            return false;
        }
        std::filesystem::rename(sourcePart, source);
    }
    const std::string part = UnindexedPath((std::string("part-") + movie.file).c_str());
    const std::string cut = movie.seconds < kMadeSeconds ? " -t " + std::to_string(movie.seconds) : "";
    const std::string copy = "-i '" + source + "'" + cut + " -c copy " + movie.options;
    const bool written = movie.pipe != nullptr ? WriteFfmpegPipe(copy + " -f " + movie.pipe, part)
                                               : RunFfmpeg(copy + " '" + part + "'");
    if (!written) return false;
    std::filesystem::rename(part, path);
    return true;
}

// The process's resident memory now, and its peak since ResetPeakResident,
// in bytes: what a movie's queues, frames and decoders hold at most.
std::int64_t ResidentField(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    std::int64_t kb = 0;
    while (status >> key) {
        if (key == field) {
            status >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::uint64_t ProcessCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// A file opened in a multimedia stream as the movie set-up opens one, its
// picture drawn into a sample of its own and its sound played to the null
// device, which follows the kernel's manual clock.
class PlayedStream {
public:
    PlayedStream()
    {
        CoInitialize(nullptr);
        CreateDirectDraw7Object(&dd_);
        dd_->Initialize(nullptr);
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    PlayedStream(const PlayedStream&) = delete;
    PlayedStream& operator=(const PlayedStream&) = delete;
    ~PlayedStream()
    {
        for (IUnknown* object : {static_cast<IUnknown*>(sample_), static_cast<IUnknown*>(video_),
                                 static_cast<IUnknown*>(stream_), static_cast<IUnknown*>(graph_),
                                 static_cast<IUnknown*>(dd_)}) {
            if (object != nullptr) object->Release();
        }
        CloseHandle(event_);
        CoUninitialize();
    }

    // Opens the file and runs the stream from time 0; false when any step failed.
    bool Open(const std::string& path)
    {
        const std::u16string wide(path.begin(), path.end());
        IMediaStream* video = nullptr;
        const bool made =
            CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph_)) ==
                S_OK &&
            CoCreateInstance(CLSID_AMMultiMediaStream, nullptr, CLSCTX_INPROC_SERVER, IID_IAMMultiMediaStream,
                             reinterpret_cast<void**>(&stream_)) == S_OK &&
            stream_->Initialize(STREAMTYPE_READ, 0, graph_) == S_OK &&
            stream_->AddMediaStream(dd_, &MSPID_PrimaryVideo, 0, nullptr) == S_OK &&
            stream_->AddMediaStream(nullptr, &MSPID_PrimaryAudio, AMMSF_ADDDEFAULTRENDERER, nullptr) == S_OK &&
            stream_->OpenFile(wide.c_str(), 0) == S_OK && stream_->GetMediaStream(MSPID_PrimaryVideo, &video) == S_OK;
        if (!made) return false;
        video->QueryInterface(IID_IDirectDrawMediaStream, reinterpret_cast<void**>(&video_));
        video->Release();
        return video_ != nullptr && video_->CreateSample(nullptr, nullptr, 0, &sample_) == S_OK &&
               stream_->SetState(STREAMSTATE_RUN) == S_OK;
    }

    // Draws the frame due at the clock, waiting up to `wait` ms for an
    // update that answers pending: S_OK once it is drawn (or the data
    // ended meanwhile), MS_S_PENDING while it is still outstanding (no
    // frame is due yet), MS_S_ENDOFSTREAM past the end, else what failed.
    HRESULT Draw(DWORD wait)
    {
        if (!pending_) {
            ResetEvent(event_);
            const HRESULT r = sample_->Update(0, event_, nullptr, 0);
            if (r != MS_S_PENDING) return r;
            pending_ = true;
        }
        if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) return MS_S_PENDING;
        pending_ = false;
        return S_OK;
    }

    IAMMultiMediaStream* Stream() const { return stream_; }
    IDirectDrawStreamSample* Sample() const { return sample_; }
    HANDLE Event() const { return event_; }

private:
    IDirectDraw7* dd_ = nullptr;
    IGraphBuilder* graph_ = nullptr;
    IAMMultiMediaStream* stream_ = nullptr;
    IDirectDrawMediaStream* video_ = nullptr;
    IDirectDrawStreamSample* sample_ = nullptr;
    HANDLE event_ = nullptr;
    bool pending_ = false;
};

constexpr STREAM_TIME kStreamSecond = 10000000;
constexpr ULONGLONG kFrameUs = 1000000 / kPlayFps;

// Starts a benchmark of the streams on the manual clock; false (the
// benchmark skipped) when the movie could not be made.
bool StartStreamBenchmark(benchmark::State& state, const MadeMovie& movie)
{
    StartLibraryOnce();
    if (!WriteMadeMovie(movie)) {
        state.SkipWithError("ffmpeg did not make the movie");
        return false;
    }
    UseManualClock(1000, 0);
    SelectNullSoundClock(NullSoundClock::Kernel);
    return true;
}

// Whether a play's last update ended the movie; the benchmark is skipped
// where it did not.
bool Ended(benchmark::State& state, HRESULT r)
{
    if (r == MS_S_ENDOFSTREAM) return true;
    state.SkipWithError(SUCCEEDED(r) ? "the movie did not end" : "an update failed");
    return false;
}

// A movie played through from its open to its close, every frame drawn
// (second argument 1) or none but the last (0): the clock stands half a
// frame into each when it is drawn, so one frame is due at a time; an
// update that a frame not yet due leaves outstanding completes once the
// clock has moved on. The bytes the process read per byte of the file, its
// CPU time (every thread's: the reader's, the picture's, the sample's, the
// soundtrack's) per second of the movie, and the peak of its resident memory
// over what it held before the open.
void PlayStreamMovieThrough(benchmark::State& state)
{
    const MadeMovie& movie = kPlayMovies[state.range(0)];
    if (!StartStreamBenchmark(state, movie)) return;
    const std::string path = UnindexedPath(movie.file);
    const int frames = movie.seconds * kPlayFps;
    const bool drawing = state.range(1) != 0;
    std::uint64_t bytes = 0;
    std::uint64_t cpu = 0;
    std::int64_t peak = 0;
    int drawn = 0;
    for (auto _ : state) {
        const std::uint64_t readBefore = ProcessBytesRead();
        const std::uint64_t cpuBefore = ProcessCpuNanoseconds();
        ResetPeakResident();
        const std::int64_t resident = ResidentField("VmRSS:");
        HRESULT r = S_OK;
        {
            PlayedStream played;
            if (!played.Open(path)) {
                state.SkipWithError("the movie did not open");
                break;
            }
            AdvanceManualClock(kFrameUs / 2);
            // A second past its end at most: a movie that never ends is a fault.
            for (int step = 0; step < frames + kPlayFps; ++step) {
                // Not drawn, the sound plays on through the clock's reads
                // alone, as a game that shows another screen reads it; the
                // last frame is drawn at the end.
                if (drawing || step >= frames) {
                    r = played.Draw(100);
                    if (r == S_OK) ++drawn;
                    if (r != S_OK && r != MS_S_PENDING) break;
                } else {
                    STREAM_TIME now = 0;
                    played.Stream()->GetTime(&now);
                }
                AdvanceManualClock(kFrameUs);
            }
            peak = std::max(peak, ResidentField("VmHWM:") - resident);
        }
        bytes += ProcessBytesRead() - readBefore;
        cpu += ProcessCpuNanoseconds() - cpuBefore;
        if (!Ended(state, r)) break;
    }
    UseRealClock();
    const auto runs = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    state.counters["read_per_file_byte"] = static_cast<double>(bytes) / runs / size;
    state.counters["cpu_ms_per_movie_s"] = static_cast<double>(cpu) / 1e6 / runs / movie.seconds;
    state.counters["drawn_share"] = drawn / runs / frames;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["file_MB"] = size / 1e6;
    state.SetLabel(std::string(movie.file) + (drawing ? "" : ", not drawn"));
}
BENCHMARK(PlayStreamMovieThrough)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})->UseRealTime()->Unit(benchmark::kMillisecond);

// A picture that ends long before its sound: 5 s of 320x240 H.264 under 20
// minutes of 48 kHz stereo PCM (230 MB of Matroska, the silence made cheaply
// and left in TMPDIR), played from its open for 12 s and drawn frame by
// frame, the manual clock paced at the real one, so the reader reads at its
// own speed while the decoder gives up its last frames. The bytes the
// process read from the open on, and the peak of its resident memory over
// what it held before the open: past the picture's end only the sound's
// read-ahead should be read, not up to the hard bound for the picture.
void PlayShortPictureUnderLongSound(benchmark::State& state)
{
    StartLibraryOnce();
    const std::string path = UnindexedPath("short-picture.mkv");
    if (!std::filesystem::exists(path)) {
        const std::string part = UnindexedPath("part-short-picture.mkv");
        if (!RunFfmpeg("-f lavfi -i 'testsrc2=s=320x240:r=" + std::to_string(kPlayFps) +
                       ":d=5' -f lavfi -i 'anullsrc=r=48000:cl=stereo:d=1200' -map 0:v -map 1:a -c:v libx264 "
                       "-c:a pcm_s16le '" + part + "'")) {
            state.SkipWithError("ffmpeg did not make the movie");
            return;
        }
        std::filesystem::rename(part, path);
    }
    UseManualClock(1000, 0);
    SelectNullSoundClock(NullSoundClock::Kernel);
    constexpr int kSteps = 12 * kPlayFps;
    std::uint64_t bytes = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::uint64_t readBefore = ProcessBytesRead();
        ResetPeakResident();
        const std::int64_t resident = ResidentField("VmRSS:");
        {
            PlayedStream played;
            if (!played.Open(path)) {
                state.SkipWithError("the movie did not open");
                break;
            }
            const auto start = std::chrono::steady_clock::now();
            AdvanceManualClock(kFrameUs / 2);
            for (int step = 0; step < kSteps; ++step) {
                played.Draw(100);
                const auto paced = static_cast<std::int64_t>(static_cast<ULONGLONG>(step + 1) * kFrameUs);
                std::this_thread::sleep_until(start + std::chrono::microseconds(paced));
                AdvanceManualClock(kFrameUs);
            }
            peak = std::max(peak, ResidentField("VmHWM:") - resident);
        }
        bytes += ProcessBytesRead() - readBefore;
    }
    UseRealClock();
    const auto runs = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["MB_read"] = static_cast<double>(bytes) / runs / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.SetLabel("5 s of picture under 20 minutes of PCM, drawn");
}
BENCHMARK(PlayShortPictureUnderLongSound)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A seek to the middle of a movie without an index, and the first draw after
// it, on a stream just opened (one that has read up to a place knows where
// it is): the time, and the bytes read per byte of the file before the
// target (half the file, the movie's rate being even). Then a second played
// on from there, drawn frame by frame: what the soundtrack reads once it
// plays counts there too.
void SeekUnindexedStreamMovie(benchmark::State& state)
{
    const MadeMovie& movie = kSeekMovies[state.range(0)];
    if (!StartStreamBenchmark(state, movie)) return;
    const std::string path = UnindexedPath(movie.file);
    const STREAM_TIME target = movie.seconds * kStreamSecond / 2;
    const auto targetBytes = static_cast<double>(std::filesystem::file_size(path)) / 2;
    std::uint64_t bytes = 0;
    std::uint64_t bytesOn = 0;
    for (auto _ : state) {
        PlayedStream played;
        if (!played.Open(path)) {
            state.SkipWithError("the movie did not open");
            break;
        }
        const std::uint64_t before = ProcessBytesRead();
        const auto start = std::chrono::steady_clock::now();
        const HRESULT seek = played.Stream()->Seek(target);
        const HRESULT first = played.Draw(10000);
        const auto took = std::chrono::steady_clock::now() - start;
        bytes += ProcessBytesRead() - before;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (seek != S_OK || first != S_OK) {
            state.SkipWithError("no frame after the seek");
            break;
        }
        for (int frame = 0; frame < kPlayFps; ++frame) {
            AdvanceManualClock(kFrameUs);
            played.Draw(100);
        }
        bytesOn += ProcessBytesRead() - before;
    }
    UseRealClock();
    const auto runs = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["read_per_target_byte"] = static_cast<double>(bytes) / runs / targetBytes;
    state.counters["read_1s_on_per_target_byte"] = static_cast<double>(bytesOn) / runs / targetBytes;
    state.counters["target_MB"] = targetBytes / 1e6;
    state.SetLabel(movie.file);
}
BENCHMARK(SeekUnindexedStreamMovie)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 120 s of 1280x720 lossless H.264 with a single key frame, no sound (about
// 1.7 MB a second), made once into TMPDIR: a seek to 115 s lies some 200 MB
// of picture past its key frame. The Seek call's time, what it read, and
// the peak of the process's resident memory over what it held before it
// (and the process's whole peak), on a stream just opened.
const char* const kFarSeekFile = "far-seek.mp4";

void SeekFarFromKeyFrame(benchmark::State& state)
{
    StartLibraryOnce();
    const std::string path = UnindexedPath(kFarSeekFile);
    if (!std::filesystem::exists(path)) {
        const std::string part = UnindexedPath("part-far-seek.mp4");
        if (!RunFfmpeg("-f lavfi -i 'testsrc2=s=1280x720:r=25:d=120' -c:v libx264 -preset ultrafast -qp 0 "
                       "-x264-params keyint=infinite:scenecut=0 '" + part + "'")) {
            state.SkipWithError("ffmpeg did not make the movie");
            return;
        }
        std::filesystem::rename(part, path);
    }
    UseManualClock(1000, 0);
    std::uint64_t bytes = 0;
    std::int64_t peak = 0;
    std::int64_t processPeak = 0;
    for (auto _ : state) {
        PlayedStream played;
        if (!played.Open(path)) {
            state.SkipWithError("the movie did not open");
            break;
        }
        ResetPeakResident();
        const std::int64_t resident = ResidentField("VmRSS:");
        const std::uint64_t before = ProcessBytesRead();
        const auto start = std::chrono::steady_clock::now();
        const HRESULT seek = played.Stream()->Seek(115 * kStreamSecond);
        const auto took = std::chrono::steady_clock::now() - start;
        bytes += ProcessBytesRead() - before;
        peak = std::max(peak, ResidentField("VmHWM:") - resident);
        processPeak = std::max(processPeak, ResidentField("VmHWM:"));
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (seek != S_OK) {
            state.SkipWithError("the seek failed");
            break;
        }
    }
    UseRealClock();
    const auto runs = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["MB_read"] = static_cast<double>(bytes) / 1e6 / runs;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["process_peak_MB"] = static_cast<double>(processPeak) / 1e6;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.SetLabel(std::string(kFarSeekFile) + " to 115 s");
}
BENCHMARK(SeekFarFromKeyFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Pictures as a screen or meeting recorder stores them: a second of frames
// kept every 2.5 s, still between (or every frame, the constant-rate copy),
// 30 s of 25 frames a second with a camera's noise and a tone, the frames
// numbered as the tests' pictures are. Made once into TMPDIR.
constexpr int kDrawSeconds = 30;

struct DrawnMovie {
    int height;       // 720 or 1080, 16:9
    int keySeconds;   // between key frames
    int bFrames;
    bool gapped;      // a second kept every 2.5 s
    bool heavy;       // some 29 MB of picture kept, a single key frame
};

const DrawnMovie kDrawnMovies[] = {
    {720, 10, 0, true, false},   {720, 10, 0, false, false},  {720, 10, 3, true, false},   {720, 10, 3, false, false},
    {720, 30, 0, true, false},   {720, 30, 0, false, false},  {720, 30, 3, true, false},   {720, 30, 3, false, false},
    {1080, 10, 0, true, false},  {1080, 10, 0, false, false}, {1080, 10, 3, true, false},  {1080, 10, 3, false, false},
    {1080, 30, 0, true, false},  {1080, 30, 0, false, false}, {1080, 30, 3, true, false},  {1080, 30, 3, false, false},
    {720, kDrawSeconds, 3, true, true}, {720, kDrawSeconds, 3, false, true},
};

// The frames of a gapped picture: those of the first second of every 2.5,
// as the select filter below takes them (a frame's time stands 0.02 s or
// more from the second's end).
bool Kept(const DrawnMovie& movie, int frame)
{
    return !movie.gapped || std::fmod(frame * (1.0 / kPlayFps), 2.5) < 0.99;
}

std::string DrawnName(const DrawnMovie& movie)
{
    return std::to_string(movie.height) + "p-key" + std::to_string(movie.keySeconds) + "-b" +
           std::to_string(movie.bFrames) + (movie.heavy ? "-heavy" : "") + (movie.gapped ? "-gapped" : "-constant") +
           ".mkv";
}

// Writes the numbered frames, raw 4:2:0, into the encoder's standard input.
bool WriteDrawnMovie(const DrawnMovie& movie, const std::string& path)
{
    const int height = movie.height;
    const int width = height * 16 / 9;
    const std::string key = std::to_string(movie.keySeconds * kPlayFps);
    const std::string select = movie.gapped ? ",select='lt(mod(t\\,2.5)\\,0.99)'" : "";
    // B-frames whatever the encoder guesses of the noise; the heavy picture
    // at a quality that makes its 12 kept seconds some 29 MB.
    const std::string quality = movie.heavy ? " -crf 18.5" : " -crf 23";
    const std::string command = kQuietFfmpeg + "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) + "x" +
                                std::to_string(height) + " -r " + std::to_string(kPlayFps) + " -i - -f lavfi -i " +
                                "'sine=frequency=440:sample_rate=48000:duration=" + std::to_string(kDrawSeconds) +
                                "' -vf \"noise=c0s=12:allf=t" + select + "\" -fps_mode passthrough -c:v libx264 -preset veryfast" +
                                quality + " -g " + key + " -keyint_min " + key + " -sc_threshold 0 -bf " +
                                std::to_string(movie.bFrames) + " -x264-params b-adapt=0 -threads 4 -c:a aac -ac 2 '" +
                                path + "' > /dev/null 2>&1";
    std::FILE* to = popen(command.c_str(), "w");
    if (to == nullptr) return false;
    std::vector<char> picture(static_cast<std::size_t>(width * height * 3 / 2));
    char* const y = picture.data();
    char* const u = y + width * height;
    char* const v = u + width * height / 4;
    bool written = true;
    for (int frame = 0; written && frame < kDrawSeconds * kPlayFps; ++frame) {
        // A cell's colour is one: each is sampled once.
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; col += 8) {
                std::uint8_t yuv[3];
                MovieFrameSample(frame, col, row, width, yuv);
                const int span = std::min(8, width - col);
                std::fill_n(y + row * width + col, span, static_cast<char>(yuv[0]));
                if ((row & 1) == 0) {
                    std::fill_n(u + row / 2 * (width / 2) + col / 2, span / 2, static_cast<char>(yuv[1]));
                    std::fill_n(v + row / 2 * (width / 2) + col / 2, span / 2, static_cast<char>(yuv[2]));
                }
            }
        }
        written = std::fwrite(picture.data(), 1, picture.size(), to) == picture.size();
    }
    return pclose(to) == 0 && written;
}

// The movie played through on the real clock, drawn as a game draws it:
// an update every 16 ms, an update left pending waited for up to the next.
// The longest update call; the CPU time of the process (every thread's) per
// second of the movie; the frames shown more than a frame after their
// stamps, the latest of them, and the share of the file's frames shown; and
// whether every update gave its frame within a frame's time of its stamp
// and returned within a frame's time. A gapped picture should cost at most
// its constant-rate copy's CPU, which decodes 2.5 times its frames.
void DrawGappedStreamMovie(benchmark::State& state)
{
    StartLibraryOnce();
    const DrawnMovie& movie = kDrawnMovies[state.range(0)];
    const std::string path = UnindexedPath(DrawnName(movie).c_str());
    if (!std::filesystem::exists(path)) {
        const std::string part = UnindexedPath(("part-" + DrawnName(movie)).c_str());
        if (!WriteDrawnMovie(movie, part)) {
            state.SkipWithError("ffmpeg did not make the movie");
            return;
        }
        std::filesystem::rename(part, path);
    }
    int frames = 0;
    for (int f = 0; f < kDrawSeconds * kPlayFps; ++f) frames += Kept(movie, f) ? 1 : 0;
    UseRealClock();
    SelectNullSoundClock(NullSoundClock::Kernel);
    constexpr auto kTick = std::chrono::milliseconds(16);
    constexpr double kFrame = 1.0 / kPlayFps;
    double longest = 0.0;
    double latest = 0.0;  // how late the latest frame shown was
    int late = 0;
    int shown = 0;
    std::uint64_t cpu = 0;
    for (auto _ : state) {
        const std::uint64_t cpuBefore = ProcessCpuNanoseconds();
        PlayedStream played;
        if (!played.Open(path)) {
            state.SkipWithError("the movie did not open");
            break;
        }
        int last = -1;
        bool pending = false;
        // The frame shown and when: the stream clock then, against its stamp.
        const auto took = [&] {
            const int number = SampleFrameNumber(played.Sample());
            STREAM_TIME now = 0;
            played.Stream()->GetTime(&now);
            if (number < 0 || number == last) return;
            last = number;
            ++shown;
            const double behind = static_cast<double>(now) / kStreamSecond - number * kFrame;
            if (behind > kFrame) {
                ++late;
                latest = std::max(latest, behind);
            }
        };
        auto next = std::chrono::steady_clock::now();
        const auto until = next + std::chrono::seconds(kDrawSeconds + 3);
        HRESULT r = S_OK;
        while (next < until) {
            next += kTick;
            if (!pending) {
                ResetEvent(played.Event());
                const auto before = std::chrono::steady_clock::now();
                r = played.Sample()->Update(0, played.Event(), nullptr, 0);
                longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
                if (r == S_OK) took();
                if (r != S_OK && r != MS_S_PENDING) break;
                pending = r == MS_S_PENDING;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
            if (pending && WaitForSingleObject(played.Event(), static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0))) ==
                               WAIT_OBJECT_0) {
                pending = false;
                took();
            }
            std::this_thread::sleep_until(next);
        }
        cpu += ProcessCpuNanoseconds() - cpuBefore;
        if (!Ended(state, r)) break;
    }
    UseRealClock();
    const auto runs = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["longest_update_ms"] = longest * 1e3;
    state.counters["cpu_s_per_movie_s"] = static_cast<double>(cpu) / 1e9 / runs / kDrawSeconds;
    state.counters["late_frames"] = late / runs;
    state.counters["latest_ms"] = latest * 1e3;
    state.counters["shown_share"] = shown / runs / frames;
    state.counters["all_in_time"] = late == 0 && longest <= kFrame && shown >= frames * runs ? 1 : 0;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.SetLabel(std::to_string(movie.height) + "p, key frames " +
                   (movie.keySeconds >= kDrawSeconds ? std::string("single") : std::to_string(movie.keySeconds) + " s apart") +
                   ", " + std::to_string(movie.bFrames) + " B-frames" + (movie.heavy ? ", heavy" : "") +
                   (movie.gapped ? ", a second every 2.5 s" : ", constant rate"));
}
BENCHMARK(DrawGappedStreamMovie)
    ->DenseRange(0, static_cast<int>(std::size(kDrawnMovies)) - 1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
