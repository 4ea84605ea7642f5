// Window titles are whatever other programs set.
#include "capture/compound_text.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string utf8 =
        tavrix::compound_text_to_utf8(std::string(reinterpret_cast<const char*>(data), size));
    // The decoder promises UTF-8; a round trip through Qt must not change it.
    const QByteArray bytes = QByteArray::fromStdString(utf8);
    if (QString::fromUtf8(bytes.constData(), bytes.size()).toUtf8() != bytes)
        __builtin_trap();
    return 0;
}
