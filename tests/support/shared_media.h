// Media files that the tests make with the ffmpeg program, shared between the
// test processes of one `make test` run: the plain run's processes, its shards
// and the sanitized run make the same files from the same recipes, and making
// them took a good part of the run's CPU time.
#pragma once

#include <functional>
#include <string>

// The variable that names the folder the files are shared in. Unset, every
// file is made where it is asked for, as it always is in a process alone.
constexpr const char* kSharedMediaVariable = "ZARVO_SHARED_MEDIA";

// Gives `path` the file that `recipe` describes: a copy of the one made
// before, or what `make` writes there (true when it did), which is then kept
// for the next process that asks. `recipe` must name everything the file
// depends on but the code that makes it, which is the same throughout a run.
// Processes asking for one recipe at once make it once: the others wait.
bool MakeShared(const std::string& recipe, const std::string& path, const std::function<bool()>& make);

// Runs the shell command `command`, its output thrown away, to write `path`
// through MakeShared (true when it exits 0). Its recipe is the command, where
// `path` and each file this process was given by MakeShared and has not
// changed since stand for what they are made of: any other path it names
// (a test's own folder) keeps the file to this process.
bool RunShared(const std::string& command, const std::string& path);
