/*
 * fflush(nullptr) flushes every open output stream before std::exit ends the process.
 */
#include "common/EndProgram.h"

#include <cstdio>
#include <cstdlib>

void EndProgram(int exitCode) {
    std::fflush(nullptr);
    std::exit(exitCode);
}
