/*
 * Checks the conversion of X11 compound text to UTF-8 against a table of byte strings, from plain
 * ASCII through switched character sets to damaged input.
 */
#include "capture/compound_text.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(CompoundText, ReadsTheSetsXlibWritesTitlesIn) {
    struct Case {
        const char* name;
        std::string text;
        std::string utf8;
    };
    // Input that cannot be converted shows up as question marks: one for each broken byte in a
    // UTF-8 segment, one for half a pair. In the Big5 case the two bytes after the segment's
    // opening give its length, 0 * 128 + 11: six for the name, one separator and four of text, so
    // the "!" lies outside.
    const std::vector<Case> cases = {
        {"ASCII", "Player 1", "Player 1"},
        // GR starts out as the right half of Latin-1.
        {"Latin-1 right half", "Caf\xe9", "Café"},
        // What xterm sets for the title 播放器: JIS X 0208 designated to GL.
        {"JIS X 0208 in GL", "\x1b$(BGEJ|4o", "播放器"},
        {"GB 2312 in GL then ASCII", "\x1b$(A2%7EFw\x1b(B v2", "播放器 v2"},
        {"GB 2312 in GR", "\x1b$)A\xb2\xa5\xb7\xc5\xc6\xf7", "播放器"},
        {"KS C 5601 in GR", "\x1b$)C\xc7\xd1\xb1\xdb", "한글"},
        {"JIS X 0201 Katakana in GR", "\x1b)I\xb1\xb2", "ｱｲ"},
        {"Cyrillic right half", "\x1b-L\xbf\xe0\xd8\xd2\xd5\xe2", "Привет"},
        {"UTF-8 segment", "a\x1b%G字幕\x1b%@b", "a字幕b"},
        {"UTF-8 segment with broken bytes",
         "\x1b%G\xa5\xe5\xad\xc0\x80\xed\xa0\x80\xf0\x9f\x98\x80", "????????\xf0\x9f\x98\x80"},
        {"UTF-8 segment cut short", "\x1b%G\xe5\xad", "??"},
        {"Big5 extended segment",
         "\x1b%/2\x80\x8b"
         "big5-0\x02\xbc\xbd\xa9\xf1!",
         "播放!"},
        {"direction changes", "\x9b\x32]ab\x9b]", "ab"},
        {"unknown set", "\x1b$(Zab\x1b(Bc", "??c"},
        {"pair cut short", "\x1b$(BG", "?"},
        {"escape at the end", "ab\x1b$(", "ab"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // Names the failing row in the test output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compound_text_to_utf8(c.text), c.utf8);
    }
}

} // namespace
} // namespace tavrix
