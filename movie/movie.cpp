// Owns the movie table: opening a file with the Theora player or through the
// multimedia streams, lookup, disposal, pause and resume with the window, the
// release and rebuild of stream objects around display changes. Calls the
// Theora player, the sound handles, the file layer, the log and the screen.
#include "movie/movierec.h"

#include <cstring>

#include "core/base/clock.h"
#include "core/base/handle.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "graphics/screen.h"
#include "movie/theora.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "sound/decoder.h"
#include "sound/sound.h"

// Copied into each new record's HalfWidthFlag when it opens, so a change here reaches only movies
// opened afterwards; on the stream path a nonzero flag halves the width that BuildSample reports.
int MovieHalfWidthOption = 0;

namespace {

constexpr int kTheoraStock = 10;

// Records holds a null pointer for every free slot, and Count is the number of slots in use.
// CheckCounter is stamped into each new record as Check, so a handle to a slot that has since been
// reused fails the check in GetMovieRecord.
struct MOVIETABLE {
    MOVIEREC* Records[MOVIE_TABLE_SIZE];
    int Count;
    int CheckCounter;
};

MOVIETABLE g_movies = {};

// Packs the record's Check, the movie tag and the slot into one handle value. GetMovieRecord takes
// it apart again with the tag, slot and check masks.
int MakeHandle(const MOVIEREC* m, int slot)
{
    return MakeHandleValue(static_cast<std::uint32_t>(m->Check), HANDLETAG_MOVIE, static_cast<std::uint32_t>(slot));
}

// Frees only the record itself: the caller must release what the record holds beforehand and
// adjust Count.
void FreeSlot(int slot)
{
    FreeMemory(g_movies.Records[slot]);
    g_movies.Records[slot] = nullptr;
}

// Where the soundtrack and the clock meet: frame 0 counts as shown at
// TheoraStartTime, so the current frame stays current from now on.
void RestartTheoraClock(MOVIEREC* m)
{
    MOVIEINFO info{};
    GetTheoraMovieInfo(m->TheoraPlayer, &info);
    const int frame = GetTheoraCurrentFrame(m->TheoraPlayer);
    // For example, at 25 fps on frame 50, elapsed is 2,000,000 µs, so the start time is set 2 s in
    // the past and the next clock-driven refresh targets frame 50 again. A rate of zero leaves
    // elapsed at 0.
    const double elapsed = info.FramesPerSecond > 0 ? frame / info.FramesPerSecond * 1000000.0 : 0.0;
    m->TheoraStartTime = GetMicrosecondClock(0) - static_cast<std::int64_t>(elapsed);
}

// Loads the Theora movie's soundtrack as a stream sound, placed against
// the pictures the player shows: -1 when there is none.
int LoadTheoraSoundtrack(const THEORACTX* player, const char* name)
{
    MOVIEPICTURELINK* links = ListTheoraPictureLinks(player);
    // The picture links and the soundtrack flag are global only while CreateSoundFromFile runs.
    // They are cleared, and the load mode restored, before the links are freed, so no global
    // points at freed memory.
    if (links != nullptr) MovieSoundtrackPictures = {links, player->LinkCount};
    const int savedMode = GetSoundLoadMode();
    MovieSoundtrackFlag = 1;
    SetSoundLoadMode(3);
    const int sound = CreateSoundFromFile(name, 1, -1);
    MovieSoundtrackFlag = 0;
    MovieSoundtrackPictures = {};
    SetSoundLoadMode(savedMode);
    FreeMemory(links);
    return sound;
}

bool HasSampleSurface(const MOVIEREC* m)
{
    return m->SampleSurface4 != nullptr || m->SampleSurface7 != nullptr;
}

} // namespace

int GetMovieCount()
{
    return g_movies.Count;
}

