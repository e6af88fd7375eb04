// Ogg files crafted to reach two faults of the Vorbis file reader beneath the
// sound decoder, made from a small movie of the Theora writer: both reach
// them through the reader's own seek to a sample.
#pragma once

#include "support/image_fixtures.h"

#include <vector>

// The pages of an Ogg file as their lengths say, junk between them dropped.
std::vector<Bytes> SplitOggPages(const Bytes& file);

// The movie's first four pages (the headers) and Theora data page, junk,
// its Vorbis data page with lacing values claiming more than it holds, the
// same page damaged, more junk and the page itself: the seek to the first
// sample ends with a stale page that a read then pages in (a negative-size
// copy that corrupts memory).
Bytes StalePageOgg();

// The movie's Vorbis stream alone with 70000 bytes of junk ahead of its data
// page, whose granule position says 0: the seek's first guess lands near the
// largest offset, and from there it walks back 64 KB at a time while the
// source reports each seek as done.
Bytes EndlessSeekOgg();
