// Owns the life of a THEORACTX: the open (header parse, page and key-frame
// index), the chunk reads, the close and the getters. Calls libogg and
// libtheora, the allocator, the log and the caller's file functions; the
// decode thread and the first frame come from theora_decode and theora_yuv.
#include "movie/theora.h"

#include <cstring>
#include <new>

#include "core/base/log.h"
#include "core/base/memory.h"
#include "softrender/image/graphimage.h"
#include "sound/decoder.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"

namespace {

constexpr int CHUNK_BYTES = 4096;
// Records added at each growth of the page index, the key-frame flags and the links; also the
// first capacity of the page and flag blocks.
constexpr int INDEX_GROWTH = 1000;
// Larger pictures are refused before the decoder sizes its buffers from them.
constexpr std::uint32_t MAX_SIDE = 8192;
// Caps the product of the encoded sides: 8192 by 8192 passes the side check but is four times
// this, so it is refused.
constexpr std::uint64_t MAX_PIXELS = 4096ull * 4096ull;
// Seeks take a signed 32-bit offset.
constexpr std::uint64_t MAX_FILE_POS = 0x7FFFFFFF;

// Accepts the headers only when the encoded frame is non-empty and within both caps, and the
// picture region is non-empty and lies inside it; offsets are widened to 64 bits so their sums
// cannot wrap. With width 640, offset_x 16 and frame_width 624 fits; frame_width 625 does not.
bool PictureFits(const theora_info& info)
{
    if (info.width == 0 || info.height == 0 || info.width > MAX_SIDE || info.height > MAX_SIDE) return false;
    if (static_cast<std::uint64_t>(info.width) * info.height > MAX_PIXELS) return false;
    if (info.frame_width == 0 || info.frame_height == 0) return false;
    return static_cast<std::uint64_t>(info.offset_x) + info.frame_width <= info.width &&
           static_cast<std::uint64_t>(info.offset_y) + info.frame_height <= info.height;
}

// Grows a block by INDEX_GROWTH records; false (block kept) when refused.
template <typename T>
bool GrowIndexBlock(T** block, std::int64_t used)
{
    // Callers grow only when used equals their capacity, so each call adds exactly INDEX_GROWTH
    // records: the one-record links block becomes 1001 records.
    std::size_t bytes = static_cast<std::size_t>(used + INDEX_GROWTH) * sizeof(T);
    void* grown = ReallocMemory(*block, bytes, "", 0);
    if (grown == nullptr) return false;
    *block = static_cast<T*>(grown);
    return true;
}

// The fields that set the decoder's buffers, the picture region, the frame rate and the pixel
// format; a later link must match all of them to be played.
bool SamePicture(const theora_info& a, const theora_info& b)
{
    return a.width == b.width && a.height == b.height && a.frame_width == b.frame_width &&
           a.frame_height == b.frame_height && a.offset_x == b.offset_x && a.offset_y == b.offset_y &&
           a.fps_numerator == b.fps_numerator && a.fps_denominator == b.fps_denominator &&
           a.pixelformat == b.pixelformat;
}

// The frame a granule position stamps, counted from 0: the key frame's
// number above the shift, the frames since it below. Streams from version
// 3.2.1 on count their frames from 1.
std::int64_t GranuleFrame(theora_info& info, ogg_int64_t granule)
{
    const int shift = theora_granule_shift(&info);
    // Version 3.2.0 counts from 0; 3.2.1, 3.3.0 and 4.0.0 count from 1.
    const bool fromOne = info.version_major > 3 || (info.version_major == 3 && info.version_minor > 2) ||
                         (info.version_major == 3 && info.version_minor == 2 && info.version_subminor >= 1);
    // With shift 6 and granule (10 << 6) | 3 = 643: key frame 10 plus 3 frames since it is 13,
    // less 1 for a stream counting from 1, giving frame 12.
    return (granule >> shift) + (granule & ((ogg_int64_t{1} << shift) - 1)) - (fromOne ? 1 : 0);
}

// The headers of a link after the first, read while indexing: the link
// counts only when its picture is the first link's.
struct LinkCheck {
    theora_info Info;
    theora_comment Comment;
    // Headers of the checked link decoded so far; its next packets are headers until this reaches
    // 3.
    int Headers = 3;  // 3: no link being checked
    LinkCheck()
    {
        theora_info_init(&Info);
        theora_comment_init(&Comment);
    }
    ~LinkCheck()
    {
        theora_comment_clear(&Comment);
        theora_info_clear(&Info);
    }
    // Clears and re-initialises both records, so each new link's headers decode into fresh ones.
    void Start()
    {
        theora_comment_clear(&Comment);
        theora_info_clear(&Info);
        theora_info_init(&Info);
        theora_comment_init(&Comment);
        Headers = 0;
    }
};

// Walks the whole file once; the positions count every byte the sync layer
// skips too, so they stay exact after damage between pages. A Theora stream
// that begins after the current one has shown frames starts the next link of
// a chained file; the walk ends at a link of another picture format. False
// when an index block could not grow (logged).
bool BuildIndex(THEORACTX* ctx)
{
    // position is the sync layer's byte offset in the file; last is the offset where the most
    // recent whole page began.
    std::uint64_t position = 0;
    std::uint64_t last = 0;
    bool newPage = false;
    // Capacities of the blocks the open allocated: 1000 pages, 1000 key-frame flags and one link.
    std::int32_t pageRoom = INDEX_GROWTH;
    std::int64_t frameRoom = INDEX_GROWTH;
    std::int32_t linkRoom = 1;
    LinkCheck check;
    for (;;) {
        while (ogg_stream_packetout(&ctx->StreamState, &ctx->Packet) != 1) {
            // Positive: the bytes of one whole page; negative: bytes skipped to find the next
            // page; 0: more data is needed.
            long taken = ogg_sync_pageseek(&ctx->SyncState, &ctx->Page);
            if (taken > 0) {
                // Stops before any offset exceeds what Seek can take; the index so far stands and
                // the open goes on.
                if (position + static_cast<std::uint64_t>(taken) > MAX_FILE_POS) return true;
                last = position;
                position += static_cast<std::uint64_t>(taken);
                newPage = true;
                const int serial = ogg_page_serialno(&ctx->Page);
                // A new link needs a Theora start page of another serial after the current link
                // has counted at least one frame; one before any frame does not start a link.
                if (IsTheoraStreamStart(ctx->Page) && serial != ctx->StreamState.serialno &&
                    ctx->FrameCount > ctx->Links[ctx->LinkCount - 1].FirstFrame) {
                    if (ctx->LinkCount == linkRoom) {
                        if (!GrowIndexBlock(&ctx->Links, ctx->LinkCount)) {
                            WriteLog("Theora ページ情報格納用メモリの確保に失敗しました\n");
                            return false;
                        }
                        linkRoom += INDEX_GROWTH;
                    }
                    // The link begins at its start page; its first frame is the number of frames
                    // counted so far; its stamp is unknown until a granule position is seen.
                    ctx->Links[ctx->LinkCount++] = {static_cast<std::uint32_t>(last),
                                                    static_cast<std::int32_t>(ctx->FrameCount), serial, -1};
                    // The stream state follows the new serial from here, so libogg turns away
                    // pages of the previous link's stream.
                    ogg_stream_reset_serialno(&ctx->StreamState, serial);
                    check.Start();
                }
                ogg_stream_pagein(&ctx->StreamState, &ctx->Page);
            } else if (taken < 0) {
                position += static_cast<std::uint64_t>(-taken);
            } else if (ReadTheoraFileChunk(ctx, CHUNK_BYTES) == 0) {
                return true;
            }
        }
        // While a link is being checked its packets are headers, not frames.
        if (check.Headers < 3) {
            if (theora_decode_header(&check.Info, &check.Comment, &ctx->Packet) != 0 ||
                (++check.Headers == 3 && !SamePicture(check.Info, ctx->Info))) {
                // A link whose headers fail or whose picture differs is dropped and the walk ends,
                // keeping the frames and pages counted before it.
                --ctx->LinkCount;
                return true;
            }
            continue;
        }
        // libtheora gives 1 for a key frame, 0 for another frame and a negative value for a
        // header, so the first link's headers read again from byte 0 are skipped.
        int key = theora_packet_iskeyframe(&ctx->Packet);
        if (key < 0) continue;
        // Frame numbers are kept in 32-bit fields; indexing ends there.
        if (ctx->FrameCount >= 0x7FFFFFFF) return true;
        // A page record is made at the first frame packet taken after a new page: it holds the
        // offset of the last page read, where that packet ended, and that frame's number.
        if (newPage) {
            newPage = false;
            if (ctx->PageCount == pageRoom) {
                if (!GrowIndexBlock(&ctx->PageIndex, ctx->PageCount)) {
                    WriteLog("Theora ページ情報格納用メモリの確保に失敗しました\n");
                    return false;
                }
                pageRoom += INDEX_GROWTH;
            }
            ctx->PageIndex[ctx->PageCount] = {static_cast<std::uint32_t>(last),
                                              static_cast<std::int32_t>(ctx->FrameCount), 0, 0};
            ++ctx->PageCount;
        }
        if (ctx->FrameCount == frameRoom) {
            if (!GrowIndexBlock(&ctx->KeyFrameFlags, ctx->FrameCount)) {
                WriteLog("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
                return false;
            }
            frameRoom += INDEX_GROWTH;
        }
        // The first granule position of a link dates its first frame: the
        // frames before it on the link's own clock.
        THEORALINK& link = ctx->Links[ctx->LinkCount - 1];
        // Worked example: a link with FirstFrame 100, three of its frames already counted
        // (FrameCount 103) and a granule naming frame 50 gets FirstStamp 47; a negative result
        // stays -1.
        if (link.FirstStamp < 0 && ctx->Packet.granulepos >= 0) {
            // A later link's granule shift and version come from its own checked headers.
            theora_info& info = ctx->LinkCount > 1 ? check.Info : ctx->Info;
            const std::int64_t first =
                GranuleFrame(info, ctx->Packet.granulepos) - (ctx->FrameCount - link.FirstFrame);
            link.FirstStamp = first >= 0 ? first : -1;
        }
        THEORAPAGE& record = ctx->PageIndex[ctx->PageCount - 1];
        if (key == 1) record.HasKeyFrame = 1;
        ctx->KeyFrameFlags[ctx->FrameCount] = key == 1 ? 1 : 0;
        ++ctx->FrameCount;
        ++record.PageFrames;
    }
}

// Logs the message if one is given, then closes the partly built context, so every failure after
// the allocation frees what was set up so far.
THEORACTX* FailOpen(THEORACTX* ctx, const char* message)
{
    if (message != nullptr) WriteLog(message);
    CloseTheoraMovie(ctx);
    return nullptr;
}

} // namespace

// A Theora identification header opens with the byte 0x80 followed by the six letters of the codec
// name, so the start page must carry at least 7 body bytes.
bool IsTheoraStreamStart(const ogg_page& page)
{
    return ogg_page_bos(&page) != 0 && page.body_len >= 7 && page.body[0] == 0x80 &&
           std::memcmp(page.body + 1, "theora", 6) == 0;
}

// Returns the bytes appended to the sync layer; 0 at the end of the file, on a failed read or when
// libogg gives no buffer. A count above the request is taken as 0.
int ReadTheoraFileChunk(THEORACTX* ctx, int bytes)
{
    char* buffer = ogg_sync_buffer(&ctx->SyncState, bytes);
    if (buffer == nullptr) return 0;
    std::uint32_t read = ctx->FileFuncs.Read(buffer, 1, static_cast<std::uint32_t>(bytes), ctx->File);
    if (read > static_cast<std::uint32_t>(bytes)) read = 0;
    ogg_sync_wrote(&ctx->SyncState, static_cast<long>(read));
    return static_cast<int>(read);
}

// Returns 1 once all three headers have decoded into Info and Comment, -1 when the stream breaks
// or a header fails.
int ParseTheoraHeaders(THEORACTX* ctx)
{
    // Phase 1: the first beginning-of-stream page whose packet is a Theora header.
    bool found = false;
    while (!found) {
        if (ReadTheoraFileChunk(ctx, CHUNK_BYTES) == 0) break;
        while (ogg_sync_pageout(&ctx->SyncState, &ctx->Page) == 1) {
            // The first page that does not begin a stream ends the group of start pages; it is
            // handed to the stream state, which takes it only if its serial is the chosen
            // stream's.
            if (ogg_page_bos(&ctx->Page) == 0) {
                ogg_stream_pagein(&ctx->StreamState, &ctx->Page);
                found = true;
                break;
            }
            // Each start page gets a trial stream; the first whose opening packet decodes as a
            // Theora header is kept, the others are cleared.
            ogg_stream_state trial;
            ogg_stream_init(&trial, ogg_page_serialno(&ctx->Page));
            ogg_stream_pagein(&trial, &ctx->Page);
            if (ogg_stream_packetout(&trial, &ctx->Packet) == 1 &&
                theora_decode_header(&ctx->Info, &ctx->Comment, &ctx->Packet) == 0) {
                // The struct copy takes over the trial's buffers, so the trial is not cleared.
                ctx->StreamState = trial;
                ctx->HeaderCount = 1;
                found = true;
                break;
            }
            ogg_stream_clear(&trial);
        }
    }
    // Phase 2: the comment and setup headers.
    while (ctx->HeaderCount < 3) {
        while (ctx->HeaderCount < 3) {
            int got = ogg_stream_packetout(&ctx->StreamState, &ctx->Packet);
            if (got == 0) break;
            // A negative result marks a gap in the stream, which the headers cannot survive.
            if (got < 0) return -1;
            if (theora_decode_header(&ctx->Info, &ctx->Comment, &ctx->Packet) != 0) return -1;
            ++ctx->HeaderCount;
        }
        if (ogg_sync_pageout(&ctx->SyncState, &ctx->Page) > 0) {
            ogg_stream_pagein(&ctx->StreamState, &ctx->Page);
        } else if (ReadTheoraFileChunk(ctx, CHUNK_BYTES) == 0) {
            return -1;
        }
    }
    return 1;
}

THEORACTX* OpenTheoraMovie(const FILEFUNCS* funcs, FILEHANDLE file, int stockEntries)
{
    char magic[4] = {};
    // Rejects anything not starting with an Ogg page capture pattern, then rewinds so header
    // parsing reads from byte 0.
    if (funcs->Read(magic, 1, 4, file) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    funcs->Seek(file, 0, 0);

    void* block = AllocMemoryZeroed(sizeof(THEORACTX), "", 0);
    if (block == nullptr) {
        WriteLog("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    // Placement-new over zeroed memory constructs the atomic members before they are used.
    auto* ctx = new (block) THEORACTX{};
    ctx->HeaderCount = 0;
    // Starting at -1 keeps the SeekTheoraFrame(ctx, 0) at the end of the open from returning early
    // on "frame == CurrentFrame".
    ctx->CurrentFrame = -1;
    ogg_sync_init(&ctx->SyncState);
    theora_info_init(&ctx->Info);
    theora_comment_init(&ctx->Comment);
    theora_info_init(&ctx->LinkInfo);
    theora_comment_init(&ctx->LinkComment);
    ctx->DecoderLink = -1;
    ctx->FileFuncs = *funcs;
    ctx->File = file;

    if (ParseTheoraHeaders(ctx) != 1 || !PictureFits(ctx->Info)) return FailOpen(ctx, nullptr);

    // The thread starts paused, waiting on the event, so it decodes nothing until the index and
    // stock exist.
    ctx->PauseRequest = 1;
    ctx->State = THEORA_STOCK_FULL;
    ctx->WakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (ctx->WakeEvent != nullptr) ctx->DecodeThread = CreateThread(nullptr, 0, TheoraDecodeThreadProc, ctx, 0, nullptr);
    if (ctx->DecodeThread == nullptr) {
        return FailOpen(ctx, "Theora ムービーデコード用スレッドの作成に失敗しました\n");
    }

    // A decoder that refuses the headers it accepted one by one would leave
    // the thread with no decoder to feed.
    if (theora_decode_init(&ctx->DecoderState, &ctx->Info) != 0) return FailOpen(ctx, nullptr);
    // The index walk starts again at byte 0 with emptied sync and stream states.
    ctx->DecoderLink = 0;
    ogg_sync_reset(&ctx->SyncState);
    ogg_stream_reset(&ctx->StreamState);
    ctx->FileFuncs.Seek(ctx->File, 0, 0);

    ctx->PageIndex = static_cast<THEORAPAGE*>(AllocMemory(INDEX_GROWTH * sizeof(THEORAPAGE), "", 0));
    if (ctx->PageIndex == nullptr) return FailOpen(ctx, "Theora ページ情報格納用メモリの確保に失敗しました\n");
    ctx->PageCount = 0;
    ctx->KeyFrameFlags = static_cast<BYTE*>(AllocMemory(INDEX_GROWTH, "", 0));
    if (ctx->KeyFrameFlags == nullptr) {
        return FailOpen(ctx, "Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
    }
    ctx->FrameCount = 0;
    ctx->Links = static_cast<THEORALINK*>(AllocMemory(sizeof(THEORALINK), "", 0));
    if (ctx->Links == nullptr) return FailOpen(ctx, "Theora ページ情報格納用メモリの確保に失敗しました\n");
    // The first link starts at byte 0 with the serial of the stream the header parse chose.
    ctx->Links[0] = {0, 0, static_cast<int>(ctx->StreamState.serialno), -1};
    ctx->LinkCount = 1;
    if (!BuildIndex(ctx)) return FailOpen(ctx, nullptr);
    // Starting the first record at byte 0 means a restart or seek from it passes through the
    // header pages, whose packets are not frames.
    if (ctx->PageCount > 0) ctx->PageIndex[0].FilePos = 0;

    // The YUV surface may fail to appear without failing the open; the RGB image is required.
    CreateTheoraYuvSurface(ctx);
    if (SetupGraphImageXRGB32(static_cast<int>(ctx->Info.frame_width), static_cast<int>(ctx->Info.frame_height),
                              &ctx->RgbImage) == -1) {
        return FailOpen(ctx, "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
    }

    // A stock of no entries fails the open.
    ctx->StockCount = stockEntries;
    void* stock = stockEntries > 0 ? AllocMemoryZeroed(sizeof(FRAMESTOCK) * static_cast<std::size_t>(stockEntries), "", 0)
                                   : nullptr;
    if (stock == nullptr) {
        ctx->StockCount = 0;
        return FailOpen(ctx, "Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    }
    ctx->FrameStock = static_cast<FRAMESTOCK*>(stock);
    for (int i = 0; i < stockEntries; ++i) new (&ctx->FrameStock[i]) FRAMESTOCK{};

    // CurrentFrame is -1, so this pauses the thread, posts a seek to frame 0 and resumes it; the
    // copy then asks for frame 0 into both the image and the surface.
    SeekTheoraFrame(ctx, 0);
    CopyTheoraFrameToImage(ctx, 1, 1);
    return ctx;
}

// The thread is told to stop and woken, then awaited until it reports ENDED, its last touch of the
// context, and joined, before anything it uses is freed.
int CloseTheoraMovie(THEORACTX* ctx)
{
    if (ctx->DecodeThread != nullptr) {
        ctx->StopRequest = 1;
        SetEvent(ctx->WakeEvent);
        while (ctx->State != THEORA_ENDED) Sleep(1);
        WaitForSingleObject(ctx->DecodeThread, INFINITE);
        CloseHandle(ctx->DecodeThread);
        ctx->DecodeThread = nullptr;
    }
    if (ctx->WakeEvent != nullptr) {
        CloseHandle(ctx->WakeEvent);
        ctx->WakeEvent = nullptr;
    }
    if (ctx->FrameStock != nullptr) {
        for (int i = 0; i < ctx->StockCount; ++i) {
            FreeMemory(ctx->FrameStock[i].PlaneY);
            FreeMemory(ctx->FrameStock[i].PlaneU);
            FreeMemory(ctx->FrameStock[i].PlaneV);
        }
        FreeMemory(ctx->FrameStock);
        ctx->FrameStock = nullptr;
    }
    if (ctx->YuvSurface != nullptr) {
        ctx->YuvSurface->Release();
        ctx->YuvSurface = nullptr;
    }
    FreeMemory(ctx->PageIndex);
    FreeMemory(ctx->KeyFrameFlags);
    FreeMemory(ctx->Links);
    FreeGraphImagePixels(&ctx->RgbImage);
    ogg_stream_clear(&ctx->StreamState);
    theora_clear(&ctx->DecoderState);
    theora_comment_clear(&ctx->Comment);
    theora_info_clear(&ctx->Info);
    theora_comment_clear(&ctx->LinkComment);
    theora_info_clear(&ctx->LinkInfo);
    ogg_sync_clear(&ctx->SyncState);
    // Pairs with the placement-new in the open before the raw block is freed.
    ctx->~THEORACTX();
    FreeMemory(ctx);
    return 0;
}

GraphImage* GetTheoraFrameImage(THEORACTX* ctx)
{
    return &ctx->RgbImage;
}

IDirectDrawSurface7* GetTheoraYuvSurface(THEORACTX* ctx)
{
    return ctx->YuvSurface;
}

int GetTheoraMovieInfo(THEORACTX* ctx, MOVIEINFO* info)
{
    // Frames per second is the header's numerator over its denominator, for example 30000 / 1001
    // gives about 29.97.
    info->FramesPerSecond = static_cast<double>(ctx->Info.fps_numerator) / static_cast<double>(ctx->Info.fps_denominator);
    info->FrameCount = static_cast<std::int32_t>(ctx->FrameCount);
    // The picture region, not the encoded frame around it.
    info->Width = static_cast<std::int32_t>(ctx->Info.frame_width);
    info->Height = static_cast<std::int32_t>(ctx->Info.frame_height);
    return 0;
}

int GetTheoraCurrentFrame(THEORACTX* ctx)
{
    return ctx->CurrentFrame;
}

// Worked example at 30 fps: a link with FirstFrame 300 begins at 10.0 seconds of the player's
// time, and a FirstStamp of 45 gives 1.5 seconds on its own clock; an unknown stamp gives -1.0.
MOVIEPICTURELINK* ListTheoraPictureLinks(const THEORACTX* ctx)
{
    auto* links = static_cast<MOVIEPICTURELINK*>(
        AllocMemory(sizeof(MOVIEPICTURELINK) * static_cast<std::size_t>(ctx->LinkCount), "", 0));
    if (links == nullptr) return nullptr;
    const double fps = static_cast<double>(ctx->Info.fps_numerator) / static_cast<double>(ctx->Info.fps_denominator);
    for (int k = 0; k < ctx->LinkCount; ++k) {
        const THEORALINK& link = ctx->Links[k];
        links[k] = {link.Serial, link.FirstStamp >= 0 ? static_cast<double>(link.FirstStamp) / fps : -1.0,
                    link.FirstFrame / fps};
    }
    return links;
}
