/*
 * Asks isatty about the descriptor behind stderr, the POSIX way.
 */
#include "cli/terminal.h"

#include <cstdio>
#include <unistd.h>

namespace tavrix::cli {

bool error_output_is_terminal() {
    return isatty(fileno(stderr)) != 0;
}

} // namespace tavrix::cli
