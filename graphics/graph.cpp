// Owns the graph table and the graph manager: graph records with their
// format bytes, graphs from sizes, images, files and parents, deletion, and
// the refill of lost graphs from their files. Calls the back-end table for
// a graph's storage and the back-ends' surfaces, the image loader, the file
// layer, the movie service, the drawing state, the screen layer and the log.
#include "graphics/graph.h"
#include "graphics/graph_movie.h"
#include "graphics/mask.h"

#include <cstdio>
#include <cstring>

#include "core/file/filefuncs.h"
#include "core/base/log.h"
#include "core/base/fatalexit.h"
#include "core/base/inactivewait.h"
#include "graphics/backend.h"
#include "graphics/drawstate.h"
#include "graphics/font/font.h"
#include "graphics/image/decoders.h"
#include "graphics/image/load.h"
#include "graphics/screen.h"
#include "platform/kernel/system.h"

// Table of every graph record. The functions below find, add, release and walk records through it,
// by handle or by slot up to HighWater.
GRAPHTABLE GraphTable;

namespace {

// Set to 1 by StartGraphManager and back to 0 by EndGraphManager. While it is 0,
// CreateGraphFromFile answers -1, and DeleteAllGraphHandles and ReloadAllGraphSurfaces do nothing.
int g_started = 0;
// Copied from the current back-end's TextureGraphs at start. AddGraphHandle makes a texture graph
// only when this is nonzero, and IsDirect3DUsable reports it without asking the device again.
int g_textureGraphs = 0;

// Folders are read through a buffer as large as any path the file layer makes.
constexpr int kFolderBuffer = 1024;

// Depth for new graphs when none is set in the draw state: the requested colour bits, or 16 when
// the request is 0. For example, a request of 0 gives 16 and a request of 32 gives 32.
int RequestedDepth()
{
    const int bits = GetRequestedColorBits();
    return bits == 0 ? 16 : bits;
}

// Copies text into a field only when it fits whole; else the field is left
// empty, so a graph is never refilled from a cut name.
void StoreWhole(char* field, int size, const char* text)
{
    const std::size_t len = std::strlen(text);
    // The strict less-than leaves room for the terminator. With a size of 8, a 7-character text is
    // copied with its NUL, and an 8-character text empties the field.
    if (len < static_cast<std::size_t>(size)) {
        std::memcpy(field, text, len + 1);
    } else {
        field[0] = '\0';
    }
}

// The buffer is zeroed and its last byte forced to NUL, so the folder is always a terminated
// string. A folder too long for GRAPH_FOLDER_SIZE leaves Folder empty, and SetGraphFileName then
// drops the name as well.
void StoreCurrentFolder(GRAPHREC* g)
{
    char folder[kFolderBuffer] = {};
    GetLibraryCurrentDir(folder);
    folder[kFolderBuffer - 1] = '\0';
    StoreWhole(g->Folder, GRAPH_FOLDER_SIZE, folder);
}

// Zeroes every field, pixel pointers included. The loaders and the drop step in RestoreLostGraphs
// start from this state.
void ClearGraphImage(GraphImage* image)
{
    std::memset(image, 0, sizeof *image);
}

// A movie graph's frame callback (data is the GRAPHREC): the player's new
// picture into the graph's storage, whichever back-end holds it.
int TransferMovieFrameToGraph(MOVIEREC* movie, void* data)
{
    // Nothing new from the player: the graph already shows this frame.
    GraphImage* picture = GraphMovieService().GetPicture(movie, 1);
    if (picture == nullptr) return 0;
    GRAPHREC* g = static_cast<GRAPHREC*>(data);
    // The frame is placed at the graph's stored source offset, the same offset that a refill from
    // file passes.
    return GraphBackend(g).TransferImageToGraph(nullptr, nullptr, nullptr, g->SourceX, g->SourceY, g, 0, picture,
                                                nullptr);
}

// The design's line of a failed load, with the reason after the name.
int LogGraphLoadFailure(const char* name, const char* reason)
{
    return WriteLogFormat("右記のグラフィックファイルのロードに失敗しました：%s : %s", name, reason);
}

} // namespace

int IsGraphManagerStarted()
{
    // Answers 1 or 0 as g_started holds it.
    return g_started;
}

int IsDirect3DUsable()
{
    return g_textureGraphs;
}

