#include "core/top/msgloop.h"
#include "core/base/sysstate.h"
#include "core/top/winproc.h"
#include "network/network.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/winmm/timer.h"
#include "platform/window/window.h"
#include "support/library_fixture.h"
#include "support/network_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

// The library's message pump, with a plain window standing in for the main one.
class MessageLoopNetWorkTest : public NetWorkTest {
protected:
    void SetUp() override
    {
        NetWorkTest::SetUp();
        window = StandInMainWindow("NetLoopTestClass", DefWindowProcA);
        ASSERT_NE(window, nullptr);
        Start();
    }
    void TearDown() override
    {
        NetWorkTest::TearDown();
        DestroyWindow(window);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        SysState = SYSSTATE{};
    }
    // Only the message pump runs, as in the game's frame loop, until `done`
    // holds or a generous deadline passes.
    bool LoopUntil(const std::function<bool()>& done)
    {
        const DWORD start = timeGetTime();
        while (timeGetTime() - start < 60000) {
            ServiceMessageLoop();
            if (done()) return true;
            std::this_thread::yield();
        }
        return false;
    }
    HWND window = nullptr;
};

TEST_F(MessageLoopNetWorkTest, SocketEventsAndTransfersAreDrivenByThePumpAlone)
{
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    int h = -1;
    ASSERT_TRUE(LoopUntil([&] { return (h = GetNewAcceptNetWork()) != -1; }));
    ASSERT_TRUE(peer.SendAll(Framed(Pattern(3000)).data(), 3004));
    ASSERT_TRUE(LoopUntil([&] { return GetNetConn(h)->CompleteBytes == 3000; }));

    // The main window's procedure hands socket messages to the network.
    const SOCKET s = GetNetConn(h)->Socket;
    EXPECT_EQ(MainWindowProc(window, 0x505, static_cast<WPARAM>(s), FD_CLOSE), 1);
    EXPECT_EQ(GetNetConn(h)->ConnectedFlag, 0);

    LoopbackPeer server;
    ASSERT_TRUE(server.Listen());
    std::thread answer([&] {
        if (!server.Accept(kPeerWaitMs)) return;
        server.ReceiveUntil("\r\n\r\n", kPeerWaitMs);
        server.SendAll("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        server.Close();
    });
    const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", server.Port(), "/", nullptr, 0, nullptr);
    int result = -1;
    EXPECT_TRUE(LoopUntil([&] {
        GetHttpHandleState(slot, &result, nullptr, nullptr, nullptr);
        return result != -1;
    }));
    answer.join();
    EXPECT_EQ(result, 0);
}

TEST_F(MessageLoopNetWorkTest, DataCallsPumpTheWindowSystemAtMostOnceAMillisecond)
{
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    const auto waitingInSdl = [] { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT); };
    UseManualClock(timeGetTime(), 0);
    GetNetWorkDataLength(h);
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    // Within one millisecond the data calls poll the sockets alone.
    for (int i = 0; i < 10; ++i) {
        GetNetWorkDataLength(h);
        GetNetWorkAcceptState(h);
        NetWorkSend(h, "x", 1);
    }
    const int leftInSdl = waitingInSdl();
    // Once it has passed, the next call pumps the window's events too.
    AdvanceManualClock(1000);
    GetNetWorkDataLength(h);
    const int leftAfter = waitingInSdl();
    UseRealClock();
    EXPECT_EQ(leftInSdl, 1);
    EXPECT_EQ(leftAfter, 0);
}

} // namespace
