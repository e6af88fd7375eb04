// The multimedia-stream objects as the movie set-up calls them: the filter
// graph with its control facets, the stream that opens a file, its video
// stream and the samples that receive frames. What they play is a
// MovieSource (movie_source.h).
#include "platform/dshow/dshow.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_source.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/file.h"
#include "platform/kernel/sync.h"

// The class IDs the COM registry creates by, the interface IDs the QueryInterface methods compare,
// and the purpose IDs AddMediaStream and GetMediaStream take.
const CLSID CLSID_FilterGraph = {0x5a41d501, 0x0001, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x01}};
const CLSID CLSID_AMMultiMediaStream = {0x5a41d501, 0x0002, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x02}};
const IID IID_IGraphBuilder = {0x5a41d502, 0x0001, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x11}};
const IID IID_IAMMultiMediaStream = {0x5a41d502, 0x0002, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x12}};
const IID IID_IMediaControl = {0x5a41d502, 0x0003, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x13}};
const IID IID_IMediaSeeking = {0x5a41d502, 0x0004, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x14}};
const IID IID_IBasicAudio = {0x5a41d502, 0x0005, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x15}};
const IID IID_IAMMediaStream = {0x5a41d502, 0x0006, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x16}};
const IID IID_IDirectDrawMediaStream = {0x5a41d502, 0x0007, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x17}};
const MSPID MSPID_PrimaryVideo = {0x5a41d503, 0x0001, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x21}};
const MSPID MSPID_PrimaryAudio = {0x5a41d503, 0x0002, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x22}};

namespace {

// While set, both factories return null, so creating either class yields no object.
bool g_graphUnavailable = false;

// An interface of an object that answers for it: references and queries go
// to the owner.
template <class Interface>
struct Facet : Interface {
    // Must be set before any call. All reference counts live on the owner, so a facet lives
    // exactly as long as its owner, and a query through it can return any of the owner's
    // interfaces.
    IUnknown* owner = nullptr;
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner->QueryInterface(iid, out); }
    ULONG AddRef() override { return owner->AddRef(); }
    ULONG Release() override { return owner->Release(); }
};

class FilterGraph final : public RefCounted<IGraphBuilder> {
public:
    FilterGraph()
    {
        // Control also needs the graph itself, to reach the source that OpenFile stores.
        control_.graph = this;
        control_.owner = this;
        seeking_.owner = this;
        audio_.owner = this;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        IUnknown* found = nullptr;
        if (iid == IID_IGraphBuilder) found = this;
        if (iid == IID_IMediaControl) found = &control_;
        if (iid == IID_IMediaSeeking) found = &seeking_;
        if (iid == IID_IBasicAudio) found = &audio_;
        if (found == nullptr) return E_NOINTERFACE;
        // The graph's own count is raised whichever facet is returned, as the facets forward their
        // counts to it.
        AddRef();
        *out = found;
        return S_OK;
    }

    // Set by MultiMediaStream::OpenFile; null until a file is open.
    std::shared_ptr<MovieSource> source;

private:
    struct Control final : Facet<IMediaControl> {
        FilterGraph* graph = nullptr;
        // Holds the picture where it is: the clock stops until the next run.
        HRESULT Pause() override
        {
            // A local copy of the pointer keeps the movie alive for the call. The movie's lock
            // orders Pause against samples and their workers.
            const std::shared_ptr<MovieSource> s = graph->source;
            if (s == nullptr) return S_OK;
            std::lock_guard<std::mutex> hold(s->lock);
            s->Halt();
            return S_OK;
        }
    };
    Control control_;
    Facet<IMediaSeeking> seeking_;
    Facet<IBasicAudio> audio_;
};

class Sample final : public RefCounted<IDirectDrawStreamSample> {
public:
    Sample(std::shared_ptr<MovieSource> source, IDirectDrawSurface7* surface, const RECT& rect)
        : source_(std::move(source)), surface_(surface), rect_(rect)
    {
        // The sample holds a reference on the surface for its whole life.
        surface_->AddRef();
    }
    ~Sample() override
    {
        {
            // stop_ is set under the movie's lock, the same lock the worker checks it under; the
            // surface is released only after the join, since the worker may still be painting into
            // it.
            std::lock_guard<std::mutex> hold(source_->lock);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        surface_->Release();
    }

    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }

    // With no event the update loops until a frame is painted or the movie ends or holds. With an
    // event, anything short of a frame or the end is handed to the worker, and the call returns
    // MS_S_PENDING.
    HRESULT Update(DWORD, HANDLE event, void* apc, std::uintptr_t) override
    {
        if (apc != nullptr) return E_INVALIDARG;
        std::unique_lock<std::mutex> hold(source_->lock);
        source_->FeedSound();
        // A sample allows only one outstanding asynchronous update.
        if (pending_) return MS_E_BUSY;
        for (;;) {
            if (!source_->Running()) return MS_E_NOTRUNNING;
            // Advance judges against the movie's clock whether a frame is due, has ended, or is
            // still holding.
            const MovieSource::Due due = source_->Advance(source_->Now(), movie_bounds::kDrawWait);
            if (due == MovieSource::Due::Frame) return source_->Paint(surface_, rect_);
            if (due == MovieSource::Due::Ended) return MS_S_ENDOFSTREAM;
            // An update that completes first takes the last frame while the
            // sound plays on, rather than wait out the movie's length.
            if (due == MovieSource::Due::Holding && event == nullptr) return source_->Paint(surface_, rect_);
            if (event != nullptr) break;
            // The lock is released while sleeping so the worker and other calls can take it.
            hold.unlock();
            Sleep(1);
            hold.lock();
        }
        pending_ = true;
        event_ = event;
        // The worker starts with the first asynchronous update and runs until the destructor;
        // later updates reuse it.
        if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
        wake_.notify_all();
        return MS_S_PENDING;
    }

    HRESULT GetSurface(IDirectDrawSurface7** surface, RECT* rect) override
    {
        if (surface != nullptr) {
            // The caller gets its own reference, which it must release.
            surface_->AddRef();
            *surface = surface_;
        }
        if (rect != nullptr) *rect = rect_;
        return S_OK;
    }

private:
    // Completes an outstanding update once its frame is due (or the data
    // ended), then signals its event.
    void Work()
    {
        std::unique_lock<std::mutex> hold(source_->lock);
        while (!stop_) {
            // Wakes on notify or after 1 ms, with the lock held between waits.
            wake_.wait_for(hold, std::chrono::milliseconds(1));
            if (stop_ || !pending_ || !source_->Running()) continue;
            // The worker looks again a moment later: it never holds the
            // movie's lock while the reader reads.
            const MovieSource::Due due = source_->Advance(source_->Now(), std::chrono::milliseconds(0));
            // The update stays pending and is looked at again on the next wake.
            if (due == MovieSource::Due::NotYet || due == MovieSource::Due::Holding) continue;
            // At the end nothing is painted, yet the update still completes and signals its event.
            if (due == MovieSource::Due::Frame) source_->Paint(surface_, rect_);
            pending_ = false;
            SetEvent(event_);
        }
    }

    std::shared_ptr<MovieSource> source_;
    IDirectDrawSurface7* surface_;
    RECT rect_;
    bool pending_ = false;
    bool stop_ = false;
    HANDLE event_ = nullptr;
    std::condition_variable wake_;
    std::thread worker_;
};

