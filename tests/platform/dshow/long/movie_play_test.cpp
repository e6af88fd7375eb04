// Movies played as a game plays them, on the kernel's manual clock, their
// sound checked as the sound device played it: the sound goes on whether
// the picture is drawn or not and wherever the file stores it, the frames on
// both sides of a hole in the picture show at their stamps, every frame of a
// picture whose stamps leave out seconds shows at its stamp, and a transport
// stream whose writer was killed shows its last frame before it ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_input.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "softrender/image/graphimage.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/media_stream_fixture.h"
#include "support/process_reads.h"
#include "support/sanitizers.h"
#include "support/shared_media.h"
#include "support/stream_apart_writer.h"
#include "support/theora_movie_writer.h"
#include "support/wait_until.h"

// Its own namespace: the program's test files also compile together.
namespace movie_play_test {
namespace {

namespace fs = std::filesystem;

constexpr double kUnitsPerSecond = 10000000.0;
// Every movie's picture: frame-numbered pictures at 10 frames a second.
constexpr int kFps = 10;
constexpr double kFrame = 1.0 / kFps;
// The camera clips' frames: 5 s.
constexpr int kClipFrames = 50;
// The clock's step while a movie plays: a game's frame or two.
constexpr double kStep = 0.04;
// A stretch this long in which every sample of both channels stays under
// kQuiet is a silence a listener hears.
constexpr double kSilentWindow = 0.1;
constexpr float kQuiet = 1e-3f;
// A draw where a frame must be due waits this long for it: a frame read,
// decoded and painted on a loaded machine under the sanitizers.
constexpr DWORD kDueWaitMs = 10000;
// The movie's file may be read on a thread of its own, in real time: while
// the sound is checked, the manual clock runs at most this many times as
// fast as the real one.
constexpr double kPaceRatio = 10.0;
// The slow file's sound device plays in real time; under the sanitizers,
// whose reader and sound run several times slower on a busy machine, at
// half of it: the plain run checks the real pace.
#if defined(ZARVO_TEST_ASAN) || defined(ZARVO_TEST_TSAN)
constexpr int kDeviceSlowdown = 2;
#else
constexpr int kDeviceSlowdown = 1;
#endif

std::string QuotedPath(const fs::path& path)
{
    return "'" + path.string() + "'";
}

bool RunQuiet(const std::string& command)
{
    return std::system(("(" + command + ") > /dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> OutputLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

const std::string kFfmpeg = "ffmpeg -nostdin -loglevel error -y";

// A tone that is never silent for the length of the movie, as ffmpeg's
// input options take it.
std::string ToneInput(double seconds, int rate)
{
    return " -f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds) + "'";
}

// Camera pictures with a tone: `copies` copies of a 5 s clip of `width` x
// `height` (noise the encoder cannot shed, B-frames, a key frame every
// `keyInterval` frames), its sound AAC, written to `out` (its name says the
// container).
bool WriteCameraMovie(const fs::path& folder, int width, int height, int keyInterval, int copies,
                      const fs::path& out)
{
    FfmpegMovieSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = kClipFrames;
    spec.fps = kFps;
    spec.codec = "libx264";
    spec.keyInterval = keyInterval;
    spec.noise = 40;
    spec.options = " -crf 2 -tune fastdecode -preset veryfast";
    const fs::path clip = folder / "clip.mkv";
    return WriteFfmpegMovie(clip.string(), spec) &&
           RunShared(kFfmpeg + " -stream_loop " + std::to_string(copies - 1) + " -i " + QuotedPath(clip) +
                     ToneInput(copies * kClipFrames * kFrame, 44100) + " -map 0:v -map 1:a -c:v copy -c:a aac -b:a 128k " +
                     QuotedPath(out), out.string());
}

// A stream's packets as ffprobe lists them: stamp, place in the file, size.
struct ProbedPacket {
    double at = 0.0;
    std::int64_t pos = -1;
    std::int64_t size = 0;
};

std::vector<ProbedPacket> ProbePackets(const fs::path& file, const char* stream)
{
    std::vector<ProbedPacket> packets;
    for (const std::string& line :
         OutputLines(std::string("ffprobe -v error -select_streams ") + stream +
                     " -show_entries packet=pts_time,pos,size -of csv=p=0 " + QuotedPath(file))) {
        ProbedPacket p;
        // ffprobe's own order of the fields.
        if (std::sscanf(line.c_str(), "%lf,%ld,%ld", &p.at, &p.size, &p.pos) == 3) packets.push_back(p);
    }
    return packets;
}

// The picture's frames as ffmpeg decodes them, by their shown stamps, in
// the order decoded.
std::vector<double> ProbeFrames(const fs::path& file)
{
    std::vector<double> frames;
    for (const std::string& line : OutputLines("ffprobe -v error -select_streams v:0 -show_entries "
                                               "frame=best_effort_timestamp_time -of csv=p=0 " +
                                               QuotedPath(file))) {
        double at = 0.0;
        if (std::sscanf(line.c_str(), "%lf", &at) == 1) frames.push_back(at);
    }
    return frames;
}

// Stretches of the device's play, from its start, in which every sample is
// near silence, of kSilentWindow or more; what falls before `from` seconds
// is not counted.
class SilenceScan {
public:
    explicit SilenceScan(double from = 0.0) : rate_(GetSoundOutputRate()), from_(from) {}

    // Interleaved stereo, as the capture holds it.
    void Add(const std::vector<float>& stereo)
    {
        for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
            if (std::fabs(stereo[i]) < kQuiet && std::fabs(stereo[i + 1]) < kQuiet) {
                if (quietFrom_ < 0) quietFrom_ = frames_;
            } else {
                EndStretch();
            }
            ++frames_;
        }
    }

    // Counts a silence still going on at the end of the play.
    void EndStretch()
    {
        if (quietFrom_ >= 0) {
            const double from = std::max(static_cast<double>(quietFrom_) / rate_, from_);
            const double to = static_cast<double>(frames_) / rate_;
            if (to - from >= kSilentWindow) silent_.emplace_back(from, to);
        }
        quietFrom_ = -1;
    }

    double Heard() const { return static_cast<double>(frames_) / rate_; }
    const std::vector<std::pair<double, double>>& Silent() const { return silent_; }

    std::string Describe() const
    {
        double total = 0.0;
        for (const auto& [from, to] : silent_) total += to - from;
        std::ostringstream text;
        text << silent_.size() << " silent stretches, " << total << " s of " << Heard() << " s played:";
        for (std::size_t i = 0; i < silent_.size() && i < 12; ++i) {
            text << " " << silent_[i].first << "-" << silent_[i].second << " s";
        }
        if (silent_.size() > 12) text << " ...";
        return text.str();
    }

private:
    double rate_;
    double from_;
    std::int64_t frames_ = 0;
    std::int64_t quietFrom_ = -1;
    std::vector<std::pair<double, double>> silent_;
};

// Moves each sound tag of an FLV `by` ms later in the file than ffmpeg put
// it, among the picture tags of that later time, every tag keeping its
// stamp; the codecs' set-up tags stay first, where players look for them.
bool StoreFlvSoundBehind(const fs::path& file, std::uint32_t by)
{
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    constexpr std::size_t kFileHead = 13;  // the header and the first tag's back size
    constexpr std::size_t kTagHead = 11;
    struct Tag {
        std::int64_t place;
        std::string bytes;  // with the back size after it
    };
    std::vector<Tag> tags;
    std::size_t at = kFileHead;
    while (at + kTagHead <= bytes.size()) {
        const auto byte = [&bytes, at](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
        const std::uint32_t size = byte(1) << 16 | byte(2) << 8 | byte(3);
        const std::uint32_t stamp = byte(4) << 16 | byte(5) << 8 | byte(6) | static_cast<std::uint32_t>(byte(7)) << 24;
        const std::size_t length = kTagHead + size + 4;
        if (at + length > bytes.size()) return false;
        const std::uint8_t type = byte(0);
        // AAC's and AVC's sequence headers: packet type 0 after the codec byte.
        const bool setUp = type == 18 || (size >= 2 && (type == 8 || type == 9) && byte(kTagHead + 1) == 0);
        const std::int64_t place = setUp ? -1 : static_cast<std::int64_t>(stamp) + (type == 8 ? by : 0);
        tags.push_back({place, bytes.substr(at, length)});
        at += length;
    }
    if (at != bytes.size()) return false;
    std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.place < b.place; });
    std::string out = bytes.substr(0, kFileHead);
    for (const Tag& t : tags) out += t.bytes;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
    return fs::file_size(file) == bytes.size();
}

class MoviePlay : public MediaStream {
protected:
    MoviePlay() : MediaStream(false) {}

    void SetUp() override
    {
        SelectSoundOutput(SoundOutputChoice::NullOnly);
        MediaStream::SetUp();
        // The sound device plays as the kernel's manual clock moves: the
        // stream clock goes on as the test moves it.
        SelectNullSoundClock(NullSoundClock::Kernel);
        const std::string pattern = (fs::temp_directory_path() / "movie_play_XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        folder_ = name.data();
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }

    void TearDown() override
    {
        // The sample's worker signals the event until the sample goes.
        ReleaseStream();
        if (capturing_) TakeNullSoundCapture();
        if (event_ != nullptr) CloseHandle(event_);
        MediaStream::TearDown();
        SelectSoundOutput(SoundOutputChoice::SdlThenNull);
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    // Opens `file` on a new stream and runs it from stream time 0 with a
    // sample of the stream's own; with `listen` the device's play is
    // captured from the start and the clock paced.
    void Start(const fs::path& file, bool listen)
    {
        if (capturing_) TakeNullSoundCapture();
        capturing_ = false;
        MakeStream();
        ASSERT_EQ(Open(file.string().c_str()), S_OK) << file;
        ASSERT_EQ(Video()->CreateSample(nullptr, nullptr, 0, &sample_), S_OK);
        pending_ = missed_ = ended_ = false;
        shown_.clear();
        if (listen) StartNullSoundCapture();
        capturing_ = listen;
        scan_ = SilenceScan(0.5);
        ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
        paceRatio_ = kPaceRatio;
        pacedFrom_ = std::chrono::steady_clock::now();
        movedUs_ = 0;
        now_ = static_cast<double>(Time()) / kUnitsPerSecond;
    }

    // Paces the clock from now on at `ratio` times the real one.
    void Pace(double ratio)
    {
        paceRatio_ = ratio;
        pacedFrom_ = std::chrono::steady_clock::now();
        movedUs_ = 0;
    }

    // A new sample, its updates from now on recorded afresh.
    void NewSample()
    {
        if (sample_ != nullptr) sample_->Release();
        sample_ = nullptr;
        ASSERT_EQ(video_->CreateSample(nullptr, nullptr, 0, &sample_), S_OK);
        pending_ = missed_ = ended_ = false;
        shown_.clear();
    }

    // Moves the kernel's clock on, as a game's frame passes, and reads the
    // stream time, which also feeds the sound.
    void Step(double seconds)
    {
        const auto us = static_cast<ULONGLONG>(std::llround(seconds * 1e6));
        if (capturing_) {
            const auto paced = static_cast<std::int64_t>(static_cast<double>(movedUs_ + us) / paceRatio_);
            std::this_thread::sleep_until(pacedFrom_ + std::chrono::microseconds(paced));
        }
        AdvanceManualClock(us);
        movedUs_ += us;
        now_ = static_cast<double>(Time()) / kUnitsPerSecond;
        if (capturing_) scan_.Add(DrainNullSoundCapture());
    }

    // Steps the clock until the stream clock reaches `to` seconds (the
    // device plays whole mixer periods); false when the stream clock stands.
    bool ClockTo(double to)
    {
        const double from = now_;
        double moved = 0.0;
        while (now_ < to) {
            if (moved > to - from + 1.0) return false;
            const double step = std::clamp(to - now_, 0.001, kStep);
            Step(step);
            moved += step;
        }
        return true;
    }

    // Ends the capture: the silences of the whole play.
    const SilenceScan& Listened()
    {
        if (capturing_) scan_.Add(TakeNullSoundCapture());
        capturing_ = false;
        scan_.EndStretch();
        return scan_;
    }

    int ShownFrame() { return SampleFrameNumber(sample_); }

    // An update outstanding that has completed; with `due` (a frame must be
    // due by now) it is waited for, but only until one wait runs out: a
    // frame that never comes costs one wait, not one a draw.
    bool Completed(bool due)
    {
        const DWORD wait = due && !missed_ ? kDueWaitMs : 0;
        if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
            missed_ = missed_ || due;
            return false;
        }
        pending_ = missed_ = false;
        shown_.push_back({now_, ShownFrame()});
        return true;
    }

    // Updates the sample as a game's frame does: a frame due shows at once,
    // else the update completes on the sample's worker once one is due.
    void Draw(bool due)
    {
        // A frame shown by the update outstanding is the one due: the next
        // update waits for a later one.
        if (pending_) {
            if (!Completed(due)) return;
            due = false;
        }
        ResetEvent(event_);
        const HRESULT r = sample_->Update(0, event_, nullptr, 0);
        if (r == S_OK) shown_.push_back({now_, ShownFrame()});
        if (r == MS_S_ENDOFSTREAM) ended_ = true;
        pending_ = r == MS_S_PENDING;
        if (pending_ && due) Completed(true);
    }

    // Takes an update that completed while the picture was not drawn.
    void Settle()
    {
        if (pending_) Completed(false);
    }

    struct Shown {
        double at;  // the stream clock when the test saw it drawn, in seconds
        int frame;
    };

    // When frame `number` first showed, at or after `from` seconds; -1 never.
    double FirstShown(int number, double from = 0.0) const
    {
        for (const Shown& s : shown_) {
            if (s.frame == number && s.at >= from) return s.at;
        }
        return -1.0;
    }

    fs::path folder_;
    HANDLE event_ = nullptr;
    bool capturing_ = false;
    bool pending_ = false;
    bool missed_ = false;
    bool ended_ = false;
    double now_ = 0.0;
    std::vector<Shown> shown_;
    SilenceScan scan_;
    std::chrono::steady_clock::time_point pacedFrom_;
    ULONGLONG movedUs_ = 0;
    double paceRatio_ = kPaceRatio;
};

// A picture's frames are numbered from 0: these numbers come round.
int FrameDistance(int shown, int expected, int period)
{
    const int d = ((shown - expected) % period + period) % period;
    return std::min(d, period - d);
}

// A game leaves the movie undrawn while it loads on another thread or
// shows another screen; the movie's sound plays on all the while, and the
// next draw shows the frame due then, not the one after the last drawn.
TEST_F(MoviePlay, TheSoundPlaysOnWhileThePictureIsNotDrawnForThreeMinutes)
{
    // A camera's picture of about 12 Mbit/s (noise the encoder cannot
    // shed), B-frames and a key frame every 2.5 s; 3.5 minutes of it are
    // copies of a 5 s clip.
    constexpr int kCopies = 42;
    constexpr double kLength = kCopies * kClipFrames * kFrame;
    const fs::path movie = folder_ / "movie.mkv";
    ASSERT_TRUE(WriteCameraMovie(folder_, 432, 320, 25, kCopies, movie));
    const double mbits = static_cast<double>(fs::file_size(movie)) * 8 / kLength / 1e6;
    ASSERT_TRUE(mbits > 9 && mbits < 15) << mbits << " Mbit/s";

    ASSERT_NO_FATAL_FAILURE(Start(movie, true));
    for (double t = kStep; t < 20.0; t += kStep) {
        ASSERT_TRUE(ClockTo(t)) << "the stream clock stood at " << now_ << " s";
        Draw(false);
    }
    while (now_ < 200.0) {
        Step(kStep);
        Settle();
    }
    ASSERT_TRUE(ClockTo(200.0 + kFrame / 2)) << "the stream clock stood at " << now_ << " s";
    const std::size_t before = shown_.size();
    Draw(true);
    // The draw waits for the decoder to take the key frame afresh, the sound
    // playing on meanwhile, and shows the frame due when its wait ends: one
    // due from the draw's call to its return (a slow build waits some tenths
    // of a second).
    const double returned = static_cast<double>(Time()) / kUnitsPerSecond;
    if (shown_.size() > before) {
        const Shown& s = shown_[before];
        const int from = static_cast<int>(std::floor(s.at * kFps + 1e-6));
        const int to = std::max(from, static_cast<int>(std::floor(returned * kFps + 1e-6)));
        bool inWait = false;
        for (int f = from; f <= to && !inWait; ++f) inWait = FrameDistance(s.frame, f % kClipFrames, kClipFrames) <= 1;
        EXPECT_TRUE(inWait) << "the first draw after the picture went undrawn, called at " << s.at
                            << " s and returned at " << returned << " s, showed frame " << s.frame << " of its clip, "
                            << from % kClipFrames << " to " << to % kClipFrames << " due";
    } else {
        ADD_FAILURE() << "no frame shown at " << now_ << " s, " << kDueWaitMs << " ms after the draw";
    }
    for (double t = now_ + kStep; t < kLength - 5.0; t += kStep) {
        ASSERT_TRUE(ClockTo(t)) << "the stream clock stood at " << now_ << " s";
        Draw(false);
    }
    const SilenceScan& heard = Listened();
    EXPECT_GE(heard.Heard(), kLength - 6.0);
    EXPECT_TRUE(heard.Silent().empty()) << heard.Describe();
}

// Sound stored a minute behind its picture: ffmpeg's muxers interleave by
// time, so the files are written in that order here.
enum class Behind { Flv, Matroska };

TEST_F(MoviePlay, SoundStoredAMinuteBehindItsPicturePlaysThroughout)
{
    // A picture of about 6 Mbit/s: its minute is some 45 MB of the file.
    constexpr int kCopies = 16;
    constexpr double kLength = kCopies * kClipFrames * kFrame;
    constexpr double kBehind = 60.0;
    // MP4 keeps the decode stamps the Matroska writer needs.
    const fs::path interleaved = folder_ / "interleaved.mp4";
    ASSERT_TRUE(WriteCameraMovie(folder_, 320, 216, 25, kCopies, interleaved));

    for (const Behind kind : {Behind::Flv, Behind::Matroska}) {
        const fs::path file = folder_ / (kind == Behind::Flv ? "behind.flv" : "behind.mkv");
        SCOPED_TRACE(file.filename().string());
        if (kind == Behind::Flv) {
            ASSERT_TRUE(RunQuiet(kFfmpeg + " -i " + QuotedPath(interleaved) + " -c copy " + QuotedPath(file)));
            ASSERT_TRUE(StoreFlvSoundBehind(file, static_cast<std::uint32_t>(kBehind * 1000)));
        } else {
            ASSERT_TRUE(WriteSoundBehindPicture(interleaved.string(), file.string(), kBehind));
        }
        // ffprobe's places of the packets: each sound packet lies after the
        // picture of a minute later, and a minute of picture is some 45 MB.
        const std::vector<ProbedPacket> picture = ProbePackets(file, "v:0");
        const std::vector<ProbedPacket> sound = ProbePackets(file, "a:0");
        ASSERT_FALSE(picture.empty() || sound.empty());
        std::int64_t minuteBytes = 0;
        for (const ProbedPacket& p : picture) {
            if (p.at < kBehind) minuteBytes += p.size;
        }
        EXPECT_GT(minuteBytes, 40000000) << "a minute of picture";
        std::size_t placedAhead = 0;
        double worst = kBehind;
        for (const ProbedPacket& s : sound) {
            if (s.at < 1.0 || s.at > kLength - kBehind - 1.0) continue;
            double latest = 0.0;  // the latest picture stored before it
            for (const ProbedPacket& p : picture) {
                if (p.pos < s.pos) latest = std::max(latest, p.at);
            }
            worst = std::min(worst, latest - s.at);
            if (latest - s.at < kBehind - 1.0) ++placedAhead;
        }
        ASSERT_EQ(placedAhead, 0u) << "sound packets stored less than a minute behind their picture, as little as "
                                   << worst << " s";

        ASSERT_NO_FATAL_FAILURE(Start(file, true));
        for (double t = kStep; t < kLength - 2.0; t += kStep) {
            ASSERT_TRUE(ClockTo(t)) << "the stream clock stood at " << now_ << " s";
            Draw(false);
        }
        const SilenceScan& heard = Listened();
        EXPECT_GE(heard.Heard(), kLength - 3.0);
        EXPECT_TRUE(heard.Silent().empty()) << heard.Describe();
        ReleaseStream();
    }
}

// A hole in the picture while the sound goes on, as a recorder leaves it:
// the picture encoded in one pass, then its packets from the key frame at
// 40 s on moved later, or those of the hole dropped.
struct HoleRow {
    const char* extension;
    double hole;     // seconds without picture after 40 s
    bool heavy;      // the sound 6-channel 48 kHz 16-bit PCM, else AAC stereo
    bool dropped;    // the hole's packets dropped, else the later ones moved
    // The hole made in Matroska itself, as a user makes it, in a picture
    // with a key frame every 2 s: the decode stamps FFmpeg guesses from the
    // shown stamps before (Matroska stores none) put the first packets after
    // the hole before the hole, in the file and in the reading. Dropped,
    // those up to the next key frame lost theirs.
    bool direct = false;
    // Frames from one key frame to the next, 0 for the default above; where
    // the hole's end is none of them, its first packets after lost their
    // references.
    int keyEvery = 0;
    int bFrames = 3;
    const char* codec = "libx264";
};

int KeyInterval(const HoleRow& row)
{
    if (row.keyEvery > 0) return row.keyEvery;
    return row.direct ? 2 * kFps : kFps;
}

constexpr double kHoleFrom = 40.0;
constexpr int kHoleFrame = 400;

class MovieHole : public MoviePlay {
protected:
    // The row's movie: the frame-numbered picture (a key frame every
    // KeyInterval, three B-frames between references) with its hole made by
    // ffmpeg's bitstream filters, then copied into the row's container
    // beside the tone. The filters' time base is the input's while the
    // stamps they see are the output's: the hole is made in a container of
    // the row's own time base that keeps decode stamps (FLV for Matroska,
    // which keeps none, and whose packets would then be written where their
    // guessed decode stamps put them, not after the hole), but in a direct
    // row, which makes it so.
    bool MakeHoleMovie(const HoleRow& row, const fs::path& out)
    {
        // AVI keeps no stamps: the hole is made in MP4.
        const std::string extension = row.extension;
        const std::string kept = extension == "mkv" && !row.direct ? "flv" : extension == "avi" ? "mp4" : extension;
        const fs::path picture = folder_ / ((row.dropped ? "picture_long." : "picture.") + kept);
        if (!fs::exists(picture)) {
            FfmpegMovieSpec spec;
            // Dropped, the frames after the hole are those encoded for it.
            spec.frames = kHoleFrame + (row.dropped ? static_cast<int>(row.hole * kFps) : 0) + 5 * kFps;
            spec.fps = kFps;
            spec.codec = row.codec;
            spec.keyInterval = KeyInterval(row);
            spec.bFrames = row.bFrames;
            if (!WriteFfmpegMovie(picture.string(), spec)) return false;
        }
        const std::string hole = std::to_string(static_cast<int>(row.hole));
        const std::string from = std::to_string(static_cast<int>(kHoleFrom));
        const std::string moved = "if(gte(PTS\\," + from + "/TB)\\," + hole + "/TB\\,0)";
        const std::string filter = row.dropped ? "noise=drop='gte(pts*tb\\," + from + ")*lt(pts*tb\\," +
                                                     std::to_string(static_cast<int>(kHoleFrom + row.hole)) + ")'"
                                               : "setts=pts=PTS+" + moved + ":dts=DTS+" + moved;
        const fs::path holed = folder_ / ("holed." + kept);
        const double length = kHoleFrom + row.hole + 5.0;
        const std::string sound = row.heavy ? " -c:a pcm_s16le -ac 6" : " -c:a aac -b:a 128k -ac 2";
        const bool made = RunShared(kFfmpeg + " -i " + QuotedPath(picture) + " -c copy -bsf:v \"" + filter + "\" " +
                                    QuotedPath(holed), holed.string()) &&
                          RunShared(kFfmpeg + " -i " + QuotedPath(holed) + ToneInput(length, row.heavy ? 48000 : 44100) +
                                    " -map 0:v -map 1:a -c:v copy" + sound + " " + QuotedPath(out), out.string());
        // AVI's frames are listed from it.
        if (extension != "avi") fs::remove(holed);
        return made;
    }

    // Plays the row's movie from its start: a draw every half second, and
    // one in the middle of each frame's time from a second before the hole
    // to a second after it, where that frame must be due. The last frames
    // before the hole and the first after it each show within a frame of
    // their stamps.
    void CheckHole(const HoleRow& row)
    {
        const fs::path file = folder_ / (std::string("hole.") + row.extension);
        ASSERT_TRUE(MakeHoleMovie(row, file)) << "ffmpeg did not make " << file;
        // ffprobe finds the hole where it was made, as stream time (from
        // the picture's first frame): by the packets' stamps in a direct
        // row, whose frames up to the key frame after the hole do not decode.
        std::vector<double> frames;
        if (row.direct) {
            for (const ProbedPacket& p : ProbePackets(file, "v:0")) frames.push_back(p.at);
        } else {
            frames = ProbeFrames(file);
        }
        ASSERT_GT(frames.size(), 2u);
        std::sort(frames.begin(), frames.end());
        const double origin = frames.front();
        double gapAt = 0.0;
        double gap = 0.0;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (frames[i] - frames[i - 1] > gap) {
                gap = frames[i] - frames[i - 1];
                gapAt = frames[i - 1] - origin;
            }
        }
        ASSERT_NEAR(gapAt, kHoleFrom - kFrame, 0.01) << "ffprobe's last frame before the hole";
        ASSERT_NEAR(gap, row.hole + kFrame, 0.01) << "ffprobe's hole after " << gapAt << " s";
        // As a recorder writes it: the picture after the hole is stored
        // after the sound of the hole.
        std::int64_t resumes = -1;  // where the first packet after the hole lies
        for (const ProbedPacket& p : ProbePackets(file, "v:0")) {
            if (p.at - origin > kHoleFrom && (resumes < 0 || p.pos < resumes)) resumes = p.pos;
        }
        std::int64_t holeSound = 0;  // where the sound of the hole's last second ends
        for (const ProbedPacket& p : ProbePackets(file, "a:0")) {
            if (p.at - origin < kHoleFrom + row.hole - 1.0) holeSound = std::max(holeSound, p.pos + p.size);
        }
        if (!row.direct) {
            ASSERT_GT(resumes, holeSound) << "the picture after the hole is stored before the hole's sound";
        } else {
            ASSERT_LT(resumes, holeSound) << "the picture after the hole is stored after the hole's sound";
        }

        ASSERT_NO_FATAL_FAILURE(Start(file, false));
        // The picture resumes on the first key frame at or after the hole's end.
        const double keyEvery = static_cast<double>(KeyInterval(row)) / kFps;
        const double after = std::ceil((kHoleFrom + row.hole) / keyEvery - 1e-6) * keyEvery;
        std::vector<std::pair<double, bool>> draws;  // when, and whether a frame is due
        for (double t = 0.5; t < kHoleFrom - 1.0; t += 0.5) draws.emplace_back(t, false);
        for (int k = -10; k < 10; ++k) draws.emplace_back(kHoleFrom + (k + 0.5) * kFrame, k < 0);
        for (double t = kHoleFrom + 1.0; t < after - 0.5; t += 0.5) draws.emplace_back(t, false);
        for (int k = -5; k < 10; ++k) draws.emplace_back(after + (k + 0.5) * kFrame, k >= 0);
        for (const auto& [at, due] : draws) {
            ASSERT_TRUE(ClockTo(at)) << "the stream clock stood at " << now_ << " s";
            Draw(due);
        }
        const int firstAfter = static_cast<int>(std::lround((row.dropped ? after : after - row.hole) * kFps));
        struct Watched {
            int frame;
            double stamp;
        };
        std::vector<Watched> watched;
        for (int k = 4; k >= 1; --k) watched.push_back({kHoleFrame - k, (kHoleFrame - k) * kFrame});
        for (int k = 0; k < 4; ++k) watched.push_back({firstAfter + k, after + k * kFrame});
        for (const Watched& w : watched) {
            // Seen no earlier than the draw before its stamp.
            const double at = FirstShown(w.frame, w.stamp - kFrame);
            EXPECT_TRUE(at >= w.stamp - 0.01 && at <= w.stamp + kFrame + 0.01)
                << "frame " << w.frame << " stamped " << w.stamp << " s showed "
                << (at < 0.0 ? std::string("never") : "at " + std::to_string(at) + " s");
        }
        ReleaseStream();
        fs::remove(file);
    }
};

TEST_F(MovieHole, TheFramesOnBothSidesOfAFiveSecondHoleShowAtTheirStamps)
{
    const HoleRow rows[] = {
        {"ts", 5.0, false, false},  {"mp4", 5.0, false, false}, {"mkv", 5.0, false, false},
        {"flv", 5.0, false, false}, {"ts", 5.0, false, true},    {"mkv", 5.0, false, true, true},
    };
    for (const HoleRow& row : rows) {
        SCOPED_TRACE(std::string(row.extension) + (row.dropped ? ", the hole's packets dropped" : ", moved") +
                     (row.direct ? ", made in Matroska" : ""));
        CheckHole(row);
    }
}

// Under sound of 576 KB a second, 200 s without picture is 115 MB of file
// between the frames before the hole and those after it.
TEST_F(MovieHole, TheFramesOnBothSidesOfAHoleOfMinutesUnderHeavySoundShowAtTheirStamps)
{
    const HoleRow rows[] = {
        {"mkv", 200.0, true, false}, {"mov", 200.0, true, false}, {"mkv", 200.0, true, false, true}};
    for (const HoleRow& row : rows) {
        SCOPED_TRACE(std::string(row.extension) + (row.direct ? ", made in Matroska" : ""));
        CheckHole(row);
    }
}

std::string FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PES header of the picture in an MPEG-TS: where it starts, and its
// shown stamp.
struct PictureHead {
    std::size_t head;
    std::uint64_t pts;
};

// The picture's PES headers, ffmpeg's first elementary PID; empty where one
// is not as ffmpeg writes it (no shown stamp, or split over packets).
std::vector<PictureHead> PictureHeads(const std::string& bytes)
{
    const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])); };
    std::vector<PictureHead> heads;
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        if ((byte(at + 1) & 0x40) == 0 || ((byte(at + 1) & 0x1F) << 8 | byte(at + 2)) != 0x100) continue;
        const std::size_t head = at + 4 + ((byte(at + 3) & 0x20) != 0 ? 1 + byte(at + 4) : 0);
        if (head + 14 > at + 188 || bytes.compare(head, 4, std::string("\0\0\1\xE0", 4)) != 0) return {};
        if ((byte(head + 7) & 0x80) == 0) return {};
        const std::uint64_t pts = (byte(head + 9) >> 1 & 7) << 30 | byte(head + 10) << 22 | (byte(head + 11) >> 1) << 15 |
                                  byte(head + 12) << 7 | byte(head + 13) >> 1;
        heads.push_back({head, pts});
    }
    return heads;
}

