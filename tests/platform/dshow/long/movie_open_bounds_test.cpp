// What opening a movie may read, and where its data ends: a complete file
// with a header of tens of MB (a long recording's index, a release's
// fonts) opens and plays, a file that only makes the demuxer step through
// tiny elements is still refused; a zero run inside the data is not its
// end, a tail of zeros is; an AVI without its index opens reading a little
// of it, whatever its size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_input.h"
#include "platform/dshow/movie_open.h"
#include "platform/dshow/movie_reader.h"
#include "platform/dshow/picture_looks.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "softrender/image/graphimage.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/media_stream_fixture.h"
#include "support/theora_movie_writer.h"

namespace {

constexpr STREAM_TIME kUnitsPerSecond = 10000000;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

STREAM_TIME StreamUnits(double seconds)
{
    return static_cast<STREAM_TIME>(std::llround(seconds * static_cast<double>(kUnitsPerSecond)));
}

bool Shell(const std::string& command)
{
    return std::system(("(" + command + ") > /dev/null 2>&1").c_str()) == 0;
}

std::string Slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- An MP4 of many copies of a clip, as a long recording's: every frame
// its own chunk, so its index takes 20 bytes a frame; the index at the end.

std::uint64_t Big(const std::string& b, std::size_t at, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void PutBig(std::string& b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
}

std::string AppendBig(std::string b, std::uint64_t v, int n)
{
    b.resize(b.size() + static_cast<std::size_t>(n));
    PutBig(b, b.size() - static_cast<std::size_t>(n), v, n);
    return b;
}

std::string Box(const char* type, const std::string& body)
{
    return AppendBig("", 8 + body.size(), 4) + type + body;
}

// The boxes in `b` from `from` to `to`: type, body's start, body's end.
struct BoxAt {
    std::string type;
    std::size_t body;
    std::size_t end;
};

std::vector<BoxAt> Boxes(const std::string& b, std::size_t from, std::size_t to)
{
    std::vector<BoxAt> boxes;
    while (from + 8 <= to) {
        const auto size = static_cast<std::size_t>(Big(b, from, 4));
        if (size < 8 || from + size > to) break;
        boxes.push_back({b.substr(from + 4, 4), from + 8, from + size});
        from += size;
    }
    return boxes;
}

struct ManyCopies {
    int copies = 0;
    std::vector<std::uint32_t> sizes;  // the clip's samples
    std::string samples;               // their bytes, in order
    std::uint64_t dataAt = 0;          // where the copies' samples start in the file
};

// A full box's duration field at `at` (its version's width) times the copies.
void Lengthen(std::string& b, std::size_t body, std::size_t offset0, std::size_t offset1, int copies)
{
    const bool wide = b[body] == 1;
    const std::size_t at = body + (wide ? offset1 : offset0);
    const int n = wide ? 8 : 4;
    PutBig(b, at, Big(b, at, n) * static_cast<std::uint64_t>(copies), n);
}

std::string SampleTable(const std::string& b, const BoxAt& stbl, const ManyCopies& m)
{
    const std::uint64_t perCopy = m.sizes.size();
    const std::uint64_t total = perCopy * static_cast<std::uint64_t>(m.copies);
    std::string out;
    for (const BoxAt& box : Boxes(b, stbl.body, stbl.end)) {
        const std::string head = b.substr(box.body, 4);  // version and flags
        if (box.type == "stsd") {
            out += b.substr(box.body - 8, box.end - box.body + 8);
        } else if (box.type == "stts" || box.type == "ctts") {
            const std::uint64_t entries = Big(b, box.body + 4, 4);
            const std::string runs = b.substr(box.body + 8, static_cast<std::size_t>(entries) * 8);
            std::string body = AppendBig(head, entries * static_cast<std::uint64_t>(m.copies), 4);
            for (int c = 0; c < m.copies; ++c) body += runs;
            out += Box(box.type.c_str(), body);
        } else if (box.type == "stss") {
            const std::uint64_t entries = Big(b, box.body + 4, 4);
            std::string body = AppendBig(head, entries * static_cast<std::uint64_t>(m.copies), 4);
            for (int c = 0; c < m.copies; ++c) {
                for (std::uint64_t e = 0; e < entries; ++e) {
                    const std::uint64_t key = Big(b, box.body + 8 + static_cast<std::size_t>(e) * 4, 4);
                    body = AppendBig(std::move(body), key + c * perCopy, 4);
                }
            }
            out += Box("stss", body);
        }
    }
    std::string sizes = AppendBig(AppendBig(std::string(4, '\0'), 0, 4), total, 4);
    std::string one;
    for (const std::uint32_t s : m.sizes) one = AppendBig(one, s, 4);
    for (int c = 0; c < m.copies; ++c) sizes += one;
    out += Box("stsz", sizes);
    out += Box("stsc", AppendBig(AppendBig(AppendBig(AppendBig(std::string(4, '\0'), 1, 4), 1, 4), 1, 4), 1, 4));
    std::string offsets = AppendBig(std::string(4, '\0'), total, 4);
    offsets.reserve(offsets.size() + total * 8);
    std::uint64_t at = m.dataAt;
    for (int c = 0; c < m.copies; ++c) {
        for (const std::uint32_t s : m.sizes) {
            offsets = AppendBig(std::move(offsets), at, 8);
            at += s;
        }
    }
    out += Box("co64", offsets);
    return Box("stbl", out);
}

// The box at `box` with its durations lengthened and its sample table
// made for the copies.
std::string Copied(const std::string& b, const BoxAt& box, const ManyCopies& m)
{
    if (box.type == "stbl") return SampleTable(b, box, m);
    if (box.type == "moov" || box.type == "trak" || box.type == "mdia" || box.type == "minf" || box.type == "edts") {
        std::string body;
        for (const BoxAt& child : Boxes(b, box.body, box.end)) body += Copied(b, child, m);
        return Box(box.type.c_str(), body);
    }
    std::string whole = b.substr(box.body - 8, box.end - box.body + 8);
    std::string body = whole.substr(8);
    if (box.type == "mvhd" || box.type == "mdhd") Lengthen(body, 0, 16, 24, m.copies);
    if (box.type == "tkhd") Lengthen(body, 0, 20, 28, m.copies);
    if (box.type == "elst") Lengthen(body, 0, 8, 8, m.copies);
    return Box(box.type.c_str(), body);
}

// Writes `copies` of the one-track MP4 `clip` to `out`, its index after its
// data; the index's size, 0 when the clip is not as expected.
std::int64_t WriteManyCopies(const std::string& clip, int copies, const std::string& out)
{
    const std::string b = Slurp(clip);
    const std::vector<BoxAt> top = Boxes(b, 0, b.size());
    ManyCopies m;
    m.copies = copies;
    const BoxAt* moov = nullptr;
    for (const BoxAt& box : top) {
        if (box.type == "moov") moov = &box;
        if (box.type == "mdat") m.samples = b.substr(box.body, box.end - box.body);
    }
    if (moov == nullptr) return 0;
    // The clip's samples lie in its data in order, one after the other.
    std::size_t traks = 0;
    for (const BoxAt& trak : Boxes(b, moov->body, moov->end)) {
        if (trak.type != "trak") continue;
        ++traks;
        std::vector<BoxAt> level = Boxes(b, trak.body, trak.end);
        for (const char* inner : {"mdia", "minf", "stbl", "stsz"}) {
            for (const BoxAt& box : level) {
                if (box.type != inner) continue;
                if (box.type == "stsz") {
                    const std::uint64_t count = Big(b, box.body + 8, 4);
                    for (std::uint64_t i = 0; i < count; ++i) {
                        const std::size_t at = box.body + 12 + static_cast<std::size_t>(i) * 4;
                        m.sizes.push_back(static_cast<std::uint32_t>(Big(b, at, 4)));
                    }
                } else {
                    level = Boxes(b, box.body, box.end);
                }
                break;
            }
        }
    }
    std::uint64_t sum = 0;
    for (const std::uint32_t s : m.sizes) sum += s;
    if (traks != 1 || m.sizes.empty() || sum != m.samples.size()) return 0;
    const std::string ftyp = top.front().type == "ftyp" ? b.substr(0, top.front().end) : std::string();
    m.dataAt = ftyp.size() + 16;
    const std::string index = Copied(b, *moov, m);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    const std::size_t data = m.samples.size() * static_cast<std::size_t>(copies);
    file << ftyp << AppendBig(std::string("\0\0\0\1mdat", 8), 16 + data, 8);
    for (int c = 0; c < copies; ++c) file << m.samples;
    file << index;
    return file.good() ? static_cast<std::int64_t>(index.size()) : 0;
}

// ---- Pages of a file in the page cache, to tell what a look paged in.

bool DropCachedPages(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool dropped = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    return dropped;
}

std::int64_t CachedBytes(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
    std::int64_t cached = -1;
    if (mincore(map, size, resident.data()) == 0) {
        cached = 0;
        for (const unsigned char r : resident) cached += (r & 1) != 0 ? page : 0;
    }
    munmap(map, size);
    return cached;
}

// ffprobe's picture span of `file`: its first frame's stamp to its last
// one's end (`frame` a frame's length); NaN when it finds no picture.
double ProbedPictureSpan(const std::string& file, double frame)
{
    const std::string listing = file + ".stamps";
    if (!Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time -of csv=p=0 '" + file +
               "' > '" + listing + "'")) {
        return std::nan("");
    }
    std::istringstream lines(Slurp(listing));
    std::filesystem::remove(listing);
    double first = INFINITY;
    double last = -INFINITY;
    for (std::string line; std::getline(lines, line);) {
        // pts, dts: AVI gives decode stamps only.
        const std::size_t comma = line.find(',');
        const std::string pts = line.substr(0, comma);
        const std::string dts = comma == std::string::npos ? "" : line.substr(comma + 1);
        const std::string& stamp = pts.empty() || pts == "N/A" ? dts : pts;
        if (stamp.empty() || stamp == "N/A") continue;
        const double at = std::strtod(stamp.c_str(), nullptr);
        first = std::min(first, at);
        last = std::max(last, at);
    }
    return first <= last ? last + frame - first : std::nan("");
}

class MovieOpenBounds : public MediaStream {
protected:
    MovieOpenBounds() : MediaStream(false) {}