class VideoStream final : public RefCounted<IDirectDrawMediaStream> {
public:
    // The DirectDraw reference is held so CreateSample can make surfaces.
    explicit VideoStream(IDirectDraw7* directDraw) : directDraw_(directDraw)
    {
        directDraw_->AddRef();
        amStream_.owner = this;
    }
    ~VideoStream() override { directDraw_->Release(); }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        IUnknown* found = nullptr;
        if (iid == IID_IDirectDrawMediaStream) found = this;
        if (iid == IID_IAMMediaStream) found = &amStream_;
        if (found == nullptr) return E_NOINTERFACE;
        AddRef();
        *out = found;
        return S_OK;
    }

    HRESULT GetFormat(DDSURFACEDESC2* current, IDirectDrawPalette** palette, DDSURFACEDESC2* desired,
                      DWORD* flags) override
    {
        // Without a file opened there is no stream to describe.
        if (source == nullptr) return MS_E_NOSTREAM;
        // Both descriptions, where given, get the same values: the movie's size as an XRGB
        // offscreen surface in system memory.
        for (DDSURFACEDESC2* d : {current, desired}) {
            if (d == nullptr) continue;
            *d = DDSURFACEDESC2{};
            d->dwSize = sizeof *d;
            d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
            d->dwWidth = static_cast<DWORD>(source->Width());
            d->dwHeight = static_cast<DWORD>(source->Height());
            d->ddpfPixelFormat = XrgbFormat();
            d->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        }
        if (palette != nullptr) *palette = nullptr;
        if (flags != nullptr) *flags = 0;
        return S_OK;
    }

    HRESULT CreateSample(IDirectDrawSurface7* surface, const RECT* rect, DWORD, IDirectDrawStreamSample** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (source == nullptr) return MS_E_NOSTREAM;
        // A source without a picture cannot feed a sample.
        if (!source->HasPicture()) return VFW_E_CANNOT_CONNECT;
        RECT r = {0, 0, source->Width(), source->Height()};
        if (surface == nullptr) {
            DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof desc;
            desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
            desc.dwWidth = static_cast<DWORD>(source->Width());
            desc.dwHeight = static_cast<DWORD>(source->Height());
            desc.ddpfPixelFormat = XrgbFormat();
            desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
            IDirectDrawSurface7* own = nullptr;
            const HRESULT hr = directDraw_->CreateSurface(&desc, &own, nullptr);
            if (hr != DD_OK) return hr;
            source->PrepareFor(own, r);
            *out = new Sample(source, own, r);
            // The sample took its own reference, so the surface lives on with the sample.
            own->Release();
            return S_OK;
        }
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        if (surface->GetSurfaceDesc(&desc) != DD_OK) return E_INVALIDARG;
        // Rejects surface formats MovieSource cannot convert into.
        if (MovieSource::SurfaceFormat(desc.ddpfPixelFormat) == AV_PIX_FMT_NONE) return DDERR_INVALIDPIXELFORMAT;
        if (rect != nullptr) {
            // The rectangle must have exactly the movie's size, since there is no scaling. A
            // 320x240 movie on a 640x480 surface at {160,120,480,360} passes both checks.
            if (rect->right - rect->left != source->Width() || rect->bottom - rect->top != source->Height()) {
                return DDERR_INVALIDRECT;
            }
            r = *rect;
        }
        // The rectangle, given or the default at 0,0, must lie within the surface.
        if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(desc.dwWidth) ||
            r.bottom > static_cast<LONG>(desc.dwHeight)) {
            return DDERR_INVALIDRECT;
        }
        source->PrepareFor(surface, r);
        *out = new Sample(source, surface, r);
        return S_OK;
    }

    std::shared_ptr<MovieSource> source;

private:
    IDirectDraw7* directDraw_;
    Facet<IAMMediaStream> amStream_;
};