int StartGraphManager()
{
    // A second start does nothing and reports success.
    if (g_started == 1) return 0;
    WriteLog("グラフィック管理系の初期化を行います\n");
    IncreaseLogIndent();
    // The record table and the image-surface table are reset before the started flag is set. The
    // back-end surfaces are reset before TextureGraphs is read from the back-end.
    ClearKeepingCheckCounter(GraphTable);
    ResetImageSurfaceTable();
    g_started = 1;
    ResetBackendSurfaces();
    g_textureGraphs = CurrentGraphicsBackend().TextureGraphs;
    if (g_textureGraphs == 0) WriteLog("３Ｄグラフィック描画機能は使用しません\n");
    // Without the default light the 3D draws would differ from a plain start.
    if (ResetDrawStateDefaults() != 0) {
        // The log indent raised above is lowered on both the failure and the success path.
        DecreaseLogIndent();
        return -1;
    }
    StartFontSystem();
    DecreaseLogIndent();
    WriteLog("グラフィック管理系の初期化は正常に終了しました\n");
    return 0;
}

int EndGraphManager()
{
    // Graphs are deleted first, before lights, fonts and masks. Passing 0 writes no log line per
    // graph.
    if (g_started == 0) return 0;
    DeleteAllGraphHandles(0);
    DeleteAllLights();
    EndFontSystem();
    DeleteAllMasks();
    EndMaskScreen();
    g_started = 0;
    WriteLog("グラフィック管理系の終了処理は正常に終了しました\n");
    return 0;
}

GRAPHREC* GetGraphRecord(int graph)
{
    // Callers treat a null answer as a bad handle and return -1.
    return GetHandleRecord(GraphTable, graph);
}

int IsGraphHandleValid(int graph)
{
    return GetGraphRecord(graph) != nullptr ? 1 : 0;
}

int AddGraphHandle(int width, int height, int use3D, GRAPHREC** out, int alpha, int paletteSource)
{
    // Reserves a slot and fills the record from the arguments and DrawState. The handle exists
    // only after the commit. No pixel storage is made here: CreateGraphOfSize and
    // CreateDerivedGraph add it afterwards. A full table ends the program.
    const int slot = FindFreeHandleSlot(GraphTable);
    if (slot < 0) ExitWithFatalError("グラフィックの数が許容量を越えました終了します");
    GRAPHREC* g = AllocHandleRecord(GraphTable, slot, __FILE__, __LINE__);
    // Out of memory the graph is not made; the caller answers -1.
    if (g == nullptr) return WriteLog("グラフィック管理用メモリの確保に失敗しました\n");
    const DRAWSTATE& d = DrawState;
    g->Width = width;
    g->Height = height;
    g->Movie = -1;
    g->SingleChannelOption = static_cast<DWORD>(d.SingleChannelOption);
    IMGFLAGS& f = g->Format;
    // A texture graph needs three things at once: the caller asks for 3D, the draw state allows 3D
    // for new graphs, and the back-end supports texture graphs.
    f.Texture = (use3D && d.NewGraphUse3D && g_textureGraphs) ? 1 : 0;
    f.PaletteSource = 0;
    f.UnmanagedTexture = static_cast<BYTE>(d.NewGraphUnmanagedTexture);
    // A renderable graph is drawable, with no single channel and no alpha test. Its alpha comes
    // from RenderableGraphAlpha, not from the alpha argument.
    if (d.NewGraphRenderable == 1) {
        f.SingleChannel = 0;
        f.AlphaTestFlag = 0;
        f.DrawValid = 1;
        f.AlphaChFlag = static_cast<BYTE>(d.RenderableGraphAlpha);
    } else {
        f.AlphaChFlag = static_cast<BYTE>(alpha);
        f.DrawValid = 0;
        f.AlphaTestFlag = static_cast<BYTE>(d.NewGraphAlphaTest);
        f.SingleChannel = static_cast<BYTE>(g->SingleChannelOption);
    }
    if (f.Texture == 1) {
        // An explicit NewGraphColorBits wins. Otherwise a graph with alpha gets 32. For example,
        // with NewGraphColorBits 0 and a request of 0, alpha 1 gives 32 and alpha 0 gives 16.
        f.ColorBitDepth = static_cast<BYTE>(d.NewGraphColorBits != 0 ? d.NewGraphColorBits
                                                                     : (alpha == 1 ? 32 : RequestedDepth()));
        f.SystemMemory = 0;
    } else {
        // Here NewGraphColorBits is used only when it is nonzero and DirectDraw is in use;
        // otherwise the requested depth applies.
        f.ColorBitDepth = static_cast<BYTE>(
            (d.NewGraphColorBits == 0 || IsDirectDrawInUse() == 0) ? RequestedDepth() : d.NewGraphColorBits);
        f.SystemMemory = static_cast<BYTE>(d.NewGraphInSystemMemory);
        // System memory and palette source are honoured only for non-texture graphs, and the
        // unmanaged flag is cleared for them.
        f.PaletteSource = static_cast<BYTE>(paletteSource);
        f.UnmanagedTexture = 0;
    }
    // The handle is made only after every field is set, so it never names a half-filled record.
    g->Handle = CommitHandleRecord(GraphTable, slot);
    if (out != nullptr) *out = g;
    return g->Handle;
}

