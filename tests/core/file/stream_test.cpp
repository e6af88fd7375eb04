// Memory streams and the file stream set: whole elements, the last partial
// element of a memory block, end-of-stream state and clamped seeks.
#include "core/file/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

TEST(MemoryStream, ReadsWholeElementsThenTheLastPartOne)
{
    const char data[] = "abcdefghij";  // 10 bytes read
    MEMSTREAM* m = OpenMemoryStream(data, 10);
    ASSERT_NE(m, nullptr);
    STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(m)};
    char out[16] = {};
    EXPECT_EQ(ref.Funcs.Read(out, 4, 3, ref.Handle), 2u);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    EXPECT_EQ(ref.Funcs.Eof(ref.Handle), 0);
    std::memset(out, 0, sizeof(out));
    EXPECT_EQ(ref.Funcs.Read(out, 4, 3, ref.Handle), 1u);  // 2 bytes left count as one element
    EXPECT_STREQ(out, "ij");
    EXPECT_EQ(ref.Funcs.Read(out, 4, 3, ref.Handle), 0u);
    EXPECT_EQ(ref.Funcs.Eof(ref.Handle), 1);
    EXPECT_EQ(ref.Funcs.Idle(ref.Handle), 1);

    struct Seek {
        int offset, origin, position;
    };
    for (const Seek& s : {Seek{-5, 0, 0}, Seek{15, 0, 10}, Seek{4, 0, 4}, Seek{3, 1, 7}, Seek{-20, 1, 0},
                          Seek{-3, 2, 7}, Seek{5, 2, 10}}) {
        EXPECT_EQ(ref.Funcs.Seek(ref.Handle, s.offset, s.origin), 0);
        EXPECT_EQ(ref.Funcs.Tell(ref.Handle), s.position) << s.offset << "," << s.origin;
        EXPECT_EQ(ref.Funcs.Eof(ref.Handle), 0);  // every seek clears the end state
    }
    ref.Funcs.Seek(ref.Handle, 0, 0);
    EXPECT_EQ(ref.Funcs.Read(out, 0, 5, ref.Handle), 0u);
    EXPECT_EQ(ref.Funcs.Read(out, 1, 0, ref.Handle), 0u);
    // A count whose byte total wraps 32 bits is cut to what is there.
    EXPECT_EQ(ref.Funcs.Read(out, 0x10000, 0x10001, ref.Handle), 1u);
    EXPECT_EQ(ref.Funcs.Tell(ref.Handle), 10);
    EXPECT_EQ(ref.Funcs.Close(ref.Handle), 0);
}

// Offsets at the ends of 64 bits, from every origin and from the middle of
// the stream, land where the file layer's seek lands on a file of the same
// size: at an end of the stream, never past it or wrapped round it.
TEST(MemoryStream, SeeksToThe64BitEdgesLandWhereTheFileLayersDo)
{
    const char data[] = "0123456789";
    std::ofstream("edges.bin", std::ios::binary) << data;
    FILEHANDLE f = OpenLibraryFile("edges.bin", 0, 1, 0);
    ASSERT_NE(f, 0u);
    MEMSTREAM* m = OpenMemoryStream(data, 10);
    ASSERT_NE(m, nullptr);
    const STREAMREF streams[] = {{*GetFileStreamFunctions(), f},
                                 {*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(m)}};
    constexpr std::int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    const struct {
        std::int64_t offset;
        int origin;
        std::int64_t position;
    } seeks[] = {{kMax, 0, 10}, {kMin, 0, 0},         {kMax, 1, 10},     {kMin, 1, 0},  {kMax, 2, 10},
                 {kMin, 2, 0},  {kMax - 3, 1, 10},    {kMin + 3, 2, 0},  {-4, 1, 0},    {6, 1, 10},
                 {5, 1, 9},     {-10, 2, 0},          {-11, 2, 0},       {1, 2, 10}};
    for (const auto& s : seeks) {
        for (const STREAMREF& ref : streams) {
            const bool memory = &ref == &streams[1];
            ASSERT_EQ(ref.Funcs.Seek(ref.Handle, 4, 0), 0);
            EXPECT_EQ(ref.Funcs.Seek(ref.Handle, s.offset, s.origin), 0) << memory;
            EXPECT_EQ(ref.Funcs.Tell(ref.Handle), s.position) << s.offset << " from " << s.origin << ", memory " << memory;
        }
    }
    EXPECT_EQ(streams[1].Funcs.Close(streams[1].Handle), 0);
    streams[0].Funcs.Close(streams[0].Handle);
}

TEST(FileStream, ReadsThroughTheInstalledFileFunctions)
{
    std::ofstream("s.bin", std::ios::binary) << "0123456789";
    FILEHANDLE f = OpenLibraryFile("s.bin", 0, 1, 0);
    ASSERT_NE(f, 0u);
    STREAMREF ref{*GetFileStreamFunctions(), f};
    char out[16] = {};
    EXPECT_EQ(ref.Funcs.Read(out, 4, 3, ref.Handle), 2u);
    EXPECT_EQ(ref.Funcs.Read(out, 4, 3, ref.Handle), 0u);  // files answer whole elements only
    EXPECT_EQ(ref.Funcs.Eof(ref.Handle), -1);
    EXPECT_EQ(ref.Funcs.Seek(ref.Handle, -3, 2), 0);
    EXPECT_EQ(ref.Funcs.Eof(ref.Handle), 0);
    EXPECT_EQ(ref.Funcs.Read(out, 1, 16, ref.Handle), 3u);
    EXPECT_EQ(std::string(out, 3), "789");
    EXPECT_EQ(ref.Funcs.Idle(ref.Handle), 1);
    ref.Funcs.Close(ref.Handle);
}
