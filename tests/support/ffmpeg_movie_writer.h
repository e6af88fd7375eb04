// Test movies in formats only the multimedia-stream player reads, made at
// run time by the installed ffmpeg program from frame-numbered pictures (the
// same pictures as the Theora writer's, so ReadMovieFrameNumber reads them).
#pragma once

#include <string>

// Every field goes into the writer's recipe too (Recipe in its source): runs
// share the movies of one recipe.
struct FfmpegMovieSpec {
    int width = 64;
    int height = 48;
    int frames = 24;
    int fps = 10;
    const char* codec = "mpeg4";  // an ffmpeg encoder name
    int keyInterval = 6;          // frames from one key frame to the next, and no others
    // B-frames between reference frames, as x264 writes them by default (in
    // its pyramid); 0 for none. Encoders without B-frames (flv1, libvpx,
    // libtheora) make none whatever this says.
    int bFrames = 3;
    // Key frames that the frames after them may reach back past (x264).
    bool openGop = false;
    // The picture's packets dropped after writing, its stream still declared,
    // as a recording keeps a stream it carries nothing of (MPEG-TS only).
    bool pictureCut = false;
    // The stamp of the picture's first frame, in seconds (whole frames),
    // before any offset of the container's own; the sound starts at 0.
    double pictureStart = 0.0;
    // The frames kept, as a select filter's expression of their time t: the
    // others are left out and those kept keep their stamps, as screen and
    // meeting recorders store a still screen. Empty keeps every frame.
    const char* select = "";
    // A soundtrack of the same length, each frame's time a tone of
    // MovieToneHz(frame) in every channel.
    bool sound = false;
    const char* soundCodec = "aac";  // an ffmpeg encoder name
    int soundRate = 44100;
    // Its channels; StereoThenMono is MP3 whose second half is mono. The
    // rate changes are mono MP3 with one half at half the rate. FivePointOne is
    // six channels in FFmpeg's order: front left, front right, centre,
    // effects, surround left, surround right.
    enum class Layout { Mono, Stereo, StereoThenMono, FullThenHalfRate, HalfThenFullRate, FivePointOne };
    Layout layout = Layout::Mono;
    unsigned silentChannels = 0;  // channels whose bit is set carry silence instead
    // Seconds the sound's stamps start after the picture's (before, when
    // negative): a start offset in the file.
    double soundStart = 0.0;
    // Luma noise of up to this much either way, new in every frame, as a
    // camera's picture has: it takes the encoder's bit rate up to a real
    // recording's. The frame's number still reads.
    int noise = 0;
    // Further encoder options, as ffmpeg takes them (" -b:v 8M").
    const char* options = "";
};

// The pitch of the soundtrack while the picture shows `frame`; it comes
// round every 40 frames.
double MovieToneHz(int frame);

// Writes the movie to `path` (the container follows its extension); false
// when the ffmpeg program is missing or failed.
bool WriteFfmpegMovie(const std::string& path, const FfmpegMovieSpec& spec);