    void SetUp() override
    {
        SelectSoundOutput(SoundOutputChoice::NullOnly);
        SelectNullSoundClock(NullSoundClock::Manual);
        MediaStream::SetUp();
        folder_ = std::filesystem::temp_directory_path() /
                  ("movie_open_bounds_" + std::to_string(getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }

    void TearDown() override
    {
        SetMovieReadRateForTest(0);
        if (event_ != nullptr) CloseHandle(event_);
        MediaStream::TearDown();
        SelectNullSoundClock(NullSoundClock::Kernel);
        SelectSoundOutput(SoundOutputChoice::SdlThenNull);
        std::filesystem::remove_all(folder_);
    }

    std::string In(const std::string& name) const { return (folder_ / name).string(); }

    struct Opening {
        HRESULT result = E_FAIL;
        STREAM_TIME length = 0;
        std::uint64_t bytes = 0;  // read to open it
    };

    Opening OpenMeasured(const std::string& file)
    {
        Opening o;
        MakeStream();
        o.bytes = BytesReadHeld([&] {
            o.result = Open(file.c_str());
            if (o.result == S_OK) stream_->GetDuration(&o.length);
        });
        return o;
    }

    int SurfaceFrame() { return SampleFrameNumber(sample_); }

    // The frame the first draw after a seek to `seconds` shows; -1 for none.
    int FrameAfterSeek(double seconds)
    {
        if (sample_ == nullptr && video_->CreateSample(nullptr, nullptr, 0, &sample_) != S_OK) return -1;
        if (stream_->Seek(StreamUnits(seconds)) != S_OK) return -1;
        ResetEvent(event_);
        HRESULT r = sample_->Update(0, event_, nullptr, 0);
        if (r == MS_S_PENDING && WaitForSingleObject(event_, 5000) == WAIT_OBJECT_0) r = S_OK;
        return r == S_OK ? SurfaceFrame() : -1;
    }

    std::filesystem::path folder_;
    HANDLE event_ = nullptr;
};

// The frame a clip of `frames` frames at `fps` copied over and over shows
// at `seconds`.
int CopiedFrameAt(double seconds, int fps, int frames)
{
    return static_cast<int>(std::floor(seconds * fps + 1e-6)) % frames;
}

// A long recording's MP4 (its index of 48 MB at its end) and a Matroska
// carrying 100 MB of fonts both open reading little more than their
// header, answer their length, and show the right frames after seeks and
// in a short play on the manual clock.
TEST_F(MovieOpenBounds, AFileWhoseHeaderIsTensOfMegabytesOpensAndPlays)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    // 2 s of a small 100 fps picture, 12,000 times: 6 h 40 min, 2.4 million
    // frames.
    FfmpegMovieSpec clip;
    clip.frames = 200;
    clip.fps = 100;
    clip.codec = "libx264";
    clip.keyInterval = 100;
    ASSERT_TRUE(WriteFfmpegMovie(In("clip.mp4"), clip));
    const int copies = 12000;
    const std::string longMp4 = In("long.mp4");
    const std::int64_t index = WriteManyCopies(In("clip.mp4"), copies, longMp4);
    ASSERT_GT(index, 40 * kMiB) << "the long recording's index";

    // 5 s at 10 fps, and four fonts of 25 MB each before its clusters.
    FfmpegMovieSpec fonted;
    fonted.frames = 50;
    fonted.codec = "libx264";
    fonted.keyInterval = 10;
    ASSERT_TRUE(WriteFfmpegMovie(In("fonted.mkv"), fonted));
    std::string attach;
    for (int f = 0; f < 4; ++f) {
        const std::string font = In("font" + std::to_string(f) + ".ttf");
        ASSERT_TRUE(Shell("head -c " + std::to_string(25 * kMiB) + " /dev/urandom > '" + font + "'"));
        attach += " -attach '" + font + "' -metadata:s:t:" + std::to_string(f) +
                  " mimetype=application/x-truetype-font";
    }
    const std::string fontsMkv = In("fonts.mkv");
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -y -i '" + In("fonted.mkv") + "'" + attach + " -map 0 -c copy '" + fontsMkv + "'"));

    struct Case {
        const char* name;
        std::string file;
        std::int64_t header;  // what the file states it holds before its data, read or skipped
        double length;
        int fps;
        int frames;  // in a copy
        std::vector<double> seeks;
    };
    const Case cases[] = {
        {"an MP4 with an index of 48 MB", longMp4, index, copies * 2.0, 100, 200, {1.0, 12345.675, 23999.5}},
        {"a Matroska with 100 MB of fonts", fontsMkv, 100 * kMiB, 5.0, 10, 50, {0.05, 2.55, 4.95}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileHead head = [&c] {
            const std::unique_ptr<MovieInput> input = MovieInput::Open(c.file);
            return input != nullptr ? LookAtHead(*input) : FileHead{};
        }();
        std::int64_t stated = head.headerBytes;
        for (const auto& attached : head.attachments) stated += attached.second;
        EXPECT_GE(stated, c.header) << "the header the file states";
        const Opening o = OpenMeasured(c.file);
        ASSERT_EQ(o.result, S_OK);
        // Its header, FFmpeg's probing and the looks at open.
        EXPECT_LT(o.bytes, static_cast<std::uint64_t>(head.headerBytes + 16 * kMiB))
            << "read at open, of a header of " << head.headerBytes;
        std::printf("[ figures  ] %s: header %lld, read at open %llu\n", c.name,
                    static_cast<long long>(head.headerBytes), static_cast<unsigned long long>(o.bytes));
        EXPECT_NEAR(static_cast<double>(o.length) / kUnitsPerSecond, c.length, 0.5 / c.fps) << "the length";
        Video();
        ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
        for (const double at : c.seeks) {
            EXPECT_EQ(FrameAfterSeek(at), CopiedFrameAt(at, c.fps, c.frames)) << "after a seek to " << at << " s";
        }
        // A second's play from a seek, a draw every frame on the manual clock.
        const double from = c.seeks[1];
        EXPECT_EQ(FrameAfterSeek(from), CopiedFrameAt(from, c.fps, c.frames));
        int wrong = 0;
        for (int k = 1; k <= c.fps && from + static_cast<double>(k) / c.fps < c.length; ++k) {
            AdvanceManualClock(1000000 / static_cast<ULONGLONG>(c.fps));
            ResetEvent(event_);
            HRESULT r = sample_->Update(0, event_, nullptr, 0);
            if (r == MS_S_PENDING && WaitForSingleObject(event_, 5000) == WAIT_OBJECT_0) r = S_OK;
            const double now = static_cast<double>(Time()) / kUnitsPerSecond;
            if (r != S_OK || SurfaceFrame() != CopiedFrameAt(now, c.fps, c.frames)) {
                ADD_FAILURE() << "at " << now << " s: " << std::hex << r << std::dec << ", frame " << SurfaceFrame()
                              << " for " << CopiedFrameAt(now, c.fps, c.frames);
                if (++wrong > 3) break;
            }
        }
        ReleaseStream();
    }
}

// The heads of a file's elements tell the header a demuxer reads whole and
// whether the container states its end, within the look's steps: an index
// behind thousands of tiny atoms is past them.
TEST_F(MovieOpenBounds, TheHeadStatesItsHeaderAndItsEndWithinItsSteps)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    // An MP4's index of 40 MB behind `atoms` empty atoms, its body a hole.
    const auto atomsThenIndex = [this](int atoms) {
        const std::string file = In("atoms" + std::to_string(atoms) + ".mp4");
        std::ofstream out(file, std::ios::binary);
        out << std::string("\0\0\0\x10" "ftypisom\0\0\x02\0", 16);
        for (int i = 0; i < atoms; ++i) out << std::string("\0\0\0\x08" "free", 8);
        out << AppendBig("", 40 * kMiB, 4) << "moov";
        out.close();
        std::filesystem::resize_file(file, std::filesystem::file_size(file) - 8 + 40 * kMiB);
        return file;
    };
    // An index of 1 MB after 5 GB of data, the data a hole.
    const std::string past4 = In("past4.mp4");
    {
        std::ofstream out(past4, std::ios::binary);
        const std::uint64_t data = std::uint64_t{5} << 30;
        out << std::string("\0\0\0\x10" "ftypisom\0\0\x02\0", 16)
            << AppendBig(std::string("\0\0\0\1mdat", 8), 16 + data, 8);
        out.seekp(static_cast<std::streamoff>(data), std::ios::cur);
        out << AppendBig("", kMiB, 4) << "moov";
    }
    std::filesystem::resize_file(past4, std::filesystem::file_size(past4) - 8 + kMiB);
    FfmpegMovieSpec spec;
    spec.sound = true;
    const std::string clip = In("head.mkv");
    ASSERT_TRUE(WriteFfmpegMovie(clip, spec));
    const std::string made = "ffmpeg -nostdin -y -i '" + clip + "' -c copy -map_metadata -1 ";
    ASSERT_TRUE(Shell(made + "-f matroska pipe:1 > '" + In("piped.mkv") + "'"));
    ASSERT_TRUE(Shell(made + "-bsf:v mpeg4_unpack_bframes '" + In("whole.avi") + "'"));
    ASSERT_TRUE(Shell(made + "-f avi pipe:1 > '" + In("piped.avi") + "'"));
    ASSERT_TRUE(Shell(made + "'" + In("head.ts") + "'"));
    // The cues at the end of a Matroska lost (zeros where a download stopped).
    const std::uintmax_t size = std::filesystem::file_size(clip);
    ASSERT_TRUE(Shell("cp '" + clip + "' '" + In("cut.mkv") + "' && dd if=/dev/zero of='" + In("cut.mkv") +
                      "' bs=1 seek=" + std::to_string(size - 2000) + " count=2000 conv=notrunc"));

    struct Case {
        std::string file;
        std::int64_t leastHeader;
        std::int64_t mostHeader;
        bool endStated;
    };
    const Case cases[] = {
        {atomsThenIndex(4000), 40 * kMiB, 40 * kMiB, true},
        {atomsThenIndex(4100), 0, 0, false},
        {past4, kMiB, kMiB, true},
        {clip, 1, 64 * 1024, true},
        {In("cut.mkv"), 1, 64 * 1024, false},
        {In("piped.mkv"), 1, 64 * 1024, false},
        {In("whole.avi"), 16, 64 * 1024, true},
        {In("piped.avi"), 0, 0, false},
        {In("head.ts"), 0, 0, false},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<MovieInput> input = MovieInput::Open(c.file);
        ASSERT_NE(input, nullptr) << c.file;
        const FileHead head = LookAtHead(*input);
        EXPECT_GE(head.headerBytes, c.leastHeader) << c.file;
        EXPECT_LE(head.headerBytes, c.mostHeader) << c.file;
        EXPECT_EQ(head.endStated, c.endStated) << c.file;
    }
}

// The data ends before the run of zeros that reaches the file's end, read
// back to its start (a hole skipped unread) up to the bound, never before
// a zero run inside the data nor before a run too short to be a tail.
TEST_F(MovieOpenBounds, TheDataEndsBeforeTheZerosThatReachTheFilesEndOnly)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    enum class Part { Data, Zeros, Hole };
    struct Case {
        const char* name;
        std::vector<std::pair<Part, std::int64_t>> parts;
        std::int64_t leastEnd;  // -1: the file's end
        std::int64_t mostEnd;
        std::uint64_t mostRead;
    };
    const std::int64_t data = 3 * kMiB + 123;
    const Case cases[] = {
        {"a hole of 16 MB", {{Part::Data, data}, {Part::Hole, 16 * kMiB}}, data, data, 128 * 1024},
        {"16 MB of zeros written", {{Part::Data, data}, {Part::Zeros, 16 * kMiB}}, data, data, 17 * kMiB},
        {"zeros written, then a hole", {{Part::Data, data}, {Part::Zeros, 5 * kMiB}, {Part::Hole, 9 * kMiB}}, data,
         data, 6 * kMiB},
        {"a zero run inside the data", {{Part::Data, data}, {Part::Zeros, 8 * kMiB}, {Part::Data, 70000}}, -1,
         -1, 128 * 1024},
        {"zeros inside and at the end",
         {{Part::Data, data}, {Part::Zeros, 8 * kMiB}, {Part::Data, 70000}, {Part::Zeros, movie_bounds::kZeroTail}},
         data + 8 * kMiB + 70000, data + 8 * kMiB + 70000, 256 * 1024},
        {"a run a byte short of a tail", {{Part::Data, data}, {Part::Zeros, movie_bounds::kZeroTail - 1}}, -1, -1, 256 * 1024},
        {"a run a byte over a tail", {{Part::Data, data}, {Part::Zeros, movie_bounds::kZeroTail + 1}}, data, data,
         256 * 1024},
        {"data past 4 GB, then a hole",
         {{Part::Data, data}, {Part::Hole, std::int64_t{9} << 29}, {Part::Data, data}, {Part::Hole, 600 * kMiB}},
         2 * data + (std::int64_t{9} << 29), 2 * data + (std::int64_t{9} << 29), 128 * 1024},
        // Sampled past what is read whole: a few MB read whatever the length.
        {"100 MB of zeros written", {{Part::Data, data}, {Part::Zeros, 100 * kMiB}}, data, data, 4 * kMiB},
        // Zero runs inside the data longer than a tail, one shorter than what
        // is read whole after the end the halving finds, followed by a
        // little data, another by more data than the samples' spacing: data.
        {"a short zero run, then a little data, then zeros",
         {{Part::Data, data}, {Part::Zeros, 600 * 1024}, {Part::Data, 70000}, {Part::Zeros, 100 * kMiB}},
         data + 600 * 1024 + 70000, data + 600 * 1024 + 70000, 4 * kMiB},
        {"a long zero run, then data, then zeros",
         {{Part::Data, data}, {Part::Zeros, 40 * kMiB}, {Part::Data, 3 * kMiB}, {Part::Zeros, 100 * kMiB}},
         data + 43 * kMiB, data + 43 * kMiB, 8 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = In("zeros.bin");
        std::int64_t size = 0;
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            for (const auto& [part, length] : c.parts) {
                if (part == Part::Hole) {
                    out.seekp(length, std::ios::cur);
                } else {
                    // Data never ends in a zero byte.
                    std::string bytes(static_cast<std::size_t>(length), part == Part::Data ? '\x5A' : '\0');
                    out << bytes;
                }
                size += length;
            }
        }
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
        const std::unique_ptr<MovieInput> input = MovieInput::Open(file);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->DataEnd(), size) << "before the look";
        const std::uint64_t before = BytesRead();
        input->EndBeforeZeros();
        const std::uint64_t read = BytesRead() - before;
        EXPECT_GE(input->DataEnd(), c.leastEnd < 0 ? size : c.leastEnd) << "of " << size;
        EXPECT_LE(input->DataEnd(), c.mostEnd < 0 ? size : c.mostEnd) << "of " << size;
        EXPECT_LE(read, c.mostRead) << "read to find it";
    }
}

