// A started library whose fonts come from hand-made glyphs, with the back
// screen's pixels at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include <zarvo/api.h>
#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "graphics/font/font.h"
#include "graphics/screen.h"
#include "support/fake_font.h"
#include "support/library_fixture.h"

// Test fixture whose parameter is the screen's bits per pixel (32 or 16 in the suite below). Each
// test starts the library on a 640x480 screen and ends it afterwards.
class FontFixture : public testing::TestWithParam<int> {
protected:
    int Bits() const { return GetParam(); }

    void SetUp() override
    {
        source_ = std::make_unique<FakeFontSource>();
        FakeFontSource& s = *source_;
        // The fourth number is the glyph's advance: the handle tests render "ABxg" and expect 8 +
        // 9 + 3 + 4.
        s.AddGlyph('A', 1, 10, 8, {"..#..", ".#.#.", "#...#", "#####", "#...#", "#...#"});
        s.AddGlyph('B', 0, 10, 9, {"####.", "#...#", "####.", "#...#", "####."});
        s.AddGlyph('x', 0, 5, 3, {"#"});
        s.AddGlyph('5', 0, 10, 8, {"###", "#..", "##.", "..#", "##."});
        s.AddGlyph('g', 0, 10, 4, {"1#8"});
        s.AddGlyph('v', 0, 13, 4, {"##", "#."});
        // Blank glyphs carry only an advance.
        s.AddBlank(' ', 8);
        s.AddBlank(0x8140, 16);
        s.AddBlank(0x01, 5);
        // An ASSERT in SetUp returns early, and gtest then skips the test body.
        ASSERT_EQ(StartDrawingLibrary(640, 480, Bits()), 0);
        // Clears the back screen so that pixel comparisons start from zero.
        Fill(0);
    }
    void TearDown() override
    {
        EndDrawingLibrary();
        source_.reset();
    }

    FakeFontSource& Source() { return *source_; }

    MEMIMG* Screen() const { return ScreenState.DrawImage; }
    std::uint32_t Get(int x, int y) const
    {
        const MEMIMG* img = Screen();
        std::uint32_t v = 0;
        // Copies Bits()/8 bytes from row y, stepping by the pitch. On 32-bit screens the top byte
        // is masked off, so only the 24 colour bits are compared.
        std::memcpy(&v, img->Pixels + y * img->Body->Pitch + x * (Bits() / 8), Bits() / 8);
        return Bits() == 32 ? v & 0xFFFFFF : v;
    }
    void Fill(std::uint32_t v)
    {
        MEMIMG* img = Screen();
        for (int y = 0; y < img->Height; ++y)
            for (int x = 0; x < img->Width; ++x) std::memcpy(img->Pixels + y * img->Body->Pitch + x * (Bits() / 8), &v, Bits() / 8);
    }
    // The screen's colour value of 8-bit channels, without spare bits.
    std::uint32_t Raw(int r, int g, int b) const
    {
        // At 16 bits the channels pack as 5-6-5, so (200, 100, 50) gives 25<<11 | 25<<5 | 6 =
        // 52006. At 32 bits it gives 0xC86432.
        return Bits() == 32 ? (static_cast<std::uint32_t>(r) << 16 | g << 8 | b)
                            : static_cast<std::uint32_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }

private:
    std::unique_ptr<FakeFontSource> source_;
};
