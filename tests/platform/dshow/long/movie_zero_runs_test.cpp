// Data after a run of zeros, then a tail of zeros, as a download by several
// connections leaves a file cut short: each part's start written, its rest
// zeros. However short the data after the run, every byte of it is read and
// every frame it holds plays; a pure tail of zeros still opens in a few MB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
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
#include "support/theora_movie_writer.h"
#include "support/wait_until.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace movie_zero_runs_test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr double kUnitsPerSecond = 10000000.0;
constexpr int kFps = 30;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A draw waits this long at most for its frame: the read thread may be
// reading through 100 MB of zeros for it.
constexpr DWORD kFrameWaitMs = 20000;

std::string Quoted(const fs::path& file)
{
    return "'" + file.string() + "'";
}

std::string Slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of `data`'s first `head` bytes, then `run` zeros, then `rest`
// bytes of the data after its head, then `tail` zeros: every zero written
// out. One file
// is laid out again for each layout, its zeros kept where they stand, so
// the layouts are best taken in order of their size: the file grows by
// writes of zeros at its end and is never written whole again.
class ZeroLayout {
public:
    ZeroLayout(fs::path file, std::string data) : file_(std::move(file)), data_(std::move(data))
    {
        fd_ = open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~ZeroLayout()
    {
        if (fd_ >= 0) close(fd_);
    }

    // False when a write failed.
    bool Lay(std::int64_t head, std::int64_t run, std::int64_t rest, std::int64_t tail)
    {
        if (fd_ < 0 || head + rest > static_cast<std::int64_t>(data_.size())) return false;
        const std::int64_t size = head + run + rest + tail;
        // What held data and no longer does becomes zeros.
        const auto zeroOld = [&](std::int64_t from, std::int64_t to) {
            to = std::min(to, size);
            return from >= to || Zero(from, to - from);
        };
        if (!zeroOld(head, laidHead_) || !zeroOld(std::max(laidRest_, head), laidRest_ + laidRestSize_)) return false;
        if (size < size_) {
            if (ftruncate(fd_, size) != 0) return false;
        } else if (!Zero(size_, size - size_)) {
            return false;
        }
        size_ = size;
        if (!Write(0, data_.data(), head) || !Write(head + run, data_.data() + head, rest)) return false;
        laidHead_ = head;
        laidRest_ = head + run;
        laidRestSize_ = rest;
        return true;
    }

private:
    bool Write(std::int64_t at, const char* bytes, std::int64_t n)
    {
        while (n > 0) {
            const ssize_t put = pwrite(fd_, bytes, static_cast<std::size_t>(n), at);
            if (put <= 0) return false;
            at += put;
            bytes += put;
            n -= put;
        }
        return true;
    }
    bool Zero(std::int64_t at, std::int64_t n)
    {
        const std::vector<char> zeros(static_cast<std::size_t>(8 * kMiB), '\0');
        for (; n > 0;) {
            const std::int64_t step = std::min<std::int64_t>(n, 8 * kMiB);
            if (!Write(at, zeros.data(), step)) return false;
            at += step;
            n -= step;
        }
        return true;
    }

    fs::path file_;
    std::string data_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::int64_t laidHead_ = 0;
    std::int64_t laidRest_ = 0;
    std::int64_t laidRestSize_ = 0;
};

// The layouts of the table: a zero run of 16 or 100 MB with 4 KB, 500 KB or
// 1.5 MB of data after it, before written zeros of 100 to 350 MB (where the
// halving that finds the tail lands beside or on the data); and pure tails
// of 16 MB, 100 MB and 1 GB after the data but its last 4 KB (no run). In
// order of their size.
struct Row {
    std::int64_t run = 0;
    std::int64_t after = 0;  // bytes of data after the run
    std::int64_t tail = 0;
};
constexpr std::int64_t kPureTailLost = 4 * kKiB;

// The data's head before the run, or before a pure tail.
std::int64_t Head(const Row& r, std::int64_t dataSize)
{
    return dataSize - (r.run > 0 ? r.after : kPureTailLost);
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const std::int64_t run : {16 * kMiB, 100 * kMiB}) {
        for (const std::int64_t after : {4 * kKiB, 500 * kKiB, 1536 * kKiB}) {
            for (const std::int64_t tail : {100 * kMiB, 250 * kMiB, 300 * kMiB, 350 * kMiB}) {
                rows.push_back({run, after, tail});
            }
        }
    }
    for (const std::int64_t tail : {16 * kMiB, 100 * kMiB, 1024 * kMiB}) rows.push_back({0, 0, tail});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.run + a.tail < b.run + b.tail; });
    return rows;
}

