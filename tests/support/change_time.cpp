// Test tooling: waiting for the file system's clock, by writing a probe file
// beside the one watched and reading back the time it was stamped with.
#include "support/change_time.h"

#include "support/wait_until.h"

#include <cstdio>
#include <fstream>

#include <sys/stat.h>

namespace {

bool ChangeTimeOf(const std::string& path, timespec* when)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    *when = st.st_ctim;
    return true;
}

} // namespace

bool WaitPastChangeTime(const std::string& path)
{
    timespec last{};
    if (!ChangeTimeOf(path, &last)) return false;
    const std::string probe = path + ".clock";
    const bool passed = WaitUntil([&] {
        std::ofstream(probe, std::ios::binary) << 'x';
        timespec now{};
        return ChangeTimeOf(probe, &now) &&
               (now.tv_sec > last.tv_sec || (now.tv_sec == last.tv_sec && now.tv_nsec > last.tv_nsec));
    });
    std::remove(probe.c_str());
    return passed;
}