// Leaves the picture's first frame after its longest gap in stamps without
// a stamp: its PES header keeps its length, the stamps' bytes becoming
// stuffing.
bool ClearStampAfterGap(const fs::path& file)
{
    std::string bytes = FileBytes(file);
    const std::vector<PictureHead> pes = PictureHeads(bytes);
    std::size_t after = 0;
    std::uint64_t widest = 0;
    for (std::size_t i = 1; i < pes.size(); ++i) {
        if (pes[i].pts > pes[i - 1].pts && pes[i].pts - pes[i - 1].pts > widest) {
            widest = pes[i].pts - pes[i - 1].pts;
            after = i;
        }
    }
    if (after == 0) return false;
    const std::size_t head = pes[after].head;
    const auto flags = static_cast<std::uint8_t>(bytes[head + 7]);
    const int stamped = (flags & 0x40) != 0 ? 10 : 5;
    bytes[head + 7] = static_cast<char>(flags & 0x3F);
    bytes.replace(head + 9, stamped, stamped, '\xFF');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

// Moves the shown stamp of the picture's frame `at` seconds after its first
// `by` seconds on, as one bad stamp of a broken writer: its decode stamp,
// where it has one, and every other frame keep theirs.
bool MoveOneStamp(const fs::path& file, double at, double by)
{
    constexpr double kTicks = 90000.0;
    std::string bytes = FileBytes(file);
    const std::vector<PictureHead> pes = PictureHeads(bytes);
    if (pes.empty()) return false;
    std::uint64_t first = pes.front().pts;
    for (const PictureHead& p : pes) first = std::min(first, p.pts);
    const auto it = std::find_if(pes.begin(), pes.end(), [&](const PictureHead& p) {
        return p.pts == first + static_cast<std::uint64_t>(std::llround(at * kTicks));
    });
    if (it == pes.end()) return false;
    const std::uint64_t pts = (it->pts + static_cast<std::uint64_t>(std::llround(by * kTicks))) & ((std::uint64_t{1} << 33) - 1);
    const std::size_t h = it->head;
    // Its marker bits set, the prefix nibble kept.
    bytes[h + 9] = static_cast<char>((static_cast<std::uint8_t>(bytes[h + 9]) & 0xF0) | (pts >> 29 & 0x0E) | 1);
    bytes[h + 10] = static_cast<char>(pts >> 22 & 0xFF);
    bytes[h + 11] = static_cast<char>((pts >> 14 & 0xFE) | 1);
    bytes[h + 12] = static_cast<char>(pts >> 7 & 0xFF);
    bytes[h + 13] = static_cast<char>((pts << 1 & 0xFE) | 1);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

// A row of the gaps table: its movie, made in the fixture's folder by `make`,
// a frame-numbered picture whose frames are numbered by their stamps.
class MovieGaps;

struct GapsRow {
    std::string label;
    std::string file;  // its extension says the container
    int fps;
    double gap;        // the longest stretch without a frame the recipe leaves, 0 for none
    int unstamped;     // frames the recipe leaves without a stamp
    // Packets dropped in the gap took the references of the frames after it
    // up to the next key frame: those are not the file's to show.
    bool lostToKey;
    std::function<bool(MovieGaps&, const fs::path&)> make;
    bool sanitizedToo = true;  // also played under the sanitizers
    // The file ffprobe lists the frames of, in the fixture's folder, where
    // not the row's own: AVI keeps no shown stamps, and its frames are
    // listed from the file it was copied from.
    const char* stampsFrom = nullptr;
    // The frame whose shown stamp the recipe moved kLeap on, by its true
    // stamp; -1 for none.
    double movedAt = -1.0;
    // The decoder gives no sign of frames decoded without their references
    // (FFmpeg's MPEG-4 part 2 flags none and numbers none): their garbled
    // pictures are not the row's to check, their order and stamps are.
    bool unflaggedDamage = false;
};

constexpr double kLeap = 60.0;

class MovieGaps : public MovieHole {
public:
    bool MakeHole(const HoleRow& row, const fs::path& out) { return MakeHoleMovie(row, out); }

protected:
    // A frame of the file, as ffprobe decodes it.
    struct Frame {
        double stamp;  // from the picture's first frame
        int number;
        bool key;
    };

    // The pictures' numbers come round.
    static constexpr int kNumbers = 1024;

    // What the draws showed: frames of the file only, none garbled (no
    // number, or a number no frame of the file has) nor any of those lost
    // with their references (`lost`, by number), and never one before a
    // frame shown already. `ofFile` holds the numbers of the file's frames.
    void CheckOnScreen(const GapsRow& row, const std::vector<bool>& ofFile, const std::vector<bool>& lost) const
    {
        std::size_t wrong = 0;
        std::vector<std::string> told;
        std::string lastTold;
        long latest = -1;  // the latest number shown, counted on past the round
        for (const Shown& s : shown_) {
            std::string what;
            const auto number = static_cast<long>(
                s.frame + kNumbers * std::lround((s.at * row.fps - s.frame) / static_cast<double>(kNumbers)));
            if (s.frame < 0) {
                if (row.unflaggedDamage) continue;
                what = "no number (a garbled picture)";
            } else if (lost[static_cast<std::size_t>(s.frame)]) {
                what = "frame " + std::to_string(s.frame) + ", whose references the file lost";
            } else if (!ofFile[static_cast<std::size_t>(s.frame)]) {
                what = "frame " + std::to_string(s.frame) + ", none of the file's";
            } else if (number < latest) {
                what = "frame " + std::to_string(s.frame) + " after frame " + std::to_string(latest % kNumbers);
            }
            if (s.frame >= 0) latest = std::max(latest, number);
            if (what.empty()) continue;
            ++wrong;
            // A picture that stays over draws is told once.
            if (what == lastTold || told.size() == 6) continue;
            lastTold = what;
            std::ostringstream text;
            text << std::fixed << std::setprecision(2) << "\n  at " << s.at << " s " << what;
            told.push_back(text.str());
        }
        std::string list;
        for (const std::string& t : told) list += t;
        EXPECT_EQ(wrong, 0u) << row.label << ": " << wrong << " of " << shown_.size()
                             << " draws showed other than the last good frame:" << list;
    }

    // The frame on screen at `at` seconds, by the draws; -1 before any.
    int OnScreen(double at) const
    {
        int frame = -1;
        for (const Shown& s : shown_) {
            if (s.at <= at) frame = s.frame;
        }
        return frame;
    }

    // Plays the row's movie from its start on the manual clock, a draw in
    // the middle of every frame's time, where a frame of the file is due
    // waiting for it: each frame ffprobe decodes from the file shows within a
    // frame of its stamp, the length the movie gives at open ends with its
    // last frame, and the sound plays without a silence.
    void CheckEveryFrame(const GapsRow& row)
    {
        const fs::path file = folder_ / row.file;
        ASSERT_TRUE(row.make(*this, file)) << "ffmpeg did not make " << file;
        std::vector<Frame> frames;
        int unstamped = 0;
        const fs::path probed = row.stampsFrom != nullptr ? folder_ / row.stampsFrom : file;
        for (const std::string& line : OutputLines("ffprobe -v error -select_streams v:0 -show_entries "
                                                   "frame=key_frame,best_effort_timestamp_time -of csv=p=0 " +
                                                   QuotedPath(probed))) {
            int key = 0;
            double at = 0.0;
            const int got = std::sscanf(line.c_str(), "%d,%lf", &key, &at);
            if (got == 2) frames.push_back({at, 0, key != 0});
            if (got == 1) ++unstamped;
        }
        ASSERT_GT(frames.size(), 100u);
        ASSERT_EQ(unstamped, row.unstamped) << "frames ffprobe finds without a stamp";
        const auto byStamp = [](const Frame& a, const Frame& b) { return a.stamp < b.stamp; };
        std::sort(frames.begin(), frames.end(), byStamp);
        const double frame = 1.0 / row.fps;
        const double origin = frames.front().stamp;
        for (Frame& f : frames) f.stamp -= origin;
        if (row.movedAt >= 0.0) {
            // The moved frame is due at its true stamp, where its number says.
            const auto moved = std::find_if(frames.begin(), frames.end(), [&row](const Frame& f) {
                return std::fabs(f.stamp - row.movedAt - kLeap) < 0.01;
            });
            ASSERT_NE(moved, frames.end()) << "ffprobe finds no frame stamped " << row.movedAt + kLeap << " s";
            moved->stamp = row.movedAt;
            std::sort(frames.begin(), frames.end(), byStamp);
        }
        double gap = 0.0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i].number = static_cast<int>(std::lround(frames[i].stamp * row.fps));
            if (i > 0) gap = std::max(gap, frames[i].stamp - frames[i - 1].stamp - frame);
        }
        // An unstamped frame after the gap makes it a frame longer in the
        // list; a frame whose references were dropped may not decode.
        const double made = row.gap + (row.unstamped > 0 ? frame : 0.0);
        if (row.lostToKey) {
            ASSERT_GT(gap, made - 0.01) << "the recipe's longest gap";
        } else {
            ASSERT_NEAR(gap, made, 0.01) << "the recipe's longest gap";
        }
        // The numbers of the file's frames: its packets' too, as ffprobe may
        // decode a frame before a hole at another stamp. Where a frame has
        // no stamp, none is told by its stamp.
        std::vector<bool> ofFile(kNumbers, row.unstamped > 0);
        std::vector<bool> lost(kNumbers);
        for (const ProbedPacket& p : ProbePackets(probed, "v:0")) {
            const long number = std::lround((p.at - origin) * row.fps);
            if (number >= 0) ofFile[static_cast<std::size_t>(number % kNumbers)] = true;
        }
        if (row.lostToKey) {
            std::vector<Frame> kept;
            bool dropping = false;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (i > 0 && frames[i].stamp - frames[i - 1].stamp > 1.5 * frame) dropping = true;
                dropping = dropping && !frames[i].key;
                if (!dropping) kept.push_back(frames[i]);
                if (dropping) lost[static_cast<std::size_t>(frames[i].number % kNumbers)] = true;
            }
            frames = kept;
        }
        for (const Frame& f : frames) {
            ofFile[static_cast<std::size_t>(f.number % kNumbers)] = true;
            lost[static_cast<std::size_t>(f.number % kNumbers)] = false;
        }

        ASSERT_NO_FATAL_FAILURE(Start(file, true));
        const double last = frames.back().stamp;
        STREAM_TIME length = 0;
        ASSERT_EQ(stream_->GetDuration(&length), S_OK);
        EXPECT_NEAR(static_cast<double>(length) / kUnitsPerSecond, last + frame, 0.5 * frame)
            << row.label << ": the length, its last frame stamped " << last << " s";
        std::size_t next = 0;  // the first frame not yet due
        bool fast = false;
        // How far the stream clock ran ahead of the steps, and when; when
        // the movie ended.
        double lead = 0.0;
        double leadAt = 0.0;
        double endedAt = -1.0;
        for (int k = 0; (k + 0.5) * frame < last + frame; ++k) {
            const double t = (k + 0.5) * frame;
            // More than a second from any frame of a long hole, where only
            // the sound is read, the clock runs four times as fast.
            const bool hole = next > 0 && next < frames.size() && t - frames[next - 1].stamp > 1.0 &&
                              frames[next].stamp - t > 1.0;
            if (hole != fast) Pace(hole ? 4 * kPaceRatio : kPaceRatio);
            fast = hole;
            ASSERT_TRUE(ClockTo(t)) << "the stream clock stood at " << now_ << " s";
            bool due = false;
            for (; next < frames.size() && frames[next].stamp <= t; ++next) due = due || frames[next].stamp > t - frame;
            if (now_ - t > lead) {
                lead = now_ - t;
                leadAt = t;
            }
            Draw(due);
            if (ended_ && endedAt < 0.0) endedAt = now_;
        }
        const SilenceScan& heard = Listened();
        ReleaseStream();

        // The frames that did not show in time, by runs of the file's
        // frames never shown or shown out of time.
        struct Run {
            std::size_t from;
            std::size_t to;
            bool never;
        };
        std::vector<Run> runs;
        std::size_t late = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            const double at = FirstShown(f.number % 1024, f.stamp - frame);
            if (at >= f.stamp - 0.01 && at <= f.stamp + frame + 0.01) continue;
            ++late;
            const bool never = FirstShown(f.number % 1024) < 0.0;
            if (!runs.empty() && runs.back().to + 1 == i && runs.back().never == never) {
                runs.back().to = i;
            } else {
                runs.push_back({i, i, never});
            }
        }
        std::ostringstream text;
        text << std::fixed << std::setprecision(2);
        for (std::size_t r = 0; r < runs.size() && r < 4; ++r) {
            const Frame& a = frames[runs[r].from];
            const Frame& b = frames[runs[r].to];
            text << "\n  frames " << a.number << "-" << b.number << " (" << a.stamp << "-" << b.stamp << " s) ";
            if (runs[r].never) {
                text << "never shown";
            } else {
                text << "shown first at " << FirstShown(a.number % 1024) << "-" << FirstShown(b.number % 1024) << " s";
            }
            text << ", frame " << OnScreen(a.stamp + frame + 0.01) << " on screen at " << a.stamp + frame << " s";
        }
        if (runs.size() > 4) text << "\n  and " << runs.size() - 4 << " runs more";
        EXPECT_EQ(late, 0u) << row.label << ": " << late << " of the file's " << frames.size()
                            << " frames did not show within a frame of their stamps:" << text.str();
        EXPECT_LT(lead, 0.5) << row.label << ": the stream clock stood at " << leadAt + lead << " s when the steps took it to "
                             << leadAt << " s";
        EXPECT_TRUE(endedAt < 0.0 || endedAt > last) << row.label << ": the movie ended at " << endedAt
                                                     << " s, its last frame stamped " << last << " s";
        CheckOnScreen(row, ofFile, lost);
        EXPECT_GE(heard.Heard(), last - 1.0) << row.label << ": sound heard";
        EXPECT_TRUE(heard.Silent().empty()) << row.label << ": " << heard.Describe();
    }
};