int CreateGraphOfSize(int width, int height, int use3D, int alpha, int paletteSource)
{
    // Surfaces keep their sizes in 16 bits; larger graphs cannot be held.
    if (width <= 0 || height <= 0 || width > MAX_SURFACE_SIDE || height > MAX_SURFACE_SIDE) {
        WriteLog("グラフィックの作成に失敗しました\n");
        return -1;
    }
    GRAPHREC* g = nullptr;
    const int handle = AddGraphHandle(width, height, use3D, &g, alpha, paletteSource);
    if (handle == -1) return -1;
    // If storage fails, the handle is destroyed, so no record is left without storage.
    if (GraphBackend(g).CreateGraphStorage(g) != 0) {
        WriteLog("グラフィックの作成に失敗しました\n");
        DestroyGraphHandle(handle, 0);
        return -1;
    }
    return handle;
}

int CreateBlankGraph(int width, int height, int not3D)
{
    // The not3D argument is inverted into use3D. Alpha comes from EmptyGraphAlpha and there is no
    // palette source.
    return CreateGraphOfSize(width, height, not3D == 0 ? 1 : 0, DrawState.EmptyGraphAlpha, 0);
}

int CreateGraphForImage(const GraphImage* image, const GraphImage* alpha, int use3D)
{
    WaitWhileInactive();
    // A separate alpha image must match the image's size exactly; otherwise no graph is made.
    if (alpha != nullptr && (alpha->Width != image->Width || alpha->Height != image->Height)) return -1;
    // The graph gets alpha when the image carries alpha bits itself or a separate alpha image is
    // given.
    const int hasAlpha = (image->Format.AlphaWidth != 0 || alpha != nullptr) ? 1 : 0;
    // A palette source is used only for one-byte pixels with no alpha of either kind.
    const int palette = (image->Format.BytesPerPixel == 1 && image->Format.AlphaWidth == 0 && alpha == nullptr) ? 1 : 0;
    return CreateGraphOfSize(image->Width, image->Height, use3D, hasAlpha, palette);
}

int NewGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int use3D, int mirror, int mirror2)
{
    UpdateColorFormatUnusedMask(&image->Format);
    if (alpha != nullptr) UpdateColorFormatUnusedMask(&alpha->Format);
    // The image is flipped only when both mirror flags are 1. It is flipped in place before the
    // transfer and flipped back after it, whether or not the graph was made, so the caller's image
    // ends as it came in.
    const bool flip = mirror == 1 && mirror2 == 1;
    if (flip) {
        MirrorGraphImageHorizontally(image);
        if (alpha != nullptr) MirrorGraphImageHorizontally(alpha);
    }
    int handle = CreateGraphForImage(image, alpha, use3D);
    if (handle != -1 &&
        TransferImageToGraph(nullptr, nullptr, nullptr, nullptr, 0, image, alpha, 0, 0, handle, 0) != 0) {
        DestroyGraphHandle(handle, 0);
        handle = -1;
    }
    if (flip) {
        MirrorGraphImageHorizontally(image);
        if (alpha != nullptr) MirrorGraphImageHorizontally(alpha);
    }
    return handle;
}

int NewGraphFromGraphImageDefault(GraphImage* image)
{
    // The image is made as a 3D graph with no flip and no alpha image.
    return NewGraphFromGraphImage(image, nullptr, 1, 0, 1);
}

