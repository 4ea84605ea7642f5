/*
 * Asks the Windows C runtime's _isatty about the descriptor behind stderr.
 */
#include "cli/terminal.h"

#include <cstdio>
#include <io.h>

namespace tavrix::cli {

bool error_output_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

} // namespace tavrix::cli
