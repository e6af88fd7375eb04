// Where an H.264 picture's packets went missing: each reference picture
// numbers itself one past the one before it (frame_num), so a picture
// whose number skips some follows a hole that dropped packets, and decodes
// from references it does not have. FFmpeg's decoder fills such a skip
// with copies and flags none of the frames it makes from them.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

class H264Gaps {
public:
    // The stream's parameters: its sequence and picture parameter sets,
    // and whether its packets are length-prefixed (MP4, Matroska, FLV) or
    // carry start codes (MPEG-TS, AVI).
    explicit H264Gaps(const AVCodecParameters& parameters);

    // Whether `packet` starts a picture whose number shows reference
    // pictures missing before it. An IDR picture starts the count afresh.
    bool Missing(const AVPacket& packet);
    // The decoder was emptied: the next picture starts the count.
    void Reset() { havePrevious_ = false; }

private:
    struct Sequence {
        bool known = false;
        int frameNumBits = 0;
        bool colourPlanes = false;  // a colour plane's number comes before frame_num
        bool gapsAllowed = false;
    };
    void Nal(const std::uint8_t* data, std::size_t size, bool* missing);
    void ReadSequence(const std::vector<std::uint8_t>& rbsp);
    void ReadPictureSet(const std::vector<std::uint8_t>& rbsp);

    int lengthBytes_ = 0;  // 0: start codes
    Sequence sequences_[32];
    int pictureSets_[256];  // each picture parameter set's sequence, -1 unknown
    bool havePrevious_ = false;
    std::uint32_t previousRef_ = 0;
};
