// The looks at open for where a movie's picture starts and ends, where the
// container does not say or says wrong: the file's last bytes read from a
// unit's start, the index's last key frame, and the file's bytes halved down
// to where the picture's first or last packets lie. Every look is bounded by
// the bytes it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dshow/container_traits.h"
#include "platform/dshow/movie_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// What the looks are told of the picture.
struct LookedPicture {
    AVFormatContext* format = nullptr;  // the picture's own demuxer
    const MovieInput* input = nullptr;  // the file, for a demuxer of the looks' own
    int index = -1;                     // the picture's stream
    std::int64_t frameLength = 0;       // a frame's at the picture's rate, 0 when it has none
    std::int64_t lead = 0;              // how far its shown stamps run ahead of its decode stamps
    // The picture's decoder, with a frame and a packet to work in: where the
    // demuxer does not know the picture's size (an FLV picture's comes in its
    // first packet only) the looks' packets tell it.
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

// The picture's first frame where a look found it: its stamp as the file's
// time (where it has one), and its lead on the picture's time base.
struct FirstFrame {
    bool stamped = false;
    std::int64_t time = 0;
    std::int64_t lead = 0;
};

// What the look for the picture's end found.
struct PictureEnd {
    bool found = false;
    std::int64_t end = 0;  // its last frame's end as the file's time
    // The look read the picture's own demuxer (which a seek must then place
    // again); the other looks leave it as it was.
    bool movedOwn = false;
    // The look at the file's end met the picture from this byte on, where
    // the look at open had not met it: -1 when that look met it.
    std::int64_t presentFrom = -1;
    // The look read where the picture's packets would be (the index, the
    // file's end) and met none: the picture is declared, never written.
    bool absent = false;
    // `end` is taken from the bytes: the count of an AVI's frames stopped at
    // its bound and went on at the rate counted. A play or a seek that
    // passes it, or meets the data's end before it, knows better.
    bool estimated = false;
};

class PictureLooks {
public:
    explicit PictureLooks(LookedPicture picture);
    ~PictureLooks();
    PictureLooks(const PictureLooks&) = delete;
    PictureLooks& operator=(const PictureLooks&) = delete;

    // The end of the picture's last frame, looked for near the container's
    // end (`containerEnd`, as the file's time, 0 when it states none); not
    // found where the look finds the picture stopped well before it, or
    // cannot tell. `pictureMet`: the look at open met the picture.
    PictureEnd End(std::int64_t containerEnd, bool pictureMet);

    // Where the look at open met no picture and the look at the end met it
    // from `presentFrom` on: halves the bytes before it down to where the
    // picture's first packets lie and decodes its first frame there.
    std::optional<FirstFrame> FindStart(std::int64_t presentFrom);

private:
    struct EndLook;
    EndLook ReadToEnd(AVFormatContext* from, std::int64_t bytes, bool untilQuiet, bool firstPicture = false,
                      std::int64_t quietPast = -1);
    PictureEnd EndByIndex(std::int64_t containerEnd);
    PictureEnd EndByCount();
    PictureEnd EndByTail(bool pictureMet);
    std::int64_t FileTime(std::int64_t stamp, AVRational base) const;
    bool Halve(std::int64_t absent, EndLook* look);
    bool Narrow(std::int64_t* with, std::int64_t* without);
    bool PictureSoon();
    std::int64_t Place(std::int64_t lower, std::int64_t upper, bool last);
    bool EnterCluster(std::int64_t pos, std::uint64_t time);
    bool IsPicture(const AVFormatContext* from, int index) const;
    AVFormatContext* Tail();

    LookedPicture picture_;
    const ContainerTraits& traits_;
    // A demuxer of the looks' own where the picture's would be disturbed by
    // what they read and the index entries a demuxer adds as it reads.
    std::unique_ptr<MovieInput> ownInput_;
    AVFormatContext* own_ = nullptr;
};