std::string Name(const Row& r)
{
    const auto size = [](std::int64_t n) {
        if (n < kMiB) return std::to_string(n / kKiB) + " KB";
        return std::to_string(n / kMiB) + (n % kMiB != 0 ? "." + std::to_string(n % kMiB * 10 / kMiB) : "") + " MB";
    };
    if (r.run == 0) return "a pure tail of " + size(r.tail);
    return size(r.run) + " of zeros, " + size(r.after) + " of data, a tail of " + size(r.tail);
}

// 30 s of a 320x240 picture whose frames carry their numbers, x264's with
// its B-frames, a key frame every `keyInterval` frames; AAC sound or none.
FfmpegMovieSpec ThirtySeconds(int keyInterval, bool sound)
{
    FfmpegMovieSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = 30 * kFps;
    spec.fps = kFps;
    spec.codec = "libx264";
    spec.keyInterval = keyInterval;
    spec.sound = sound;
    return spec;
}

// 30 s as encoders write it by default (x264's key frames 250 apart), with
// its sound, in a Matroska of about 3 MB: made once, kept in memory.
const std::string& MatroskaBytes()
{
    static const std::string bytes = [] {
        FfmpegMovieSpec spec = ThirtySeconds(250, true);
        spec.noise = 16;
        spec.options = " -crf 23";
        const fs::path file = fs::temp_directory_path() / ("movie_zero_runs_" + std::to_string(getpid()) + ".mkv");
        std::string made = WriteFfmpegMovie(file.string(), spec) ? Slurp(file) : std::string();
        std::error_code ignored;
        fs::remove(file, ignored);
        return made;
    }();
    return bytes;
}

class MovieZeroRuns : public MediaStream {
protected:
    MovieZeroRuns() : MediaStream(false) {}

    void SetUp() override
    {
        SelectSoundOutput(SoundOutputChoice::NullOnly);
        MediaStream::SetUp();
        // The sound device plays as the kernel's manual clock moves.
        SelectNullSoundClock(NullSoundClock::Kernel);
        // A table row's name holds a slash: one folder, not one inside another left behind.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() / ("movie_zero_runs_" + std::to_string(getpid()) + "_" + name);
        fs::create_directories(folder_);
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }

    void TearDown() override
    {
        SetMovieReadRateForTest(0);
        ReleaseStream();
        if (event_ != nullptr) CloseHandle(event_);
        MediaStream::TearDown();
        SelectSoundOutput(SoundOutputChoice::SdlThenNull);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Moves the manual clock until the stream clock reaches `seconds`;
    // false when it stands.
    bool ClockTo(double seconds)
    {
        // In steps of 20 ms at most, so the sound keeps pace, and of what is
        // left, so the clock lands where it is sent.
        for (int steps = 0;; ++steps) {
            const double left = seconds - static_cast<double>(Time()) / kUnitsPerSecond;
            if (left <= 0) return true;
            if (steps > 20000) return false;
            AdvanceManualClock(static_cast<ULONGLONG>(std::clamp(left * 1e6 + 1, 1.0, 20000.0)));
        }
    }

    // The frame a draw shows at the stream clock now, waiting for it; -1
    // for none, -2 at the movie's end, -3 when the draw did not complete
    // (its update stays pending: the draws after it fail too).
    int Draw()
    {
        ResetEvent(event_);
        HRESULT r = sample_->Update(0, event_, nullptr, 0);
        if (r == MS_S_PENDING) {
            if (WaitForSingleObject(event_, kFrameWaitMs) != WAIT_OBJECT_0) {
                drawn_ = E_FAIL;
                return -3;
            }
            // What the completed update did, the next tells: the same
            // frame, or the end.
            r = sample_->Update(0, nullptr, nullptr, 0);
        }
        drawn_ = r;
        if (r == MS_S_ENDOFSTREAM) return -2;
        return r == S_OK ? SampleFrameNumber(sample_) : -1;
    }

    HRESULT drawn_ = S_OK;  // the last draw's

    fs::path folder_;
    HANDLE event_ = nullptr;
};

// The numbers of the frames ffmpeg decodes from `file`, in the order it
// shows them; damaged frames whose number does not read are left out.
std::vector<int> DecodedFrames(const fs::path& file)
{
    std::vector<int> numbers;
    const std::string command = "ffmpeg -nostdin -v error -i " + Quoted(file) +
                                " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt bgra pipe:1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return numbers;
    std::vector<char> pixels(static_cast<std::size_t>(kWidth * kHeight * 4));
    while (std::fread(pixels.data(), 1, pixels.size(), pipe) == pixels.size()) {
        GraphImage image{};
        image.Width = kWidth;
        image.Height = kHeight;
        image.Pitch = kWidth * 4;
        image.Pixels = pixels.data();
        const int n = ReadMovieFrameNumber(image);
        if (n >= 0) numbers.push_back(n);
    }
    pclose(pipe);
    return numbers;
}

// The span of the picture's packets in `file`, the last's end: its data's
// length, frames whose references the run took included.
double PictureSpan(const fs::path& file)
{
    double last = -1.0;
    FILE* pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                        Quoted(file)).c_str(), "r");
    if (pipe == nullptr) return last;
    for (double at = 0.0; std::fscanf(pipe, "%lf", &at) == 1;) last = std::max(last, at);
    pclose(pipe);
    return (std::floor(last * kFps + 1e-6) + 1.0) / kFps;
}

// One Matroska file laid out again for each row, and what ffmpeg decodes
// from the data around each run (neither the run's length nor the zeros
// after every frame change any of it): the rows cost a play each, not a
// file and a decode.
class MovieZeroRunsTable : public MovieZeroRuns, public testing::WithParamInterface<Row> {
protected:
    static void SetUpTestSuite()
    {
        file_ = new fs::path(fs::temp_directory_path() / ("movie_zero_runs_table_" + std::to_string(getpid()) + ".mkv"));
        layout_ = new ZeroLayout(*file_, MatroskaBytes());
        decoded_ = new std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::vector<int>, double>>();
    }
    static void TearDownTestSuite()
    {
        delete layout_;
        delete decoded_;
        std::error_code ignored;
        fs::remove(*file_, ignored);
        delete file_;
        layout_ = nullptr;
        decoded_ = nullptr;
        file_ = nullptr;
    }

    static fs::path* file_;
    static ZeroLayout* layout_;
    static std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::vector<int>, double>>* decoded_;
};
fs::path* MovieZeroRunsTable::file_ = nullptr;
ZeroLayout* MovieZeroRunsTable::layout_ = nullptr;
std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::vector<int>, double>>* MovieZeroRunsTable::decoded_ =
    nullptr;

