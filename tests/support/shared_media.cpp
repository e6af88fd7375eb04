// Owns the folder of shared media files: one file per recipe, named by the
// recipe's hash, each made under a lock of its own.
#include "support/shared_media.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A hash that is the same in every build of the tests (FNV-1a, 64 bits).
std::string Hash(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// A held lock on a recipe's lock file; released with the descriptor.
class RecipeLock {
public:
    explicit RecipeLock(const std::filesystem::path& file) : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ < 0) return;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~RecipeLock()
    {
        if (fd_ >= 0) close(fd_);
    }
    RecipeLock(const RecipeLock&) = delete;
    RecipeLock& operator=(const RecipeLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

// The files this process was given, each by the hash of its recipe, with
// its size and time as given: a test that changed one after made another.
struct Given {
    std::string recipe;
    std::uintmax_t size;
    std::filesystem::file_time_type time;
};
std::mutex givenLock;
std::map<std::string, Given> given;

void Remember(const std::string& path, const std::string& recipe)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, ec);
    if (ec) return;
    const std::lock_guard<std::mutex> hold(givenLock);
    given[path] = {Hash(recipe), size, time};
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

bool MakeShared(const std::string& recipe, const std::string& path, const std::function<bool()>& make)
{
    const char* folder = std::getenv(kSharedMediaVariable);
    if (folder == nullptr || *folder == '\0') {
        if (!make()) return false;
        Remember(path, recipe);
        return true;
    }
    std::error_code ec;
    const std::filesystem::path dir(folder);
    std::filesystem::create_directories(dir, ec);
    const std::string name = Hash(recipe) + std::filesystem::path(path).extension().string();
    const std::filesystem::path kept = dir / name;
    RecipeLock lock(dir / (name + ".lock"));
    if (!lock.Held()) return make();
    // A copy, never a link: tests cut, zero and rewrite what they are given.
    if (std::filesystem::exists(kept, ec) &&
        std::filesystem::copy_file(kept, path, std::filesystem::copy_options::overwrite_existing, ec)) {
        Remember(path, recipe);
        return true;
    }
    if (!make()) return false;
    Remember(path, recipe);
    // Kept whole or not at all: a process stopped while copying leaves a part.
    const std::filesystem::path part = dir / (name + ".part" + std::to_string(getpid()));
    if (std::filesystem::copy_file(path, part, std::filesystem::copy_options::overwrite_existing, ec)) {
        std::filesystem::rename(part, kept, ec);
    }
    if (ec) std::filesystem::remove(part, ec);
    return true;
}

bool RunShared(const std::string& command, const std::string& path)
{
    std::string recipe = command;
    {
        const std::lock_guard<std::mutex> hold(givenLock);
        // A path that begins another comes before it in the map: the longer
        // is replaced first.
        for (auto it = given.rbegin(); it != given.rend(); ++it) {
            std::error_code ec;
            if (it->first == path || std::filesystem::file_size(it->first, ec) != it->second.size ||
                std::filesystem::last_write_time(it->first, ec) != it->second.time || ec) {
                continue;
            }
            Replace(recipe, it->first, "{" + it->second.recipe + "}");
        }
    }
    Replace(recipe, path, "{out}");
    return MakeShared("command " + recipe, path,
                      [&] { return std::system(("(" + command + ") > /dev/null 2>&1").c_str()) == 0; });
}
