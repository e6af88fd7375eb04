/*
 * Finds the quirks of a demuxer by comparing its FFmpeg name against a fixed table. A null format,
 * a format without a name, or a name not in the table gets the defaults of an indexed container.
 */
#include "platform/dshow/container_traits.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Names are compared whole with strcmp, so "matroska,webm" matches only that exact demuxer name.
// Only MPEG-TS has a unit size: its 188-byte transport packets.
constexpr ContainerTraits kContainers[] = {
    {"mpegts", ByteEntry::AnyByte, EndLookAt::FileTail, true, false, 188},
    {"mpeg", ByteEntry::AnyByte, EndLookAt::FileTail, true, false, 0},
    {"matroska,webm", ByteEntry::Clusters, EndLookAt::FileTail, false, false, 0},
    {"flv", ByteEntry::Tags, EndLookAt::FileTail, false, false, 0},
    {"avi", ByteEntry::None, EndLookAt::Index, false, true, 0},
};

constexpr ContainerTraits kIndexed = {"", ByteEntry::None, EndLookAt::Index, false, false, 0};

} // namespace

const ContainerTraits& TraitsOf(const AVInputFormat* format)
{
    if (format == nullptr || format->name == nullptr) return kIndexed;
    for (const ContainerTraits& c : kContainers) {
        if (std::strcmp(c.demuxer, format->name) == 0) return c;
    }
    return kIndexed;
}
