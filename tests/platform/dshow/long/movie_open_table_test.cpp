// Movies as encoders and recorders write them, in every container the layer
// reads: which open, what the layer reads to open them, to seek and to play
// them through, the length it answers, where the movie ends and the frames
// each seek and the play show. The files are tens of MB, so a look that
// reads one whole, or a file read twice, shows.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "softrender/image/graphimage.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/media_stream_fixture.h"
#include "support/shared_media.h"
#include "support/theora_movie_writer.h"
#include "support/wait_until.h"

namespace {

constexpr STREAM_TIME kSecond = 10000000;
// The base clips: 5 s at 10 frames a second, key frames at most 2 s apart;
// each row copies one's packets over and over, so its frame numbers come
// round every copy.
constexpr int kBaseFrames = 50;
constexpr int kFps = 10;
constexpr double kBaseSeconds = static_cast<double>(kBaseFrames) / kFps;
constexpr double kSoundBaseSeconds = 10.0;

enum class Condition {
    AsWritten,     // as the encoder wrote it, B-frames and all
    Cut,           // the file's last 30% of bytes lost (no cues)
    Late60,        // the picture starts a minute after its sound
    Late95,        // ... 95 s after it
    ShortPicture,  // 10 s of picture, 10 min of sound
    NoPicture,     // a picture declared, no packet of it
    Hole5,         // the picture stops 20 s in and comes back 5 s later, its sound going on
    Hole30,        // ... 30 s later
    Hole60,        // ... a minute later
    Piped,         // written to a pipe, as live recorders write: no length, no index
    PipedCut,      // ... and its last 30% lost, as a killed writer leaves it
    ZeroTail,      // its last 16 MB zeros: a download cut short in a file made whole first
    Killed,        // its writer killed at 70%: an MP4's index never written, its data's size still 0
};

const char* Name(Condition c)
{
    switch (c) {
    case Condition::AsWritten: return "as written";
    case Condition::Cut: return "cut at 70%";
    case Condition::Late60: return "picture 60 s late";
    case Condition::Late95: return "picture 95 s late";
    case Condition::ShortPicture: return "10 s of picture in 10 min of sound";
    case Condition::NoPicture: return "no picture packets";
    case Condition::Hole5: return "a 5 s hole in the picture";
    case Condition::Hole30: return "a 30 s hole in the picture";
    case Condition::Hole60: return "a 60 s hole in the picture";
    case Condition::Piped: return "written to a pipe";
    case Condition::PipedCut: return "written to a pipe, cut at 70%";
    case Condition::ZeroTail: return "its last 16 MB zeroed";
    case Condition::Killed: return "its writer killed at 70%";
    }
    return "";
}

enum Picture { H264, Mpeg2, Vp8, Pictures };
enum Sound { Aac, Mp2, Opus, Sounds };

struct Container {
    const char* extension;
    const char* format;  // ffmpeg's output options
    Picture picture;
    Sound sound;
    // FFmpeg's demuxer gives the picture's last frame only at the end of the
    // file (its packet ends where the next begins): where the picture stops
    // long before its sound, that frame never comes in time.
    bool lastAtEnd = false;
    // An index of the picture's key frames, as ffmpeg writes it to a file:
    // a seek needs no parse up to its target.
    bool indexed = false;
    const char* muxer = "";  // ffmpeg's name for it, to write to a pipe
};

const Container kTs = {"ts", "", H264, Aac, true};
const Container kPs = {"mpg", " -f vob", Mpeg2, Mp2, true};
const Container kMp4 = {"mp4", "", H264, Aac, false, true};
const Container kMov = {"mov", "", H264, Aac, false, true};
const Container kMkv = {"mkv", "", H264, Aac, false, true, "matroska"};
const Container kWebm = {"webm", "", Vp8, Opus, false, true, "webm"};
const Container kFlv = {"flv", "", H264, Aac};
const Container kAvi = {"avi", "", H264, Aac, false, true, "avi"};

struct Row {
    const Container* container;
    Condition condition;
    bool opens;  // refused: no picture size to make a surface of
};

// Opened or refused as they were before the looks were bounded. MPEG-PS
// declares a stream only by its packets, and FFmpeg's probing stops short of
// a picture a minute late; MPEG-TS and FLV declare an empty picture without
// its size.
//
// FLV as ffmpeg writes it has no index: its row as written is also its row
// without one. MP4 and MOV drop a picture track without samples, and MPEG-PS
// cannot declare one: they have no row without picture packets. AVI keeps
// no start times: ffmpeg writes a late picture's first frame at 0 and the
// rest after the gap, so it has no row of a late picture.
const Row kRows[] = {
    {&kTs, Condition::AsWritten, true},
    {&kTs, Condition::Late60, true},
    {&kTs, Condition::Late95, true},
    {&kTs, Condition::ShortPicture, true},
    {&kTs, Condition::NoPicture, false},
    {&kPs, Condition::AsWritten, true},
    {&kPs, Condition::Late60, false},
    {&kPs, Condition::Late95, false},
    {&kPs, Condition::ShortPicture, true},
    {&kMp4, Condition::AsWritten, true},
    {&kMp4, Condition::Late60, true},
    {&kMp4, Condition::Late95, true},
    {&kMp4, Condition::ShortPicture, true},
    {&kMov, Condition::AsWritten, true},
    {&kMov, Condition::Late60, true},
    {&kMov, Condition::Late95, true},
    {&kMov, Condition::ShortPicture, true},
    {&kMkv, Condition::AsWritten, true},
    {&kMkv, Condition::Cut, true},
    {&kMkv, Condition::Late60, true},
    {&kMkv, Condition::Late95, true},
    {&kMkv, Condition::ShortPicture, true},
    {&kMkv, Condition::NoPicture, true},
    {&kWebm, Condition::AsWritten, true},
    {&kWebm, Condition::Late60, true},
    {&kWebm, Condition::Late95, true},
    {&kWebm, Condition::ShortPicture, true},
    {&kWebm, Condition::NoPicture, true},
    {&kFlv, Condition::AsWritten, true},
    {&kFlv, Condition::Late60, true},
    {&kFlv, Condition::Late95, true},
    {&kFlv, Condition::ShortPicture, true},
    {&kFlv, Condition::NoPicture, false},
    {&kAvi, Condition::AsWritten, true},
    {&kAvi, Condition::ShortPicture, true},
    {&kAvi, Condition::NoPicture, true},
};

// A hole in the picture as a recorder leaves it (the camera's stream lost
// for a while, the microphone's not), in the containers that keep a stamp
// through it, with B-frames held back across it.
const Row kHoleRows[] = {
    {&kTs, Condition::Hole5, true},   {&kTs, Condition::Hole30, true},   {&kTs, Condition::Hole60, true},
    {&kMp4, Condition::Hole5, true},  {&kMp4, Condition::Hole30, true},  {&kMp4, Condition::Hole60, true},
    {&kMkv, Condition::Hole5, true},  {&kMkv, Condition::Hole30, true},  {&kMkv, Condition::Hole60, true},
    {&kFlv, Condition::Hole5, true},  {&kFlv, Condition::Hole30, true},  {&kFlv, Condition::Hole60, true},
};

// Files that state no length, or a wrong one, and an MP4 whose index (at its
// end) was never written.
const Row kUnfinishedRows[] = {
    {&kMkv, Condition::Piped, true},   {&kWebm, Condition::Piped, true},   {&kMkv, Condition::PipedCut, true},
    {&kAvi, Condition::PipedCut, true}, {&kTs, Condition::ZeroTail, true}, {&kFlv, Condition::ZeroTail, true},
    {&kMkv, Condition::ZeroTail, true}, {&kMp4, Condition::Killed, false},
};

// How a row's file is made of the base clips.
struct Layout {
    int copies = 12;     // of the base picture: a minute
    double late = 0.0;   // the picture's start after the sound's
    double sound = 60.0; // seconds of sound
    bool heavy = false;  // the sound of the high rate
    double hole = 0.0;   // seconds without picture after kHoleFrom
    double Picture() const { return copies * kBaseSeconds + hole; }
};

// Where a hole starts: on a copy's first key frame, so the frame numbers
// after it still follow from their stamps.
constexpr int kHoleCopiesBefore = 4;
constexpr double kHoleFrom = kHoleCopiesBefore * kBaseSeconds;

Layout LayoutOf(Condition c)
{
    Layout l;
    switch (c) {
    case Condition::AsWritten:
    case Condition::Cut:
    case Condition::Piped:
    case Condition::PipedCut:
    case Condition::ZeroTail:
    case Condition::Killed: break;
    case Condition::Hole5:
    case Condition::Hole30:
    case Condition::Hole60:
        l.copies = 2 * kHoleCopiesBefore;
        l.hole = c == Condition::Hole5 ? 5.0 : c == Condition::Hole30 ? 30.0 : 60.0;
        l.sound = l.Picture();
        break;
    case Condition::Late60: l.late = 60.0; break;
    case Condition::Late95: l.late = 95.0; break;
    case Condition::ShortPicture:
    case Condition::NoPicture:
        l.copies = c == Condition::ShortPicture ? 2 : 1;
        l.sound = 600.0;
        l.heavy = true;
        break;
    }
    l.sound += l.late;
    return l;
}

std::string Quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

bool RunQuietly(const std::string& command)
{
    return std::system(("(" + command + ") > /dev/null 2>&1").c_str()) == 0;
}

double Seconds(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end != text.c_str() ? v : std::numeric_limits<double>::quiet_NaN();
}

// What ffprobe finds in a file: the picture's frames as they are shown,
// where their packets lie, the sound's packets and the container's start
// and length.
struct Probe {
    std::vector<double> frames;          // presentation stamps, ascending
    std::vector<std::int64_t> positions; // each frame's packet's first byte
    double end = 0.0;                    // the last frame's end
    double start = 0.0;
    double length = 0.0;
    // The sound's packets (where listed): its first and last stamp, and the
    // longest stretch without one.
    double soundFrom = 0.0;
    double soundTo = 0.0;
    double soundGap = 0.0;
};

// The value of `key` in a line of ffprobe's compact output.
double Field(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("|" + key + "=");
    return at != std::string::npos ? Seconds(line.substr(at + key.size() + 2)) : std::numeric_limits<double>::quiet_NaN();
}

std::string ReadText(const std::string& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ffprobe's listing of the picture's packets and the container, of the
// first frame it decoded, and of the sound's packets (empty where unlisted).
Probe ParseProbe(const std::string& packets, const std::string& frames, const std::string& sound)
{
    Probe p;
    std::istringstream lines(packets);
    // A packet with a decode stamp only (AVI's, and some key frames of
    // MPEG-PS) is shown as far after it as the decoder shows the first
    // frame after its own.
    std::vector<std::pair<double, std::int64_t>> shown;
    std::vector<std::pair<double, std::int64_t>> decodeOnly;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("format|", 0) == 0) {
            p.start = Field(line, "start_time");
            p.length = Field(line, "duration");
        } else if (line.rfind("packet|", 0) == 0) {
            const double at = Field(line, "pos");
            const std::int64_t pos = std::isnan(at) ? -1 : static_cast<std::int64_t>(at);
            const double stamp = Field(line, "pts_time");
            if (!std::isnan(stamp)) {
                shown.emplace_back(stamp, pos);
            } else if (!std::isnan(Field(line, "dts_time"))) {
                decodeOnly.emplace_back(Field(line, "dts_time"), pos);
            }
        }
    }
    std::istringstream decoded(frames);
    std::string first;
    std::getline(decoded, first);
    double lead = Field(first, "best_effort_timestamp_time") - Field(first, "pkt_dts_time");
    if (std::isnan(lead)) lead = 0.0;
    for (const auto& [at, pos] : decodeOnly) shown.emplace_back(at + lead, pos);
    std::sort(shown.begin(), shown.end());
    for (const auto& [at, pos] : shown) {
        p.frames.push_back(at);
        p.positions.push_back(pos);
    }
    // Every frame lasts 1/kFps (AVI's packets say half that).
    if (!p.frames.empty()) p.end = p.frames.back() + 1.0 / kFps;
    std::istringstream heard(sound);
    bool any = false;
    for (std::string line; std::getline(heard, line);) {
        const double at = Field(line, "pts_time");
        if (line.rfind("packet|", 0) != 0 || std::isnan(at)) continue;
        if (any) p.soundGap = std::max(p.soundGap, at - p.soundTo);
        if (!any) p.soundFrom = at;
        p.soundTo = any ? std::max(p.soundTo, at) : at;
        any = true;
    }
    return p;
}

