// The multimedia stream's time: 100 ns units, as its stamps and the
// container's times are counted in once read.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

constexpr AVRational kStreamTimeBase = {1, 10000000};
constexpr std::int64_t kStreamSecond = 10000000;
