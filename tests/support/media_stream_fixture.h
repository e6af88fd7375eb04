// A multimedia stream of the movie layer as the movie set-up makes one: a
// filter graph, the stream with its primary video on a DirectDraw object and
// its soundtrack on the default renderer, under the kernel's manual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ddraw/ddraw.h"
#include "platform/dshow/dshow.h"
#include "support/process_reads.h"
#include "support/theora_movie_writer.h"

class MediaStream : public testing::Test {
protected:
    // Without `movie` the test writes the files it opens.
    explicit MediaStream(bool movie = true) : writeMovie_(movie) {}

    void SetUp() override;
    void TearDown() override;
    // A new graph and stream ready to open a file; the stream opens only one.
    void MakeStream();
    void ReleaseStream();
    HRESULT Open(const char* name);
    // RGB of 16 (5:6:5) or 32 bits, else palette indices.
    IDirectDrawSurface7* MakeSurface(int bits, int width = 64, int height = 48);
    IDirectDrawMediaStream* Video();
    STREAM_TIME Time();

    bool writeMovie_;
    std::string movie_;
    IDirectDraw7* dd_ = nullptr;
    IGraphBuilder* graph_ = nullptr;
    IAMMultiMediaStream* stream_ = nullptr;
    IDirectDrawMediaStream* video_ = nullptr;
    IDirectDrawStreamSample* sample_ = nullptr;
};

// What this process reads while `step` runs, the movie read threads held
// meanwhile (HoldMovieReadThreadsForTest): what an open or a seek reads,
// without what a read thread reads beside it at its own pace.
std::uint64_t BytesReadHeld(const std::function<void()>& step);

