// A folder of the fuzz process's own under TMPDIR (else /tmp) for the files a
// target writes, removed with what it holds when the process ends. The
// current folder stays as it is: libFuzzer keeps relative corpus paths.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzScratchFolder()
{
    // Never destroyed: the exit handler reads it after the statics are gone.
    static const std::string* const folder = [] {
        const char* env = std::getenv("TMPDIR");
        std::string name = env != nullptr && env[0] == '/' ? env : "/tmp";
        name += "/zarvo-fuzz-XXXXXX";
        if (mkdtemp(name.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return new std::string(name);
    }();
    return *folder;
}