int CreateGraphFromFile(const char* name, int use3D, int mirror, int movieOption)
{
    if (g_started == 0 || name == nullptr) return -1;
    WaitWhileInactive();
    GraphImage image;
    GraphImage mask;
    ClearGraphImage(&image);
    ClearGraphImage(&mask);
    // The error is cleared so that the memory check below sees only this load.
    SetLastError(0);
    // A result of 0 means an image and its alpha mask, a positive result the image alone, and a
    // negative result nothing loaded.
    const int loaded = LoadGraphImageWithAlphaMask(name, nullptr, 0, 0, nullptr, 0, 0, &image, &mask, mirror);
    if (loaded >= 0) {
        const int handle = NewGraphFromGraphImage(&image, loaded == 0 ? &mask : nullptr, use3D, 0, 0);
        if (handle != -1) {
            // The name is recorded only for a graph that was made, so that RestoreLostGraphs can
            // reload it from the file.
            SetGraphFileName(handle, name, -1);
        } else {
            char maskName[ImagePathBufferSize];
            char reason[ImagePathBufferSize + 128];
            // A mask of the wrong size is the one failure told apart here; any other failure is
            // reported as a graph of that size that could not be made.
            if (loaded == 0 && (mask.Width != image.Width || mask.Height != image.Height)) {
                MakeAlphaMaskFileName(name, maskName);
                std::snprintf(reason, sizeof reason, "アルファ画像 %s の大きさ %dx%d が画像の %dx%d と違います", maskName,
                              mask.Width, mask.Height, image.Width, image.Height);
            } else {
                std::snprintf(reason, sizeof reason, "%dx%d のグラフィックを作れません", image.Width, image.Height);
            }
            LogGraphLoadFailure(name, reason);
        }
        // The loaded pixels are freed whether or not the graph was made.
        FreeGraphImagePixels(&image);
        if (loaded == 0) FreeGraphImagePixels(&mask);
        return handle;
    }
    // An image that memory ran out for is no movie either.
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
        WriteLogFormat("グラフィックファイル %s の読み込みに必要なメモリの確保に失敗しました", name);
        return -1;
    }
    // An image of a known format that its decoder refused is no movie either.
    if (GetImageDecodeFault()[0] != '\0') {
        return LogGraphLoadFailure(name, GetImageDecodeFault());
    }
    // The file is opened only to check that it exists, and is closed at once. The movie service
    // then opens it by name.
    const FILEHANDLE file = OpenLibraryFile(name, 0, 0, 0);
    if (file == 0) {
        WriteLogFormat("グラフィックファイル %s がありません", name);
        return -1;
    }
    CloseLibraryFile(file);
    int width = 0;
    int height = 0;
    const int movie = GraphMovieService().Open(name, &width, &height, movieOption);
    if (movie < 0) {
        WriteLogFormat("右記のグラフィックファイルのロードに失敗しました：%s \n", name);
        return -1;
    }
    // A movie graph lives in system memory at the screen's depth, so each
    // frame is a plain copy.
    DRAWSTATE& d = DrawState;
    const int savedBits = d.NewGraphColorBits;
    const int savedSystem = d.NewGraphInSystemMemory;
    const int savedUnmanaged = d.NewGraphUnmanagedTexture;
    d.NewGraphColorBits = RequestedDepth();
    d.NewGraphInSystemMemory = 1;
    d.NewGraphUnmanagedTexture = 1;
    const int handle = CreateGraphOfSize(width, height, use3D, 0, 0);
    // The caller's three draw-state settings are put back, whether or not the graph was made.
    d.NewGraphColorBits = savedBits;
    d.NewGraphInSystemMemory = savedSystem;
    d.NewGraphUnmanagedTexture = savedUnmanaged;
    if (handle == -1) {
        // The movie has no graph to show it: it is closed, not left behind.
        GraphMovieService().Dispose(movie);
        WriteLogFormat("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", name);
        return -1;
    }
    GRAPHREC* g = GetGraphRecord(handle);
    // The movie number is recorded so that DestroyGraphHandle disposes the movie and derived views
    // copy it.
    g->Movie = movie;
    // The record pointer is the callback's data, which TransferMovieFrameToGraph casts back to a
    // GRAPHREC.
    GraphMovieService().SetFrameCallback(movie, TransferMovieFrameToGraph, g);
    // The player decoded the first frame at open: the graph shows it at once.
    if (GraphImage* first = GraphMovieService().GetPicture(GraphMovieService().GetRecord(movie), 0)) {
        GraphBackend(g).TransferImageToGraph(nullptr, nullptr, nullptr, 0, 0, g, 0, first, nullptr);
    }
    return handle;
}