// 58 s of picture at 10 fps, a key frame every 2 s: the base of the files
// whose zeros follow or lie inside their data.
FfmpegMovieSpec FiftyEightSeconds()
{
    FfmpegMovieSpec picture;
    picture.frames = 580;
    picture.codec = "libx264";
    picture.keyInterval = 20;
    return picture;
}

// A MOV of PCM sound whose silence holds whole blocks of zeros inside its
// data and at its end (the sound runs on silent past the picture) keeps its
// length and shows its frames after the silence; an MPEG-TS whose last
// 16 MB were zeroed by dd (written out, not a hole) plays to its picture's
// end.
TEST_F(MovieOpenBounds, ZerosInsideTheDataAreDataAndAZeroTailIsNot)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    const FfmpegMovieSpec picture = FiftyEightSeconds();
    ASSERT_TRUE(WriteFfmpegMovie(In("picture.mp4"), picture));
    const std::string mov = In("silent.mov");
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -i '" + In("picture.mp4") +
                      "' -f lavfi -i \"aevalsrc='if(between(t,24,36)+gte(t,57),0,0.5*sin(2*PI*440*t))'"
                      ":s=48000:c=stereo:d=60\""
                      " -map 0:v -map 1:a -c:v copy -c:a pcm_s16le -movflags +faststart '" + mov + "'"));
    const std::string tail = Slurp(mov).substr(std::filesystem::file_size(mov) - movie_bounds::kZeroTail);
    ASSERT_EQ(tail, std::string(static_cast<std::size_t>(movie_bounds::kZeroTail), '\0')) << "the MOV's last 64 KB";

    // Tens of MB.
    FfmpegMovieSpec sounded = picture;
    sounded.width = 320;
    sounded.height = 240;
    sounded.sound = true;
    sounded.noise = 40;
    // At x264's default pace its encoding took 24 CPU-s.
    sounded.options = " -crf 2 -tune fastdecode -preset veryfast";
    const std::string ts = In("zeroed.ts");
    ASSERT_TRUE(WriteFfmpegMovie(ts, sounded));
    const std::int64_t tsSize = static_cast<std::int64_t>(std::filesystem::file_size(ts));
    ASSERT_GT(tsSize, 24 * kMiB);
    ASSERT_TRUE(Shell("dd if=/dev/zero of='" + ts + "' bs=1M seek=" + std::to_string(tsSize / kMiB - 16) +
                      " count=17 conv=notrunc && truncate -s " + std::to_string(tsSize) + " '" + ts + "'"));
    const double tsEnd = ProbedPictureSpan(ts, 0.1);

    struct Case {
        const char* name;
        std::string file;
        double length;
        double within;
        std::vector<double> seeks;
        std::uint64_t mostRead;  // at open
    };
    const Case cases[] = {
        {"a MOV of PCM sound", mov, 58.0, 0.05, {30.05, 40.05, 50.05, 57.55}, 16 * kMiB},
        // Its last picture packet cut short shows no frame.
        {"an MPEG-TS zeroed by dd", ts, tsEnd, 0.15, {tsEnd / 2, tsEnd - 1.0}, 8 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Opening o = OpenMeasured(c.file);
        ASSERT_EQ(o.result, S_OK);
        std::printf("[ figures  ] %s: read at open %llu, length %.3f s\n", c.name,
                    static_cast<unsigned long long>(o.bytes), static_cast<double>(o.length) / kUnitsPerSecond);
        EXPECT_LE(o.bytes, c.mostRead) << "read at open";
        EXPECT_NEAR(static_cast<double>(o.length) / kUnitsPerSecond, c.length, c.within) << "the length";
        Video();
        ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
        for (const double at : c.seeks) {
            EXPECT_EQ(FrameAfterSeek(at), CopiedFrameAt(at, 10, 1024)) << "after a seek to " << at << " s";
        }
        ReleaseStream();
    }
}

