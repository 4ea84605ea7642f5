// Settings files are edited by hand and may hold anything.
#include "mainwindow/settings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const tavrix::SettingsValues values = tavrix::parse_settings(text);
    const tavrix::BandPlace band = tavrix::band_in_display(values.top, values.height);
    if (band.height < tavrix::min_loaded_band_height || band.top < 0 ||
        band.top + band.height > 720)
        __builtin_trap();
    // What is saved must read back as itself.
    const tavrix::SettingsValues again =
        tavrix::parse_settings(tavrix::format_settings(QString(), band.top, band.height));
    if (again.top != band.top || again.height != band.height)
        __builtin_trap();
    return 0;
}
