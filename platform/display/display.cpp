// Owns the virtual display: desktop pixels, mode, client rectangle, presenter,
// and the clock of the emulated vertical blank. Used by the DirectDraw and GDI
// stand-ins and registered with by the window layer.
#include "platform/display/display.h"

#include "platform/ddraw/ddraw.h"
#include "platform/display/pixel.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/nodestroy.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The desktop size until SetVirtualDesktopSize replaces it; ResetVirtualDisplay returns to it.
constexpr int kDefaultDesktopWidth = 1920;
constexpr int kDefaultDesktopHeight = 1080;
constexpr std::uint64_t kLinesPerFrame = 525;
constexpr std::uint64_t kBlankLines = 45;

// All display state sits in one struct so ResetVirtualDisplay can swap in a default one. mode
// counts only while modeChanged is true. desktopSize and shownSize hold the element counts of
// their arrays, 0 after a failed allocation, so a size change or a retry is detected.
struct DisplayState {
    int desktopWidth = kDefaultDesktopWidth;
    int desktopHeight = kDefaultDesktopHeight;
    DisplayMode mode{};
    bool modeChanged = false;
    RECT client{0, 0, 640, 480};
    HeapArray<std::uint32_t> desktop;
    std::size_t desktopSize = 0;
    HeapArray<std::uint32_t> shown;
    std::size_t shownSize = 0;
    int shownWidth = 0;
    int shownHeight = 0;
    // Counts every Show, even when no presenter is set.
    unsigned presents = 0;
    DisplayPresenter presenter = nullptr;
    DisplayChangeListener changeListener = nullptr;
    DisplayClock clock = nullptr;
    DisplaySleep sleep = nullptr;
};

NoDestroy<DisplayState> g_display;

// Without a clock of its own the display follows the kernel's clock, so a
// test's manual clock paces the vertical blank too.
std::uint64_t KernelMicroseconds()
{
    return ReadClockMicroseconds();
}