// A Matroska laid out with a zero run (where the downloads' parts lie
// ahead of its cues, the SeekHead places them in zeros, so no end is
// stated), then a tail of zeros: it opens reading a few MB, plays every
// frame ffmpeg decodes from the same file, and its length is the data's:
// the container's at open, the last frame's end once the play meets the
// data's end. Frames are drawn sparsely up to the run, each from a little
// before it: skipped draws decode the same packets.
TEST_P(MovieZeroRunsTable, AMatroskaPlaysEveryFrameAfterAZeroRun)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    const Row row = GetParam();
    const std::string& data = MatroskaBytes();
    const auto dataSize = static_cast<std::int64_t>(data.size());
    ASSERT_GT(dataSize, 2 * kMiB) << "the Matroska's size";
    const std::int64_t head = Head(row, dataSize);
    // What ffmpeg decodes, from the data around the shorter run without
    // the tail: through hundreds of MB of zeros its resync costs seconds.
    std::pair<std::vector<int>, double>& probed = (*decoded_)[{row.run > 0, row.after}];
    if (probed.first.empty()) {
        ASSERT_TRUE(layout_->Lay(head, row.run > 0 ? 16 * kMiB : 0, row.after, row.run > 0 ? 0 : kMiB));
        probed = {DecodedFrames(*file_), PictureSpan(*file_)};
    }
    ASSERT_TRUE(layout_->Lay(head, row.run, row.after, row.tail));
    const std::vector<int>& frames = probed.first;
    ASSERT_GT(frames.size(), 400u) << "frames ffmpeg decodes";
    const double dataLength = probed.second;
    const std::set<int> numbers(frames.begin(), frames.end());
    // The first frame the run (or the cut) took.
    int lost = 0;
    while (numbers.count(lost) != 0) ++lost;

    MakeStream();
    // Counted with the read threads held: what they read ahead is not the open's.
    HRESULT result = E_FAIL;
    const std::uint64_t atOpen = BytesReadHeld([&] { result = Open(file_->c_str()); });
    ASSERT_EQ(result, S_OK);
    STREAM_TIME units = 0;
    ASSERT_EQ(stream_->GetDuration(&units), S_OK);
    const double opened = static_cast<double>(units) / kUnitsPerSecond;
    // A look at the data's end for the picture's last frame reads back
    // into the run, up to its bound, where the data after it holds no
    // cluster's start; a pure tail is found in a few reads.
    const std::int64_t mostAtOpen = row.run > 0 ? movie_bounds::kEndWindowMost + 4 * kMiB : 4 * kMiB;
    EXPECT_LE(atOpen, static_cast<std::uint64_t>(mostAtOpen)) << "read at open";
    EXPECT_GE(opened, dataLength - 0.5 / kFps) << "the length at open";
    ASSERT_EQ(Video()->CreateSample(nullptr, nullptr, 0, &sample_), S_OK);
    ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
    // Each frame drawn in the middle of its time.
    std::vector<std::pair<int, int>> wrong;  // frame due, frame shown
    int drawn = 0;
    int latest = -1;
    for (const int n : numbers) {
        if (n < lost - kFps && n % kFps != 0) continue;
        // Shown already, where the clock caught up past it (below): drawn
        // again, its update would wait for a later frame.
        if (n <= latest) continue;
        ASSERT_TRUE(ClockTo((n + 0.5) / kFps)) << "the stream clock stood before frame " << n;
        int shown = Draw();
        // The draws skip up to a second of frames, which the decode thread
        // decodes ahead only a few at a time: on a busy core a draw may come
        // before it reached the frame due and show the latest it had. Drawn
        // again at the same clock, the frame due must show.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             shown >= 0 && shown < n && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            shown = Draw();
        }
        ++drawn;
        // The stream clock is the sound device's play, which on a busy core
        // may still catch up on the kernel's clock after ClockTo: a frame
        // due by the draw's end is the right one too.
        const auto dueAfter = static_cast<int>(std::floor(static_cast<double>(Time()) / kUnitsPerSecond * kFps + 1e-6));
        if (shown < n || shown > std::max(n, dueAfter)) wrong.emplace_back(n, shown);
        latest = std::max(latest, shown);
        ASSERT_NE(shown, -3) << "the draw of frame " << n << " did not complete in " << kFrameWaitMs << " ms";
    }
    std::string missed;
    for (std::size_t i = 0; i < wrong.size() && i < 8; ++i) {
        missed += " " + std::to_string(wrong[i].first) + " (shown " + std::to_string(wrong[i].second) + ")";
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << drawn << " frames drawn did not show:" << missed;
    // Past the last frame the movie ends, and knows its length.
    ASSERT_TRUE(ClockTo(std::max(opened, dataLength) + 0.5));
    int end = Draw();
    for (int draws = 0; draws < 3 && end != -2 && end != -3; ++draws) end = Draw();
    EXPECT_EQ(end, -2) << "the end, at " << static_cast<double>(Time()) / kUnitsPerSecond << " s: 0x" << std::hex
                       << drawn_ << std::dec;
    ASSERT_EQ(stream_->GetDuration(&units), S_OK);
    const double played = static_cast<double>(units) / kUnitsPerSecond;
    // Frames after the run whose key frame it took do not show in ffmpeg's
    // decode either: the length reaches the last that does, and no further
    // than the last packet.
    const double lastShown = static_cast<double>(*numbers.rbegin() + 1) / kFps;
    EXPECT_GE(played, lastShown - 1.5 / kFps) << "the length after the play";
    EXPECT_LE(played, dataLength + 1.5 / kFps) << "the length after the play";
    std::printf("[ figures  ] %s: read at open %llu, length at open %.3f s, after the play %.3f s (ffmpeg's "
                "%.3f s), %zu frames from %d on, %d drawn, %zu missed\n",
                Name(row).c_str(), static_cast<unsigned long long>(atOpen), opened, played, dataLength,
                frames.size(), lost, drawn, wrong.size());
}

