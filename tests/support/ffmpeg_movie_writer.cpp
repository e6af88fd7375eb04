// Owns the ffmpeg-made test movies: raw 4:2:0 frames from the Theora
// writer's pictures, encoded by the ffmpeg command-line program.
#include "support/ffmpeg_movie_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/shared_media.h"
#include "support/theora_movie_writer.h"

namespace {

// Drops the MPEG-TS packets of `pid` from `file`.
void CutTransportStream(const std::string& file, unsigned pid)
{
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string kept;
    // Walks fixed 188-byte transport packets and drops any partial packet at the end. The PID is
    // the low 5 bits of byte 1 followed by byte 2, so bytes 0x41 0x00 give 0x100.
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        const unsigned id = (static_cast<unsigned char>(bytes[at + 1]) & 0x1Fu) << 8 | static_cast<unsigned char>(bytes[at + 2]);
        if (id != pid) kept.append(bytes, at, 188);
    }
    // Truncates and rewrites the same file with only the kept packets.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << kept;
}

// Writes raw pictures, and sound when asked, to temporary files beside path, runs ffmpeg on them,
// then removes them. It returns true only when the final ffmpeg run exits with 0.
bool Write(const std::string& path, const FfmpegMovieSpec& spec)
{
    const std::string raw = path + ".yuv";
    {
        std::ofstream out(raw, std::ios::binary);
        // Chroma planes are half size each way; an odd width or height rounds down.
        const int cw = spec.width / 2;
        const int ch = spec.height / 2;
        std::vector<char> y(static_cast<std::size_t>(spec.width * spec.height));
        std::vector<char> u(static_cast<std::size_t>(cw * ch));
        std::vector<char> v(u.size());
        std::uint32_t seed = 1;
        for (int f = 0; f < spec.frames; ++f) {
            for (int row = 0; row < spec.height; ++row)
                for (int col = 0; col < spec.width; ++col) {
                    std::uint8_t yuv[3];
                    MovieFrameSample(f, col, row, spec.width, yuv);
                    int luma = yuv[0];
                    // A linear congruential step gives each luma sample an offset in [-noise,
                    // noise]; noise 3 gives (seed >> 16) % 7 - 3, from -3 to 3, and the result is
                    // clamped to 0..255.
                    if (spec.noise > 0) {
                        seed = seed * 1664525u + 1013904223u;
                        luma += static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(2 * spec.noise + 1)) - spec.noise;
                    }
                    y[static_cast<std::size_t>(row * spec.width + col)] = static_cast<char>(std::clamp(luma, 0, 255));
                    // Each 2x2 block's chroma is its top-left sample, not an average.
                    if ((row & 1) == 0 && (col & 1) == 0) {
                        u[static_cast<std::size_t>(row / 2 * cw + col / 2)] = static_cast<char>(yuv[1]);
                        v[static_cast<std::size_t>(row / 2 * cw + col / 2)] = static_cast<char>(yuv[2]);
                    }
                }
            out.write(y.data(), static_cast<std::streamsize>(y.size()));
            out.write(u.data(), static_cast<std::streamsize>(u.size()));
            out.write(v.data(), static_cast<std::streamsize>(v.size()));
        }
    }
    const std::string pcm = path + ".pcm";
    const std::string joined = path + ".mp3";
    std::string sound;
    bool ok = true;
    // An offset of the raw pictures' input is lost: their stamps are moved
    // instead, by whole frames, and kept as they are rather than filled in
    // from 0. Sound that starts before its picture is a picture that starts late.
    const double pictureDelay = spec.pictureStart + std::max(0.0, -spec.soundStart);
    std::string filters;
    if (*spec.select != '\0') filters = std::string("select='") + spec.select + "'";
    if (pictureDelay != 0.0) {
        // setpts adds the delay in time-base units; -fps_mode passthrough below keeps the moved
        // and selected frames' stamps instead of refilling gaps.
        filters += (filters.empty() ? "" : ",") + std::string("setpts=PTS+round(") + std::to_string(pictureDelay) + "/TB)";
    }
    const std::string pictureStart =
        filters.empty() ? std::string() : " -vf \"" + filters + "\" -fps_mode passthrough";
    if (spec.sound) {
        using Layout = FfmpegMovieSpec::Layout;
        const bool change = spec.layout == Layout::StereoThenMono || spec.layout == Layout::FullThenHalfRate ||
                            spec.layout == Layout::HalfThenFullRate;
        // The second half starts on a frame's boundary.
        const double length = static_cast<double>(spec.frames) / spec.fps;
        // Integer division puts the switch on a frame boundary: 25 frames at 10 fps give half =
        // 1.2 s of a 2.5 s track.
        const double half = change ? static_cast<double>(spec.frames / 2) / spec.fps : length;
        struct Part {
            std::string file;
            int rate;
            int channels;
            double from;
            double to;
        };
        const int firstChannels = spec.layout == Layout::FivePointOne                                   ? 6
                                  : spec.layout == Layout::Stereo || spec.layout == Layout::StereoThenMono ? 2
                                                                                                           : 1;
        const int firstRate = spec.layout == Layout::HalfThenFullRate ? spec.soundRate / 2 : spec.soundRate;
        const int secondRate = spec.layout == Layout::FullThenHalfRate ? spec.soundRate / 2 : spec.soundRate;
        std::vector<Part> parts = {{pcm, firstRate, firstChannels, 0.0, half}};
        if (change) parts.push_back({pcm + "2", secondRate, 1, half, length});
        // Phase is carried across parts, so the tone runs on without a jump where the halves meet.
        double phase = 0.0;
        for (const Part& part : parts) {
            std::ofstream out(part.file, std::ios::binary);
            // Sample indices come from rounding each part's time span; 1.2 s to 2.5 s at 22050 Hz
            // covers samples 26460 up to 55125.
            const auto first = std::lround(part.from * part.rate);
            const auto last = std::lround(part.to * part.rate);
            for (long i = first; i < last; ++i) {
                // The picture frame shown at this sample's time picks the tone's pitch.
                const auto frame = static_cast<int>(i * spec.fps / part.rate);
                const auto v = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(phase)));
                for (int c = 0; c < part.channels; ++c) {
                    // Bit c of silentChannels zeroes channel c; samples go out as interleaved
                    // little-endian 16-bit words.
                    const std::int16_t s = (spec.silentChannels >> c & 1) != 0 ? 0 : v;
                    out.put(static_cast<char>(s & 0xFF)).put(static_cast<char>((s >> 8) & 0xFF));
                }
                // Advancing by 2*pi*f/rate per sample and wrapping at 2*pi keeps the phase small.
                phase = std::fmod(phase + 2.0 * M_PI * MovieToneHz(frame) / part.rate, 2.0 * M_PI);
            }
        }
        if (change) {
            // The encoder keeps one layout and rate, so the halves are
            // encoded apart and their frames joined into one stream.
            std::remove(joined.c_str());
            for (const Part& part : parts) {
                const std::string command = "ffmpeg -nostdin -loglevel error -y -f s16le -ar " +
                                            std::to_string(part.rate) + " -ac " + std::to_string(part.channels) +
                                            " -i '" + part.file +
                                            "' -c:a libmp3lame -b:a 96k -f mp3 -id3v2_version 0 -write_xing 0 - >> '" +
                                            joined + "' 2>/dev/null";
                // Once one part fails, the rest are not encoded.
                ok = ok && std::system(command.c_str()) == 0;
            }
            // The joined frames are copied as they are, not re-encoded.
            sound = " -f mp3 -i '" + joined + "' -c:a copy";
        } else {
            sound = " -f s16le -ar " + std::to_string(spec.soundRate) + " -ac " + std::to_string(firstChannels) +
                    " -i '" + pcm + "' -c:a " + spec.soundCodec + " -b:a 128k";
        }
    }
    // Sound that starts after its picture: its input stamped later.
    if (spec.soundStart > 0) sound = " -itsoffset " + std::to_string(spec.soundStart) + sound;
    const std::string codec = spec.codec;
    std::string bFrames;
    // The three encoders named here are given no -bf option.
    if (codec != "flv1" && codec != "libvpx" && codec != "libtheora") bFrames = " -bf " + std::to_string(spec.bFrames);
    if (spec.openGop) bFrames += " -x264-params open-gop=1";
    char command[2048];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i '%s'%s%s "
                  "-c:v %s -q:v 2 -g %d -keyint_min %d -sc_threshold 0%s%s '%s' > /dev/null 2>&1",
                  spec.width, spec.height, spec.fps, raw.c_str(), sound.c_str(), pictureStart.c_str(), spec.codec,
                  spec.keyInterval, spec.keyInterval, bFrames.c_str(), spec.options, path.c_str());
    // If preparing the sound failed, ffmpeg is not run and the status is -1.
    const int status = ok ? std::system(command) : -1;
    // Temporary files are removed on every path, including names that were never made.
    for (const std::string& temp : {raw, pcm, pcm + "2", joined}) std::remove(temp.c_str());
    // ffmpeg gives the picture, its first stream, the first elementary PID.
    if (status == 0 && spec.pictureCut) CutTransportStream(path, 0x100);
    return status == 0;
}