// The frame after which the picture's longest stretch without a frame starts.
std::size_t LongestGap(const Probe& p)
{
    std::size_t at = 0;
    for (std::size_t i = 1; i < p.frames.size(); ++i) {
        if (p.frames[i] - p.frames[i - 1] > p.frames[at + 1] - p.frames[at]) at = i - 1;
    }
    return at;
}

// The number the base clip's picture shows at stamp `at`.
int FrameNumber(const Probe& p, double at)
{
    return static_cast<int>(std::lround((at - p.frames.front()) * kFps)) % kBaseFrames;
}

STREAM_TIME Units(double seconds)
{
    return static_cast<STREAM_TIME>(std::llround(seconds * static_cast<double>(kSecond)));
}

class MovieOpenTable : public MediaStream {
protected:
    MovieOpenTable() : MediaStream(false) {}

    // A folder for the suite's run; the base clips are made in it as the
    // rows first need them, so a process that checks a few rows encodes
    // only theirs.
    static void SetUpTestSuite()
    {
        const std::string pattern = (std::filesystem::temp_directory_path() / "movie_table_XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) return;
        folder_ = name.data();
    }

    static void TearDownTestSuite()
    {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
        folder_.clear();
        for (std::string& f : pictures_) f.clear();
        for (std::string& f : sounds_) f.clear();
        for (std::string& f : heavySounds_) f.clear();
        holePicture_.clear();
    }

    // Encodes the base clips that `rows` take and that are not made yet,
    // side by side; false when one of them could not be made.
    static bool MakeBaseClips(const std::vector<Row>& rows)
    {
        // A picture of 384 x 288 with noise: about 1 MB a second, as a
        // camera's at that size, so tens of MB take a minute of it. H.264
        // is made for fast decoding, B-frames and all: every row is played
        // through, and CABAC at this rate took four times the decoding.
        FfmpegMovieSpec spec;
        spec.width = 384;
        spec.height = 288;
        spec.frames = kBaseFrames;
        spec.fps = kFps;
        spec.keyInterval = 2 * kFps;
        spec.noise = 40;
        struct Base {
            Picture picture;
            const char* file;
            const char* codec;
            int bFrames;
            const char* options;
        };
        const Base bases[] = {
            {H264, "h264.mkv", "libx264", 3, " -crf 2 -tune fastdecode"},
            {Mpeg2, "mpeg2.mkv", "mpeg2video", 2, ""},
            {Vp8, "vp8.webm", "libvpx", 0, " -b:v 12M -deadline realtime -cpu-used 8"},
        };
        const auto taken = [&rows](Picture picture, Sound sound, bool heavy) {
            return std::any_of(rows.begin(), rows.end(), [=](const Row& r) {
                return (picture != Pictures && r.container->picture == picture) ||
                       (sound != Sounds && r.container->sound == sound && LayoutOf(r.condition).heavy == heavy);
            });
        };
        // Each clip's name is kept once it is made.
        struct Making {
            std::string* kept;
            std::string file;
            std::future<bool> done;
        };
        std::vector<Making> made;
        for (const Base& b : bases) {
            if (!pictures_[b.picture].empty() || !taken(b.picture, Sounds, false)) continue;
            FfmpegMovieSpec s = spec;
            s.codec = b.codec;
            s.bFrames = b.bFrames;
            s.options = b.options;
            const std::string file = (folder_ / b.file).string();
            made.push_back({&pictures_[b.picture], file,
                            std::async(std::launch::async, [s, file] { return WriteFfmpegMovie(file, s); })});
        }
        // Sound of noise, which takes an encoder's whole rate: stereo as
        // most films have, and where the sound is the file's bulk, the
        // highest rate the encoder takes (six channels but in MP2).
        struct SoundBase {
            Sound sound;
            const char* light;
            const char* heavy;
            int heavyChannels;
        };
        const SoundBase sounds[] = {
            {Aac, "-c:a aac -b:a 128k", "-c:a aac -b:a 1024k", 6},
            {Mp2, "-c:a mp2 -b:a 192k", "-c:a mp2 -b:a 384k", 2},
            {Opus, "-c:a libopus -b:a 128k", "-c:a libopus -b:a 1024k", 6},
        };
        for (const SoundBase& s : sounds) {
            for (const bool heavy : {false, true}) {
                std::string& kept = (heavy ? heavySounds_ : sounds_)[s.sound];
                if (!kept.empty() || !taken(Pictures, s.sound, heavy)) continue;
                const std::string file =
                    (folder_ / ("sound" + std::to_string(s.sound) + (heavy ? "_heavy" : "") + ".mka")).string();
                // Each channel a noise of its own, which the encoder cannot share.
                std::string noise;
                for (int channel = 0; channel < (heavy ? s.heavyChannels : 2); ++channel) {
                    noise += (channel > 0 ? "|" : "") + std::string("-1+2*random(") + std::to_string(channel) + ")";
                }
                const std::string recipe = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=" + noise +
                                           ":s=48000:d=" + std::to_string(kSoundBaseSeconds) + "' " +
                                           (heavy ? s.heavy : s.light) + " ";
                made.push_back({&kept, file, std::async(std::launch::async, [recipe, file] {
                                    return MakeShared(recipe, file,
                                                      [&] { return RunQuietly(recipe + Quoted(file)); });
                                })});
            }
        }
        bool all = true;
        for (Making& m : made) {
            if (m.done.get()) {
                *m.kept = m.file;
            } else {
                all = false;
            }
        }
        const auto hole = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return LayoutOf(r.condition).hole > 0; });
        if (all && hole != rows.end() && holePicture_.empty()) {
            // A recorder's picture runs through its hole in one encode: the
            // frames before it are B-frames that the decoder gives only with
            // the next packet. The base clip's copies each end on a frame
            // shown last, so the copies are encoded again as one, for all
            // the hole rows; each row then moves the frames from the hole's
            // key frame on.
            const Layout l = LayoutOf(hole->condition);
            const std::string& base = pictures_[hole->container->picture];
            // At x264's default pace this took 20 CPU-s.
            const std::string encode = " -an -c:v libx264 -crf 2 -tune fastdecode -preset veryfast -bf 3 -g " +
                                       std::to_string(2 * kFps) + " -keyint_min " + std::to_string(2 * kFps) +
                                       " -sc_threshold 0 ";
            const std::string loop = "ffmpeg -nostdin -loglevel error -y -stream_loop " + std::to_string(l.copies - 1);
            const std::string recipe = loop + " -i " + std::filesystem::path(base).filename().string() + encode;
            const std::string file = (folder_ / "hole_picture.mkv").string();
            const std::string command = loop + " -i " + Quoted(base) + encode + Quoted(file);
            if (MakeShared(recipe, file, [&] { return RunQuietly(command); })) {
                holePicture_ = file;
            } else {
                all = false;
            }
        }
        return all;
    }

    void SetUp() override
    {
        ASSERT_FALSE(folder_.empty()) << "no folder for the table's files";
        // The soundtrack plays to a device that stands still: the stream
        // clock is where the seeks put it.
        SelectSoundOutput(SoundOutputChoice::NullOnly);
        SelectNullSoundClock(NullSoundClock::Manual);
        MediaStream::SetUp();
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }

    void TearDown() override
    {
        if (event_ != nullptr) CloseHandle(event_);
        MediaStream::TearDown();
        SelectNullSoundClock(NullSoundClock::Kernel);
        SelectSoundOutput(SoundOutputChoice::SdlThenNull);
    }

    static double Rate(const std::string& file, double seconds)
    {
        return static_cast<double>(std::filesystem::file_size(file)) / seconds;
    }

    // A row's file, remuxed from the base clips, and what ffprobe finds in
    // it: the picture's packets, and the first frame it decodes.
    struct Made {
        std::filesystem::path file;
        bool made = false;
        Probe probe;
    };

    static std::filesystem::path RowFile(const Row& row, std::size_t index)
    {
        return folder_ / ("row" + std::to_string(index) + "_" + std::to_string(static_cast<int>(row.condition)) + "." +
                          row.container->extension);
    }

    // Starts making row `index` in the background, in a process this one
    // does not wait for: a child's reads count as this process's once it
    // is waited for, and would land in the bytes a row measures.
    static void StartRow(const Row& row, std::size_t index)
    {
        const Container& c = *row.container;
        const Layout l = LayoutOf(row.condition);
        const std::filesystem::path out = RowFile(row, index);
        const int soundLoops = static_cast<int>(std::ceil(l.sound / kSoundBaseSeconds));
        const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y";
        std::string command;
        std::string picture = " -stream_loop " + std::to_string(l.copies - 1) + " -i " + Quoted(pictures_[c.picture]);
        const std::string moved = Quoted(out.string() + ".moved.mkv");
        if (l.hole > 0) {
            // The picture encoded through the hole (see MakeBaseClips), the
            // frames from the hole's key frame on moved.
            const std::string shift =
                "if(gte(PTS\\," + std::to_string(kHoleFrom) + "/TB)\\," + std::to_string(l.hole) + "/TB\\,0)";
            command = ffmpeg + " -i " + Quoted(holePicture_) + " -c copy -bsf:v 'setts=pts=PTS+" + shift + "' " + moved +
                      " && ";
            picture = " -i " + moved;
        }
        command += ffmpeg;
        if (l.late > 0) command += " -itsoffset " + std::to_string(l.late);
        command += picture;
        command += " -stream_loop " + std::to_string(soundLoops) + " -t " + std::to_string(l.sound) + " -i " +
                   Quoted((l.heavy ? heavySounds_ : sounds_)[c.sound]);
        command += " -map 0:v -map 1:a -c copy";
        // Every packet of the picture dropped, its stream still declared.
        if (row.condition == Condition::NoPicture) command += " -bsf:v noise=dropamount=1";
        // A pipe takes no tags of the input's, whose lengths the muxer would
        // copy into the file.
        const bool piped = row.condition == Condition::Piped || row.condition == Condition::PipedCut;
        const std::string target =
            piped ? " -map_metadata -1 -f " + std::string(c.muxer) + " pipe:1 > " + Quoted(out) : " " + Quoted(out);
        // The AVI muxer takes a looped input's first copy only: the copies
        // are joined in Matroska first.
        const bool avi = std::string(c.extension) == "avi";
        const std::string joined = Quoted(out.string() + ".mkv");
        command += std::string(c.format) + (avi ? " " + joined : target);
        if (avi) command += " && " + ffmpeg + " -i " + joined + " -map 0 -c copy -bsf:v h264_mp4toannexb" + target + " && rm " + joined;
        if (l.hole > 0) command += " && rm " + moved;
        if (row.condition == Condition::Cut || row.condition == Condition::PipedCut ||
            row.condition == Condition::Killed) {
            command += " && truncate -s $(( $(stat -c %s " + Quoted(out) + ") * 7 / 10 )) " + Quoted(out);
        }
        // The MP4 muxer writes its data box's size (after ftyp and free) at
        // its end.
        if (row.condition == Condition::Killed) {
            command += " && [ \"$(dd if=" + Quoted(out) + " bs=1 skip=44 count=4)\" = mdat ] && dd if=/dev/zero of=" +
                       Quoted(out) + " bs=1 seek=40 count=4 conv=notrunc";
        }
        if (row.condition == Condition::ZeroTail) {
            command += " && truncate -s -16M " + Quoted(out) + " && truncate -s +16M " + Quoted(out);
        }
        // ffprobe refuses what the layer is to refuse.
        const std::string probed = row.opens ? "" : " || true";
        command += " && { ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,pos:format="
                   "start_time,duration -of compact " +
                   Quoted(out) + " > " + Quoted(out.string() + ".packets") + probed + "; }";
        command += " && { ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                   "frame=best_effort_timestamp_time,pkt_dts_time -of compact " +
                   Quoted(out) + " > " + Quoted(out.string() + ".frames") + probed + "; }";
        if (l.hole > 0) {
            command += " && ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of compact " +
                       Quoted(out) + " > " + Quoted(out.string() + ".sound");
        }
        const std::string done = Quoted(out.string() + ".done");
        std::system(("( (" + command + ") > /dev/null 2>&1; echo $? > " + done + ".part && mv " + done + ".part " +
                     done + " ) > /dev/null 2>&1 &")
                        .c_str());
    }

    static Made FinishRow(const Row& row, std::size_t index)
    {
        Made m;
        m.file = RowFile(row, index);
        const std::string done = m.file.string() + ".done";
        if (!WaitUntil([&done] { return std::filesystem::exists(done); }, std::chrono::minutes(5),
                       std::chrono::milliseconds(5))) {
            return m;
        }
        std::ifstream status(done);
        int code = -1;
        status >> code;
        m.made = code == 0;
        if (m.made) {
            m.probe = ParseProbe(ReadText(m.file.string() + ".packets"), ReadText(m.file.string() + ".frames"),
                                 ReadText(m.file.string() + ".sound"));
        }
        return m;
    }

    static void RemoveRow(const Made& m)
    {
        for (const char* extra : {"", ".packets", ".frames", ".sound", ".done", ".mkv", ".moved.mkv"}) {
            std::filesystem::remove(m.file.string() + extra);
        }
    }

    int ShownFrame() { return SampleFrameNumber(sample_); }

    struct Draw {
        HRESULT first = E_FAIL;   // the first update after the seek
        HRESULT second = E_FAIL;  // the one after it, when the first drew
        int frame = -1;           // what the first drew
        std::uint64_t bytes = 0;  // what the first read
        std::uint64_t seekBytes = 0;  // what the seek itself read
        bool Ended() const { return first == MS_S_ENDOFSTREAM || second == MS_S_ENDOFSTREAM; }
    };

    // Seeks to `time` and draws twice on a new sample (the clock stands: a
    // frame not due leaves its update pending, which the sample's release
    // ends).
    Draw DrawAt(STREAM_TIME time)
    {
        Draw d;
        if (sample_ != nullptr) sample_->Release();
        sample_ = nullptr;
        EXPECT_EQ(video_->CreateSample(nullptr, nullptr, 0, &sample_), S_OK);
        if (sample_ == nullptr) return d;
        d.seekBytes = BytesReadHeld([&] { EXPECT_EQ(stream_->Seek(time), S_OK); });
        ResetEvent(event_);
        // What the read thread reads on for after the draw gave its picture
        // up depends on how soon the draw got there: it is not the draw's.
        d.bytes = BytesReadHeld([&] { d.first = sample_->Update(0, event_, nullptr, 0); });
        if (d.first == S_OK) {
            d.frame = ShownFrame();
            d.second = sample_->Update(0, event_, nullptr, 0);
        }
        sample_->Release();
        sample_ = nullptr;
        return d;
    }

    // Moves the kernel's manual clock until the stream clock reaches `to`
    // seconds (the sound device plays in whole mixer periods); false when
    // the stream clock stands.
    bool ClockTo(double to)
    {
        const STREAM_TIME target = Units(to);
        const STREAM_TIME from = Time();
        ULONGLONG moved = 0;
        for (STREAM_TIME now = from; now < target; now = Time()) {
            if (moved > static_cast<ULONGLONG>(target - from) / 10 + 1000000) return false;
            // The stream clock (the sound device's play) runs behind the
            // kernel's by up to a mixer period: it is met in a step or two.
            const ULONGLONG step = std::max<ULONGLONG>(1000, static_cast<ULONGLONG>(target - now) / 10);
            AdvanceManualClock(step);
            moved += step;
        }
        return true;
    }

    struct Shown {
        double at;  // the stream clock when it was drawn, in seconds
        int frame;
    };
    struct Played {
        std::uint64_t bytes = 0;  // read from the start of the play to its end
        std::vector<Shown> shown;
        bool ended = false;
        double stoppedAt = 0.0;  // the stream clock at its end, or where the play gave up
    };

    // Plays the movie through from its start on a stream of its own, as a
    // viewer's clock runs: the sound device on the kernel's manual clock, a
    // draw every half second and half a frame before and after each
    // `watched` stamp (stream seconds), where that frame must be due.
    Played PlayThrough(const std::filesystem::path& file, std::vector<double> watched,
                       const std::vector<int>& numbers, double length);

    void CheckRows(const std::vector<Row>& rows);
    void CheckRow(const Row& row, const Made& made);
    void CheckPlay(const Row& row, const Made& made, double origin, double length, bool lastLate);

    static std::filesystem::path folder_;
    static std::string pictures_[Pictures];
    static std::string sounds_[Sounds];
    static std::string heavySounds_[Sounds];
    static std::string holePicture_;
    HANDLE event_ = nullptr;
};