// Under the sanitizers, a run of each length with data after it of each
// size, each under a tail on either side of the halving's landings, and
// the longest pure tail.
std::vector<Row> TableRows()
{
    std::vector<Row> rows = Rows();
#if defined(ZARVO_TEST_ASAN) || defined(ZARVO_TEST_TSAN)
    const std::vector<Row> kept = {{16 * kMiB, 4 * kKiB, 250 * kMiB},
                                   {16 * kMiB, 1536 * kKiB, 100 * kMiB},
                                   {100 * kMiB, 500 * kKiB, 350 * kMiB},
                                   {0, 0, 1024 * kMiB}};
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Row& r) {
                                  return std::none_of(kept.begin(), kept.end(), [&](const Row& k) {
                                      return k.run == r.run && k.after == r.after && k.tail == r.tail;
                                  });
                              }),
               rows.end());
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(, MovieZeroRunsTable, testing::ValuesIn(TableRows()),
                         [](const testing::TestParamInfo<Row>& info) {
                             std::string name = Name(info.param);
                             for (char& c : name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                             }
                             return name;
                         });

// Plain bytes (no zero inside them) laid out the same way: every byte of
// data reads through the input a demuxer reads, the data's end is the
// last byte's, and finding the tail at open reads a few MB.
TEST_F(MovieZeroRuns, EveryByteOfDataAfterAZeroRunReadsThroughTheInput)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    std::string data(static_cast<std::size_t>(3 * kMiB + 123), '\0');
    std::uint32_t seed = 7;
    for (char& c : data) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(1 + (seed >> 24) % 255);
    }
    const auto dataSize = static_cast<std::int64_t>(data.size());
    const fs::path file = folder_ / "laid.bin";
    ZeroLayout layout(file, data);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kMiB));
    const std::vector<char> zeros(buffer.size(), '\0');
    for (const Row& row : Rows()) {
        SCOPED_TRACE(Name(row));
        const std::int64_t head = Head(row, dataSize);
        ASSERT_TRUE(layout.Lay(head, row.run, row.after, row.tail));
        const std::int64_t dataEnd = head + row.run + row.after;
        const std::unique_ptr<MovieInput> input = MovieInput::Open(file.string());
        ASSERT_NE(input, nullptr);
        const std::uint64_t atOpen = BytesReadHeld([&] { input->EndBeforeZeros(); });
        EXPECT_LE(atOpen, static_cast<std::uint64_t>(4 * kMiB)) << "read to find the tail";
        const std::int64_t found = input->DataEnd();
        input->ReadOnPastEnd();
        // Read through as a demuxer reads: what it gets is the file's bytes.
        std::int64_t at = 0;
        std::int64_t mismatchAt = -1;
        std::int64_t pastData = 0;  // zeros read past the data's end
        for (;;) {
            const int got = Ffmpeg().avio_read(input->Io(), buffer.data(), static_cast<int>(buffer.size()));
            if (got <= 0) break;
            // The file's parts: data, the run, data, the tail.
            const std::int64_t bounds[] = {0, head, head + row.run, dataEnd, at + got};
            for (int part = 0; part < 4 && mismatchAt < 0; ++part) {
                const std::int64_t from = std::max(at, bounds[part]);
                const std::int64_t to = std::min(at + got, bounds[part + 1]);
                if (from >= to) continue;
                const char* want = part == 0   ? data.data() + from
                                   : part == 2 ? data.data() + (from - row.run)
                                               : zeros.data();
                if (std::memcmp(buffer.data() + (from - at), want, static_cast<std::size_t>(to - from)) != 0) {
                    mismatchAt = from;
                }
            }
            at += got;
            pastData = std::max<std::int64_t>(at - dataEnd, 0);
        }
        EXPECT_EQ(mismatchAt, -1) << "a byte read differs from the file's";
        EXPECT_GE(at, dataEnd) << "bytes read through the input, the data's end found at open " << found;
        EXPECT_EQ(input->DataEnd(), dataEnd) << "the data's end after the read";
        EXPECT_LE(pastData, movie_bounds::kZeroRunRead + 64 * kKiB) << "zeros read past the data";
        std::printf("[ figures  ] %s: read at open %llu, end found %lld, after the read %lld (data %lld), %lld "
                    "zeros read past it\n",
                    Name(row).c_str(), static_cast<unsigned long long>(atOpen), static_cast<long long>(found),
                    static_cast<long long>(input->DataEnd()), static_cast<long long>(dataEnd),
                    static_cast<long long>(pastData));
    }
}

