// Memory that runs out where a container below throws (std::bad_alloc, or
// std::length_error for a size no container can hold) is answered by the
// caller that can undo what it began: this runs the work and tells whether
// it was stopped so.
#pragma once

#include <new>
#include <stdexcept>

// True when memory ran out inside `body`, which then ended where it stood.
template <typename Body>
bool RanShortOfMemory(Body&& body)
{
    try {
        body();
        return false;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return true;
}
