// FFmpeg's entries that the multimedia stream and its soundtrack call,
// loaded when the first movie opens: most programs never play one, and
// FFmpeg's libraries with the codec libraries they pull in would otherwise
// cost every process its start-up. The types and fields come from FFmpeg's
// headers as usual; only the calls go through this table.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// X(library, entry) for every entry the table holds.
#define ZARVO_FFMPEG_CALLS(X)                                                                                          \
    X(avformat, avformat_alloc_context)                                                                                \
    X(avformat, avformat_open_input)                                                                                   \
    X(avformat, avformat_find_stream_info)                                                                             \
    X(avformat, avformat_close_input)                                                                                  \
    X(avformat, av_find_best_stream)                                                                                   \
    X(avformat, av_read_frame)                                                                                         \
    X(avformat, av_seek_frame)                                                                                         \
    X(avformat, avio_size)                                                                                             \
    X(avformat, av_add_index_entry)                                                                                    \
    X(avformat, avformat_index_get_entries_count)                                                                      \
    X(avformat, avformat_index_get_entry)                                                                              \
    X(avformat, avio_seek)                                                                                             \
    X(avformat, avio_read)                                                                                             \
    X(avformat, avio_alloc_context)                                                                                    \
    X(avformat, avio_context_free)                                                                                     \
    X(avcodec, avcodec_find_decoder)                                                                                   \
    X(avcodec, avcodec_alloc_context3)                                                                                 \
    X(avcodec, avcodec_free_context)                                                                                   \
    X(avcodec, avcodec_parameters_to_context)                                                                          \
    X(avcodec, avcodec_parameters_alloc)                                                                               \
    X(avcodec, avcodec_parameters_copy)                                                                                \
    X(avcodec, avcodec_parameters_free)                                                                                \
    X(avcodec, avcodec_open2)                                                                                          \
    X(avcodec, avcodec_send_packet)                                                                                    \
    X(avcodec, avcodec_receive_frame)                                                                                  \
    X(avcodec, avcodec_flush_buffers)                                                                                  \
    X(avcodec, av_packet_alloc)                                                                                        \
    X(avcodec, av_packet_free)                                                                                         \
    X(avcodec, av_packet_unref)                                                                                        \
    X(avcodec, av_packet_move_ref)                                                                                     \
    X(avcodec, av_packet_ref)                                                                                          \
    X(avutil, av_frame_alloc)                                                                                          \
    X(avutil, av_frame_free)                                                                                           \
    X(avutil, av_frame_unref)                                                                                          \
    X(avutil, av_frame_get_buffer)                                                                                     \
    X(avutil, av_malloc)                                                                                               \
    X(avutil, av_freep)                                                                                                \
    X(avutil, av_rescale_q)                                                                                            \
    X(avutil, av_log_set_level)                                                                                        \
    X(avutil, av_get_packed_sample_fmt)                                                                                \
    X(avutil, av_sample_fmt_is_planar)                                                                                 \
    X(avutil, av_channel_layout_default)                                                                               \
    X(avutil, av_channel_layout_copy)                                                                                  \
    X(avutil, av_channel_layout_compare)                                                                               \
    X(avutil, av_channel_layout_uninit)                                                                                \
    X(swscale, sws_getCachedContext)                                                                                   \
    X(swscale, sws_scale)                                                                                              \
    X(swscale, sws_freeContext)                                                                                        \
    X(swresample, swr_alloc_set_opts2)                                                                                 \
    X(swresample, swr_init)                                                                                            \
    X(swresample, swr_free)                                                                                            \
    X(swresample, swr_get_delay)                                                                                       \
    X(swresample, swr_get_out_samples)                                                                                 \
    X(swresample, swr_convert)

// A table with one function pointer for each entry of ZARVO_FFMPEG_CALLS, filled only by the
// loader in ffmpeg_calls.cpp. That loader looks each field up with dlsym under its own name, in
// the library the list pairs it with. If any library fails to open or any lookup comes back null,
// the loader returns a fresh default table instead, so the entries are either all set or all null.
// Callers must check `loaded` before calling through any of them, because a null entry would crash
// the process.
struct FfmpegCalls {
    // False when a library or an entry is missing: every entry is null then,
    // and no movie or soundtrack opens.
    bool loaded = false;
// Declares one field named after the entry, of type "pointer to the function as FFmpeg's headers
// declare it". Each call through the table is therefore checked against the real prototype. For
// example, X(avutil, av_malloc) becomes `decltype(&::av_malloc) av_malloc = nullptr;`. The `::` is
// needed because inside the struct the bare name would mean the member now being declared. The
// library argument is ignored here; only the loader uses it to pick which handle to search.
#define ZARVO_FFMPEG_ENTRY(library, name) decltype(&::name) name = nullptr;
    // Expands to one field per listed entry, in list order. Adding a line to the list adds both
    // the field and its lookup at load, and a misspelt name fails to compile rather than failing
    // at load.
    ZARVO_FFMPEG_CALLS(ZARVO_FFMPEG_ENTRY)
#undef ZARVO_FFMPEG_ENTRY
};

// The table; the first call loads FFmpeg (from any thread), later ones
// return what it found.
const FfmpegCalls& Ffmpeg();

// A decoded frame's stamp on its stream's time base: the decoder's best
// guess, else the frame's own; AV_NOPTS_VALUE when it has neither.
inline std::int64_t FrameStamp(const AVFrame* f)
{
    // `f` must not be null. The result stays on the stream's time base and is not rescaled. For
    // example, best_effort_timestamp 3000 with pts AV_NOPTS_VALUE gives 3000. If both are unset,
    // the pts is returned, which is itself AV_NOPTS_VALUE.
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

// A packet's stamp on its stream's time base: its shown stamp, else its
// decode stamp; AV_NOPTS_VALUE when it has neither.
inline std::int64_t PacketStamp(const AVPacket* p)
{
    // `p` must not be null, and nothing is rescaled here. For example, pts AV_NOPTS_VALUE with dts
    // 1200 gives 1200. A packet with pts 900 gives 900 whatever its dts.
    return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
}
