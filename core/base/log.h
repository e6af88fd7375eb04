// The library's log, "Log.txt" in the start directory: every line carries
// the milliseconds since the log was created and the current indentation;
// everything written also goes to the debugger output. Each write is
// serialised, so other threads may log too.
#pragma once

// Deletes and re-creates the log file; always 1.
int CreateLogFile();
// Reads the folder the library starts in, where the log lives, into
// SysState.StartDirectory with readFolder, then creates the log there;
// always 1. The folder is written under the log's lock: a thread the entries
// refuse writes its line meanwhile, and that line reads the folder.
int CreateLogFileIn(int (*readFolder)(char* folder));
// Runs body under the log's lock, for a write to the log's fields of
// SysState made outside the log.
void RunUnderLogLock(void (*body)());
// Appends the text (line feeds written as CR LF); always -1, so a failure
// can be logged and answered in one statement.
int WriteLog(const char* text);
// Formats into 1,024 bytes (truncating), appends a line feed; always -1.
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int IncreaseLogIndent();
// Not below 0.
int DecreaseLogIndent();

// Sends the text to the debugger output (standard error) alone, unless
// ZARVO_QUIET asks for quiet.
void WriteDebugOutput(const char* text);
// The line that tells the user why the start-up was refused or the program
// ends, in English beside the log's own line: written to the debugger output
// even under ZARVO_QUIET, since nothing else on screen would show why.
void WriteExitReason(const char* reason);
