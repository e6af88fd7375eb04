// Hints to the system about how a block of memory will be used.
#pragma once

#include <cstddef>

// The large page of the system's memory manager.
constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;

// Asks for the whole large pages inside the block to be backed by large
// pages: a block first written in bulk then takes one fault per large page
// rather than one per small page. Pages already written keep what they
// have; a hint the system does not take changes nothing.
void AdviseLargePages(void* start, std::size_t length);