class MultiMediaStream final : public RefCounted<IAMMultiMediaStream> {
public:
    // Releases the references taken in AddMediaStream and Initialize.
    ~MultiMediaStream() override
    {
        if (video_ != nullptr) video_->Release();
        if (graph_ != nullptr) graph_->Release();
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (!(iid == IID_IAMMultiMediaStream)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IAMMultiMediaStream*>(this);
        return S_OK;
    }

    HRESULT Initialize(STREAM_TYPE type, DWORD, IGraphBuilder* graph) override
    {
        // Only reading is supported, and a stream can be initialized once.
        if (type != STREAMTYPE_READ || graph_ != nullptr) return E_INVALIDARG;
        // Only this module's FilterGraph is taken, since OpenFile hands it the source.
        auto* g = dynamic_cast<FilterGraph*>(graph);
        if (g == nullptr) return E_INVALIDARG;
        g->AddRef();
        graph_ = g;
        return S_OK;
    }

    HRESULT AddMediaStream(IUnknown* object, const MSPID* purpose, DWORD flags, IMediaStream** out) override
    {
        if (out != nullptr) *out = nullptr;
        // Streams must be added after Initialize and before OpenFile.
        if (graph_ == nullptr || purpose == nullptr || source_ != nullptr) return E_FAIL;
        if (*purpose == MSPID_PrimaryVideo) {
            if (video_ != nullptr || object == nullptr) return E_INVALIDARG;
            IDirectDraw7* dd = nullptr;
            // The stream keeps its own DirectDraw reference, so the one from the query is dropped.
            if (object->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&dd)) != S_OK) return E_NOINTERFACE;
            video_ = new VideoStream(dd);
            dd->Release();
            if (out != nullptr) {
                video_->AddRef();
                *out = video_;
            }
            return S_OK;
        }
        // The soundtrack plays through the default renderer once the file is open.
        if (*purpose == MSPID_PrimaryAudio && (flags & AMMSF_ADDDEFAULTRENDERER) && out == nullptr) {
            withSound_ = true;
            return S_OK;
        }
        return E_INVALIDARG;
    }

    HRESULT OpenFile(const char16_t* name, DWORD) override
    {
        if (graph_ == nullptr || name == nullptr || source_ != nullptr) return E_FAIL;
        std::string path;
        // The UTF-16 name goes through CP932 to a Linux path; a name that cannot be converted is
        // rejected.
        if (!ConvertToLinuxPath(ConvertUtf16ToCp932(name).c_str(), path)) return E_INVALIDARG;
        std::shared_ptr<MovieSource> source;
        const HRESULT opened = MovieSource::Open(path, withSound_, &source);
        // On failure nothing is stored, so OpenFile may be called again.
        if (opened != S_OK) return opened;
        source_ = source;
        // One source is shared by this stream, the graph's Pause and the video stream's samples.
        graph_->source = source;
        if (video_ != nullptr) video_->source = source;
        return S_OK;
    }

    HRESULT GetMediaStream(REFMSPID purpose, IMediaStream** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (!(purpose == MSPID_PrimaryVideo) || video_ == nullptr) return MS_E_NOSTREAM;
        video_->AddRef();
        *out = video_;
        return S_OK;
    }

    HRESULT GetState(STREAM_STATE* state) override
    {
        if (state == nullptr) return E_INVALIDARG;
        *state = STREAMSTATE_STOP;
        if (source_ == nullptr) return S_OK;
        std::lock_guard<std::mutex> hold(source_->lock);
        source_->FeedSound();
        *state = source_->Running() ? STREAMSTATE_RUN : STREAMSTATE_STOP;
        return S_OK;
    }

    HRESULT SetState(STREAM_STATE state) override
    {
        if (source_ == nullptr) return MS_E_NOSTREAM;
        std::lock_guard<std::mutex> hold(source_->lock);
        // Any state other than run or stop leaves the movie as it is but still succeeds.
        if (state == STREAMSTATE_RUN) source_->Run();
        if (state == STREAMSTATE_STOP) source_->Halt();
        return S_OK;
    }

    HRESULT GetTime(STREAM_TIME* time) override
    {
        if (time == nullptr) return E_INVALIDARG;
        if (source_ == nullptr) return MS_E_NOSTREAM;
        std::lock_guard<std::mutex> hold(source_->lock);
        *time = source_->Now();
        return S_OK;
    }

    HRESULT GetDuration(STREAM_TIME* duration) override
    {
        if (duration == nullptr) return E_INVALIDARG;
        if (source_ == nullptr) return MS_E_NOSTREAM;
        *duration = source_->Duration();
        // A duration that is not positive is reported with S_FALSE.
        return *duration > 0 ? S_OK : S_FALSE;
    }

    HRESULT Seek(STREAM_TIME time) override
    {
        if (source_ == nullptr || !source_->HasPicture()) return MS_E_NOSTREAM;
        std::lock_guard<std::mutex> hold(source_->lock);
        // Negative times seek to the start.
        source_->Seek(time < 0 ? 0 : time);
        return S_OK;
    }

private:
    FilterGraph* graph_ = nullptr;
    VideoStream* video_ = nullptr;
    bool withSound_ = false;
    std::shared_ptr<MovieSource> source_;
};

IUnknown* MakeFilterGraph()
{
    // Each factory returns null while the graph is marked unavailable.
    if (g_graphUnavailable) return nullptr;
    return new FilterGraph();
}

IUnknown* MakeMultiMediaStream()
{
    if (g_graphUnavailable) return nullptr;
    return static_cast<IAMMultiMediaStream*>(new MultiMediaStream());
}

// The constructor of this static object registers both classes when the program starts.
struct DirectShowComRegistration {
    DirectShowComRegistration()
    {
        RegisterComClass(CLSID_FilterGraph, MakeFilterGraph);
        RegisterComClass(CLSID_AMMultiMediaStream, MakeMultiMediaStream);
    }
} g_registration;

} // namespace

void SetFilterGraphUnavailable(bool unavailable)
{
    // Affects only objects created afterwards; existing ones keep working.
    g_graphUnavailable = unavailable;
}