// Zeros written out after a movie's data, of any length, are found in a few
// reads, as a hole and a preallocated tail are: the movie opens reading a
// few MB and answers its picture's length, and its last second shows. A
// file ending where its data ends, and a Matroska whose end is not stated,
// keep theirs.
TEST_F(MovieOpenBounds, AZeroTailOfAnyLengthIsFoundInAFewReads)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    ASSERT_TRUE(WriteFfmpegMovie(In("picture.mp4"), FiftyEightSeconds()));
    const std::string base = In("base.ts");
    const std::string mkv = In("piped.mkv");
    const std::string copied = "ffmpeg -nostdin -y -i '" + In("picture.mp4") + "' -c copy ";
    ASSERT_TRUE(Shell(copied + "'" + base + "'"));
    ASSERT_TRUE(Shell(copied + "-f matroska pipe:1 > '" + mkv + "'"));
    const std::int64_t tsSize = static_cast<std::int64_t>(std::filesystem::file_size(base));
    const std::int64_t cutAt = tsSize * 7 / 10 + 97;

    enum class Tail { None, Zeros, Hole, Preallocated };
    struct Case {
        const char* name;
        std::string from;
        std::int64_t keep;  // of its bytes, -1 for all
        Tail tail;
        std::int64_t length;
        std::uint64_t mostRead;
    };
    const Case cases[] = {
        {"16 MB of zeros", base, -1, Tail::Zeros, 16 * kMiB, 4 * kMiB},
        {"100 MB of zeros", base, -1, Tail::Zeros, 100 * kMiB, 4 * kMiB},
        {"1 GB of zeros", base, -1, Tail::Zeros, 1024 * kMiB, 4 * kMiB},
        {"a hole of 1 GB", base, -1, Tail::Hole, 1024 * kMiB, 2 * kMiB},
        {"1 GB preallocated", base, -1, Tail::Preallocated, 1024 * kMiB, 4 * kMiB},
        {"cut mid-packet, no tail", base, cutAt, Tail::None, 0, 2 * kMiB},
        {"cut mid-packet, 100 MB of zeros", base, cutAt, Tail::Zeros, 100 * kMiB, 4 * kMiB},
        {"a Matroska without cues, 100 MB of zeros", mkv, -1, Tail::Zeros, 100 * kMiB, 4 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = In(std::string("tailed") + std::filesystem::path(c.from).extension().string());
        std::filesystem::copy_file(c.from, file, std::filesystem::copy_options::overwrite_existing);
        if (c.keep >= 0) std::filesystem::resize_file(file, static_cast<std::uintmax_t>(c.keep));
        const double span = ProbedPictureSpan(file, 0.1);
        ASSERT_FALSE(std::isnan(span));
        const std::int64_t data = static_cast<std::int64_t>(std::filesystem::file_size(file));
        if (c.tail == Tail::Hole) {
            std::filesystem::resize_file(file, static_cast<std::uintmax_t>(data + c.length));
        } else if (c.tail != Tail::None) {
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (c.tail == Tail::Preallocated) {
                ASSERT_EQ(fallocate(fd, 0, data, c.length), 0) << std::strerror(errno);
            } else {
                // Written out in large writes: extending the file would make a hole.
                const std::vector<char> zeros(static_cast<std::size_t>(8 * kMiB), '\0');
                for (std::int64_t left = c.length; left > 0;) {
                    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, 8 * kMiB));
                    ASSERT_EQ(write(fd, zeros.data(), n), static_cast<ssize_t>(n));
                    left -= static_cast<std::int64_t>(n);
                }
            }
            close(fd);
        }
        const Opening o = OpenMeasured(file);
        ASSERT_EQ(o.result, S_OK);
        std::printf("[ figures  ] %s: %lld bytes of data, read at open %llu, length %.3f s, ffprobe %.3f s\n", c.name,
                    static_cast<long long>(data), static_cast<unsigned long long>(o.bytes),
                    static_cast<double>(o.length) / kUnitsPerSecond, span);
        EXPECT_LE(o.bytes, c.mostRead) << "read at open";
        EXPECT_NEAR(static_cast<double>(o.length) / kUnitsPerSecond, span, 0.15) << "the length";
        Video();
        ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
        // Its last picture packet may be cut short: a frame of the second before.
        const double at = span - 1.0;
        const int frame = FrameAfterSeek(at);
        EXPECT_GE(frame, CopiedFrameAt(at, 10, 1024) - 10) << "after a seek to " << at << " s";
        EXPECT_LE(frame, CopiedFrameAt(at, 10, 1024)) << "after a seek to " << at << " s";
        ReleaseStream();
        std::filesystem::remove(file);
    }
}

