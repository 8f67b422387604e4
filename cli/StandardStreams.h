#pragma once

namespace korvane {

// At the very start of main, before anything opens a file: descriptors 0, 1
// and 2 that are closed are opened on /dev/null, so no report, result or
// lock file can become the program's stdin, stdout or stderr; SIGPIPE is
// ignored, so a write to a pipe whose reader went away fails (EPIPE)
// instead of killing the run. False when /dev/null cannot be opened for a
// closed one: the program must not run then.
bool PrepareStandardStreams();

}  // namespace korvane