std::filesystem::path MovieOpenTable::folder_;
std::string MovieOpenTable::pictures_[Pictures];
std::string MovieOpenTable::sounds_[Sounds];
std::string MovieOpenTable::heavySounds_[Sounds];
std::string MovieOpenTable::holePicture_;

// A draw waits this long for a frame due: a frame decoded and painted on a
// loaded machine under the sanitizers, never the time a look takes.
constexpr DWORD kDueWaitMs = 5000;

MovieOpenTable::Played MovieOpenTable::PlayThrough(const std::filesystem::path& file, std::vector<double> watched,
                                                   const std::vector<int>& numbers, double length)
{
    Played p;
    ReleaseStream();
    SelectNullSoundClock(NullSoundClock::Kernel);
    MakeStream();
    const bool ready = Open(file.string().c_str()) == S_OK &&
                       Video()->CreateSample(nullptr, nullptr, 0, &sample_) == S_OK &&
                       stream_->SetState(STREAMSTATE_RUN) == S_OK;
    EXPECT_TRUE(ready) << "the play's stream";
    constexpr double kHalf = 0.5 / kFps;
    // A stop's time, whether a watched frame is due there, and its number.
    struct Stop {
        double at;
        bool due;
        int number;
        bool operator<(const Stop& o) const { return at < o.at; }
    };
    std::vector<Stop> stops;
    for (std::size_t k = 0; k < watched.size(); ++k) {
        if (watched[k] > kHalf) stops.push_back({watched[k] - kHalf, false, -1});
        stops.push_back({watched[k] + kHalf, true, numbers[k]});
    }
    std::stable_sort(stops.begin(), stops.end());
    const std::uint64_t before = BytesRead();
    bool pending = false;
    double now = 0.0;
    // An update that found no frame due completes when one is: it is given
    // time to where one must be.
    const auto draw = [&](bool due) {
        if (pending) {
            if (WaitForSingleObject(event_, due ? kDueWaitMs : 0) != WAIT_OBJECT_0) return;
            pending = false;
            p.shown.push_back({static_cast<double>(Time()) / kSecond, ShownFrame()});
        }
        ResetEvent(event_);
        const HRESULT r = sample_->Update(0, event_, nullptr, 0);
        if (r == S_OK) p.shown.push_back({static_cast<double>(Time()) / kSecond, ShownFrame()});
        pending = r == MS_S_PENDING;
        p.ended = r == MS_S_ENDOFSTREAM;
    };
    if (ready) draw(true);
    for (std::size_t next = 0; ready && !p.ended && now < length + 2.0;) {
        double to = now + 0.5;
        // Past its length the movie has ended: an update outstanding
        // completes.
        bool due = to > length + kHalf;
        int number = -1;
        if (next < stops.size() && stops[next].at <= to) {
            to = stops[next].at;
            due = stops[next].due;
            number = stops[next++].number;
        }
        if (to <= now) continue;
        if (!ClockTo(to)) {
            ADD_FAILURE() << "the stream clock stood at " << static_cast<double>(Time()) / kSecond << " s";
            break;
        }
        now = to;
        draw(due);
        // The frames a decoder holds back before a hole come out once the
        // reader has read to the first packet after it, which under the
        // sanitizers on a busy core may take longer than a draw's wait: the
        // watched frame, due now, is drawn for again at the same clock.
        if (number >= 0) {
            WaitUntil(
                [&] {
                    if (p.ended || (!p.shown.empty() && p.shown.back().frame == number)) return true;
                    draw(true);
                    return false;
                },
                kOutcomeDeadline, std::chrono::milliseconds(5));
        }
    }
    p.bytes = BytesRead() - before;
    p.stoppedAt = now;
    ReleaseStream();
    SelectNullSoundClock(NullSoundClock::Manual);
    return p;
}