// The Matroska a live recorder writes, no length stated and no cues, of 30 s
// unnoised with a key frame every second, with its sound or none: made once
// each, kept in memory.
const std::string& LiveMatroskaBytes(bool sound)
{
    const auto make = [](bool withSound) {
        const FfmpegMovieSpec spec = ThirtySeconds(kFps, withSound);
        const fs::path base = fs::temp_directory_path() / ("movie_zero_runs_" + std::to_string(getpid()));
        const fs::path written = base.string() + "_written.mkv";
        const fs::path live = base.string() + "_live.mkv";
        std::string made;
        if (WriteFfmpegMovie(written.string(), spec) &&
            std::system(("ffmpeg -nostdin -v error -y -i " + Quoted(written) + " -c copy -live 1 " + Quoted(live))
                            .c_str()) == 0) {
            made = Slurp(live);
        }
        std::error_code ignored;
        fs::remove(written, ignored);
        fs::remove(live, ignored);
        return made;
    };
    static const std::string withSound = make(true);
    static const std::string without = make(false);
    return sound ? withSound : without;
}

// `data` cut into `pieces` pieces of one size, each but the last followed by
// a run of `run` zeros (left unwritten, as a download's file made whole
// first leaves them), the last by a tail of `tail` zeros written out: where
// each piece starts in the file, none where a write failed.
std::vector<std::int64_t> LayPieces(const fs::path& file, const std::string& data, int pieces, std::int64_t run,
                                    std::int64_t tail)
{
    std::vector<std::int64_t> starts;
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return starts;
    const auto size = static_cast<std::int64_t>(data.size());
    const auto write = [fd](const char* bytes, std::int64_t n, std::int64_t at) {
        for (; n > 0;) {
            const ssize_t put = pwrite(fd, bytes, static_cast<std::size_t>(n), at);
            if (put <= 0) return false;
            bytes += put;
            n -= put;
            at += put;
        }
        return true;
    };
    bool written = true;
    std::int64_t at = 0;
    for (int i = 0; i < pieces && written; ++i) {
        const std::int64_t from = size * i / pieces;
        const std::int64_t to = size * (i + 1) / pieces;
        starts.push_back(at);
        written = write(data.data() + from, to - from, at);
        at += to - from + (i + 1 < pieces ? run : 0);
    }
    const std::vector<char> zeros(static_cast<std::size_t>(8 * kMiB), '\0');
    for (std::int64_t left = tail; left > 0 && written;) {
        const std::int64_t n = std::min<std::int64_t>(left, 8 * kMiB);
        written = write(zeros.data(), n, at);
        at += n;
        left -= n;
    }
    close(fd);
    if (!written) starts.clear();
    return starts;
}

