// Encodes frame-numbered pictures with libtheoraenc into Ogg pages (libogg),
// with a sine soundtrack from libvorbisenc when asked; reads the number back
// from a 32-bit XRGB GraphImage.
#include "support/theora_movie_writer.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/ddraw/ddraw.h"
#include "platform/dshow/dshow.h"
#include "softrender/image/graphimage.h"

namespace {

// Pictures are a grid of 8 x 8 cells; cell i shows bit (i % 24) of
// frame | (~frame << 10) | (0b0110 << 20), so a shifted or mixed-up picture
// does not read as any number. A set bit is bright and blue, a clear one
// dark and red: the colour alone tells them apart, so wrong chroma shows.
constexpr int CELL = 8;
// 24 bits: ten of frame number, its ten complemented, and four fixed bits.
constexpr int PATTERN_BITS = 24;
// Each Theora granule position holds the last key frame's number above the low 6 bits and the
// frames since that key frame in those bits.
constexpr int GRANULE_SHIFT = 6;

// Example: frame 3 gives 0x003 | (0x3FC << 10) | 0x600000 = 0x6FF003. Only the low 10 bits of the
// frame are kept, so frame 1024 reads as 0.
std::uint32_t Pattern(int frame)
{
    std::uint32_t f = static_cast<std::uint32_t>(frame) & 0x3FF;
    return f | ((~f & 0x3FF) << 10) | (0x6u << 20);
}

// Rounds up, so a partial cell at the right edge counts: width 20 gives 3 columns.
int CellColumns(int width)
{
    return (width + CELL - 1) / CELL;
}

void AppendPage(MovieBytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// A flush forces out every packet held, even on a short page. pageout gives only full pages and
// keeps the rest buffered for a later call.
void AppendPages(MovieBytes& out, ogg_stream_state* stream, bool flush)
{
    ogg_page page;
    while ((flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) > 0) AppendPage(out, page);
}

// Call order is Start, any number of Write calls, then Finish, which frees every libvorbis and
// libogg state. Start writes only the identification header; the caller must put headers[1] and
// headers[2] into `stream` itself.
struct VorbisTrack {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    long rate = 22050;
    int channels = 1;
    unsigned silent = 0;
    int serial = 0x5151;
    double toneHz = 440.0;
    double toneStepHz = 0.0;
    long written = 0;
    long start = 0; // added to every granule position

    void Start(MovieBytes& out, ogg_packet headers[3])
    {
        vorbis_info_init(&info);
        // Variable bit rate at quality 0.1.
        if (vorbis_encode_init_vbr(&info, channels, rate, 0.1f) != 0) throw std::runtime_error("vorbis_encode_init_vbr");
        vorbis_comment_init(&comment);
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&stream, serial);
        // The identification header alone is flushed onto its own page, the stream's first.
        vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
        ogg_stream_packetin(&stream, &headers[0]);
        AppendPages(out, &stream, true);
    }

    // Encodes every block the analysis has ready and moves each packet into the stream. Only full
    // pages are written, so packets can wait for a later Drain or the final flush.
    void Drain(MovieBytes& out)
    {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                // Vorbis granule positions count samples, so `start` of 22050 at 22050 Hz makes
                // the sound read as beginning one second later.
                packet.granulepos += start;
                ogg_stream_packetin(&stream, &packet);
            }
        }
        AppendPages(out, &stream, false);
    }

    void Write(MovieBytes& out, long samples)
    {
        // Time comes from the samples already written, so the tone goes on across calls without a
        // jump in phase. Channel c plays toneHz + c * toneStepHz at amplitude 0.25, and bit c of
        // `silent` mutes it: 0b10 mutes channel 1.
        float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(samples));
        for (long i = 0; i < samples; ++i) {
            const double t = static_cast<double>(written + i) / static_cast<double>(rate);
            for (int c = 0; c < channels; ++c) {
                const auto v = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * (toneHz + c * toneStepHz) * t));
                buffer[c][i] = (silent >> c) & 1u ? 0.0f : v;
            }
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(samples));
        written += samples;
        Drain(out);
    }

    void Finish(MovieBytes& out)
    {
        // Writing 0 samples ends the stream, so the last blocks and packets come out. The final
        // flush then writes the partial page left over.
        vorbis_analysis_wrote(&dsp, 0);
        Drain(out);
        AppendPages(out, &stream, true);
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

} // namespace