// What a refusal may cost: FFmpeg's probing and a look bounded by bytes.
constexpr std::uint64_t kRefusalBytes = std::uint64_t{4} << 20;

// The row's file keeps the index that ffmpeg wrote for its picture.
bool Indexed(const Row& row)
{
    switch (row.condition) {
    case Condition::Cut:
    case Condition::Killed:
    case Condition::Piped:
    case Condition::PipedCut:
    case Condition::ZeroTail:
    // An index of key frames places no seek in a picture without any.
    case Condition::NoPicture: return false;
    default: return row.container->indexed;
    }
}

void MovieOpenTable::CheckRow(const Row& row, const Made& made)
{
    const Container& c = *row.container;
    const Layout layout = LayoutOf(row.condition);
    ASSERT_TRUE(made.made) << "ffmpeg did not make the file";
    const std::filesystem::path& file = made.file;
    const std::uint64_t size = std::filesystem::file_size(file);
    const Probe& probe = made.probe;
    const bool sound = row.condition == Condition::ShortPicture || row.condition == Condition::NoPicture;
    // The picture's last frame, where FFmpeg gives it in time.
    const bool lastLate = row.condition == Condition::ShortPicture && c.lastAtEnd;
    const double soundRate = Rate((sound ? heavySounds_ : sounds_)[c.sound], kSoundBaseSeconds);
    const double pictureRate = Rate(pictures_[c.picture], kBaseSeconds);
    const auto bound = static_cast<std::uint64_t>(2 * 5e6 + 100 * soundRate + 4 * pictureRate);
    ASSERT_GT(size, 2 * bound) << "the file is too small to show a whole read";
    const std::size_t gapAt = LongestGap(probe);
    if (layout.hole > 0) {
        ASSERT_GT(probe.frames.size(), gapAt + 1) << "no picture";
        const double gap = probe.frames[gapAt + 1] - probe.frames[gapAt];
        ASSERT_NEAR(gap, layout.hole + 1.0 / kFps, 0.5 / kFps)
            << "ffprobe finds no hole in the picture after " << probe.frames[gapAt] << " s";
        ASSERT_LT(probe.soundGap, 0.5) << "ffprobe finds a hole in the sound";
        ASSERT_TRUE(probe.soundFrom < probe.frames.front() + 0.5 && probe.soundTo > probe.frames.back() - 0.5)
            << "ffprobe finds sound from " << probe.soundFrom << " to " << probe.soundTo << " s, picture from "
            << probe.frames.front() << " to " << probe.frames.back() << " s";
    }

    MakeStream();
    HRESULT opened = E_FAIL;
    DDSURFACEDESC2 desired{};
    STREAM_TIME length = 0;
    const std::uint64_t openBytes = BytesReadHeld([&] {
        opened = Open(file.string().c_str());
        if (opened == S_OK) Video()->GetFormat(nullptr, nullptr, &desired, nullptr);
        if (opened == S_OK) stream_->GetDuration(&length);
    });
    // A file refused for its lost index is refused from its probing.
    const std::uint64_t openBound = row.condition == Condition::Killed ? kRefusalBytes : bound;
    EXPECT_LT(openBytes, openBound) << "read at open, of " << size;
    const bool opens = opened == S_OK && desired.dwWidth > 0 && desired.dwHeight > 0;
    EXPECT_EQ(opens, row.opens) << "Open " << std::hex << opened << std::dec << ", " << desired.dwWidth << " x "
                                << desired.dwHeight;
    if (!opens || !row.opens) return;
    ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);

    // Stream time 0 is the picture's first frame, or (for a late picture
    // the look at open does not reach) the container's start: the length,
    // the end and the frames must all take the same one.
    // A picture stopping before its sound is measured to its own end; with
    // no picture packets the container's length stands.
    const bool picture = !probe.frames.empty();
    const double end = picture ? probe.end : probe.start + probe.length;
    std::vector<double> origins = {probe.start};
    if (picture) origins.insert(origins.begin(), probe.frames.front());
    double origin = origins.front();
    for (const double o : origins) {
        if (std::abs(static_cast<double>(length) - static_cast<double>(Units(end - o))) <
            std::abs(static_cast<double>(length) - static_cast<double>(Units(end - origin)))) {
            origin = o;
        }
    }
    // The picture's own length to a frame's half (a frame and a half without
    // its last frame, a frame where the file ends inside one); the
    // container's, as its streams' ends differ, to a quarter second.
    const bool cut = row.condition == Condition::PipedCut || row.condition == Condition::ZeroTail;
    const double within = !picture ? 0.25 : lastLate ? 1.5 / kFps : cut ? 1.0 / kFps : 0.05;
    EXPECT_NEAR(static_cast<double>(length) / kSecond, end - origin, within)
        << "the length; ffprobe: picture " << (picture ? probe.frames.front() : 0.0) << " to " << probe.end
        << " s, container " << probe.start << " s + " << probe.length << " s";
    // Where the movie ends: not inside the length it answers (half way, half
    // a frame before its end), but past it. The seek half way is the file's
    // first: without an index it parses up to its target once, with one it
    // reads what a draw may.
    const STREAM_TIME expected = length;
    for (const STREAM_TIME at : {expected / 2, expected - kSecond / 20}) {
        const Draw d = DrawAt(at);
        EXPECT_FALSE(d.Ended()) << "at " << static_cast<double>(at) / kSecond << " s: " << std::hex << d.first << ", "
                                << d.second;
        EXPECT_LT(d.bytes, bound) << "the first draw after a seek to " << static_cast<double>(at) / kSecond
                                  << " s, of " << size;
        if (at != expected / 2) continue;
        const double target = origin + static_cast<double>(at) / kSecond;
        // Where the frames up to the target end in the file, or (without a
        // picture) its share of the file.
        std::int64_t reach = 0;
        for (std::size_t i = 0; i < probe.frames.size() && probe.frames[i] <= target; ++i) {
            reach = std::max(reach, probe.positions[i]);
        }
        if (!picture) reach = static_cast<std::int64_t>(static_cast<double>(size) * (target - origin) / (end - origin));
        const std::uint64_t seekBound = Indexed(row) ? bound : static_cast<std::uint64_t>(reach) + bound;
        EXPECT_LT(d.seekBytes + d.bytes, seekBound)
            << "the seek to " << static_cast<double>(at) / kSecond << " s and its first draw (seek " << d.seekBytes
            << ", draw " << d.bytes << "), of " << size << "; "
            << (Indexed(row) ? "indexed" : "its frames up to it end at byte " + std::to_string(reach));
    }
    const Draw past = DrawAt(expected + kSecond / 2);
    EXPECT_TRUE(past.Ended()) << "past the end: " << std::hex << past.first << ", " << past.second;
    EXPECT_LT(past.bytes, bound) << "the first draw after a seek past the end, of " << size;

    // The first, middle and last frames each show at their stamps, and the
    // frames on both sides of a hole.
    if (picture) {
        const std::size_t frames = probe.frames.size();
        const double middle = (probe.frames.front() + probe.frames.back()) / 2;
        const auto half = std::lower_bound(probe.frames.begin(), probe.frames.end(), middle) - probe.frames.begin();
        std::vector<std::size_t> seen = {0, static_cast<std::size_t>(half), frames - (lastLate ? 2 : 1)};
        if (layout.hole > 0) seen.insert(seen.end(), {gapAt, gapAt + 1});
        // An AVI without its index gives a picture with B-frames no shown
        // stamps at all: after a seek FFmpeg guesses them from the decode
        // ticks, a frame either way. The cut packet's frame, shown just
        // before the last, decodes damaged and is not shown: where the
        // frame before the last is due, the one before it stays.
        const bool pipedAvi = std::string(c.extension) == "avi" && row.condition == Condition::PipedCut;
        for (const std::size_t index : seen) {
            const int slack = pipedAvi ? (index + 1 == frames ? 2 : 1) : 0;
            const double at = probe.frames[index];
            const STREAM_TIME time = Units(at - origin) + kSecond / (4 * kFps);
            const Draw d = DrawAt(time);
            EXPECT_EQ(d.first, S_OK) << "at " << static_cast<double>(time) / kSecond << " s";
            EXPECT_GE(d.frame, 0) << "no frame at " << static_cast<double>(time) / kSecond << " s";
            const int off = (d.frame - FrameNumber(probe, at) + kBaseFrames + kBaseFrames / 2) % kBaseFrames -
                            kBaseFrames / 2;
            EXPECT_LE(std::abs(off), slack) << "at " << static_cast<double>(time) / kSecond << " s, the frame stamped "
                                            << at << " s: shown " << d.frame << ", stamped "
                                            << FrameNumber(probe, at);
            EXPECT_LT(d.bytes, bound) << "the first draw after a seek to " << static_cast<double>(time) / kSecond
                                      << " s, of " << size;
        }
    }
    CheckPlay(row, made, origin, end - origin, lastLate);
}