// Under a manual clock the sleep advances that clock instead of blocking, so a wait returns at
// once with time moved on by the full amount.
void KernelSleep(std::uint64_t microseconds)
{
    if (IsManualClock()) {
        AdvanceManualClock(microseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
}

// False when the desktop's pixels cannot be had.
bool EnsureDesktop()
{
    // The cast happens before the multiply, so the product is computed in size_t rather than int.
    const std::size_t size = static_cast<std::size_t>(g_display->desktopWidth) * g_display->desktopHeight;
    // Pixels are reallocated only when missing or when the size no longer matches; otherwise the
    // drawn contents persist between calls.
    if (g_display->desktop == nullptr || g_display->desktopSize != size) {
        g_display->desktop = AllocZeroedHeapArray<std::uint32_t>(size);
        // On failure the size is recorded as 0, so the next call tries again.
        g_display->desktopSize = g_display->desktop != nullptr ? size : 0;
    }
    return g_display->desktop != nullptr;
}

// A cleared picture of width x height to show; false (nothing shown) when
// memory ran out.
bool PrepareShown(int width, int height)
{
    const std::size_t size = static_cast<std::size_t>(width) * height;
    // A buffer of the same size is reused and cleared, so anything not copied over (parts off the
    // desktop) shows black; otherwise a zeroed buffer is allocated.
    if (g_display->shown != nullptr && g_display->shownSize == size) {
        std::fill_n(g_display->shown.get(), size, 0u);
    } else {
        g_display->shown = AllocZeroedHeapArray<std::uint32_t>(size);
        g_display->shownSize = g_display->shown != nullptr ? size : 0;
    }
    // After a failed allocation the sizes drop to 0, so GetLastPresentedPixels reports an empty
    // picture alongside the null pointer.
    g_display->shownWidth = g_display->shown != nullptr ? width : 0;
    g_display->shownHeight = g_display->shown != nullptr ? height : 0;
    return g_display->shown != nullptr;
}

// Hands the shown buffer to the presenter, if there is one. The pitch is width * 4 because the
// rows are packed. Without a presenter the picture is only kept in shown.
void Show(bool fullScreen)
{
    ++g_display->presents;
    if (g_display->presenter != nullptr) {
        PresentedPicture picture{g_display->shown.get(), g_display->shownWidth, g_display->shownHeight,
                                 g_display->shownWidth * 4, fullScreen};
        g_display->presenter(picture);
    }
}

} // namespace

void SetVirtualDesktopSize(int width, int height)
{
    // Non-positive sizes are ignored. Dropping the pixels makes the next EnsureDesktop allocate a
    // zeroed desktop of the new size; the old contents are lost.
    if (width <= 0 || height <= 0) return;
    g_display->desktopWidth = width;
    g_display->desktopHeight = height;
    g_display->desktop.reset();
    g_display->desktopSize = 0;
}

DisplayMode GetVirtualDesktopMode()
{
    // The desktop is always 32 bits at 60 Hz, whatever full-screen mode is set.
    return DisplayMode{g_display->desktopWidth, g_display->desktopHeight, 32, 60};
}

bool SetVirtualDisplayMode(const DisplayMode& mode)
{
    // Accepts 8, 16 or 32 bits and a refresh of 0 (meaning the default) or 50..240 Hz. For
    // example, 640x480x16 at 0 is accepted, while 30 Hz is rejected and leaves the mode unchanged.
    if (mode.width <= 0 || mode.height <= 0) return false;
    if (mode.bits != 8 && mode.bits != 16 && mode.bits != 32) return false;
    if (mode.refresh != 0 && (mode.refresh < 50 || mode.refresh > 240)) return false;
    g_display->mode = mode;
    g_display->modeChanged = true;
    // GetVirtualDisplayMode returns the mode just stored here, because modeChanged is now set.
    if (g_display->changeListener != nullptr) g_display->changeListener(GetVirtualDisplayMode());
    return true;
}

void RestoreVirtualDisplayMode()
{
    // The listener hears only of a real change, so restoring twice sends one notice, and that
    // notice carries the desktop mode.
    const bool wasChanged = g_display->modeChanged;
    g_display->mode = DisplayMode{};
    g_display->modeChanged = false;
    if (wasChanged && g_display->changeListener != nullptr) g_display->changeListener(GetVirtualDisplayMode());
}

void SetDisplayChangeListener(DisplayChangeListener listener)
{
    g_display->changeListener = listener;
}

DisplayMode GetVirtualDisplayMode()
{
    // Until a mode is set, the display mode is the desktop's own.
    if (!g_display->modeChanged) return GetVirtualDesktopMode();
    return g_display->mode;
}

bool IsVirtualDisplayModeChanged()
{
    return g_display->modeChanged;
}

void SetDisplayClientRect(const RECT& rect)
{
    g_display->client = rect;
}

RECT GetDisplayClientRect()
{
    return g_display->client;
}

std::uint32_t* GetDesktopPixels()
{
    return EnsureDesktop() ? g_display->desktop.get() : nullptr;
}

int GetDesktopPitch()
{
    // Computed from desktopWidth alone, so it is returned even when the pixels could not be
    // allocated.
    return g_display->desktopWidth * 4;
}

void SetDisplayPresenter(DisplayPresenter presenter)
{
    g_display->presenter = presenter;
}

// Copies the client rectangle's part of the desktop into the shown picture; whatever lies off the
// desktop stays black.
void PresentDesktopClientArea()
{
    if (!EnsureDesktop()) return;
    RECT c = g_display->client;
    int w = c.right - c.left;
    int h = c.bottom - c.top;
    if (w <= 0 || h <= 0 || !PrepareShown(w, h)) return;
    // The part of each row that lies on the desktop, copied whole.
    const int first = std::max(0, -c.left);
    // Example: with a desktop 1920 wide, a client at left -100 and width 640 gives first 100 and
    // last 640, so columns 100..639 take desktop columns 0..539. A client at left 1500 gives last
    // 420, so columns 420..639 stay black.
    const int last = std::min(w, g_display->desktopWidth - c.left);
    for (int y = 0; y < h && first < last; ++y) {
        int sy = c.top + y;
        // Rows above or below the desktop are skipped and stay black.
        if (sy < 0 || sy >= g_display->desktopHeight) continue;
        std::memcpy(&g_display->shown[static_cast<std::size_t>(y) * w + first],
                    &g_display->desktop[static_cast<std::size_t>(sy) * g_display->desktopWidth + c.left + first],
                    static_cast<std::size_t>(last - first) * sizeof(std::uint32_t));
    }
    Show(false);
}

void PresentFullScreenPixels(const void* pixels, int pitch, int width, int height, const DDPIXELFORMAT& format,
                             const PALETTEENTRY* palette)
{
    // Converts a surface of the given format to XRGB8888. pitch is the source's bytes per row and
    // may exceed width times the pixel size.
    if (pixels == nullptr || width <= 0 || height <= 0 || !PrepareShown(width, height)) return;
    const auto* base = static_cast<const std::uint8_t*>(pixels);
    // The expanders work out each mask's place once, for use in the 16-bit and general 32-bit
    // loops.
    const ChannelExpander red(format.dwRBitMask);
    const ChannelExpander green(format.dwGBitMask);
    const ChannelExpander blue(format.dwBBitMask);
    // The usual 32-bit screen holds its pixels as they are shown: each row
    // is a copy without the top byte.
    const bool shownAsIs = std::endian::native == std::endian::little && format.dwRGBBitCount == 32 &&
                           format.dwRBitMask == 0xFF0000 &&
                           format.dwGBitMask == 0xFF00 && format.dwBBitMask == 0xFF;
    for (int y = 0; y < height; ++y) {
        // y * pitch is computed in ptrdiff_t rather than int.
        const std::uint8_t* row = base + static_cast<std::ptrdiff_t>(y) * pitch;
        std::uint32_t* out = &g_display->shown[static_cast<std::size_t>(y) * width];
        switch (format.dwRGBBitCount) {
        // Each byte is a palette index. Without a palette every pixel comes out black.
        case 8:
            for (int x = 0; x < width; ++x) {
                std::uint32_t v = 0;
                const BYTE i = row[x];
                if (palette != nullptr)
                    v = (static_cast<std::uint32_t>(palette[i].peRed) << 16) |
                        (static_cast<std::uint32_t>(palette[i].peGreen) << 8) | palette[i].peBlue;
                out[x] = v;
            }
            break;
        // Two bytes are read little-endian and each channel is widened to 8 bits. For a 565 mask,
        // 0xF800 gives red 0xFF with green and blue 0, so the result is 0xFF0000.
        case 16:
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p =
                    static_cast<std::uint32_t>(row[2 * x]) | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
                out[x] = (red(p) << 16) | (green(p) << 8) | blue(p);
            }
            break;
        // Any other bit count is read as 4 bytes per pixel.
        default:
            if (shownAsIs) {
                std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
                // Clearing the top byte makes the X channel 0 in every output pixel.
                for (int x = 0; x < width; ++x) out[x] &= 0xFFFFFF;
                break;
            }
            // Other 32-bit layouts are assembled little-endian and then reordered through the
            // masks into XRGB.
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = static_cast<std::uint32_t>(row[4 * x]) |
                                        (static_cast<std::uint32_t>(row[4 * x + 1]) << 8) |
                                        (static_cast<std::uint32_t>(row[4 * x + 2]) << 16) |
                                        (static_cast<std::uint32_t>(row[4 * x + 3]) << 24);
                out[x] = (red(p) << 16) | (green(p) << 8) | blue(p);
            }
            break;
        }
    }
    Show(true);
}

