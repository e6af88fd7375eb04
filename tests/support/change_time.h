// Test tooling: a change to a file is told by its change time only once the
// file system's clock has moved on from the file's last change.
#pragma once

#include <string>

// Waits, on a deadline, until a change made now would be stamped later than
// the last change of the file at path. False when the clock did not move.
bool WaitPastChangeTime(const std::string& path);
