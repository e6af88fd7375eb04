/*
 * Tests of the main window procedure's message handling after StartLibrary has made the window.
 * They cover activation flags and the activate callback, closing and shutdown, the process close
 * request, system commands, the mouse wheel, Alt+Enter as WM_SYSCHAR and a socket event.
 * RecordActivation appends each reported state to the global g_activations and checks that the
 * callback data is that vector. SetUp clears the vector and TearDown ends the library.
 */
#include <zarvo/api.h>
#include "core/base/sysstate.h"
#include "core/top/winproc.h"
#include "support/library_fixture.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> g_activations;

void RecordActivation(int active, void* data)
{
    g_activations.push_back(active);
    EXPECT_EQ(data, &g_activations);
}

class WindowProcTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        g_activations.clear();
        ASSERT_EQ(StartLibrary(), 0);
        window = SysState.MainWindow;
    }
    void TearDown() override
    {
        EndLibrary();
        LibraryTest::TearDown();
    }
    HWND window = nullptr;
};

} // namespace

TEST_F(WindowProcTest, FocusChangesSetTheActiveFlagAndCallTheCallback)
{
    SysState.ActivateCallback = RecordActivation;
    SysState.ActivateCallbackData = &g_activations;
    SimulateFocusChange(window, false);
    EXPECT_EQ(SysState.ActiveFlag, 0);
    SimulateFocusChange(window, true);
    EXPECT_EQ(SysState.ActiveFlag, 1);
    // Deactivation arrives as WM_ACTIVATE and WM_ACTIVATEAPP, activation as both too,
    // but WM_ACTIVATEAPP with 1 is not an activation change.
    EXPECT_EQ(g_activations, (std::vector<int>{0, 0, 1}));
}

TEST_F(WindowProcTest, ActivationDuringCreationOnlySetsTheFlag)
{
    SysState.ActivateCallback = RecordActivation;
    SysState.ActivateCallbackData = &g_activations;
    SysState.WindowCreatingFlag = 1;
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    // While WindowCreatingFlag is 1, an inactivation clears ActiveFlag but the callback is not
    // called.
    EXPECT_EQ(SysState.ActiveFlag, 0);
    EXPECT_TRUE(g_activations.empty());
    SysState.WindowCreatingFlag = 0;
}

TEST_F(WindowProcTest, CloseOutsideShutdownDestroysTheWindowAndQuits)
{
    // WM_CLOSE destroys the window and returns 0, and EndingState 4 with QuitFlag 1 marks the
    // shutdown as begun.
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(SysState.EndingState, 4);
    EXPECT_EQ(SysState.WindowDestroyFlag, 1);
    EXPECT_EQ(SysState.QuitFlag, 1);
    EXPECT_EQ(PumpMessages(), -1);
    // Every pump after the quit keeps returning -1.
    EXPECT_EQ(PumpMessages(), -1);
    const std::string log = ReadLogFile();
    // Each stage of the close writes its own CRLF-terminated log line.
    EXPECT_TRUE(Contains(log, "ウインドウを閉じようとしています\r\n"));
    EXPECT_TRUE(Contains(log, "ウインドウが破棄されようとしています\r\n"));
    EXPECT_TRUE(Contains(log, "ソフトを終了する準備が整いました\r\n"));
    // The shutdown still runs to its leak report with the window gone.
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_TRUE(Contains(ReadLogFile(), "Alloc memory dump"));
}

TEST_F(WindowProcTest, KeepWindowOnCloseKeepsItUntilTheShutdown)
{
    SysState.KeepWindowOnClose = 1;
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(SysState.EndingState, 4);
    // With the window kept, pumping returns 0 rather than -1, and only EndLibrary destroys the
    // window.
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_FALSE(IsWindow(window));
    // KeepWindowOnClose is cleared so later tests close normally.
    SysState.KeepWindowOnClose = 0;
}

TEST_F(WindowProcTest, ProcessSignalArrivesAsACloseOfTheWindow)
{
    SimulateCloseRequest(window);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowProcTest, SystemCommandsWheelAndAltEnter)
{
    // The screen-saver and monitor-power commands both return 1.
    EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);
    EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 1);

    struct Wheel {
        int delta;
        int count;
    } wheels[] = {{120, 1}, {-120, 0}, {0, -1}};
    for (const Wheel& w : wheels) {
        // The wheel delta is placed in the high word of wParam, shifted 16 bits as a DWORD so
        // negative deltas keep their bit pattern.
        SendMessageA(window, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<DWORD>(w.delta) << 16), 0);
        EXPECT_EQ(SysState.WheelCount, w.count) << w.delta;
    }

    SendMessageA(window, WM_SYSCHAR, 0x0D, 0);
    EXPECT_EQ(SysState.ModeChangeRequest, 0);
    SysState.ModeChangeAllowed = 1;
    // Carriage return as WM_SYSCHAR sets ModeChangeRequest only while mode changes are allowed;
    // the message then returns 0.
    EXPECT_EQ(SendMessageA(window, WM_SYSCHAR, 0x0D, 0), 0);
    EXPECT_EQ(SysState.ModeChangeRequest, 1);
    SysState.ModeChangeAllowed = 0;
    SysState.ModeChangeRequest = 0;
}

TEST_F(WindowProcTest, SocketEventWithoutAConnectionIsLogged)
{
    // Message 0x505 with no connection open returns 0 and logs a line ending in No.1.
    EXPECT_EQ(SendMessageA(window, 0x505, 3, 1), 0);
    EXPECT_TRUE(Contains(ReadLogFile(), "通信エラー No.1\r\n"));
}
