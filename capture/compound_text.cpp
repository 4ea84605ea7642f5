#include "capture/compound_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <optional>
#include <type_traits>

namespace tavrix {

namespace {

struct CloseIconv {
    void operator()(void* converter) const { iconv_close(static_cast<iconv_t>(converter)); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, CloseIconv>;

// `bytes` in `charset` as UTF-8; nothing when iconv does not know the set or the bytes are no
// valid text in it.
std::optional<std::string> to_utf8(const char* charset, const std::string& bytes) {
    const iconv_t raw = iconv_open("UTF-8", charset);
    if (raw == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    Iconv converter(raw);
    std::string in = bytes;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    if (iconv(converter.get(), &in_at, &in_left, &out_at, &out_left) ==
            static_cast<std::size_t>(-1) ||
        in_left != 0)
        return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

// What a designation puts into GL or GR. Each character is handed to iconv in the encoding named
// here, rewritten as that encoding expects it.
struct CharacterSet {
    enum class Kind { ascii, single, double_byte, unknown };
    Kind kind = Kind::ascii;
    const char* charset = nullptr;
    // Bytes put before each character: EUC's single shifts for the sets beyond its first two.
    const char* prefix = "";
};

CharacterSet single_byte(const char* charset, const char* prefix = "") {
    return {CharacterSet::Kind::single, charset, prefix};
}
CharacterSet double_byte(const char* charset, const char* prefix = "") {
    return {CharacterSet::Kind::double_byte, charset, prefix};
}
const CharacterSet unknown_set{CharacterSet::Kind::unknown};

CharacterSet set_of_94(char final_byte, bool to_gr) {
    if (!to_gr && (final_byte == 'B' || final_byte == 'J'))
        return {}; // ASCII, or JIS X 0201 Roman, which differs from it in two symbols only
    if (to_gr && final_byte == 'I')
        return single_byte("EUC-JP", "\x8e"); // JIS X 0201 Katakana
    return unknown_set;
}

CharacterSet set_of_96(char final_byte) {
    switch (final_byte) {
    case 'A':
        return single_byte("ISO-8859-1");
    case 'B':
        return single_byte("ISO-8859-2");
    case 'C':
        return single_byte("ISO-8859-3");
    case 'D':
        return single_byte("ISO-8859-4");
    case 'F':
        return single_byte("ISO-8859-7");
    case 'G':
        return single_byte("ISO-8859-6");
    case 'H':
        return single_byte("ISO-8859-8");
    case 'L':
        return single_byte("ISO-8859-5");
    case 'M':
        return single_byte("ISO-8859-9");
    case 'V':
        return single_byte("ISO-8859-10");
    case 'Y':
        return single_byte("ISO-8859-13");
    case '_':
        return single_byte("ISO-8859-14");
    case 'b':
        return single_byte("ISO-8859-15");
    case 'f':
        return single_byte("ISO-8859-16");
    default:
        return unknown_set;
    }
}

CharacterSet set_of_94x94(char final_byte) {
    switch (final_byte) {
    case 'A':
        return double_byte("EUC-CN"); // GB 2312
    case 'B':
        return double_byte("EUC-JP"); // JIS X 0208
    case 'C':
        return double_byte("EUC-KR"); // KS C 5601
    case 'D':
        return double_byte("EUC-JP", "\x8f"); // JIS X 0212
    default:
        return unknown_set;
    }
}

// Charsets of the extended segments that Xlib writes for encodings outside ISO 2022.
const char* extended_charset(std::string name) {
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "big5-0")
        return "BIG5";
    if (name == "gbk-0")
        return "GBK";
    if (name == "gb18030-0")
        return "GB18030";
    if (name == "big5hkscs-0")
        return "BIG5-HKSCS";
    return nullptr;
}

// Appends the UTF-8 character at `at` of `text` to `out` and says how many bytes it took; a
// byte that starts no well-formed character becomes "?", so the result is always UTF-8.
std::size_t append_utf8_character(const std::string& text, std::size_t at, std::string& out) {
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned lowest = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, lowest = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, lowest = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, lowest = 0x10000;
    if (length == 0) {
        out += '?';
        return 1;
    }
    unsigned code = length == 1 ? lead : lead & (0x3fu >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            length = 0;
            break;
        }
        code = code << 6 | (byte(i) & 0x3f);
    }
    if (length == 0 || code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        out += '?';
        return 1;
    }
    out.append(text, at, length);
    return length;
}

class Decoder {
public:
    explicit Decoder(const std::string& text) : text_(text) {}

    std::string run() {
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (utf8_) {
                if (c == 0x1b && text_.compare(at_, 3, "\x1b%@") == 0) {
                    utf8_ = false;
                    at_ += 3;
                } else {
                    at_ += append_utf8_character(text_, at_, out_);
                }
                continue;
            }
            if (c == 0x1b)
                escape();
            else if (c == 0x9b)
                skip_control_sequence();
            else if (c == '\t' || c == '\n' || c == ' ')
                out_ += static_cast<char>(c), ++at_;
            else if (c > 0x20 && c < 0x7f)
                character(gl_, 0x80);
            else if (c >= 0xa0)
                character(gr_, 0);
            else
                ++at_; // other controls have no place in compound text
        }
        return out_;
    }

private:
    // One character of `set` starting at the present byte; `high` is added to each byte to give
    // the form the set's EUC or ISO 8859 encoding uses.
    void character(const CharacterSet& set, unsigned char high) {
        if (set.kind == CharacterSet::Kind::ascii) {
            out_ += text_[at_++];
            return;
        }
        if (set.kind == CharacterSet::Kind::unknown) {
            out_ += '?';
            ++at_;
            return;
        }
        const std::size_t width = set.kind == CharacterSet::Kind::double_byte ? 2 : 1;
        std::string bytes = set.prefix;
        for (std::size_t i = 0; i < width; ++i) {
            // Both bytes of a pair come from the same half.
            const auto b = at_ + i < text_.size() ? static_cast<unsigned char>(text_[at_ + i]) : 0;
            if ((high ? (b <= 0x20 || b >= 0x7f) : b < 0xa0)) {
                out_ += '?';
                ++at_;
                return;
            }
            bytes += static_cast<char>(b | high);
        }
        at_ += width;
        out_ += to_utf8(set.charset, bytes).value_or("?");
    }

    void escape() {
        std::size_t i = at_ + 1;
        std::string intermediates;
        while (i < text_.size() && text_[i] >= 0x20 && text_[i] <= 0x2f)
            intermediates += text_[i++];
        if (i >= text_.size()) {
            at_ = i;
            return;
        }
        const char final_byte = text_[i];
        at_ = i + 1;
        if (intermediates == "(")
            gl_ = set_of_94(final_byte, false);
        else if (intermediates == ")")
            gr_ = set_of_94(final_byte, true);
        else if (intermediates == "-")
            gr_ = set_of_96(final_byte);
        else if (intermediates == "$(" || intermediates == "$")
            gl_ = set_of_94x94(final_byte);
        else if (intermediates == "$)")
            gr_ = set_of_94x94(final_byte);
        else if (intermediates == "%" && final_byte == 'G')
            utf8_ = true;
        else if (intermediates == "%/" && final_byte >= '0' && final_byte <= '4')
            extended_segment();
    }

    // ESC % / F M L name STX bytes: M and L give the length of name, STX and bytes.
    void extended_segment() {
        if (at_ + 2 > text_.size()) {
            at_ = text_.size();
            return;
        }
        const std::size_t length = (static_cast<unsigned char>(text_[at_]) & 0x7f) * 128u +
                                   (static_cast<unsigned char>(text_[at_ + 1]) & 0x7f);
        const std::string segment = text_.substr(at_ + 2, length);
        at_ = std::min(text_.size(), at_ + 2 + length);
        const std::size_t stx = segment.find('\x02');
        if (stx == std::string::npos)
            return;
        const char* charset = extended_charset(segment.substr(0, stx));
        const std::string bytes = segment.substr(stx + 1);
        if (bytes.empty())
            return;
        out_ += (charset ? to_utf8(charset, bytes) : std::nullopt).value_or("?");
    }

    // Direction changes (CSI 1 ], CSI 2 ], CSI ]) do not change the characters.
    void skip_control_sequence() {
        ++at_;
        while (at_ < text_.size() && !(text_[at_] >= 0x40 && text_[at_] <= 0x7e))
            ++at_;
        if (at_ < text_.size())
            ++at_;
    }

    const std::string& text_;
    std::size_t at_ = 0;
    std::string out_;
    CharacterSet gl_{};
    CharacterSet gr_ = single_byte("ISO-8859-1");
    bool utf8_ = false;
};

} // namespace

std::string compound_text_to_utf8(const std::string& text) {
    return Decoder(text).run();
}

} // namespace tavrix
