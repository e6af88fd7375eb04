// Test movies made at run time: Ogg Theora files from libtheoraenc and
// libogg, optionally with a Vorbis soundtrack from libvorbisenc. Each frame's
// picture carries its own number, readable back from a decoded RGB image.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

struct GraphImage;
struct IDirectDrawStreamSample;

using MovieBytes = std::vector<std::uint8_t>;

struct TheoraMovieSpec {
    int frameWidth = 64; // the encoded frame, a multiple of 16
    int frameHeight = 48;
    int picWidth = 0; // the picture region; 0 means the whole frame
    int picHeight = 0;
    int picX = 0;
    int picY = 0;
    int chroma = 420; // 420, 422 or 444
    int frames = 24;
    unsigned fpsNumerator = 10;
    unsigned fpsDenominator = 1;
    int keyInterval = 8; // a key frame at least every this many frames
    bool sound = false; // a Vorbis stream multiplexed with the video
    int soundChannels = 1; // its channels, each a tone
    unsigned silentChannels = 0; // channels whose bit is set carry silence instead
    long soundRate = 22050;
    double toneHz = 440.0; // the tone of channel c is toneHz + c * toneStepHz
    double toneStepHz = 0.0;
    bool pagePerFrame = false; // each frame's packet, and its sound, flushed onto pages of their own
    bool texture = false; // moving luma detail over the cells, as a camera picture has
    int firstFrame = 0; // the number the first picture shows
    int link = 0; // streams of link n have serial numbers of their own, so links chain
    // Where the streams' granule positions start, as a start offset is
    // written: the sample of the first sound, the frame of the first picture.
    long soundStart = 0;
    int pictureStart = 0;
};

MovieBytes WriteTheoraMovie(const TheoraMovieSpec& spec);

// A movie of three 16x16 frames, a key frame every other one: the smallest
// the seeds and the crafted files start from.
TheoraMovieSpec SmallTheoraMovieSpec();

// The link that goes on from `spec`: streams of its own, its pictures
// numbered on from where `spec`'s end.
TheoraMovieSpec NextTheoraLink(const TheoraMovieSpec& spec);

// The links written one after the other, as one chained file.
MovieBytes WriteChainedTheoraMovie(std::initializer_list<TheoraMovieSpec> links);

// The number a picture of WriteTheoraMovie shows, from its colours; -1 when
// the picture carries no consistent number (wrong crop, wrong chroma, ...).
int ReadMovieFrameNumber(const GraphImage& image);

// The number ReadMovieFrameNumber reads in the sample's surface; -1 for none.
int SampleFrameNumber(IDirectDrawStreamSample* sample);

// The intended colour (Y, Cb, Cr) at (x, y) of frame `frame` in a picture
// `width` pixels wide.
void MovieFrameSample(int frame, int x, int y, int width, std::uint8_t yuv[3]);
