#pragma once

#include <QString>

class QTextCodec;

namespace tavrix {

// Writes the window's text file: `text` in text mode, in the platform's encoding where it holds
// every character, UTF-8 otherwise. The folder is made when missing. The file is written to a
// temporary one that replaces `path` only when complete, so a failed write leaves any earlier
// file as it was. On failure returns false and sets `error` to the cause.
bool write_text_file(const QString& path, const QString& text, QString* error);

} // namespace tavrix
