#pragma once

#include <string>

namespace tavrix {

// UTF-8 of X11 compound text (the COMPOUND_TEXT type that Xlib programs such as xterm give their
// titles when these go beyond Latin-1). Characters of a set that cannot be read become "?".
std::string compound_text_to_utf8(const std::string& text);

} // namespace tavrix
