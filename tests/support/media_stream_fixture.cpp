// Owns the multimedia-stream fixture and the count of bytes read.
#include "support/media_stream_fixture.h"

#include "platform/com/com.h"
#include "platform/dshow/movie_reader.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"
#include "softrender/image/graphimage.h"
#include "support/ffmpeg_movie_writer.h"
#include "support/theora_movie_writer.h"

void MediaStream::SetUp()
{
    // Each test its own file: ctest runs the tests as parallel processes.
    movie_ = std::string("dshow_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".mp4";
    if (writeMovie_) {
        // A failed assertion here returns from SetUp early, but gtest still runs TearDown. That is
        // why TearDown checks dd_ and ReleaseStream checks each pointer.
        ASSERT_TRUE(WriteFfmpegMovie(movie_, FfmpegMovieSpec{}));
    }
    UseManualClock(1000, 1);
    // COM is initialized before any CoCreateInstance below and uninitialized last in TearDown.
    CoInitialize(nullptr);
    ASSERT_EQ(CreateDirectDraw7Object(&dd_), DD_OK);
    dd_->Initialize(nullptr);
    MakeStream();
}

void MediaStream::MakeStream()
{
    // Releasing first lets a test call MakeStream again to get a fresh graph and stream.
    ReleaseStream();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph_)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_AMMultiMediaStream, nullptr, CLSCTX_INPROC_SERVER, IID_IAMMultiMediaStream,
                               reinterpret_cast<void**>(&stream_)),
              S_OK);
    ASSERT_EQ(stream_->Initialize(STREAMTYPE_READ, 0, graph_), S_OK);
    // The video stream is attached to dd_, so its samples belong to the same DirectDraw object as
    // the surfaces from MakeSurface.
    ASSERT_EQ(stream_->AddMediaStream(dd_, &MSPID_PrimaryVideo, 0, nullptr), S_OK);
    ASSERT_EQ(stream_->AddMediaStream(nullptr, &MSPID_PrimaryAudio, AMMSF_ADDDEFAULTRENDERER, nullptr), S_OK);
}

void MediaStream::TearDown()
{
    ReleaseStream();
    if (dd_ != nullptr) dd_->Release();
    CoUninitialize();
    UseRealClock();
}

void MediaStream::ReleaseStream()
{
    for (IUnknown** object : {reinterpret_cast<IUnknown**>(&sample_), reinterpret_cast<IUnknown**>(&video_),
                              reinterpret_cast<IUnknown**>(&stream_), reinterpret_cast<IUnknown**>(&graph_)}) {
        // Released in the order sample, video, stream, graph. Each pointer is set to null, so a
        // second call does nothing.
        if (*object != nullptr) (*object)->Release();
        *object = nullptr;
    }
}

HRESULT MediaStream::Open(const char* name)
{
    char16_t wide[260];
    // The name is converted through the ANSI code page into the 260-unit wide buffer that OpenFile
    // takes.
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 260);
    return stream_->OpenFile(wide, 0);
}

IDirectDrawSurface7* MediaStream::MakeSurface(int bits, int width, int height)
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = static_cast<DWORD>(bits);
    // 32 bits gets 8-8-8 masks and 16 bits gets 5-6-5 masks; any other bit count gets zero masks.
    desc.ddpfPixelFormat.dwRBitMask = bits == 32 ? 0xFF0000 : bits == 16 ? 0xF800 : 0;
    desc.ddpfPixelFormat.dwGBitMask = bits == 32 ? 0xFF00 : bits == 16 ? 0x7E0 : 0;
    desc.ddpfPixelFormat.dwBBitMask = bits == 32 ? 0xFF : bits == 16 ? 0x1F : 0;
    IDirectDrawSurface7* s = nullptr;
    // EXPECT is used instead of ASSERT because the method returns a value. s stays null when
    // creation fails.
    EXPECT_EQ(dd_->CreateSurface(&desc, &s, nullptr), DD_OK);
    return s;
}

IDirectDrawMediaStream* MediaStream::Video()
{
    IMediaStream* stream = nullptr;
    EXPECT_EQ(stream_->GetMediaStream(MSPID_PrimaryVideo, &stream), S_OK);
    // Kept in video_ so ReleaseStream frees it. The reference from GetMediaStream is released
    // right after.
    stream->QueryInterface(IID_IDirectDrawMediaStream, reinterpret_cast<void**>(&video_));
    stream->Release();
    return video_;
}

STREAM_TIME MediaStream::Time()
{
    STREAM_TIME t = 0;
    // Answers 0 when GetTime writes nothing.
    stream_->GetTime(&t);
    return t;
}

std::uint64_t BytesReadHeld(const std::function<void()>& step)
{
    // The reader threads are held, so the counts before and after measure only what step caused.
    HoldMovieReadThreadsForTest(true);
    const std::uint64_t before = BytesRead();
    step();
    const std::uint64_t read = BytesRead() - before;
    HoldMovieReadThreadsForTest(false);
    return read;
}