// Every frame a file holds shows within a frame of its stamp, stepped
// frame by frame, and its sound plays on: pictures whose stamps leave out
// seconds of a still screen (the frames after the gap up to the next key
// frame reference those before it), holes in the picture under its sound,
// a key frame after a hole without a stamp, and constant-rate movies as
// encoders write them.
// The table's rows: each plays in a test of its own, so that the whole runs'
// shards share them.
const std::vector<GapsRow>& GapsRows()
{
    static const std::vector<GapsRow> table = [] {
        constexpr int kRate = 25;
        // The frame-numbered picture at 25 fps, a key frame every 10 s.
        const auto picture = [](int seconds, int bFrames, const char* select) {
            FfmpegMovieSpec spec;
            spec.width = 160;
            spec.height = 120;
            spec.frames = seconds * kRate;
            spec.fps = kRate;
            spec.codec = "libx264";
            spec.keyInterval = 250;
            spec.bFrames = bFrames;
            spec.select = select;
            spec.sound = true;
            return spec;
        };
        const auto written = [](const FfmpegMovieSpec& spec) {
            return [spec](MovieGaps&, const fs::path& out) { return WriteFfmpegMovie(out.string(), spec); };
        };
        // A still screen from 21 s for 3 s, or for 1 s.
        const char* kThree = "not(between(t\\,21\\,23.99))";
        const char* kOne = "not(between(t\\,21\\,21.99))";
        const char* kFarStill = "not(between(t\\,7\\,9.99))";
        std::vector<GapsRow> rows;
        for (const char* extension : {"mkv", "mp4", "mov", "ts", "flv"}) {
            for (const int b : {0, 3}) {
                // Under the sanitizers, the pictures without B-frames in
                // Matroska and MPEG-TS only: the table's time is the clock's pace.
                const bool both = std::string(extension) == "mkv" || std::string(extension) == "ts";
                rows.push_back({std::string("a 3 s gap, ") + extension + ", " + std::to_string(b) + " B-frames",
                                std::string("gap.") + extension, kRate, 3.0, 0, false, written(picture(40, b, kThree)),
                                b != 0 || both});
            }
        }
        FfmpegMovieSpec vp9 = picture(40, 0, kThree);
        vp9.codec = "libvpx-vp9";
        vp9.soundCodec = "libopus";
        vp9.soundRate = 48000;
        vp9.options = " -deadline realtime -cpu-used 8";
        rows.push_back({"a 3 s gap, VP9 WebM", "gap.webm", kRate, 3.0, 0, false, written(vp9)});
        rows.push_back({"a 1 s gap, mkv, 3 B-frames", "gap.mkv", kRate, 1.0, 0, false, written(picture(40, 3, kOne))});
        rows.push_back({"a 1 s gap, mp4, 0 B-frames", "gap.mp4", kRate, 1.0, 0, false, written(picture(40, 0, kOne))});
        // The holes made in Matroska by dropping their packets, under AAC and
        // under 6-channel PCM.
        for (const HoleRow hole : {HoleRow{"mkv", 5.0, false, true, true}, HoleRow{"mkv", 200.0, true, true, true}}) {
            rows.push_back({"a " + std::to_string(static_cast<int>(hole.hole)) + " s hole dropped in Matroska",
                            "hole.mkv", kFps, hole.hole, 0, true,
                            [hole](MovieGaps& self, const fs::path& out) { return self.MakeHole(hole, out); }});
        }
        // Holes after which the picture resumes on frames whose references
        // went with the hole: without B-frames in MP4, 3 s before a key
        // frame; in AVI, MPEG-4 part 2 with B-frames, 2 s before one.
        HoleRow plain{"mp4", 5.0, false, true};
        plain.keyEvery = 4 * kFps;
        plain.bFrames = 0;
        HoleRow avi{"avi", 30.0, false, true};
        avi.keyEvery = 4 * kFps;
        avi.codec = "mpeg4";
        for (const HoleRow& hole : {plain, avi}) {
            const bool inAvi = hole.extension == std::string("avi");
            GapsRow row{inAvi ? "a 30 s hole dropped in AVI, MPEG-4 part 2, 3 B-frames, resuming before a key frame"
                              : "a 5 s hole dropped in MP4, no B-frames, resuming before a key frame",
                        std::string("hole.") + hole.extension, kFps, hole.hole, 0, true,
                        [hole](MovieGaps& self, const fs::path& out) { return self.MakeHole(hole, out); }};
            if (inAvi) {
                row.stampsFrom = "holed.mp4";
                row.unflaggedDamage = true;
            }
            rows.push_back(row);
        }
        // One bad stamp in MPEG-TS: the frame at 5 s stamped a minute on.
        GapsRow leap{"a frame at 5 s stamped a minute on in MPEG-TS", "leap.ts", kRate, 0.0, 0, false,
                     [spec = picture(12, 0, "")](MovieGaps&, const fs::path& out) {
                         return WriteFfmpegMovie(out.string(), spec) && MoveOneStamp(out, 5.0, kLeap);
                     }};
        leap.movedAt = 5.0;
        rows.push_back(leap);
        // A 3 s still more than 16 MiB past the picture's single key frame:
        // noise all but lossless, some 115 kB a frame (x264's lossless
        // mode writes no B-frames).
        FfmpegMovieSpec heavy = picture(12, 3, kFarStill);
        heavy.width = 320;
        heavy.height = 240;
        heavy.noise = 60;
        heavy.keyInterval = heavy.frames;
        heavy.options = " -qp 1 -preset ultrafast";
        const auto far = [heavy](MovieGaps&, const fs::path& out) {
            if (!WriteFfmpegMovie(out.string(), heavy)) return false;
            std::int64_t keyed = 0;
            for (const ProbedPacket& p : ProbePackets(out, "v:0")) keyed += p.at < 7.0 ? p.size : 0;
            if (keyed > std::int64_t{16} << 20) return true;
            ADD_FAILURE() << "the gap lies " << keyed / 1e6 << " MB past the key frame";
            return false;
        };
        rows.push_back({"a 3 s gap 16 MiB past the single key frame, 3 B-frames", "far.mkv", kRate, 3.0, 0, false, far,
                        false});
        // A 10 s still screen in MPEG-TS ending on a key frame, its stamp cleared.
        const auto unstamped = [spec = picture(40, 0, "not(between(t\\,10\\,19.99))")](MovieGaps&,
                                                                                        const fs::path& out) {
            return WriteFfmpegMovie(out.string(), spec) && ClearStampAfterGap(out);
        };
        rows.push_back({"a 10 s gap in MPEG-TS, the key frame after it unstamped", "unstamped.ts", kRate, 10.0, 1,
                        false, unstamped});
        for (const char* extension : {"mkv", "mp4"}) {
            for (const bool open : {false, true}) {
                FfmpegMovieSpec spec = picture(20, 3, "");
                spec.openGop = open;
                rows.push_back({std::string("constant rate, ") + extension + (open ? ", open GOPs" : ", 3 B-frames"),
                                std::string("constant.") + extension, kRate, 0.0, 0, false, written(spec)});
            }
        }
        // A 10 s still screen from 45 s in the last run from a key frame
        // (40 s), the picture and its sound going on to 60 s: the look for
        // the picture's end in an indexed container meets the sound alone
        // for as long as after a picture that stopped. The AVI's sound is
        // PCM: AAC's priming would move the picture's stamps a frame on.
        for (const char* extension : {"mp4", "mov", "avi"}) {
            FfmpegMovieSpec spec = picture(60, 0, "not(between(t\\,45\\,54.99))");
            if (std::string(extension) == "avi") spec.soundCodec = "pcm_s16le";
            rows.push_back({std::string("a 10 s gap in the last run from a key frame, ") + extension,
                            std::string("still.") + extension, kRate, 10.0, 0, false, written(spec),
                            std::string(extension) == "mp4"});
        }
        return rows;
    }();
    return table;
}