int OpenMovie(const char* name, int* width, int* height, int surfaceMode)
{
    // First free slot wins; a full table returns -1 without allocating anything.
    int slot = 0;
    while (slot < MOVIE_TABLE_SIZE && g_movies.Records[slot] != nullptr) ++slot;
    if (slot == MOVIE_TABLE_SIZE) return -1;
    // The record starts zeroed, so every interface pointer, flag and event begins null or 0, which
    // HasSampleSurface and the teardown checks rely on.
    auto* m = static_cast<MOVIEREC*>(AllocMemoryZeroed(sizeof(MOVIEREC), __FILE__, __LINE__));
    if (m == nullptr) return WriteLog("メモリの確保に失敗しました in OpenMovie\n");
    g_movies.Records[slot] = m;
    m->HalfWidthFlag = MovieHalfWidthOption;
    // -1 marks a movie without a soundtrack, and the Theora refresh then paces frames by the
    // microsecond clock instead.
    m->SoundHandle = -1;

    m->TheoraFile = name != nullptr ? OpenLibraryFile(name, 0, 1, 0) : 0;
    // Theora is tried first. A null name, an unopenable file or a failed player all fall through
    // to the multimedia-stream path.
    if (m->TheoraFile != 0) m->TheoraPlayer = OpenTheoraMovie(GetFileFunctionTable(), m->TheoraFile, kTheoraStock);
    if (m->TheoraPlayer != nullptr) {
        m->SoundHandle = LoadTheoraSoundtrack(m->TheoraPlayer, name);
        MOVIEINFO info{};
        GetTheoraMovieInfo(m->TheoraPlayer, &info);
        m->Width = info.Width;
        m->Height = info.Height;
        if (width != nullptr) *width = info.Width;
        if (height != nullptr) *height = info.Height;
        m->TheoraFlag = 1;
        m->Picture = GetTheoraFrameImage(m->TheoraPlayer);
        m->SurfaceMode = MOVIE_SURFACE_SCREEN;
    } else {
        if (m->TheoraFile != 0) CloseLibraryFile(m->TheoraFile);
        m->TheoraFile = 0;
        // A cleared TempFileFlag lets OpenMovieFile make a temporary copy of an archive member
        // when opening by name fails.
        m->TempFileFlag = 0;
        if (name == nullptr ||
            SetupMovieMediaStream(GetDirectDrawInterface(), m, name, width, height, surfaceMode) == -1) {
            FreeSlot(slot);
            return WriteLog("ムービーファイルオープン処理時にエラーが発生しました\n");
        }
        m->Picture = &m->FrameImage;
    }
    // Every movie opens paused, with no play request and a play type of 1.
    m->Paused = 1;
    m->PlayRequested = 0;
    m->PlayType = 1;
    m->Check = g_movies.CheckCounter;
    // The check value runs from 0 up to HANDLE_CHECK_MAX and then wraps back to 0.
    g_movies.CheckCounter = g_movies.CheckCounter >= static_cast<int>(HANDLE_CHECK_MAX) ? 0 : g_movies.CheckCounter + 1;
    ++g_movies.Count;
    return MakeHandle(m, slot);
}

MOVIEREC* GetMovieRecord(int movie)
{
    // Negative values are rejected before masking, and so are handles that carry another tag.
    if (movie < 0 || (movie & HANDLE_TAG_MASK) != HANDLETAG_MOVIE) return nullptr;
    const int slot = movie & HANDLE_SLOT_MASK;
    if (slot >= MOVIE_TABLE_SIZE) return nullptr;
    MOVIEREC* m = g_movies.Records[slot];
    if (m == nullptr || (m->Check << 16) != (movie & HANDLE_CHECK_MASK)) return nullptr;
    return m;
}

void ReleaseMovieStreamObjects(MOVIEREC* m)
{
    // The sample first: it stops its own completion of a pending update.
    IUnknown** objects[] = {
        reinterpret_cast<IUnknown**>(&m->SampleSurface4), reinterpret_cast<IUnknown**>(&m->SampleSurface7),
        reinterpret_cast<IUnknown**>(&m->SampleSurface),  reinterpret_cast<IUnknown**>(&m->Sample),
        reinterpret_cast<IUnknown**>(&m->DDStream),       reinterpret_cast<IUnknown**>(&m->AMVideoStream),
        reinterpret_cast<IUnknown**>(&m->VideoStream),    reinterpret_cast<IUnknown**>(&m->BasicAudio),
        reinterpret_cast<IUnknown**>(&m->MediaSeeking),   reinterpret_cast<IUnknown**>(&m->DirectDraw4),
        reinterpret_cast<IUnknown**>(&m->MediaControl),   reinterpret_cast<IUnknown**>(&m->FilterGraph),
        reinterpret_cast<IUnknown**>(&m->MultiMediaStream),
    };
    // Each pointer is nulled even when it is already null, so a second call releases nothing. This
    // also makes HasSampleSurface false, which ReopenAllMovieStreams uses to pick the records to
    // rebuild.
    for (IUnknown** p : objects) {
        if (*p != nullptr) (*p)->Release();
        *p = nullptr;
    }
}

int DisposeMovieHandle(int movie)
{
    MOVIEREC* m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    if (m->TheoraFlag == 1) {
        // The decode thread reads the file: it ends before the file closes.
        CloseTheoraMovie(m->TheoraPlayer);
        if (m->TheoraFile != 0) CloseLibraryFile(m->TheoraFile);
        DiscardSoundHandle(m->SoundHandle);
        m->TheoraPlayer = nullptr;
        m->SoundHandle = -1;
        m->TheoraFile = 0;
        m->TheoraFlag = 0;
    }
    // No overlay is ever shown (the screen finds no overlay format), so none
    // needs hiding here.
    ReleaseMovieStreamObjects(m);
    if (m->TempFileFlag == 1) {
        // FileName holds the temporary copy's path at this point, so the copy is deleted and the
        // source is not.
        DeleteFileA(m->FileName);
        m->TempFileFlag = 0;
    }
    if (m->FrameImage.Pixels != nullptr) FreeMemory(m->FrameImage.Pixels);
    if (m->UpdateEvent != nullptr) CloseHandle(m->UpdateEvent);
    FreeSlot(movie & HANDLE_SLOT_MASK);
    --g_movies.Count;
    return 0;
}