// Played through as a viewer plays it, the movie reads its file once, shows
// its first and last frames and those on both sides of a hole at their
// stamps, and ends at its `length` as ffprobe finds it.
void MovieOpenTable::CheckPlay(const Row& row, const Made& made, double origin, double length, bool lastLate)
{
    const Probe& probe = made.probe;
    const std::uint64_t size = std::filesystem::file_size(made.file);
    std::vector<std::size_t> watched;
    if (!probe.frames.empty()) {
        watched = {0, probe.frames.size() - (lastLate ? 2 : 1)};
        if (LayoutOf(row.condition).hole > 0) {
            const std::size_t gapAt = LongestGap(probe);
            watched.insert(watched.begin() + 1, {gapAt, gapAt + 1});
        }
    }
    std::vector<double> stamps;
    std::vector<int> numbers;
    for (const std::size_t i : watched) {
        stamps.push_back(probe.frames[i] - origin);
        numbers.push_back(FrameNumber(probe, probe.frames[i]));
    }
    const Played played = PlayThrough(made.file, stamps, numbers, length);
    EXPECT_LE(static_cast<double>(played.bytes), 1.1 * static_cast<double>(size))
        << "read playing it through, of " << size << " (" << static_cast<double>(played.bytes) / static_cast<double>(size)
        << "x)";
    EXPECT_TRUE(played.ended && played.stoppedAt >= length - 1.0 / kFps)
        << "the play " << (played.ended ? "ended" : "had not ended") << " at " << played.stoppedAt << " s, its length "
        << length << " s";
    for (std::size_t k = 0; k < watched.size(); ++k) {
        const double at = stamps[k];
        const int number = FrameNumber(probe, probe.frames[watched[k]]);
        // The first time it showed from a frame before its stamp on (the
        // same number shows every copy of the base clip).
        double shownAt = -1.0;
        for (const Shown& s : played.shown) {
            if (s.frame == number && s.at >= at - 1.0 / kFps) {
                shownAt = s.at;
                break;
            }
        }
        EXPECT_TRUE(shownAt >= 0.0 && shownAt <= at + 1.0 / kFps)
            << "played through, frame " << number << " stamped " << at << " s showed "
            << (shownAt < 0.0 ? std::string("never") : "at " + std::to_string(shownAt) + " s");
    }
}

