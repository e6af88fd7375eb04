#include "platform/dshow/container_traits.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr ContainerTraits kContainers[] = {
    {"mpegts", ByteEntry::AnyByte, EndLookAt::FileTail, true, false},
    {"mpeg", ByteEntry::AnyByte, EndLookAt::FileTail, true, false},
    {"matroska,webm", ByteEntry::Clusters, EndLookAt::FileTail, false, false},
    {"flv", ByteEntry::Tags, EndLookAt::FileTail, false, false},
    {"avi", ByteEntry::None, EndLookAt::Index, false, true},
};

constexpr ContainerTraits kIndexed = {"", ByteEntry::None, EndLookAt::Index, false, false};

} // namespace

const ContainerTraits& TraitsOf(const AVInputFormat* format)
{
    if (format == nullptr || format->name == nullptr) return kIndexed;
    for (const ContainerTraits& c : kContainers) {
        if (std::strcmp(c.demuxer, format->name) == 0) return c;
    }
    return kIndexed;
}