class MovieGapsRows : public MovieGaps, public testing::WithParamInterface<std::size_t> {};

TEST_P(MovieGapsRows, EveryFrameAFileHoldsShowsWithinAFrameOfItsStampAndTheSoundPlaysOn)
{
    const GapsRow& row = GapsRows().at(GetParam());
#if defined(ZARVO_TEST_ASAN) || defined(ZARVO_TEST_TSAN)
    if (!row.sanitizedToo) GTEST_SKIP() << row.label << ": played in the plain build";
#endif
    SCOPED_TRACE(row.label);
    CheckEveryFrame(row);
}

INSTANTIATE_TEST_SUITE_P(, MovieGapsRows, testing::Range<std::size_t>(0, GapsRows().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (const char c : GapsRows()[info.param].label) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
                             }
                             return name;
                         });

// A picture that ends long before its sound: once its last frame is passed
// the reader reads the sound ahead by its span, not on up to the hard bound
// for a picture packet that never comes, while the decoder gives up the
// frames it holds at the clock's pace. Beside it the same picture with a
// hole instead of an end, its last second 200 s on under 205 s of sound: it
// is read for through the hole (37 MB, past the soft bound), and its frame
// after the hole shows at its stamp.
TEST_F(MoviePlay, APictureThatEndsBeforeItsSoundIsNotReadForPastItsEnd)
{
    constexpr double kResumes = 200.0;
    constexpr int kSeconds = kClipFrames / kFps;
    FfmpegMovieSpec spec;
    spec.frames = kClipFrames + kFps;
    spec.fps = kFps;
    spec.codec = "libx264";
    spec.keyInterval = kFps;
    const fs::path picture = folder_ / "picture.mkv";
    ASSERT_TRUE(WriteFfmpegMovie(picture.string(), spec));
    // Silence costs nothing to make: 20 minutes of 48 kHz stereo PCM are
    // 230 MB of Matroska.
    const auto silence = [](double seconds) {
        return " -f lavfi -i 'anullsrc=r=48000:cl=stereo:d=" + std::to_string(seconds) +
               "' -map 0:v -map 1:a -c:a pcm_s16le -c:v copy ";
    };
    const fs::path ended = folder_ / "ended.mkv";
    const fs::path holed = folder_ / "holed.mkv";
    // The picture's first 5 s; and all of it, its last second moved to 200 s.
    const std::string moved = "if(gte(PTS\\," + std::to_string(kSeconds) + "/TB)\\," +
                              std::to_string(kResumes - kSeconds) + "/TB\\,0)";
    const std::string cut = "noise=drop='gte(pts*tb\\," + std::to_string(kSeconds) + ")'";
    ASSERT_TRUE(RunQuiet(kFfmpeg + " -i " + QuotedPath(picture) + silence(1200.0) + "-bsf:v \"" + cut + "\" " +
                         QuotedPath(ended)));
    ASSERT_TRUE(RunQuiet(kFfmpeg + " -i " + QuotedPath(picture) + silence(kResumes + kSeconds) +
                         "-bsf:v 'setts=pts=PTS+" + moved + ":dts=DTS+" + moved + "' " + QuotedPath(holed)));
    ASSERT_GT(fs::file_size(ended), std::uintmax_t{220} << 20);

    for (const bool hole : {false, true}) {
        SCOPED_TRACE(hole ? "a 195 s hole" : "the picture ends at 5 s");
        ASSERT_NO_FATAL_FAILURE(Start(hole ? holed : ended, false));
        const std::uint64_t before = BytesRead();
        // Drawn every step to a second past the end, the second around the
        // end taking two of the real clock (a reader at a disk's speed reads
        // hundreds of MB meanwhile), then every half second; the frames
        // after the hole where they are due.
        const double until = hole ? kResumes + 0.5 : kSeconds + 10.0;
        for (double t = kStep; t < until; t += t < kSeconds + 1.0 || t > kResumes - 1.0 ? kStep : 0.5) {
            ASSERT_TRUE(ClockTo(t)) << "the stream clock stood at " << now_ << " s";
            if (t > kSeconds - 0.5 && t < kSeconds + 0.5) std::this_thread::sleep_for(std::chrono::milliseconds(80));
            Draw(hole && t > kResumes);
            // The frames the decoder holds back before the hole come out once
            // the reader has read the 37 MB to the frame after it, which a
            // busy core under the sanitizers took longer than the two
            // seconds above to do: the last of them, due now, is drawn for
            // again at the same clock.
            if (hole && t >= kSeconds - kFrame) {
                WaitUntil(
                    [&] {
                        if (FirstShown(kClipFrames - 1) >= 0.0) return true;
                        Draw(false);
                        return false;
                    },
                    kOutcomeDeadline, std::chrono::milliseconds(5));
            }
        }
        const double last = FirstShown(kClipFrames - 1);
        EXPECT_TRUE(last >= kSeconds - kFrame - 0.01 && last <= kSeconds + 0.01)
            << "the last frame before the end or the hole showed at " << last << " s";
        // Read since the open: the looks at open and what the streams read
        // ahead (the picture is 0.1 MB, the sound's 15 s 2.9 MB).
        const std::uint64_t read = BytesRead() - before;
        if (!hole) {
            EXPECT_LT(read, static_cast<std::uint64_t>(movie_bounds::kReadAheadSoft + movie_bounds::kLookBytes))
                << "read while it played: " << read / 1000000 << " MB";
        } else {
            EXPECT_GT(read, static_cast<std::uint64_t>(movie_bounds::kReadAheadSoft))
                << "read through the hole: " << read / 1000000 << " MB";
            const double at = FirstShown(kClipFrames, kResumes - kFrame);
            EXPECT_TRUE(at >= kResumes - 0.01 && at <= kResumes + kFrame + 0.01)
                << "the first frame after the hole, stamped " << kResumes << " s, showed "
                << (at < 0.0 ? std::string("never") : "at " + std::to_string(at) + " s");
        }
        ReleaseStream();
    }
}

