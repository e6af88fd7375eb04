// Every bound of the movie layer on what it reads, queues or waits for, in
// one place with the relations between them. A bound stops reading that
// makes no progress or a look that meets nothing; none refuses a file that
// plays, and none is a span of stream time alone: a hole in the picture or
// streams stored far apart outrun any span.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/dshow/movie_time.h"

namespace movie_bounds {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// What the read thread queues ahead while no stream is due: tens of seconds
// of a camera's picture, minutes of the heaviest sound.
constexpr std::int64_t kReadAheadSoft = 32 * kMiB;
// What it queues for a stream that is due and has nothing queued: sound
// stored a minute behind a picture of 15 Mbit/s, a 200 s hole in a picture
// under 6-channel PCM. Past it the stream waits, a line is logged, and the
// others play on.
constexpr std::int64_t kReadAheadHard = 150 * kMiB;
// Below the soft bound each stream a taker takes from is read this far
// ahead of what it has taken, in stream time: what hides a disk's pauses,
// with the sound's own two seconds written ahead of the device.
constexpr std::int64_t kReadAheadSpan = kStreamSecond;

// A look for a picture packet gives up for now after reading this much: the
// look at open for the first frame, and the read thread's reading for a
// picture that is due (the picture's next packet is then not at hand: the
// draw waits no longer). A seek's look is bounded by its target instead:
// it stops where the picture or the other streams pass it.
constexpr std::int64_t kLookBytes = 16 * kMiB;
// What a seek's look gathers of the picture from its key frame towards its
// target, with what the queues hold: a key frame minutes of a heavy picture
// before the target would otherwise have every packet between them held at
// once. Past it the read thread reads on under the queues' bounds and the
// decode thread takes what it brings.
constexpr std::int64_t kSeekGatherMost = kReadAheadSoft;

// What opening and probing a file may read besides the header the file
// states (an MP4's index, Matroska's header elements): a file that makes
// no progress (an MP4 of tiny atoms and no index) is refused there.
constexpr std::int64_t kOpenBytes = 32 * kMiB;
// The element heads the look at a file's head reads for that header: a
// handful in a file as muxers write it, one or two a fragment in a
// fragmented MP4, whose index comes first.
constexpr int kHeadStepsMost = 4096;

// A file ending in a run of zeros this long has a tail of zeros: compressed
// data never holds such a run, and a shorter one (a silent sound's last
// packet) is left as data.
constexpr std::int64_t kZeroTail = 64 * 1024;
// Zeros written out at a file's end are read back whole this far; past it
// blocks are sampled, stepping back by doubling spans and halving to where
// the data ends, so that a tail of any length is found in a few reads.
constexpr std::int64_t kZeroTailReadBack = 2 * kZeroTail;
// The zeros after the data's end found by sampling are read whole this far,
// and sampled this many times evenly over the rest of the tail: a zero run
// inside the data (a silent PCM sound's packets) shorter than this, or
// followed by data longer than the samples' spacing, is not taken for the
// tail.
constexpr std::int64_t kZeroTailVerified = kMiB;
constexpr int kZeroTailSamples = 128;
// What finding the tail may read besides the header: past it, the zeros
// not read whole are left as data.
constexpr std::int64_t kZeroTailReadMost = kOpenBytes;
// Sampling steps over data shorter than the samples' spacing, and no
// sampling finds a little data after a long zero run: past an end found by
// sampling, a play reads on through the zeros, and a run this long read
// past the data ends it. What the read thread reads for a stream with
// nothing, so a pure tail costs the play's end what a stream missing
// costs it.
constexpr std::int64_t kZeroRunRead = kReadAheadHard;

// The look at the file's end for the picture's last frame reads a window
// of its last bytes that doubles from the first to the most, a look's worth.
constexpr std::int64_t kEndWindowFirst = 1 * kMiB;
constexpr std::int64_t kEndWindowMost = kLookBytes;
// Halving a file's bytes down to where its picture starts or stops reads two
// looks' worth at most, and the look for the first frame from the place it
// found one.
constexpr std::int64_t kHalvingBytes = 2 * kLookBytes;
constexpr std::int64_t kStartLookBytes = kLookBytes;
// An AVI without its index has its chunks' heads counted through this span,
// its length taken on at the rate counted past it: reading a head pages in
// the file around it, so the count costs what a look may read.
constexpr std::int64_t kCountedBytesMost = kLookBytes;

// A draw waits this long at most for the read thread to bring the picture's
// next packet, so that a draw finds what a reader of the file at its own
// speed would find, and never stalls a frame for long on a slow disk.
constexpr std::chrono::milliseconds kDrawWait{100};
// The first draw after a seek waits this long at most for the packets from
// its key frame to its target (a look's worth at a slow disk's 4 MB a second
// takes four): it shows the target's frame, while the sound plays on.
constexpr std::chrono::milliseconds kFirstDrawWait{10000};

// The sound waits on the read thread only once it has less than this
// written ahead of the device, and only while the device has not played
// that; when nothing comes, silence is written to this much ahead, so the
// device never plays the ring's stale samples.
constexpr std::int64_t kSoundShortMs = 250;
// A wait for the sound's packets gives up after this much real time even
// where the device stands (a disk that stopped under a paused clock).
constexpr std::chrono::milliseconds kSoundWait{10000};

// A seek's look for its key frame stops where the other streams run this
// far past its target: a hole in the picture lies there.
constexpr std::int64_t kHoleAfter = kStreamSecond;
// The decode thread runs this many frames ahead of the draws, fewer where
// they hold this much (a few frames of 4K): what hides a slow frame's
// decoding without holding seconds of pictures.
constexpr int kFramesAhead = 8;
constexpr std::int64_t kFramesAheadBytes = 48 * kMiB;
// The decode thread waits this long at a time for the reader to bring the
// picture's next packet, and looks again this soon where it is not at hand:
// a close or a seek finds it no later.
constexpr std::chrono::milliseconds kTakeWait{20};
constexpr std::chrono::milliseconds kStarvedLook{10};
// A frame whose stamp lies this far, or this many frames, from both the
// frame before it and the one after it, while those two are closer, carries
// one bad stamp: it shows a frame after the one before it.
constexpr std::int64_t kStampLeap = kStreamSecond;
constexpr int kStampLeapFrames = 16;
// How far past the picture's last frame the other streams go before the
// frames the decoder holds back come out: muxers keep the streams' packets
// closer in time.
constexpr std::int64_t kDrainAfter = 2 * kStreamSecond;

static_assert(kLookBytes < kReadAheadSoft, "a look is a part of what is read ahead");
static_assert(kZeroTail < kEndWindowFirst, "the end look's first window reaches past a tail of zeros");
static_assert(kZeroTail < kZeroTailReadBack && kZeroTailReadBack < kZeroTailVerified,
              "a run too short for a tail is read whole");
static_assert(kEndWindowFirst < kEndWindowMost, "the end look's window doubles");
static_assert(kCountedBytesMost <= kOpenBytes, "an AVI's count is a part of what opening reads");
static_assert(kReadAheadSoft < kReadAheadHard, "reading for a due stream goes past the soft bound");
static_assert(kSoundShortMs * 10000 < 2 * kStreamSecond, "short is well under the sound's lead");

} // namespace movie_bounds
