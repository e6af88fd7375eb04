/*
 * Starts and ends the library to check the main window it makes: a 640 by 480 client area, the
 * title and class name, the desktop color depth and the screen saver's state, and SysState
 * settings made before a start that outlast an end and a restart. A last test calls GetWindowScale
 * and GetDesktopMetrics with no library started, then resets SysState itself, since that test has
 * no fixture.
 */
#include <zarvo/api.h>
#include "core/top/mainwindow.h"
#include "core/base/sysstate.h"
#include "support/library_fixture.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Ends the library after each test, so the next start begins with no window.
class MainWindowTest : public LibraryTest {
protected:
    void TearDown() override
    {
        EndLibrary();
        LibraryTest::TearDown();
    }
};

} // namespace

TEST_F(MainWindowTest, GameSettingsGiveAClientAreaOfTheScreenSize)
{
    ASSERT_EQ(StartLibrary(), 0);
    RECT client{};
    ASSERT_TRUE(GetClientRect(SysState.MainWindow, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_EQ(SysState.WindowClientRect.right - SysState.WindowClientRect.left, 640);
    EXPECT_STREQ(SysState.WindowTitle, "Zarvo");
    EXPECT_STREQ(SysState.ClassName, "D123987X");
    EXPECT_EQ(SysState.DesktopColorBits, 32);
    EXPECT_EQ(SysState.ActiveFlag, 1);
    EXPECT_EQ(SysState.CodePageFlag, 1);
    // The screen saver is off while the library runs and on again once it ends.
    EXPECT_FALSE(IsScreenSaverActive());
}

TEST_F(MainWindowTest, ClassDefaultsToTheTitleAndSettingsSurviveARestart)
{
    std::strcpy(SysState.WindowTitle, "Custom");
    SysState.BackgroundColorFlag = 1;
    SysState.BackgroundRed = 9;
    ASSERT_EQ(StartLibrary(), 0);
    // A title set before the start also becomes the class name.
    EXPECT_STREQ(SysState.ClassName, "Custom");
    ASSERT_EQ(EndLibrary(), 0);
    EXPECT_EQ(SysState.MainWindow, nullptr);
    EXPECT_TRUE(IsScreenSaverActive());

    SysState.QuitFlag = 1;  // cleared by the next window creation
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_NE(SysState.MainWindow, nullptr);
    EXPECT_EQ(SysState.QuitFlag, 0);
    EXPECT_STREQ(SysState.WindowTitle, "Custom");
    EXPECT_EQ(SysState.BackgroundRed, 9);
    EXPECT_EQ(PumpMessages(), 0);
}

TEST(SysStateAccessors, WindowScaleAndDesktopBeforeStartUp)
{
    SysState.WindowModeFlag = 0;
    SysState.WindowScale = 2.0;
    EXPECT_EQ(GetWindowScale(), 1.0);
    SysState.WindowModeFlag = 1;
    EXPECT_EQ(GetWindowScale(), 2.0);
    // Outside window mode the scale reads 1.0 whatever is stored; a negative scale reads as 1.0
    // and is written back as 1.0.
    SysState.WindowScale = -1.0;
    EXPECT_EQ(GetWindowScale(), 1.0);
    EXPECT_EQ(SysState.WindowScale, 1.0);

    int w = 0, h = 0, bits = 0;
    EXPECT_EQ(GetDesktopMetrics(&w, &h, &bits), 0);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(bits, 32);
    // Null outputs are accepted, and the call still answers 0.
    EXPECT_EQ(GetDesktopMetrics(nullptr, nullptr, nullptr), 0);
    SysState = SYSSTATE{};
}