// Checks each row, its file made while the row before it plays.
void MovieOpenTable::CheckRows(const std::vector<Row>& rows)
{
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(MakeBaseClips(rows)) << "the base clips were not made";
    StartRow(rows[0], 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const Made made = FinishRow(row, i);
        if (i + 1 < rows.size()) StartRow(rows[i + 1], i + 1);
        SCOPED_TRACE(std::string(row.container->extension) + ", " + Name(row.condition));
        CheckRow(row, made);
        ReleaseStream();
        RemoveRow(made);
    }
}

// The table's rows of one container each: a container's rows are checked in
// a process of their own, beside the others'.
class MovieOpenTableRows : public MovieOpenTable, public testing::WithParamInterface<const Container*> {};

void PrintTo(const Container* c, std::ostream* os)
{
    *os << c->extension;
}

TEST_P(MovieOpenTableRows, OpensReadsALittleAndPlaysItsPictureToTheLengthItGives)
{
    std::vector<Row> rows;
    std::copy_if(std::begin(kRows), std::end(kRows), std::back_inserter(rows),
                 [c = GetParam()](const Row& r) { return r.container == c; });
    CheckRows(rows);
}

INSTANTIATE_TEST_SUITE_P(, MovieOpenTableRows, testing::Values(&kTs, &kPs, &kMp4, &kMov, &kMkv, &kWebm, &kFlv, &kAvi),
                         [](const testing::TestParamInfo<const Container*>& info) { return std::string(info.param->extension); });

