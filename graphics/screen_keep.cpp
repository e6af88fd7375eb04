// Owns the copy of the back screen taken around a mode switch; reads and
// writes the back surface or the back screen's software image.
#include "graphics/screen_keep.h"

#include "graphics/screen.h"

#include <cstring>
#include <vector>

// Rows holds Height rows of Width * BytesPerPixel bytes each, packed without the source's pitch
// padding. The three dimensions are what a restore compares before it writes anything.
struct KEPTSCREEN {
    int Width;
    int Height;
    int BytesPerPixel;
    std::vector<BYTE> Rows;
};

namespace {

// The back screen's pixels, either in its software image or a locked surface.
struct BackPixels {
    BYTE* Pixels = nullptr;
    int Pitch = 0;
    int Width = 0;
    int Height = 0;
    int BytesPerPixel = 0;
    IDirectDrawSurface7* Locked = nullptr;
};

// Prefers the back screen's software image when it is alive and owns its pixels, so no lock is
// needed. Otherwise it locks the whole back surface with DDLOCK_WAIT plus the caller's flags. It
// returns false when there is neither or the lock fails. After a true return, CloseBack must
// follow.
bool OpenBack(BackPixels* b, DWORD lockFlags)
{
    SCREENSTATE& s = ScreenState;
    if (IsMemImgAlive(&s.BackImage) != 0 && s.BackImage.Body->ExternalPixels == 0) {
        b->Pixels = s.BackImage.Pixels;
        b->Pitch = s.BackImage.Body->Pitch;
        b->Width = s.BackImage.Width;
        b->Height = s.BackImage.Height;
        b->BytesPerPixel = MemImgBytesPerPixel(s.BackImage.Body);
        return true;
    }
    if (s.BackSurface == nullptr) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (s.BackSurface->Lock(nullptr, &desc, DDLOCK_WAIT | lockFlags, nullptr) != DD_OK) return false;
    b->Locked = s.BackSurface;
    b->Pixels = static_cast<BYTE*>(desc.lpSurface);
    b->Pitch = static_cast<int>(desc.lPitch);
    b->Width = static_cast<int>(desc.dwWidth);
    b->Height = static_cast<int>(desc.dwHeight);
    // Bits to bytes: 16-bit gives 2, 32-bit gives 4, 8-bit gives 1.
    b->BytesPerPixel = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
    return true;
}

// Only a surface that OpenBack locked needs releasing; the software image path leaves Locked null.
void CloseBack(BackPixels* b)
{
    if (b->Locked != nullptr) b->Locked->Unlock(nullptr);
}

} // namespace

void KeptScreenFree::operator()(KEPTSCREEN* kept) const
{
    delete kept;
}

KeptScreen SaveBackScreenPixels()
{
    BackPixels b;
    if (!OpenBack(&b, DDLOCK_READONLY)) return nullptr;
    KeptScreen kept;
    // Either allocation may throw; the catch unlocks the surface before passing the exception on.
    try {
        kept.reset(new KEPTSCREEN{b.Width, b.Height, b.BytesPerPixel, {}});
        kept->Rows.resize(static_cast<std::size_t>(b.Width) * b.BytesPerPixel * b.Height);
    } catch (...) {
        CloseBack(&b);
        throw;
    }
    const std::size_t row = static_cast<std::size_t>(b.Width) * b.BytesPerPixel;
    // Copies only the visible bytes of each row. For example, at 640 pixels of 2 bytes, 1280 bytes
    // go per row, whatever the pitch.
    for (int y = 0; y < b.Height; ++y) std::memcpy(&kept->Rows[row * y], b.Pixels + static_cast<std::size_t>(b.Pitch) * y, row);
    CloseBack(&b);
    return kept;
}

void RestoreBackScreenPixels(const KEPTSCREEN* kept)
{
    if (kept == nullptr) return;
    BackPixels b;
    if (!OpenBack(&b, DDLOCK_WRITEONLY)) return;
    // On any mismatch the back screen is left as it is, but the lock is still released below.
    if (b.Width == kept->Width && b.Height == kept->Height && b.BytesPerPixel == kept->BytesPerPixel) {
        const std::size_t row = static_cast<std::size_t>(b.Width) * b.BytesPerPixel;
        for (int y = 0; y < b.Height; ++y) {
            std::memcpy(b.Pixels + static_cast<std::size_t>(b.Pitch) * y, &kept->Rows[row * y], row);
        }
    }
    CloseBack(&b);
}
