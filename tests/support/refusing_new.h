// A test program that links refusing_new.cpp replaces the global operator
// new with one that asks the program's own rule before each allocation, so a
// test can make memory run short wherever it wants.
#pragma once

#include <cstddef>

// Defined by the program: true makes this allocation of `size` bytes fail
// (std::bad_alloc, or null from the nothrow forms).
bool RefuseAllocation(std::size_t size);
