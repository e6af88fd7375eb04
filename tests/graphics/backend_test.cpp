// The back-end table's choice: the Direct3D entry while the screen's start
// made a Direct3D object, the 2D entry after a software start, while a full
// screen deactivation has released the object and once the screen ends; and
// a graph's own kind picks the entry that holds it, also for a movie's frames.
#include <gtest/gtest.h>

#include <zarvo/api.h>
#include <cstdio>
#include <fstream>

#include "core/base/sysstate.h"
#include "graphics/backend.h"
#include "graphics/d3d/d3ddevice.h"
#include "graphics/drawapi.h"
#include "graphics/drawstate.h"
#include "graphics/graph.h"
#include "softrender/image/graphimage.h"
#include "graphics/screen.h"
#include "platform/window/window.h"
#include "support/d3d_batch_capture.h"
#include "support/library_fixture.h"
#include "support/theora_movie_writer.h"

namespace {

TEST(GraphicsBackend, TheDirect3DEntryLastsWhileTheDeviceObjectDoes)
{
    ASSERT_EQ(StartDirect3DLibrary(), 0);
    EXPECT_EQ(&CurrentGraphicsBackend(), &Direct3DGraphicsBackend);
    const int texture = CreateGraphOfSize(16, 16, 1, 0, 0);
    const int surface = CreateBlankGraph(16, 16, 1);
    ASSERT_NE(texture, -1);
    ASSERT_NE(surface, -1);
    EXPECT_EQ(&GraphBackend(GetGraphRecord(texture)), &Direct3DGraphicsBackend);
    EXPECT_EQ(&GraphBackend(GetGraphRecord(surface)), &SoftGraphicsBackend);

    // Leaving full screen releases the object; coming back rebuilds the screen with it.
    SimulateFocusChange(SysState.MainWindow, false);
    ASSERT_EQ(IsDirect3DActive(), 0);
    EXPECT_EQ(&CurrentGraphicsBackend(), &SoftGraphicsBackend);
    SimulateFocusChange(SysState.MainWindow, true);
    ASSERT_EQ(IsDirect3DActive(), 1);
    EXPECT_EQ(&CurrentGraphicsBackend(), &Direct3DGraphicsBackend);
    EXPECT_EQ(&GraphBackend(GetGraphRecord(texture)), &Direct3DGraphicsBackend);

    EndDirect3DLibrary();
    EXPECT_EQ(&CurrentGraphicsBackend(), &SoftGraphicsBackend);
}

TEST(GraphicsBackend, ASoftwareStartMakesEveryGraphA2DSurface)
{
    ASSERT_EQ(StartDrawingLibrary(64, 48, 32), 0);
    EXPECT_EQ(&CurrentGraphicsBackend(), &SoftGraphicsBackend);
    const int graph = CreateGraphOfSize(16, 16, 1, 0, 0);  // asks for 3D
    ASSERT_NE(graph, -1);
    EXPECT_EQ(&GraphBackend(GetGraphRecord(graph)), &SoftGraphicsBackend);
    EndDrawingLibrary();
}

// A movie graph held as a texture takes its frames through the texture
// transfer, the first one at the load.
TEST(GraphicsBackend, AMovieGraphHeldAsATextureShowsItsFrame)
{
    const MovieBytes movie = WriteTheoraMovie(TheoraMovieSpec{});
    std::ofstream("texture-clip.ogv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
    ASSERT_EQ(StartDirect3DLibrary(), 0);
    const int graph = LoadGraphFile("texture-clip.ogv", 0);
    ASSERT_NE(graph, -1);
    ASSERT_EQ(GetGraphRecord(graph)->Format.Texture, 1);
    ASSERT_EQ(SwitchDrawTarget(DRAWTARGET_BACK), 0);
    RenderGraphAt(0, 0, graph, 0);
    std::vector<std::uint32_t> screen = DrawnScreenPixels();
    ASSERT_EQ(screen.size(), 640u * 480u);
    GraphImage view{};
    view.Width = 64;
    view.Height = 48;
    view.Pitch = 640 * 4;
    view.Pixels = screen.data();
    EXPECT_EQ(ReadMovieFrameNumber(view), 0);
    EndDirect3DLibrary();
    std::remove("texture-clip.ogv");
}

// The device takes the brightness from the table's entry only while it is
// current; one set while it was released reaches it when it comes back.
TEST(GraphicsBackend, BrightnessSetWhileTheDeviceIsReleasedReachesItsReturn)
{
    ASSERT_EQ(StartDirect3DLibrary(), 0);
    SimulateFocusChange(SysState.MainWindow, false);
    ASSERT_EQ(&CurrentGraphicsBackend(), &SoftGraphicsBackend);
    ASSERT_EQ(StoreBrightness(10, 20, 30), 0);
    SimulateFocusChange(SysState.MainWindow, true);
    ASSERT_EQ(&CurrentGraphicsBackend(), &Direct3DGraphicsBackend);
    ASSERT_EQ(DrawState.DrawBright & 0xFFFFFF, 0x0A141Eu);
    EXPECT_EQ(D3DState.DiffuseColor, 0xFF0A141Eu);
    EndDirect3DLibrary();
}

} // namespace