void MovieFrameSample(int frame, int x, int y, int width, std::uint8_t yuv[3])
{
    // Cells are counted row by row and the bits repeat every 24 cells. Example: width 16 gives 2
    // columns, so pixel (9, 17) is in cell 2 * 2 + 1 = 5 and shows bit 5.
    int cell = (y / CELL) * CellColumns(width) + x / CELL;
    bool set = ((Pattern(frame) >> (cell % PATTERN_BITS)) & 1u) != 0;
    // The three values are Y, Cb, Cr. A set bit gets Cb 200 and Cr 60, a clear one Cb 60 and Cr
    // 200.
    yuv[0] = set ? 160 : 96;
    yuv[1] = set ? 200 : 60;
    yuv[2] = set ? 60 : 200;
}

MovieBytes WriteTheoraMovie(const TheoraMovieSpec& spec)
{
    // A picture width or height of 0 or less means the whole frame.
    const int picW = spec.picWidth > 0 ? spec.picWidth : spec.frameWidth;
    const int picH = spec.picHeight > 0 ? spec.picHeight : spec.frameHeight;
    th_info ti;
    th_info_init(&ti);
    ti.frame_width = static_cast<ogg_uint32_t>(spec.frameWidth);
    ti.frame_height = static_cast<ogg_uint32_t>(spec.frameHeight);
    ti.pic_width = static_cast<ogg_uint32_t>(picW);
    ti.pic_height = static_cast<ogg_uint32_t>(picH);
    ti.pic_x = static_cast<ogg_uint32_t>(spec.picX);
    ti.pic_y = static_cast<ogg_uint32_t>(spec.picY);
    ti.fps_numerator = spec.fpsNumerator;
    ti.fps_denominator = spec.fpsDenominator;
    ti.aspect_numerator = 1;
    ti.aspect_denominator = 1;
    ti.colorspace = TH_CS_UNSPECIFIED;
    // Any chroma value other than 444 or 422 gives 4:2:0.
    ti.pixel_fmt = spec.chroma == 444 ? TH_PF_444 : (spec.chroma == 422 ? TH_PF_422 : TH_PF_420);
    ti.target_bitrate = 0;
    // Bitrate 0 leaves the encoder in quality mode, and 63 is Theora's highest quality.
    ti.quality = 63;
    ti.keyframe_granule_shift = GRANULE_SHIFT;
    // Chroma shifts: 4:2:0 halves both directions, 4:2:2 halves width only, and 4:4:4 keeps both.
    const int sx = ti.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int sy = ti.pixel_fmt == TH_PF_420 ? 1 : 0;
    th_enc_ctx* enc = th_encode_alloc(&ti);
    th_info_clear(&ti);
    if (enc == nullptr) throw std::runtime_error("th_encode_alloc refused the movie");
    ogg_uint32_t keyInterval = static_cast<ogg_uint32_t>(spec.keyInterval);
    // Key frames are forced every keyInterval frames.
    th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &keyInterval, sizeof keyInterval);

    MovieBytes out;
    ogg_stream_state video;
    // Serial numbers grow with `link` (video 0x7171 + link, sound 0x5151 + link), so the links of
    // a chained file have different streams.
    ogg_stream_init(&video, 0x7171 + spec.link);
    th_comment tc;
    th_comment_init(&tc);
    ogg_packet packet;
    // The identification header alone on the first page, as every stream's
    // beginning page must be; then the soundtrack's, then the other headers.
    if (th_encode_flushheader(enc, &tc, &packet) <= 0) throw std::runtime_error("th_encode_flushheader");
    ogg_stream_packetin(&video, &packet);
    AppendPages(out, &video, true);
    VorbisTrack audio;
    audio.channels = spec.soundChannels;
    audio.silent = spec.silentChannels;
    audio.serial = 0x5151 + spec.link;
    audio.rate = spec.soundRate;
    audio.toneHz = spec.toneHz;
    audio.toneStepHz = spec.toneStepHz;
    audio.start = spec.soundStart;
    ogg_packet audioHeaders[3];
    if (spec.sound) audio.Start(out, audioHeaders);
    while (th_encode_flushheader(enc, &tc, &packet) > 0) ogg_stream_packetin(&video, &packet);
    AppendPages(out, &video, true);
    if (spec.sound) {
        ogg_stream_packetin(&audio.stream, &audioHeaders[1]);
        ogg_stream_packetin(&audio.stream, &audioHeaders[2]);
        AppendPages(out, &audio.stream, true);
    }
    th_comment_clear(&tc);

    // Chroma plane size, for example 8 x 8 for a 16 x 16 frame at 4:2:0.
    const int cw = spec.frameWidth >> sx;
    const int ch = spec.frameHeight >> sy;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(spec.frameWidth * spec.frameHeight));
    std::vector<std::uint8_t> u(static_cast<std::size_t>(cw * ch));
    std::vector<std::uint8_t> v(u.size());
    for (int frame = 0; frame < spec.frames; ++frame) {
        // The whole frame is reset to black with neutral chroma, so the area outside the picture
        // rectangle stays black.
        std::fill(y.begin(), y.end(), 16);
        std::fill(u.begin(), u.end(), 128);
        std::fill(v.begin(), v.end(), 128);
        std::uint8_t yuv[3];
        for (int py = 0; py < picH; ++py) {
            for (int px = 0; px < picW; ++px) {
                // Cells are counted from the picture's corner across picW, and the number shown is
                // firstFrame + frame.
                MovieFrameSample(spec.firstFrame + frame, px, py, picW, yuv);
                const int fx = spec.picX + px;
                const int fy = spec.picY + py;
                int luma = yuv[0];
                // Texture moves luma by -20 to +20 according to position and frame, so 96 to 160
                // stays within 76 to 180.
                if (spec.texture) luma += ((px * 7 + py * 13 + frame * 5) % 41) - 20;
                y[static_cast<std::size_t>(fy * spec.frameWidth + fx)] = static_cast<std::uint8_t>(luma);
                const std::size_t c = static_cast<std::size_t>((fy >> sy) * cw + (fx >> sx));
                u[c] = yuv[1];
                v[c] = yuv[2];
            }
        }
        th_ycbcr_buffer buffer;
        buffer[0] = {spec.frameWidth, spec.frameHeight, spec.frameWidth, y.data()};
        buffer[1] = {cw, ch, cw, u.data()};
        buffer[2] = {cw, ch, cw, v.data()};
        if (th_encode_ycbcr_in(enc, buffer) != 0) throw std::runtime_error("th_encode_ycbcr_in");
        // The flag is 1 only for the last frame, which marks the end of the stream.
        while (th_encode_packetout(enc, frame + 1 == spec.frames ? 1 : 0, &packet) > 0) {
            // Later key frames, the same distances from them.
            packet.granulepos += static_cast<ogg_int64_t>(spec.pictureStart) << GRANULE_SHIFT;
            ogg_stream_packetin(&video, &packet);
        }
        AppendPages(out, &video, spec.pagePerFrame);
        if (spec.sound) {
            // Samples per frame are rate * fpsDenominator / fpsNumerator by integer division:
            // 22050 Hz at 25/1 gives 882. Any remainder is dropped on every frame.
            audio.Write(out, audio.rate * static_cast<long>(spec.fpsDenominator) / static_cast<long>(spec.fpsNumerator));
            if (spec.pagePerFrame) AppendPages(out, &audio.stream, true);
        }
    }
    // The video's last pages are flushed before Finish writes the sound's remaining ones.
    AppendPages(out, &video, true);
    if (spec.sound) audio.Finish(out);
    ogg_stream_clear(&video);
    th_encode_free(enc);
    return out;
}