// The number on the last frame ffmpeg decodes from `file`, -1 where it
// decodes none or the number does not read.
int LastDecodedFrameNumber(const fs::path& file, int width, int height)
{
    const fs::path raw = file.string() + ".last.bgra";
    const std::string decode = " -map 0:v -fps_mode passthrough -c:v rawvideo -pix_fmt bgra -f image2 -update 1 ";
    if (!RunQuiet(kFfmpeg + " -i " + QuotedPath(file) + decode + QuotedPath(raw))) return -1;
    std::string pixels;
    {
        std::ifstream in(raw, std::ios::binary);
        pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(raw);
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return -1;
    GraphImage image{};
    image.Width = width;
    image.Height = height;
    image.Pitch = width * 4;
    image.Pixels = pixels.data();
    return ReadMovieFrameNumber(image);
}

// Where the first transport packet at or after byte `from` starts a packet
// of the picture (ffmpeg gives it the first elementary PID); the file's size
// when none does.
std::uintmax_t PictureStartAfter(const fs::path& file, std::uintmax_t from)
{
    std::ifstream in(file, std::ios::binary);
    char packet[188];
    for (std::uintmax_t at = from / 188 * 188;; at += 188) {
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(packet, sizeof packet)) return fs::file_size(file);
        const auto byte = [&packet](int i) { return static_cast<unsigned>(static_cast<unsigned char>(packet[i])); };
        if (at >= from && byte(0) == 0x47 && (byte(1) & 0x40) != 0 && ((byte(1) & 0x1F) << 8 | byte(2)) == 0x100) {
            return at;
        }
    }
}