// Every field of FfmpegMovieSpec and the container's extension: all a movie
// depends on.
std::string Recipe(const std::string& path, const FfmpegMovieSpec& s)
{
    // Any change to a field, or to the extension, gives a different string.
    std::string r = "ffmpeg movie " + std::filesystem::path(path).extension().string();
    for (const int v : {s.width, s.height, s.frames, s.fps, s.keyInterval, s.bFrames, static_cast<int>(s.openGop),
                        static_cast<int>(s.pictureCut), static_cast<int>(s.sound), s.soundRate,
                        static_cast<int>(s.layout), static_cast<int>(s.silentChannels), s.noise}) {
        r += " " + std::to_string(v);
    }
    for (const double v : {s.pictureStart, s.soundStart}) r += " " + std::to_string(v);
    for (const char* v : {s.codec, s.soundCodec, s.options}) r += std::string(" [") + v + "]";
    // Only where set: the other recipes' movies stay as they were shared.
    if (*s.select != '\0') r += std::string(" select [") + s.select + "]";
    return r;
}

} // namespace

bool WriteFfmpegMovie(const std::string& path, const FfmpegMovieSpec& spec)
{
    // The recipe, the target path and a writer for that path go to MakeShared.
    return MakeShared(Recipe(path, spec), path, [&] { return Write(path, spec); });
}

double MovieToneHz(int frame)
{
    // Frame 0 gives 300 Hz, frame 39 gives 4200 Hz, and frame 45 gives 800 Hz again.
    return 300.0 + 100.0 * (frame % 40);
}