// 16 x 16 frames, 3 frames, a key frame every 2; every other field keeps its default.
TheoraMovieSpec SmallTheoraMovieSpec()
{
    TheoraMovieSpec s;
    s.frameWidth = 16;
    s.frameHeight = 16;
    s.frames = 3;
    s.keyInterval = 2;
    return s;
}

// Frame numbers carry on from where the previous link stopped, and `link` grows so the stream
// serials differ.
TheoraMovieSpec NextTheoraLink(const TheoraMovieSpec& spec)
{
    TheoraMovieSpec next = spec;
    next.firstFrame = spec.firstFrame + spec.frames;
    next.link = spec.link + 1;
    return next;
}

// Each link is encoded on its own and the files are joined back to back, which gives a chained Ogg
// file.
MovieBytes WriteChainedTheoraMovie(std::initializer_list<TheoraMovieSpec> links)
{
    MovieBytes out;
    for (const TheoraMovieSpec& link : links) {
        const MovieBytes bytes = WriteTheoraMovie(link);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Reads the centre pixel of each cell as XRGB in memory order B, G, R, X. Every cell with the same
// bit index must agree, all 24 indices must be seen, and the whole must equal Pattern of its low
// 10 bits. Anything else gives -1, so a picture of fewer than 24 cells, such as 16 x 16 with 4
// cells, always gives -1.
int ReadMovieFrameNumber(const GraphImage& image)
{
    const int columns = CellColumns(image.Width);
    const int rows = (image.Height + CELL - 1) / CELL;
    std::uint32_t bits = 0;
    std::uint32_t seen = 0;
    for (int cell = 0; cell < columns * rows; ++cell) {
        const int x = (cell % columns) * CELL + CELL / 2;
        const int y = (cell / columns) * CELL + CELL / 2;
        // A partial edge cell whose centre lies outside the image is skipped.
        if (x >= image.Width || y >= image.Height) continue;
        const std::uint8_t* p =
            static_cast<const std::uint8_t*>(image.Pixels) + static_cast<std::ptrdiff_t>(y) * image.Pitch + x * 4;
        const std::uint32_t bit = p[0] > p[2] ? 1u : 0u; // blue above red
        const int index = cell % PATTERN_BITS;
        if ((seen >> index) & 1u) {
            if (((bits >> index) & 1u) != bit) return -1;
        } else {
            seen |= 1u << index;
            bits |= bit << index;
        }
    }
    if (seen != (1u << PATTERN_BITS) - 1) return -1;
    const int frame = static_cast<int>(bits & 0x3FF);
    return bits == Pattern(frame) ? frame : -1;
}

// Locks the sample's surface read-only and views only the sample's rectangle, at 4 bytes per
// pixel, starting rect.top rows and rect.left pixels in. A failed lock gives -1, and the surface
// is released either way.
int SampleFrameNumber(IDirectDrawStreamSample* sample)
{
    IDirectDrawSurface7* surface = nullptr;
    RECT rect{};
    sample->GetSurface(&surface, &rect);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    int frame = -1;
    if (surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) {
        GraphImage view{};
        view.Width = rect.right - rect.left;
        view.Height = rect.bottom - rect.top;
        view.Pitch = static_cast<int>(desc.lPitch);
        view.Pixels = static_cast<std::uint8_t*>(desc.lpSurface) + rect.top * desc.lPitch + rect.left * 4;
        frame = ReadMovieFrameNumber(view);
        surface->Unlock(nullptr);
    }
    surface->Release();
    return frame;
}