int LoadGraphByName(const char* name, int not3D)
{
    // The not3D argument is inverted into use3D, with no mirroring and movie option 0.
    return CreateGraphFromFile(name, not3D == 0 ? 1 : 0, 0, 0);
}

int SetGraphFileName(int graph, const char* name, int sourceGraph)
{
    // The name comes from one of three places: the given name with the current folder; a source
    // graph's name, with its folder or else the current one; or no name at all, with the current
    // folder.
    GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    // The folder is cleared first, so a folder that does not fit whole leaves it empty.
    g->Folder[0] = '\0';
    if (name != nullptr) {
        StoreCurrentFolder(g);
        StoreWhole(g->FileName, GRAPH_NAME_SIZE, name);
    } else if (sourceGraph != -1) {
        const GRAPHREC* src = GetGraphRecord(sourceGraph);
        if (src == nullptr) return -1;
        std::memcpy(g->FileName, src->FileName, GRAPH_NAME_SIZE);
        if (src->Folder[0] != '\0') {
            std::memcpy(g->Folder, src->Folder, GRAPH_FOLDER_SIZE);
        } else {
            StoreCurrentFolder(g);
        }
    } else {
        g->FileName[0] = '\0';
        StoreCurrentFolder(g);
    }
    // A graph with no folder never keeps a name, so RestoreLostGraphs, which skips empty names,
    // does not reload it from an unknown folder.
    if (g->Folder[0] == '\0') g->FileName[0] = '\0';
    return 0;
}

int TransferImageToGraph(const COLORFMT* bitmapFormat, HBITMAP colourBitmap, HBITMAP alphaBitmap, const char* name,
                         int sourceKind, GraphImage* image, GraphImage* alpha, int sourceX, int sourceY, int graph,
                         DWORD loadOption)
{
    // The name, load option and source offset are stored before the back-end copies the pixels.
    // RestoreLostGraphs repeats this same call from those stored fields.
    GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    SetGraphFileName(graph, name, -1);
    g->LoadOption = loadOption;
    g->SourceX = sourceX;
    g->SourceY = sourceY;
    return GraphBackend(g).TransferImageToGraph(bitmapFormat, colourBitmap, alphaBitmap, sourceX, sourceY, g,
                                                sourceKind, image, alpha);
}

int TransferImageRectToGraph(const COLORFMT* bitmapFormat, HBITMAP colourBitmap, HBITMAP alphaBitmap,
                             const char* name, int sourceKind, GraphImage* image, GraphImage* alpha,
                             const RECT* sourceRect, int destX, int destY, int graph, DWORD loadOption)
{
    // Unlike TransferImageToGraph, this always takes the current folder, and a null name empties
    // the name. sourceRect must not be null.
    GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    StoreCurrentFolder(g);
    if (name != nullptr) {
        StoreWhole(g->FileName, GRAPH_NAME_SIZE, name);
    } else {
        g->FileName[0] = '\0';
    }
    // The offset of the graph's top-left pixel in the image.
    g->SourceX = sourceRect->left - destX;
    g->SourceY = sourceRect->top - destY;
    g->LoadOption = loadOption;
    return GraphBackend(g).TransferImageRectToGraph(bitmapFormat, colourBitmap, alphaBitmap, sourceRect, destX, destY,
                                                    g, sourceKind, image, alpha);
}