// Null with sizes 0 before any present, and after a reset or a failed allocation. The pointer
// stays the same while presents keep the same size.
const std::uint32_t* GetLastPresentedPixels(int* width, int* height)
{
    if (width != nullptr) *width = g_display->shownWidth;
    if (height != nullptr) *height = g_display->shownHeight;
    return g_display->shown.get();
}

unsigned GetPresentCount()
{
    return g_display->presents;
}

void SetDisplayClock(DisplayClock clock, DisplaySleep sleep)
{
    g_display->clock = clock;
    g_display->sleep = sleep;
}

std::uint64_t DisplayNowMicroseconds()
{
    // A clock set with SetDisplayClock takes precedence; otherwise the kernel's clock, manual or
    // real, is used.
    return g_display->clock != nullptr ? g_display->clock() : KernelMicroseconds();
}

void DisplaySleepMicroseconds(std::uint64_t microseconds)
{
    if (g_display->sleep != nullptr)
        g_display->sleep(microseconds);
    else
        KernelSleep(microseconds);
}

std::uint64_t GetVerticalBlankPeriodMicroseconds()
{
    // Integer division: 60 Hz gives 16666 µs and 75 Hz gives 13333 µs.
    int refresh = GetVirtualDisplayMode().refresh;
    if (refresh <= 0) refresh = 60;
    return 1000000u / static_cast<std::uint64_t>(refresh);
}

DWORD GetCurrentScanLine()
{
    std::uint64_t period = GetVerticalBlankPeriodMicroseconds();
    std::uint64_t phase = DisplayNowMicroseconds() % period;
    return static_cast<DWORD>(phase * kLinesPerFrame / period);
}

bool IsInVerticalBlank()
{
    return GetCurrentScanLine() >= kLinesPerFrame - kBlankLines;
}

void WaitForVerticalBlankBegin()
{
    std::uint64_t period = GetVerticalBlankPeriodMicroseconds();
    // Rounded up so the wait ends on the blank's first line, not just before it.
    std::uint64_t blankStart = (period * (kLinesPerFrame - kBlankLines) + kLinesPerFrame - 1) / kLinesPerFrame;
    std::uint64_t now = DisplayNowMicroseconds();
    std::uint64_t phase = now % period;
    // At or past the blank's start, including inside the blank, the wait runs to the next period's
    // blank; phase exactly at blankStart waits a whole period.
    std::uint64_t wait = phase < blankStart ? blankStart - phase : period - phase + blankStart;
    DisplaySleepMicroseconds(wait);
}

void WaitForVerticalBlankEnd()
{
    if (!IsInVerticalBlank()) return;
    std::uint64_t period = GetVerticalBlankPeriodMicroseconds();
    // The blank runs to the end of the period, so sleeping the rest of the period ends it.
    DisplaySleepMicroseconds(period - DisplayNowMicroseconds() % period);
}

void ResetVirtualDisplay()
{
    // The hooks survive the reset. Everything else returns to its defaults: mode, the 640x480
    // client, desktop size, present count, and the freed pixel buffers.
    DisplayPresenter presenter = g_display->presenter;
    DisplayClock clock = g_display->clock;
    DisplaySleep sleep = g_display->sleep;
    DisplayChangeListener listener = g_display->changeListener;
    *g_display = DisplayState{};
    g_display->changeListener = listener;
    g_display->presenter = presenter;
    g_display->clock = clock;
    g_display->sleep = sleep;
}
