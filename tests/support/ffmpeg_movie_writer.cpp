// Owns the ffmpeg-made test movies: raw 4:2:0 frames from the Theora
// writer's pictures, encoded by the ffmpeg command-line program.
#include "support/ffmpeg_movie_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "support/theora_movie_writer.h"

bool WriteFfmpegMovie(const std::string& path, const FfmpegMovieSpec& spec)
{
    const std::string raw = path + ".yuv";
    {
        std::ofstream out(raw, std::ios::binary);
        const int cw = spec.width / 2;
        const int ch = spec.height / 2;
        std::vector<char> y(static_cast<std::size_t>(spec.width * spec.height));
        std::vector<char> u(static_cast<std::size_t>(cw * ch));
        std::vector<char> v(u.size());
        for (int f = 0; f < spec.frames; ++f) {
            for (int row = 0; row < spec.height; ++row)
                for (int col = 0; col < spec.width; ++col) {
                    std::uint8_t yuv[3];
                    MovieFrameSample(f, col, row, spec.width, yuv);
                    y[static_cast<std::size_t>(row * spec.width + col)] = static_cast<char>(yuv[0]);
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
    if (spec.sound) {
        const long samples = static_cast<long>(spec.frames) * kMovieSoundRate / spec.fps;
        const bool change = spec.layout == FfmpegMovieSpec::Layout::StereoThenMono;
        // The mono half starts on a frame's boundary.
        const long half = change ? static_cast<long>(spec.frames / 2) * kMovieSoundRate / spec.fps : samples;
        std::ofstream first(pcm, std::ios::binary);
        std::ofstream second(pcm + "2", std::ios::binary);
        double phase = 0.0;
        for (long i = 0; i < samples; ++i) {
            const auto frame = static_cast<int>(i * spec.fps / kMovieSoundRate);
            const auto v = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(phase)));
            const int channels = spec.layout == FfmpegMovieSpec::Layout::Mono || i >= half ? 1 : 2;
            for (int c = 0; c < channels; ++c)
                (i < half ? first : second).put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
            phase = std::fmod(phase + 2.0 * M_PI * MovieToneHz(frame) / kMovieSoundRate, 2.0 * M_PI);
        }
        first.close();
        second.close();
        const std::string rate = " -f s16le -ar " + std::to_string(kMovieSoundRate);
        if (change) {
            // The encoder keeps one layout, so the halves are encoded apart
            // and their frames joined into one stream.
            std::remove(joined.c_str());
            for (const auto& [from, channels] : {std::pair{pcm, 2}, std::pair{pcm + "2", 1}}) {
                const std::string part =
                    "ffmpeg -nostdin -loglevel error -y" + rate + " -ac " + std::to_string(channels) + " -i '" + from +
                    "' -c:a libmp3lame -b:a 96k -f mp3 -id3v2_version 0 -write_xing 0 - >> '" + joined + "' 2>/dev/null";
                ok = ok && std::system(part.c_str()) == 0;
            }
            sound = " -f mp3 -i '" + joined + "' -c:a copy";
        } else {
            const int channels = spec.layout == FfmpegMovieSpec::Layout::Stereo ? 2 : 1;
            sound = rate + " -ac " + std::to_string(channels) + " -i '" + pcm + "' -c:a aac -b:a 128k";
        }
    }
    char command[2048];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i '%s'%s "
                  "-c:v %s -q:v 2 -g 6 -bf 0 '%s' > /dev/null 2>&1",
                  spec.width, spec.height, spec.fps, raw.c_str(), sound.c_str(), spec.codec, path.c_str());
    const int status = ok ? std::system(command) : -1;
    for (const std::string& temp : {raw, pcm, pcm + "2", joined}) std::remove(temp.c_str());
    return status == 0;
}

double MovieToneHz(int frame)
{
    return 300.0 + 100.0 * (frame % 40);
}
