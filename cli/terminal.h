#pragma once

namespace tavrix::cli {

// Whether standard error goes to a terminal, where the progress line is redrawn in place. Each
// platform asks its own way, in a file of its own that the build chooses.
bool error_output_is_terminal();

} // namespace tavrix::cli