GraphImage* GetMoviePicture(MOVIEREC* m, int onlyNew)
{
    // The onlyNew check applies only to Theora movies: when the copy reports no new frame and
    // onlyNew is 1, the result is null. Stream movies ignore onlyNew.
    if (m->TheoraFlag == 1 && CopyTheoraFrameToImage(m->TheoraPlayer, 1, 0) == 0 && onlyNew == 1) return nullptr;
    return m->Picture != nullptr && m->Picture->Pixels != nullptr ? m->Picture : nullptr;
}

int SetMovieFrameCallback(int movie, MovieFrameCallback callback, void* data)
{
    MOVIEREC* m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    m->FrameCallback = callback;
    m->FrameCallbackData = data;
    return 0;
}

int PauseMovie(int movie, int bySystem)
{
    MOVIEREC* m = GetMovieRecord(movie);
    if (m == nullptr) return -1;
    // Pausing a movie that is already paused does nothing and succeeds.
    if (m->Paused == 1) return 0;
    if (m->TheoraFlag == 1) {
        StopSoundToHandle(m->SoundHandle);
        // The shown frame catches up with the moment of the pause.
        RefreshMovieFrame(movie, 0);
    } else {
        // A stream movie whose objects were released is left unmarked, and the call still returns
        // 0.
        if (!HasSampleSurface(m)) return 0;
        m->MediaControl->Pause();
    }
    m->Paused = 1;
    // A system pause keeps PlayRequested, so that ResumeSystemPausedMovies can restart the movie;
    // a pause by the program clears it.
    if (bySystem == 0) m->PlayRequested = 0;
    return 0;
}

int PauseAllMoviesBySystem()
{
    for (int slot = 0; slot < MOVIE_TABLE_SIZE; ++slot) {
        const MOVIEREC* m = g_movies.Records[slot];
        if (m != nullptr) PauseMovie(MakeHandle(m, slot), 1);
    }
    return 0;
}

int ResumeSystemPausedMovies()
{
    for (MOVIEREC* m : g_movies.Records) {
        // Only movies paused by the system qualify, since only they are still paused with a play
        // request of 1.
        if (m == nullptr || m->Paused != 1 || m->PlayRequested != 1) continue;
        const int type = m->PlayType != 0 ? m->PlayType : 1;
        if (m->TheoraFlag == 1) {
            // The clock is rebased before the sound starts, so playback continues from the frame
            // that was shown at the pause.
            RestartTheoraClock(m);
            PlaySoundToHandle(m->SoundHandle, type, 0);
        } else {
            // Released streams are skipped here; ReopenAllMovieStreams restarts those that were
            // not paused.
            if (!HasSampleSurface(m)) continue;
            m->MultiMediaStream->SetState(STREAMSTATE_RUN);
        }
        m->Paused = 0;
        m->PlayType = type;
        m->PlayRequested = 1;
    }
    return 0;
}

int ReleaseAllMovieStreams()
{
    for (MOVIEREC* m : g_movies.Records) {
        if (m == nullptr || m->TheoraFlag == 1 || !HasSampleSurface(m)) continue;
        STREAM_TIME time = 0;
        // The stream position is saved before the release, so that the reopen can seek back to it.
        m->MultiMediaStream->GetTime(&time);
        m->SavedTime = time;
        ReleaseMovieStreamObjects(m);
    }
    return 0;
}

int ReopenAllMovieStreams()
{
    for (MOVIEREC* m : g_movies.Records) {
        // Only stream movies whose sample surfaces were released are rebuilt. The first failure
        // returns -1 and leaves any later records released.
        if (m == nullptr || m->TheoraFlag == 1 || HasSampleSurface(m)) continue;
        // Passing FileName reuses the temporary copy's path when there is one, so the member is
        // not copied again.
        if (SetupMovieMediaStream(GetDirectDrawInterface(), m, m->FileName, nullptr, nullptr, m->SurfaceMode) == -1) {
            return -1;
        }
        m->MultiMediaStream->Seek(m->SavedTime);
        // The stream restarts only for movies that were playing when it was released.
        if (m->Paused == 0) m->MultiMediaStream->SetState(STREAMSTATE_RUN);
    }
    return 0;
}

int RestoreMovieSurfaces(int movie)
{
    MOVIEREC* m = GetMovieRecord(movie);
    if (m == nullptr) return 0;
    for (IDirectDrawSurface7* s : {m->SampleSurface4, m->SampleSurface7}) {
        // Each sample surface that reports itself lost is restored; surfaces that were never made
        // are skipped.
        if (s != nullptr && s->IsLost() != DD_OK) s->Restore();
    }
    return 0;
}

int RefreshAllMovieOverlays()
{
    for (int slot = 0; slot < MOVIE_TABLE_SIZE; ++slot) {
        const MOVIEREC* m = g_movies.Records[slot];
        // Only stream movies in overlay mode are passed on, each with its saved position, scale
        // and shown flag.
        if (m == nullptr || m->TheoraFlag == 1 || m->SurfaceMode != MOVIE_SURFACE_OVERLAY) continue;
        UpdateMovieOverlay(m->OverlayX, m->OverlayY, m->OverlayScale, MakeHandle(m, slot), m->OverlayShown);
    }
    return 0;
}
