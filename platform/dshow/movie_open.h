// Opening a movie file for its demuxer: what the file's own structure says
// before FFmpeg reads it (how large a header it states, whether it states
// where its data ends, what of it no demuxer of the layer needs), and the
// bound on what opening may read that follows from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/movie_input.h"

struct AVFormatContext;

// What the file's head states, read through its elements' heads alone.
struct FileHead {
    // The bytes of the header elements a demuxer reads whole at open: an
    // MP4's index (moov), Matroska's track, tag and cue elements, an AVI's
    // index. Opening may read them on top of its own bound.
    std::int64_t headerBytes = 0;
    // The container says where its data ends (an index that is there, or a
    // stated size): no tail of zeros is looked for.
    bool endStated = false;
    // Matroska's attachments (a release's fonts, for subtitles the layer
    // does not draw): where each starts and its length. FFmpeg would read
    // them whole at open, and again for the looks' demuxer.
    std::vector<std::pair<std::int64_t, std::int64_t>> attachments;
};

// The heads of the file's elements a step at a time, kHeadStepsMost steps
// at most: a file of tiny elements states no header past them.
FileHead LookAtHead(const MovieInput& input);

struct CloseFormat {
    void operator()(AVFormatContext* format) const;
};

struct OpenedMovie {
    std::unique_ptr<MovieInput> input;
    // Reads through `input`, so is closed before it.
    std::unique_ptr<AVFormatContext, CloseFormat> format;
};

// The file at `path` with its demuxer opened and its streams probed; none
// when FFmpeg takes none of it, or takes it only by reading more than
// movie_bounds::kOpenBytes past the header the file states.
std::optional<OpenedMovie> OpenMovieFile(const std::string& path);
