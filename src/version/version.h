// The program's version: what `git describe --always --dirty` said of the
// source tree when the program was built (a tag, commits since it and the
// commit, "-dirty" for uncommitted changes), or "unknown" when the sources
// were not a git checkout. Files that a program writes name it, so that a
// result can be traced to the code that made it.
#pragma once

const char* ProgramVersion();