// A recording whose writer was killed: an MPEG-TS that ends at a byte
// inside a transport packet, the first of a frame's, or in the middle of a
// frame shown after every frame before it (a key frame or a P-frame): that
// frame is damaged, what a player shows of it is not told by its number,
// and the B-frames shown before it come after it in the file. A seek to its
// last second, and one past its end, each show the last whole frame (the
// last ffmpeg decodes from it where no frame is cut), no later than a frame
// after its stamp, and then the movie ends.
TEST_F(MoviePlay, AKilledTransportStreamShowsItsLastFrameAfterASeekToItsEndThenEnds)
{
    // A camera's picture of about 1 MB a second, B-frames and all, with
    // its sound: copies of a 5 s clip.
    constexpr int kCopies = 6;
    constexpr int kWidth = 384;
    constexpr int kHeight = 288;
    const fs::path whole = folder_ / "whole.ts";
    ASSERT_TRUE(WriteCameraMovie(folder_, kWidth, kHeight, 2 * kFps, kCopies, whole));
    const std::uintmax_t size = fs::file_size(whole);
    const std::vector<ProbedPacket> packets = ProbePackets(whole, "v:0");
    ASSERT_GT(packets.size(), 100u);

    struct Cut {
        int percent;
        bool insideFrame;
    };
    for (const Cut cut : {Cut{50, false}, Cut{70, false}, Cut{90, false}, Cut{50, true}, Cut{70, true}, Cut{95, true}}) {
        SCOPED_TRACE("cut at " + std::to_string(cut.percent) + "%" + (cut.insideFrame ? ", inside a frame" : ""));
        const fs::path file = folder_ / "killed.ts";
        fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
        const std::uintmax_t from = size * static_cast<std::uintmax_t>(cut.percent) / 100;
        // The frames due: ffmpeg's, or inside a frame those of the packets
        // before it (ffmpeg shows what it decodes of the damaged one).
        std::vector<double> frames;
        if (cut.insideFrame) {
            double shown = -1.0;
            std::size_t i = 0;
            for (; i < packets.size(); ++i) {
                if (packets[i].pos >= static_cast<std::int64_t>(from) && packets[i].at > shown) break;
                shown = std::max(shown, packets[i].at);
                frames.push_back(packets[i].at);
            }
            ASSERT_LT(i, packets.size());
            // Halfway through its transport packets, 97 bytes into one.
            fs::resize_file(file, static_cast<std::uintmax_t>(packets[i].pos + packets[i].size / 2 / 184 * 188 + 97));
        } else {
            const std::uintmax_t start = PictureStartAfter(file, from);
            ASSERT_LT(start, size);
            fs::resize_file(file, start + 101);
            frames = ProbeFrames(file);
        }
        ASSERT_GT(frames.size(), 20u);
        const double first = *std::min_element(frames.begin(), frames.end());
        const double lastStamp = *std::max_element(frames.begin(), frames.end()) - first;
        int last = static_cast<int>(std::lround(lastStamp * kFps)) % kClipFrames;
        if (!cut.insideFrame) {
            last = LastDecodedFrameNumber(file, kWidth, kHeight);
            ASSERT_GE(last, 0) << "ffmpeg's last frame";
            ASSERT_EQ(last, static_cast<int>(std::lround(lastStamp * kFps)) % kClipFrames)
                << "ffmpeg's last frame, stamped " << lastStamp << " s";
        }

        ASSERT_NO_FATAL_FAILURE(Start(file, false));
        STREAM_TIME units = 0;
        ASSERT_EQ(stream_->GetDuration(&units), S_OK);
        const double length = static_cast<double>(units) / kUnitsPerSecond;
        EXPECT_NEAR(length, lastStamp + kFrame, 2 * kFrame) << "the length";
        for (const double to : {length - 1.0, length + 1.0}) {
            SCOPED_TRACE("a seek to " + std::to_string(to) + " s, its length " + std::to_string(length) + " s");
            ASSERT_NO_FATAL_FAILURE(NewSample());
            ASSERT_EQ(stream_->Seek(static_cast<STREAM_TIME>(std::llround(to * kUnitsPerSecond))), S_OK);
            now_ = static_cast<double>(Time()) / kUnitsPerSecond;
            // A frame is due at once, the seek's own or past the end the
            // last; then one in the middle of each frame's time where ffmpeg
            // decodes one (the packets the cut lost take frames from
            // between those it kept: B-frames come after the frames shown
            // after them).
            const auto due = [&frames, first](double t) {
                return std::any_of(frames.begin(), frames.end(),
                                   [first, t](double f) { return f - first > t - kFrame && f - first <= t; });
            };
            Draw(true);
            for (double t = (std::floor(to * kFps + 1e-6) + 1.5) * kFrame; !ended_ && t < std::max(to, length) + 2.0;
                 t += kFrame) {
                ASSERT_TRUE(ClockTo(t)) << "the stream clock stood at " << now_ << " s";
                // Past its length the end is due: the update waits for it in
                // real time, as the reader may not have met the file's end yet.
                Draw(due(t) || t > length);
            }
            EXPECT_TRUE(ended_) << "the movie had not ended at " << now_ << " s";
            const double shown = FirstShown(last, std::min(to, lastStamp) - kFrame);
            EXPECT_TRUE(shown >= 0.0 && shown <= std::max(to, lastStamp + kFrame) + 0.01)
                << "the last whole frame, " << last << " stamped " << lastStamp << " s, showed "
                << (shown < 0.0 ? std::string("never") : "at " + std::to_string(shown) + " s");
            ASSERT_FALSE(shown_.empty()) << "no frame shown";
            EXPECT_EQ(shown_.back().frame, last) << "the last frame shown, at " << shown_.back().at << " s";
        }
        ReleaseStream();
    }
}

} // namespace
} // namespace movie_play_test

