// Owns the writer of movies whose sound lies behind its picture in the
// file: the packets of an ffmpeg-made movie, ordered by the test and given
// to the muxer one at a time (av_write_frame, which keeps the order given).
#include "support/stream_apart_writer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
}

namespace {

// FFmpeg's libraries, loaded when a file is first written, as the library
// loads them when a movie first opens: mapped from the program's start,
// they would hide whether the library maps them any sooner.
#define STREAM_APART_CALLS(X)                                                                                          \
    X(avformat, avformat_open_input)                                                                                   \
    X(avformat, avformat_find_stream_info)                                                                             \
    X(avformat, av_read_frame)                                                                                         \
    X(avformat, avformat_close_input)                                                                                  \
    X(avformat, avformat_alloc_output_context2)                                                                        \
    X(avformat, avformat_new_stream)                                                                                   \
    X(avformat, avformat_free_context)                                                                                 \
    X(avformat, avformat_write_header)                                                                                 \
    X(avformat, av_write_frame)                                                                                        \
    X(avformat, av_write_trailer)                                                                                      \
    X(avformat, avio_open)                                                                                             \
    X(avformat, avio_closep)                                                                                           \
    X(avcodec, av_packet_alloc)                                                                                        \
    X(avcodec, av_packet_free)                                                                                         \
    X(avcodec, av_packet_rescale_ts)                                                                                   \
    X(avcodec, avcodec_parameters_copy)

// One function pointer per name in STREAM_APART_CALLS, each typed by decltype from the header's
// own declaration, so a call through it is checked against the headers at compile time. `loaded`
// is true only when every pointer was found.
struct Calls {
    bool loaded = false;
#define STREAM_APART_DECLARE(library, name) decltype(&::name) name = nullptr;
    STREAM_APART_CALLS(STREAM_APART_DECLARE)
#undef STREAM_APART_DECLARE
};

// Opens each library by the major version its headers were built with, so the code loaded matches
// the declared types. If either library fails to open, an empty table (loaded false) comes back.
// The handles are never closed, so the pointers stay usable for the whole run.
Calls Load()
{
    Calls calls;
    void* avformat = dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* avcodec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (avformat == nullptr || avcodec == nullptr) return calls;
#define STREAM_APART_RESOLVE(library, name)                                                                            \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name));                                       \
    if (calls.name == nullptr) return Calls{};
    // Each expansion sets one pointer and returns an empty table at the first name not found, so a
    // partly filled table is never returned.
    STREAM_APART_CALLS(STREAM_APART_RESOLVE)
#undef STREAM_APART_RESOLVE
    calls.loaded = true;
    return calls;
}

const Calls& Av()
{
    // A function-local static: Load runs once, at the first call, and a failure is kept for the
    // rest of the run.
    static const Calls calls = Load();
    return calls;
}

struct InputCloser {
    // A closer is only ever reached through a context that calls through av already made, so Av()
    // is loaded by then.
    void operator()(AVFormatContext* f) const { Av().avformat_close_input(&f); }
};

struct OutputCloser {
    void operator()(AVFormatContext* f) const
    {
        // pb is set only by the avio_open below. A context dropped before that call, or after it
        // failed, has no pb to close.
        if (f->pb != nullptr) Av().avio_closep(&f->pb);
        Av().avformat_free_context(f);
    }
};

struct PacketFree {
    void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};

using Packet = std::unique_ptr<AVPacket, PacketFree>;

} // namespace

// Every packet is read into memory and given a time. The packets are sorted by that time and then
// written with av_write_frame, which does not interleave, so the order in the file is the sorted
// order.
bool WriteSoundBehindPicture(const std::string& from, const std::string& to, double soundBehind)
{
    const Calls& av = Av();
    if (!av.loaded) return false;
    AVFormatContext* opened = nullptr;
    if (av.avformat_open_input(&opened, from.c_str(), nullptr, nullptr) < 0) return false;
    const std::unique_ptr<AVFormatContext, InputCloser> in(opened);
    if (av.avformat_find_stream_info(in.get(), nullptr) < 0) return false;

    // Each packet's place in the file: its decode time, the sound's put
    // later. A packet without a stamp keeps the place of the one before it.
    struct Placed {
        double at;
        Packet packet;
    };
    std::vector<Placed> packets;
    // The previous time of each stream, starting at 0: a stream's first packet without a stamp
    // sorts at 0 s.
    std::vector<double> last(in->nb_streams, 0.0);
    for (;;) {
        Packet p(av.av_packet_alloc());
        if (p == nullptr) return false;
        if (av.av_read_frame(in.get(), p.get()) < 0) break;
        const AVStream* s = in->streams[p->stream_index];
        // The decode stamp is used, or the presentation stamp when there is none. Example: a sound
        // packet with time base 1/44100, dts 44100 and soundBehind 2 gets 1 + 2 = 3 s. A stampless
        // sound packet after it reuses that 3 s, which already holds the shift.
        const std::int64_t stamp = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        double& at = last[static_cast<std::size_t>(p->stream_index)];
        if (stamp != AV_NOPTS_VALUE) {
            at = static_cast<double>(stamp) * av_q2d(s->time_base);
            if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) at += soundBehind;
        }
        packets.push_back({at, std::move(p)});
    }
    // Stable: each stream's own packets keep their order.
    std::stable_sort(packets.begin(), packets.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });

    AVFormatContext* made = nullptr;
    if (av.avformat_alloc_output_context2(&made, nullptr, nullptr, to.c_str()) < 0) return false;
    const std::unique_ptr<AVFormatContext, OutputCloser> out(made);
    // One output stream per input stream, in the same order, so each packet's stream_index needs
    // no change. The codec tag is cleared so the output container picks its own. The time base is
    // only a request that write_header may change.
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = av.avformat_new_stream(out.get(), nullptr);
        if (s == nullptr || av.avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar) < 0) return false;
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
    }
    // Any failure from here on returns false, and OutputCloser closes pb (when it was opened) and
    // frees the context.
    if (av.avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (av.avformat_write_header(out.get(), nullptr) < 0) return false;
    for (Placed& placed : packets) {
        AVPacket* p = placed.packet.get();
        // Rescaled after write_header, since the muxer may have changed the output time base. pos
        // is cleared because the input file's offset means nothing in the output.
        av.av_packet_rescale_ts(p, in->streams[p->stream_index]->time_base, out->streams[p->stream_index]->time_base);
        p->pos = -1;
        if (av.av_write_frame(out.get(), p) < 0) return false;
    }
    // True only when the trailer is written with 0.
    return av.av_write_trailer(out.get()) == 0;
}