int CreateDerivedGraph(int x, int y, int width, int height, int parent)
{
    // Makes a view onto part of a parent graph, with its size clipped to the parent. For example,
    // in a parent 100 wide, x 80 with width 40 becomes width 20.
    GRAPHREC* p = GetGraphRecord(parent);
    if (p == nullptr) return -1;
    // A view must start inside the parent and cover at least one pixel.
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return -1;
    if (x >= p->Width || y >= p->Height) return -1;
    if (width > p->Width - x) width = p->Width - x;
    if (height > p->Height - y) height = p->Height - y;
    GRAPHREC* g = nullptr;
    // 3D use follows the parent's back-end, and alpha and palette source follow the parent's
    // format.
    const int handle = AddGraphHandle(width, height, GraphBackend(p).TextureGraphs, &g, p->Format.AlphaChFlag,
                                      p->Format.PaletteSource);
    if (handle == -1) return -1;
    g->Movie = p->Movie;
    std::memcpy(g->FileName, p->FileName, GRAPH_NAME_SIZE);
    std::memcpy(g->Folder, p->Folder, GRAPH_FOLDER_SIZE);
    // The offsets add up, so a refill places the file's pixels at this view's part of the parent.
    g->SourceX = p->SourceX + x;
    g->SourceY = p->SourceY + y;
    // The parent's whole format replaces the one AddGraphHandle chose, so the view matches the
    // parent's pixels whatever the draw state says.
    g->Format = p->Format;
    g->LoadOption = p->LoadOption;
    const int made = GraphBackend(g).CreateDerivedGraphStorage(g, x, y, width, height, p);
    if (made != 0) {
        WriteLog("グラフィックの派生に失敗しました終了します\n");
        // The movie is unset before the destroy, so the failed view does not dispose the parent's
        // movie.
        g->Movie = -1;
        DestroyGraphHandle(handle, 0);
        return -1;
    }
    return handle;
}

int DestroyGraphHandle(int graph, int log)
{
    GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    // The screen keeps pointers into its draw target: a graph deleted while drawn on hands the
    // target to the back screen first, as a failed switch does.
    if (graph == DrawState.DrawTarget) HandDrawTargetToBackScreen();
    // The steps run in a fixed order: draw target, movie, storage, log, extra memory. The record
    // is released last, so it stays readable through every step.
    if (g->Movie != -1) GraphMovieService().Dispose(g->Movie);
    GraphBackend(g).DeleteGraphStorage(g);
    if (log != 0) WriteLogFormat("グラフィック %s の削除", g->FileName);
    if (g->Extra != nullptr) FreeMemory(g->Extra);
    return ReleaseHandleRecord(GraphTable, graph);
}

int DeleteAllGraphHandles(int log)
{
    if (g_started == 0) return 0;
    // Each live record goes through DestroyGraphHandle, so its movie, storage and draw-target
    // handoff are handled as in a single delete.
    DeleteAllHandleRecords(GraphTable, [log](HANDLEVALUE h) { DestroyGraphHandle(h, log); });
    return 0;
}

int BindGraphDeletedFlag(int graph, int* flag)
{
    return BindHandleDeletedFlag(GraphTable, graph, flag);
}

int GetGraphDimensions(int graph, int* width, int* height)
{
    // The back and front screen targets answer with the screen's size. A null output pointer is
    // skipped.
    if (graph == DRAWTARGET_BACK || graph == DRAWTARGET_FRONT) return GetScreenPixelSize(width, height);
    const GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    if (width != nullptr) *width = g->Width;
    if (height != nullptr) *height = g->Height;
    return 0;
}

int CheckBlendGraphSize(const GRAPHREC* drawn)
{
    const GRAPHREC* b = GetGraphRecord(DrawState.BlendGraph);
    if (b == nullptr) return -1;
    // The answer is 0 only when the blend graph is at least as wide and as tall as the drawn
    // graph, and -1 when there is no blend graph. For example, a 64x64 blend with a 64x32 graph
    // gives 0, and with a 65x10 graph gives -1.
    return (b->Width < drawn->Width || b->Height < drawn->Height) ? -1 : 0;
}

int FillGraphWithColor(int graph, int red, int green, int blue, int alpha)
{
    GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    return GraphBackend(g).FillGraph(g, red, green, blue, alpha);
}

int RestoreGraphSurfaces(int graph)
{
    GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    // The back-end storage is restored first, then the movie's surfaces. For a graph with no
    // movie, -1 is passed as the movie.
    GraphBackend(g).RestoreGraphStorage(g);
    GraphMovieService().RestoreSurfaces(g->Movie);
    return 0;
}

int ReloadAllGraphSurfaces()
{
    if (g_started == 0) return 0;
    // The output surfaces are restored before any graph.
    RestoreLostOutputSurfaces();
    for (std::uint32_t slot = 0; slot < GraphTable.HighWater; ++slot) {
        const GRAPHREC* g = GraphTable.Records[slot];
        if (g != nullptr) RestoreGraphSurfaces(g->Handle);
    }
    return 0;
}

int SetGraphRestoreFunction(void (*callback)())
{
    // A null callback installs RestoreLostGraphs, so after this call a callback is always set.
    DrawState.RestoreCallback = callback != nullptr ? callback : RestoreLostGraphs;
    return 0;
}