// A Matroska that states no length, as a download by several connections
// leaves it cut short: its data in pieces with zeros between, then a tail
// of zeros. The data's end that sampling the zeros finds at open lies before
// the last pieces, which the play reads on into. With its sound it shows the
// key frames ffmpeg decodes from them, or, ending where the data seemed to
// end, reads no more past that than after a picture that ends before its
// sound. Without sound, read slower than a draw waits for the picture's next
// packet, it does not end before the data does while reading through a run.
TEST_F(MovieZeroRuns, AMatroskaWithoutALengthInPiecesPlaysWhatItReadsOrReadsNoFurther)
{
    constexpr int kPieces = 8;
    constexpr std::int64_t kRun = 40 * kMiB;
    constexpr std::int64_t kTail = 64 * kMiB;
    constexpr std::int64_t kSlowRead = 200 * kMiB;
    ASSERT_TRUE(Ffmpeg().loaded);
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with its sound" : "without sound, read at 200 MB/s");
        const std::string& data = LiveMatroskaBytes(sound);
        ASSERT_GT(data.size(), static_cast<std::size_t>(kPieces * 16 * kKiB)) << "the Matroska's size";
        const fs::path file = folder_ / "pieces.mkv";
        const std::vector<std::int64_t> starts = LayPieces(file, data, kPieces, kRun, kTail);
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(kPieces)) << "the file was not laid out";
        std::int64_t found = 0;
        {
            const std::unique_ptr<MovieInput> input = MovieInput::Open(file.string());
            ASSERT_NE(input, nullptr);
            input->EndBeforeZeros();
            found = input->DataEnd();
            ASSERT_TRUE(input->EndProvisional() && found < starts.back())
                << "the data's end found by sampling, " << found << ", is not before the last piece, at "
                << starts.back();
        }
        // One a second, the last near the data's end.
        std::vector<int> keys;
        for (const int n : DecodedFrames(file)) {
            if (n % kFps == 0 && (keys.empty() || n > keys.back())) keys.push_back(n);
        }
        ASSERT_GE(keys.size(), 2u * kPieces) << "key frames ffmpeg decodes";
        ASSERT_GE(keys.back(), 28 * kFps) << "the last key frame ffmpeg decodes";

        MakeStream();
        ASSERT_EQ(Open(file.c_str()), S_OK);
        ASSERT_EQ(Video()->CreateSample(nullptr, nullptr, 0, &sample_), S_OK);
        ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
        if (!sound) SetMovieReadRateForTest(kSlowRead);
        std::vector<std::pair<int, int>> wrong;  // frame due, frame shown
        double endedAt = -1.0;
        std::uint64_t readAtEnd = 0;
        int lastShown = -1;
        for (const int n : keys) {
            ASSERT_TRUE(ClockTo((n + 0.5) / kFps)) << "the stream clock stood before frame " << n;
            const int shown = Draw();
            ASSERT_NE(shown, -3) << "the draw of frame " << n << " did not complete in " << kFrameWaitMs << " ms";
            if (shown == -2 && endedAt < 0.0) {
                endedAt = static_cast<double>(Time()) / kUnitsPerSecond;
                readAtEnd = BytesRead();
            }
            if (shown != n) wrong.emplace_back(n, shown);
            lastShown = shown;
        }
        // Without sound the clock leaps a second a draw while the decode
        // thread reads through 40 MB runs at the test's rate: on a busy core
        // the last draw may show a frame before the last key frame, and the
        // estimated length covers only what was shown. Drawn again at that
        // clock, the last key frame must show.
        if (!sound && endedAt < 0.0 && lastShown >= 0) {
            WaitUntil(
                [&] {
                    if (lastShown >= keys.back()) return true;
                    const int shown = Draw();
                    if (shown >= 0) lastShown = shown;
                    return false;
                },
                kOutcomeDeadline, std::chrono::milliseconds(5));
        }
        SetMovieReadRateForTest(0);
        const std::uint64_t readPastEnd = endedAt < 0.0 ? 0 : BytesRead() - readAtEnd;
        STREAM_TIME units = 0;
        ASSERT_EQ(stream_->GetDuration(&units), S_OK);
        const double length = static_cast<double>(units) / kUnitsPerSecond;
        const auto bound = static_cast<std::uint64_t>(movie_bounds::kReadAheadSoft + movie_bounds::kLookBytes);
        if (sound) {
            EXPECT_TRUE(wrong.empty() || (endedAt >= 0.0 && readPastEnd <= bound))
                << wrong.size() << " of " << keys.size() << " key frames drawn did not show, the first "
                << wrong.front().first << " (shown " << wrong.front().second << "); the play ended at " << endedAt
                << " s, then read " << readPastEnd / kMiB << " MB";
        } else {
            EXPECT_LT(endedAt, 0.0) << "the play ended before the last key frame ffmpeg decodes, " << keys.back()
                                    << ", then read " << readPastEnd / kMiB << " MB; its length " << length << " s";
            EXPECT_GE(length, (keys.back() + 0.5) / kFps) << "the length after the play";
        }
        std::printf("[ figures  ] %s: data's end found at open %lld, last piece at %lld; %zu of %zu key frames drawn "
                    "did not show, the play ended at %.2f s, read %llu after; length %.3f s\n",
                    sound ? "sound" : "no sound", static_cast<long long>(found), static_cast<long long>(starts.back()),
                    wrong.size(), keys.size(), endedAt, static_cast<unsigned long long>(readPastEnd), length);
        ReleaseStream();
    }
}

