#include "platform/dshow/ffmpeg_calls.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace {

// The sonames of the FFmpeg the library was compiled against: a different
// major version has other structure layouts, so it must not be taken.
constexpr const char* kAvformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kSwscale = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kSwresample = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);

// The libraries stay loaded for the rest of the process: a stream may still
// be open when the program ends.
FfmpegCalls Load()
{
    FfmpegCalls calls;
    void* avformat = dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL);
    void* avcodec = dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL);
    void* avutil = dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
    void* swscale = dlopen(kSwscale, RTLD_NOW | RTLD_LOCAL);
    void* swresample = dlopen(kSwresample, RTLD_NOW | RTLD_LOCAL);
    if (avformat == nullptr || avcodec == nullptr || avutil == nullptr || swscale == nullptr ||
        swresample == nullptr) {
        return FfmpegCalls{};
    }
#define ZARVO_FFMPEG_RESOLVE(library, name)                                                                            \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name));                                       \
    if (calls.name == nullptr) return FfmpegCalls{};
    ZARVO_FFMPEG_CALLS(ZARVO_FFMPEG_RESOLVE)
#undef ZARVO_FFMPEG_RESOLVE
    calls.loaded = true;
    // FFmpeg's own messages would go to the program's standard error.
    calls.av_log_set_level(AV_LOG_QUIET);
    return calls;
}

} // namespace

const FfmpegCalls& Ffmpeg()
{
    static const FfmpegCalls calls = Load();
    return calls;
}