namespace movie_play_test {
namespace {

// The power of `hz` in `n` samples of one channel from `from` (Goertzel).
double PowerAt(const std::vector<float>& stereo, std::size_t from, std::size_t n, double hz, double rate)
{
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double s = stereo[2 * i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// A file read at 4 MB a second (a memory card, a network share), its sound
// of 576 KB a second with a half-minute hole in its picture: while a draw
// waits for the picture through the hole, and after a seek into it, the
// sound device plays the sound of each moment, neither silence nor the
// stale samples of its ring. Its tone changes every frame, round a cycle
// of 5 s that the ring's 4 s never meets, so a stale piece is heard as
// another tone. The device plays in real time, paced by a thread of its
// own, as a real device's does.
TEST_F(MoviePlay, ASlowFileStarvesTheSoundNeitherThroughADrawNorThroughASeek)
{
    constexpr int kToneFps = 8;
    FfmpegMovieSpec spec;
    spec.frames = 70 * kToneFps;
    spec.fps = kToneFps;
    spec.keyInterval = kToneFps;
    spec.bFrames = 0;
    spec.sound = true;
    spec.soundCodec = "pcm_s16le";
    spec.soundRate = 48000;
    spec.layout = FfmpegMovieSpec::Layout::FivePointOne;
    const fs::path whole = folder_ / "whole.mkv";
    ASSERT_TRUE(WriteFfmpegMovie(whole.string(), spec));
    // The picture's packets of 10-40 s dropped, as the recipe drops them.
    const fs::path file = folder_ / "slow.mkv";
    ASSERT_TRUE(RunQuiet(kFfmpeg + " -i " + QuotedPath(whole) + " -c copy -bsf:v \"noise=drop='gte(pts*tb\\,10)*lt(pts*tb\\,40)'\" " +
                         QuotedPath(file)));
    fs::remove(whole);

    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound,
                               reinterpret_cast<void**>(&ds)),
              S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    SetMovieReadRateForTest(std::int64_t{4} << 20);
    struct Restore {
        IDirectSound* ds;
        ~Restore()
        {
            SetMovieReadRateForTest(0);
            ds->Release();
        }
    } restore{ds};
    ASSERT_NO_FATAL_FAILURE(Start(file, false));
    StartNullSoundCapture();

    // The device: the clock moves with real time, and a buffer's cursor is
    // read every tick, which mixes what the device played meanwhile.
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 48000;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = 4;
    wf.nAvgBytesPerSec = 48000 * 4;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = 48000 * 4;
    desc.lpwfxFormat = &wf;
    IDirectSoundBuffer* ticker = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &ticker, nullptr), DS_OK);
    ticker->Play(0, 0, DSBPLAY_LOOPING);
    std::mutex heardLock;
    std::vector<float> heard;
    std::atomic<bool> stop{false};
    // How late the device's thread woke at most: a stall of the whole
    // process longer than the sound written ahead is heard on any device.
    double latestWake = 0.0;
    std::thread device([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            next += std::chrono::milliseconds(10 * kDeviceSlowdown);
            std::this_thread::sleep_until(next);
            latestWake = std::max(latestWake, std::chrono::duration<double>(std::chrono::steady_clock::now() - next).count());
            AdvanceManualClock(10000);
            DWORD cursor = 0;
            ticker->GetCurrentPosition(&cursor, nullptr);
            const std::vector<float> part = DrainNullSoundCapture();
            std::lock_guard<std::mutex> hold(heardLock);
            heard.insert(heard.end(), part.begin(), part.end());
        }
    });
    const auto heardFrames = [&] {
        std::lock_guard<std::mutex> hold(heardLock);
        return heard.size() / 2;
    };
    // Where each seek was called and where its play starts in what was
    // heard, and its time: the sound stops while the seek runs, and must be
    // heard again within a second of the call.
    struct Played {
        std::size_t called;
        std::size_t from;
        double at;
    };
    std::vector<Played> plays;
    // Draws at a game's pace for `seconds` of real time.
    const auto drawFor = [&](double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            Draw(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    };
    for (const double to : {8.0, 12.0}) {
        NewSample();
        const std::size_t called = heardFrames();
        ASSERT_EQ(stream_->Seek(static_cast<STREAM_TIME>(to * kUnitsPerSecond)), S_OK);
        plays.push_back({called, heardFrames(), to});
        // Into the hole at 10 s, and from 12 s through it: each draw waits
        // for the picture while the reader reads the hole's sound.
        drawFor(6.0 * kDeviceSlowdown);
    }
    stop = true;
    device.join();
    ticker->Stop();
    ticker->Release();
    TakeNullSoundCapture();
    SetMovieReadRateForTest(0);

    // Each 50 ms window from a second after a seek's call to the next call:
    // the tone of its moment, a frame either way, stands above every other.
    const double rate = GetSoundOutputRate();
    const auto window = static_cast<std::size_t>(rate * 0.05);
    int windows = 0;
    std::vector<std::string> wrong;
    for (std::size_t p = 0; p < plays.size(); ++p) {
        const std::size_t end = p + 1 < plays.size() ? plays[p + 1].called : heard.size() / 2;
        for (std::size_t at = plays[p].called + static_cast<std::size_t>(rate); at + window <= end;
             at += static_cast<std::size_t>(rate * 0.025)) {
            const double time = plays[p].at + (static_cast<double>(at + window / 2) - static_cast<double>(plays[p].from)) / rate;
            const int frame = static_cast<int>(std::floor(time * kToneFps));
            // Near a change of tone the window hears two.
            if (time * kToneFps - frame < 0.3 || time * kToneFps - frame > 0.7) continue;
            double best = 0.0;
            int bestFrame = -1;
            for (int f = 0; f < 40; ++f) {
                const double power = PowerAt(heard, at, window, MovieToneHz(f), rate);
                if (power > best) {
                    best = power;
                    bestFrame = f;
                }
            }
            ++windows;
            // A tone of amplitude a gives (a n / 2)^2: under 0.02, silence.
            const bool silent = best < 1e-4 * static_cast<double>(window) * static_cast<double>(window);
            if (silent || FrameDistance(bestFrame, frame % 40, 40) > 1) {
                std::ostringstream text;
                text << time << " s: " << (silent ? std::string("silence") : "the tone of frame " + std::to_string(bestFrame))
                     << ", " << frame % 40 << " due";
                wrong.push_back(text.str());
            }
        }
    }
    EXPECT_GT(windows, 50) << "windows heard";
    std::ostringstream list;
    for (std::size_t i = 0; i < wrong.size() && i < 10; ++i) list << "\n  " << wrong[i];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << windows << " windows heard no sound of their moment"
                               << " (the device's thread woke up to " << latestWake << " s late):" << list.str();
}

// A picture with a single key frame, lossless noise, in an MP4, whose index
// holds every frame: a seek near the key frame and one far from it, past
// the queues' soft bound, read no more than the key frame, which the index
// shows is the last before the target, and the first draw decodes on from
// it to the target's frame as the read thread brings the rest.
TEST_F(MoviePlay, ASeekFarFromItsKeyFrameHoldsNoMoreThanTheQueuesAndShowsItsFrame)
{
    FfmpegMovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    constexpr int kSeconds = 46;
    spec.frames = kSeconds * kFps;
    spec.fps = kFps;
    spec.codec = "libx264";
    spec.keyInterval = spec.frames;
    spec.noise = 40;
    spec.options = " -qp 0 -preset ultrafast";
    const fs::path file = folder_ / "one-key.mp4";
    ASSERT_TRUE(WriteFfmpegMovie(file.string(), spec));
    const double perSecond = static_cast<double>(fs::file_size(file)) / kSeconds;
    // A lossless frame of noise is some 100 kB; the demuxer reads ahead a
    // little of what follows it. The seek is counted with the read thread
    // held: what it reads ahead of the last draw meanwhile is not the seek's.
    constexpr double kKeyFrameAndMore = 1e6;
    const double far = kSeconds - 2.0;
    ASSERT_GT(far * perSecond, static_cast<double>(movie_bounds::kReadAheadSoft))
        << "the picture runs " << perSecond / 1e6 << " MB a second";

    ASSERT_NO_FATAL_FAILURE(Start(file, false));
    for (const double to : {far, 2.0, far}) {
        SCOPED_TRACE("a seek to " + std::to_string(to) + " s");
        ASSERT_NO_FATAL_FAILURE(NewSample());
        HRESULT sought = E_FAIL;
        const double read = static_cast<double>(
            BytesReadHeld([&] { sought = stream_->Seek(static_cast<STREAM_TIME>(std::llround(to * kUnitsPerSecond))); }));
        ASSERT_EQ(sought, S_OK);
        EXPECT_LT(read, kKeyFrameAndMore) << "bytes the seek read, its target " << to * perSecond / 1e6 << " MB on";
        now_ = static_cast<double>(Time()) / kUnitsPerSecond;
        Draw(true);
        ASSERT_FALSE(shown_.empty()) << "no frame shown";
        EXPECT_EQ(shown_.back().frame, static_cast<int>(std::lround(to * kFps)));
        // Played on, the frames after it follow.
        ASSERT_TRUE(ClockTo(to + 0.55));
        Draw(true);
        // The clock leapt half a second at once, past what the decode thread
        // decodes ahead of the first draw: on a busy core the draw may show
        // the latest frame it had by then. Drawn again at the same clock,
        // the frame due must show, and none after it.
        const int due = static_cast<int>(std::lround(to * kFps)) + 5;
        WaitUntil(
            [&] {
                if (shown_.back().frame >= due) return true;
                Draw(true);
                return false;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(5));
        EXPECT_EQ(shown_.back().frame, due) << "half a second on";
    }
}

// A seek to just before a key frame of a picture whose key frames lie half
// a minute apart: its first draw decodes from the key frame before, and the
// clock passes the next key frame before it ends, as on a busy machine
// where that decoding takes a second. The picture plays on from there, each
// frame at its stamp.
TEST_F(MoviePlay, ASeekWhoseFirstDrawEndsPastTheNextKeyFramePlaysOn)
{
    FfmpegMovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.noise = 40;
    constexpr int kSeconds = 75;
    constexpr int kKeyEvery = 30;
    // At 25 frames a second, the packets after a key frame lie past it by
    // more than the margin a packet after a hole is judged by.
    constexpr int kRate = 25;
    spec.frames = kSeconds * kRate;
    spec.fps = kRate;
    spec.codec = "libx264";
    spec.keyInterval = kKeyEvery * kRate;
    spec.sound = true;
    // Its encoding at x264's default pace took 85% of the test's time.
    spec.options = " -preset veryfast";
    const fs::path file = folder_ / "far-keys.mkv";
    ASSERT_TRUE(WriteFfmpegMovie(file.string(), spec));

    // How the clock passes the next key frame: before the first draw, and
    // while it decodes.
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "the clock moved while the first draw decodes" : "the clock moved before the first draw");
        ASSERT_NO_FATAL_FAILURE(Start(file, false));
        for (double t = kStep; t < 2.0; t += kStep) {
            ASSERT_TRUE(ClockTo(t));
            Draw(false);
        }
        ASSERT_NO_FATAL_FAILURE(NewSample());
        constexpr double kTarget = 2 * kKeyEvery - 1.0;
        ASSERT_EQ(stream_->Seek(static_cast<STREAM_TIME>(std::llround(kTarget * kUnitsPerSecond))), S_OK);
        now_ = static_cast<double>(Time()) / kUnitsPerSecond;
        const double past = 2 * kKeyEvery + 1.0;
        if (during) {
            // The clock moves on from another thread while the draw waits
            // for the packets from the key frame half a minute before.
            std::atomic<bool> drawn{false};
            std::thread clock([&] {
                for (double moved = 0.0; !drawn && moved < past - kTarget; moved += kStep) {
                    AdvanceManualClock(static_cast<ULONGLONG>(kStep * 1e6));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
            Draw(true);
            drawn = true;
            clock.join();
            now_ = static_cast<double>(Time()) / kUnitsPerSecond;
        } else {
            ASSERT_TRUE(ClockTo(past));
        }
        ASSERT_TRUE(ClockTo(past));
        std::vector<int> late;
        for (double t = past + 0.5 / kRate; t < past + 8.0; t += 1.0 / kRate) {
            ASSERT_TRUE(ClockTo(t));
            const int expected = static_cast<int>(std::floor(t * kRate + 1e-6));
            // The first draw, run on with the clock, may have shown the frame due.
            Draw(shown_.empty() || shown_.back().frame != expected % 1024);
            // The pictures' numbers come round every 1024 frames.
            if (shown_.empty() || FrameDistance(shown_.back().frame, expected, 1024) > 1) late.push_back(expected);
        }
        EXPECT_TRUE(late.empty()) << late.size() << " frames not shown within a frame of their stamps, from frame "
                                  << (late.empty() ? -1 : late.front()) << "; the last shown "
                                  << (shown_.empty() ? -1 : shown_.back().frame);
        ReleaseStream();
    }
}

} // namespace
} // namespace movie_play_test