// Closing a movie while its read thread reads through the zeros after its
// data (read slowly, as from a card) stops that read at once: the close
// reads a block or two, not the rest of what the zeros' bound allows.
TEST_F(MovieZeroRuns, ClosingWhileTheReaderReadsThroughZerosStopsItsRead)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    const std::string& data = MatroskaBytes();
    ASSERT_FALSE(data.empty());
    const fs::path file = folder_ / "laid.mkv";
    ZeroLayout layout(file, data);
    ASSERT_TRUE(layout.Lay(static_cast<std::int64_t>(data.size()) - 500 * kKiB, 16 * kMiB, 500 * kKiB, 250 * kMiB));
    MakeStream();
    ASSERT_EQ(Open(file.c_str()), S_OK);
    ASSERT_EQ(Video()->CreateSample(nullptr, nullptr, 0, &sample_), S_OK);
    ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
    SetMovieReadRateForTest(32 * kMiB);
    const std::uint64_t from = BytesRead();
    ASSERT_EQ(stream_->Seek(static_cast<STREAM_TIME>(29 * kUnitsPerSecond)), S_OK);
    Draw();
    // Into the zeros after the data: more than the data is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (BytesRead() - from < static_cast<std::uint64_t>(24 * kMiB) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(BytesRead() - from, static_cast<std::uint64_t>(24 * kMiB)) << "the reader never read into the tail";
    const std::uint64_t closing = BytesRead();
    ReleaseStream();
    EXPECT_LE(BytesRead() - closing, static_cast<std::uint64_t>(2 * kMiB)) << "read while closing";
}

} // namespace
} // namespace movie_zero_runs_test
