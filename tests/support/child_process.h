// Programs a test runs as children of its own: found on the PATH, and ended
// with a bounded wait.
#pragma once

#include <string>
#include <sys/types.h>

// The program `name` on the PATH (or in /usr/bin or /bin) that may be run;
// empty when there is none.
std::string FindProgram(const char* name);

// Asks the child to end, gives it 10 s, then kills it; reaped either way.
// Nothing happens for a pid <= 0.
void EndChildProcess(pid_t pid);