int HasRestoreCallback()
{
    return DrawState.RestoreCallback != nullptr ? 1 : 0;
}

int MarkGraphsLostAndRestore()
{
    std::uint32_t marked = 0;
    // The scan runs to Capacity but stops once Count records are marked, since free slots can lie
    // between live ones.
    for (std::uint32_t slot = 0; slot < GraphTable.Capacity && marked < GraphTable.Count; ++slot) {
        GRAPHREC* g = GraphTable.Records[slot];
        if (g != nullptr) {
            g->Lost = 1;
            ++marked;
        }
    }
    // The callback runs only after every record is marked. Fonts are rebuilt after the graphs.
    if (DrawState.RestoreCallback != nullptr) DrawState.RestoreCallback();
    RecreateAllFonts();
    return 0;
}

void RestoreLostGraphs()
{
    WriteLog("グラフィックを復帰します\n");
    // The current folder is saved here and restored at the end, because each reload changes into
    // the graph's own folder.
    char saved[kFolderBuffer] = {};
    GetLibraryCurrentDir(saved);
    saved[kFolderBuffer - 1] = '\0';

    GraphImage image;
    GraphImage mask;
    ClearGraphImage(&image);
    ClearGraphImage(&mask);
    // While held is 0 or more, previous names the record whose file is loaded. Consecutive records
    // with the same file, folder and load option reuse the loaded images, such as views derived
    // from one parent.
    int held = -1;  // -1 nothing held, 0 image and mask, 1 image alone
    const GRAPHREC* previous = nullptr;
    auto drop = [&]() {
        if (held >= 0) FreeGraphImagePixels(&image);
        if (held == 0) FreeGraphImagePixels(&mask);
        ClearGraphImage(&image);
        ClearGraphImage(&mask);
        held = -1;
        previous = nullptr;
    };

    const std::uint32_t top = GraphTable.HighWater;
    for (std::uint32_t slot = 0; slot < top; ++slot) {
        GRAPHREC* g = GraphTable.Records[slot];
        // Only lost graphs with a name are refilled. Lost is cleared before the attempt, so a
        // failed load is not retried in this pass.
        if (g == nullptr || g->Lost != 1 || g->FileName[0] == '\0') continue;
        g->Lost = 0;
        if (std::strlen(g->Folder) > 128 || std::strlen(g->FileName) > 64) {
            // Not loaded: never filled from the images of another record.
            drop();
            continue;
        }
        const bool same = previous != nullptr && held >= 0 && std::strcmp(previous->FileName, g->FileName) == 0 &&
                          std::strcmp(previous->Folder, g->Folder) == 0 && previous->LoadOption == g->LoadOption;
        if (!same) {
            drop();
            ChangeLibraryCurrentDir(g->Folder);
            held = LoadGraphImageWithAlphaMask(g->FileName, nullptr, 0, 0, nullptr, 0, 0, &image, &mask, 0);
            // previous stays null after a failed load, because drop cleared it, so the next record
            // loads its own file.
            if (held < 0) {
                ClearGraphImage(&image);
                ClearGraphImage(&mask);
                continue;
            }
        }
        char name[GRAPH_NAME_SIZE];
        // The name is copied out because TransferImageToGraph rewrites g->FileName through
        // SetGraphFileName while reading the name it was given.
        std::memcpy(name, g->FileName, GRAPH_NAME_SIZE);
        // The record's own offset and load option are passed back, so each view gets its part of
        // the image.
        TransferImageToGraph(nullptr, nullptr, nullptr, name, 0, &image, held == 0 ? &mask : nullptr, g->SourceX,
                             g->SourceY, g->Handle, g->LoadOption);
        previous = g;
    }
    // Frees the images still held from the last record.
    drop();
    ChangeLibraryCurrentDir(saved);
}

int RefreshGraphMovieFrame(int graph, int flag)
{
    const GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    // A graph with no movie has nothing to refresh and reports success.
    if (g->Movie == -1) return 0;
    return GraphMovieService().RefreshFrame(g->Movie, flag);
}

int CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph, int flag)
{
    // This first check avoids waiting for a handle that is already bad.
    if (GetGraphRecord(graph) == nullptr) return -1;
    WaitWhileInactive();
    // The graph may have gone in the wait.
    GRAPHREC* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    return GraphBackend(g).ReadScreenIntoGraph(x1, y1, x2, y2, g, flag);
}