// The hole rows of one container each, beside the others'.
class MovieOpenTableHoles : public MovieOpenTable, public testing::WithParamInterface<const Container*> {};

TEST_P(MovieOpenTableHoles, TheFramesOnBothSidesOfAHoleInThePictureShowAtTheirStamps)
{
    std::vector<Row> rows;
    std::copy_if(std::begin(kHoleRows), std::end(kHoleRows), std::back_inserter(rows),
                 [c = GetParam()](const Row& r) { return r.container == c; });
    CheckRows(rows);
}

INSTANTIATE_TEST_SUITE_P(, MovieOpenTableHoles, testing::Values(&kTs, &kMp4, &kMkv, &kFlv),
                         [](const testing::TestParamInfo<const Container*>& info) { return std::string(info.param->extension); });

TEST_F(MovieOpenTable, AFileWithoutItsLengthOrIndexOrWithADeadTailPlaysToItsPicturesEnd)
{
    CheckRows({std::begin(kUnfinishedRows), std::end(kUnfinishedRows)});
}

// Moves the picture's FLV tags stamped at `from` ms or later on by `by` ms:
// a hole in the picture while the sound goes on.
bool OpenAHoleInFlvPicture(const std::filesystem::path& file, std::uint32_t from, std::uint32_t by)
{
    std::string bytes = ReadText(file.string());
    constexpr std::size_t kHead = 11;
    for (std::size_t at = 13; at + kHead <= bytes.size();) {
        const auto byte = [&bytes, at](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
        const std::uint32_t size = byte(1) << 16 | byte(2) << 8 | byte(3);
        std::uint32_t stamp = byte(4) << 16 | byte(5) << 8 | byte(6) | static_cast<std::uint32_t>(byte(7)) << 24;
        if (byte(0) == 9 && stamp >= from) {
            stamp += by;
            bytes[at + 4] = static_cast<char>(stamp >> 16);
            bytes[at + 5] = static_cast<char>(stamp >> 8);
            bytes[at + 6] = static_cast<char>(stamp);
            bytes[at + 7] = static_cast<char>(stamp >> 24);
        }
        at += kHead + size + 4;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// A real hole in a picture (a recording's 30 s without one, its sound going
// on) is not its end: the draws in it read a little at a time, the movie
// goes on, and its picture comes back at its stamps after it.
TEST_F(MovieOpenTable, APictureComesBackAfterAHoleOfHalfAMinute)
{
    const std::filesystem::path file = folder_ / "hole.flv";
    FfmpegMovieSpec spec;
    spec.frames = 400;  // 40 s, then moved to 20 s and 50-70 s
    spec.fps = 10;
    spec.codec = "libx264";
    spec.keyInterval = 20;
    spec.sound = true;
    ASSERT_TRUE(WriteFfmpegMovie(file.string(), spec));
    ASSERT_TRUE(OpenAHoleInFlvPicture(file, 20000, 30000));
    // The sound device runs by the kernel's manual clock: the stream clock
    // goes on as the test moves it.
    SelectNullSoundClock(NullSoundClock::Kernel);
    MakeStream();
    ASSERT_EQ(Open(file.string().c_str()), S_OK);
    STREAM_TIME length = 0;
    ASSERT_EQ(stream_->GetDuration(&length), S_OK);
    EXPECT_NEAR(static_cast<double>(length) / kSecond, 70.0, 0.05);
    ASSERT_EQ(Video()->CreateSample(nullptr, nullptr, 0, &sample_), S_OK);
    ASSERT_EQ(stream_->SetState(STREAMSTATE_RUN), S_OK);

    // Drawn every half second; an update outstanding is given a moment.
    std::uint64_t mostRead = 0;
    STREAM_TIME now = 0;
    const auto playTo = [&](STREAM_TIME to) {
        HRESULT last = S_OK;
        for (; now < to; now += kSecond / 2) {
            AdvanceManualClock(500000);
            ResetEvent(event_);
            const std::uint64_t before = BytesRead();
            last = sample_->Update(0, event_, nullptr, 0);
            mostRead = std::max(mostRead, BytesRead() - before);
            EXPECT_NE(last, MS_S_ENDOFSTREAM) << "at " << static_cast<double>(now) / kSecond << " s";
            if (last == MS_S_PENDING || last == MS_E_BUSY) WaitForSingleObject(event_, 10);
        }
        return last;
    };
    playTo(50 * kSecond);
    // Past the hole the next update completes with the frame stamped 50 s.
    AdvanceManualClock(20000);
    now += kSecond / 50;
    HRESULT r = sample_->Update(0, event_, nullptr, 0);
    if (r == MS_S_PENDING || r == MS_E_BUSY) {
        ASSERT_EQ(WaitForSingleObject(event_, 60000), WAIT_OBJECT_0) << "no frame after the hole";
        r = sample_->Update(0, event_, nullptr, 0);
    }
    EXPECT_EQ(ShownFrame(), 200);
    playTo(69 * kSecond);
    EXPECT_LT(mostRead, std::uint64_t{4} << 20) << "the most one draw read";
    // Past its length the movie has ended, once the last frame is drawn.
    AdvanceManualClock(2000000);
    for (int draws = 0; draws < 3 && r != MS_S_ENDOFSTREAM; ++draws) {
        ResetEvent(event_);
        r = sample_->Update(0, event_, nullptr, 0);
        if (r == MS_S_PENDING || r == MS_E_BUSY) {
            ASSERT_EQ(WaitForSingleObject(event_, 60000), WAIT_OBJECT_0);
            r = sample_->Update(0, event_, nullptr, 0);
        }
    }
    EXPECT_EQ(r, MS_S_ENDOFSTREAM);
    ReleaseStream();
    std::filesystem::remove(file);
}

} // namespace
