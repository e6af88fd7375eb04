// Owns the writer of movies whose sound lies behind its picture in the
// file: the packets of an ffmpeg-made movie, ordered by the test and given
// to the muxer one at a time (av_write_frame, which keeps the order given).
#include "support/stream_apart_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct InputCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

struct OutputCloser {
    void operator()(AVFormatContext* f) const
    {
        if (f->pb != nullptr) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using Packet = std::unique_ptr<AVPacket, PacketFree>;

} // namespace

bool WriteSoundBehindPicture(const std::string& from, const std::string& to, double soundBehind)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, from.c_str(), nullptr, nullptr) < 0) return false;
    const std::unique_ptr<AVFormatContext, InputCloser> in(opened);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) return false;

    // Each packet's place in the file: its decode time, the sound's put
    // later. A packet without a stamp keeps the place of the one before it.
    struct Placed {
        double at;
        Packet packet;
    };
    std::vector<Placed> packets;
    std::vector<double> last(in->nb_streams, 0.0);
    for (;;) {
        Packet p(av_packet_alloc());
        if (p == nullptr) return false;
        if (av_read_frame(in.get(), p.get()) < 0) break;
        const AVStream* s = in->streams[p->stream_index];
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
    if (avformat_alloc_output_context2(&made, nullptr, nullptr, to.c_str()) < 0) return false;
    const std::unique_ptr<AVFormatContext, OutputCloser> out(made);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(out.get(), nullptr);
        if (s == nullptr || avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar) < 0) return false;
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
    }
    if (avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(out.get(), nullptr) < 0) return false;
    for (Placed& placed : packets) {
        AVPacket* p = placed.packet.get();
        av_packet_rescale_ts(p, in->streams[p->stream_index]->time_base, out->streams[p->stream_index]->time_base);
        p->pos = -1;
        if (av_write_frame(out.get(), p) < 0) return false;
    }
    return av_write_trailer(out.get()) == 0;
}