// An AVI of over a GB without its index opens reading a few tens of MB of
// it, paged in and read alike, with a length within 1% of ffprobe's picture
// span: written to a pipe, then cut short, and written to a file (its first
// RIFF part closed with its index) and cut in its second part.
TEST_F(MovieOpenBounds, AnAviWithoutItsIndexOpensReadingALittleOfItWhateverItsSize)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    // 5 s of a camera's picture, about 1 MB a second, with its sound.
    FfmpegMovieSpec clip;
    clip.width = 384;
    clip.height = 288;
    clip.frames = 50;
    clip.codec = "libx264";
    clip.keyInterval = 20;
    clip.noise = 40;
    clip.sound = true;
    clip.options = " -crf 2 -tune fastdecode";
    ASSERT_TRUE(WriteFfmpegMovie(In("camera.mkv"), clip));
    const auto copies = 1100 * kMiB / static_cast<std::int64_t>(std::filesystem::file_size(In("camera.mkv"))) + 1;
    // The AVI muxer takes a looped input's first copy only: joined in Matroska first.
    const std::string joined = In("joined.mkv");
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -stream_loop " + std::to_string(copies - 1) + " -i '" + In("camera.mkv") +
                      "' -c copy '" + joined + "'"));
    const std::string avi = In("long.avi");
    const std::string toAvi = "ffmpeg -nostdin -y -i '" + joined + "' -map 0 -c copy -bsf:v h264_mp4toannexb ";
    struct Case {
        const char* name;
        std::string made;
        std::uintmax_t cutTo;  // 0: as written
        std::uintmax_t least;  // its size as written
    };
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
    const Case cases[] = {
        // Under the count's bound: counted to its end.
        {"of 5 MB, written to a pipe",
         "ffmpeg -nostdin -y -i '" + In("camera.mkv") + "' -map 0 -c copy -bsf:v h264_mp4toannexb -f avi pipe:1 > '" +
             avi + "'",
         0, 4 * kMiB},
        {"written to a pipe", toAvi + "-f avi pipe:1 > '" + avi + "'", 0, gib},
        {"written to a pipe, cut at 70%", "", 0, gib},
        {"cut in its second RIFF part", toAvi + "'" + avi + "' && rm '" + joined + "'", gib + 64 * kMiB, gib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.made.empty()) {
            ASSERT_TRUE(Shell(c.made));
        }
        const std::uintmax_t size = std::filesystem::file_size(avi);
        ASSERT_GT(size, c.least);
        std::filesystem::resize_file(avi, c.cutTo != 0 ? c.cutTo : c.made.empty() ? size * 7 / 10 : size);
        const double span = ProbedPictureSpan(avi, 0.1);
        ASSERT_TRUE(DropCachedPages(avi));
        const Opening o = OpenMeasured(avi);
        const std::int64_t paged = CachedBytes(avi);
        ASSERT_EQ(o.result, S_OK);
        std::printf("[ figures  ] AVI %s, %llu bytes: read at open %llu, paged in %lld, length %.3f s, "
                    "ffprobe %.3f s\n",
                    c.name, static_cast<unsigned long long>(std::filesystem::file_size(avi)),
                    static_cast<unsigned long long>(o.bytes), static_cast<long long>(paged),
                    static_cast<double>(o.length) / kUnitsPerSecond, span);
        EXPECT_LT(o.bytes, static_cast<std::uint64_t>(48 * kMiB)) << "read at open";
        EXPECT_LT(paged, 64 * kMiB) << "paged in at open";
        // A count to the end is exact to its last frame.
        const double within = static_cast<std::int64_t>(size) < movie_bounds::kCountedBytesMost ? 0.05 : span / 100;
        EXPECT_NEAR(static_cast<double>(o.length) / kUnitsPerSecond, span, within) << "the length";
        // A seek past the end, parsing the file to it, shows the last frame
        // (FFmpeg guesses an AVI's B-frames' stamps: a frame either way), and
        // the estimate gives way to the picture's end. Once, where the last
        // frame is whole: the parse reads the file through.
        if (std::string(c.name) == "written to a pipe") {
            ASSERT_NE(Video(), nullptr);
            ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);
            const int last = FrameAfterSeek(static_cast<double>(o.length) / kUnitsPerSecond + 1.0);
            // The file is whole copies of the clip: its last frame is the clip's.
            const int expected = clip.frames - 1;
            EXPECT_LE(std::min((last - expected + 50) % 50, (expected - last + 50) % 50), 1)
                << "a seek past the end showed frame " << last << ", the last is " << expected;
            STREAM_TIME length = 0;
            stream_->GetDuration(&length);
            EXPECT_NEAR(static_cast<double>(length) / kUnitsPerSecond, span, 0.15) << "the length after the seek";
        }
        ReleaseStream();
    }
}

// The test hook that slows every read of a movie file: 4 MB at 4 MB a
// second takes a second at least.
TEST_F(MovieOpenBounds, ReadsRunNoFasterThanTheRateATestSets)
{
    ASSERT_TRUE(Ffmpeg().loaded);
    const std::string file = In("slow.bin");
    std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(4 * kMiB), 'x');
    const std::unique_ptr<MovieInput> input = MovieInput::Open(file);
    ASSERT_NE(input, nullptr);
    SetMovieReadRateForTest(4 * kMiB);
    std::vector<char> bytes(static_cast<std::size_t>(kMiB));
    const auto start = std::chrono::steady_clock::now();
    std::int64_t read = 0;
    for (std::int64_t at = 0; at < 4 * kMiB; at += kMiB) read += input->ReadAt(at, bytes.data(), kMiB);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetMovieReadRateForTest(0);
    EXPECT_EQ(read, 4 * kMiB);
    EXPECT_GE(took, 0.95) << "seconds to read 4 MB at 4 MB a second";
}

} // namespace
