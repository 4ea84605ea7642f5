#include "mainwindow.h"
#include "secret_store.h"
#include "settings.h"

#include <QLabel>
#include <QSignalBlocker>

namespace tavrix {

main::LoadedBand main::load_settings() {
    if (!secret_store)
        secret_store = make_secret_store();
    const SettingsValues values = parse_settings(read_settings_file(settings_file_name()));
    // Filling the fields is not an edit: it must not rewrite the file it was just read from.
    const QSignalBlocker block_ak(ed_ak);
    const QSignalBlocker block_sk(ed_sk);
    ed_ak->setText(values.ak);
    // A key still found in the file wins; the next save moves it to the store.
    ed_sk->setText(values.sk.isEmpty() ? secret_store->read() : values.sk);
    // A band stored off the display (edited by hand, or from a larger screen) could neither be
    // seen nor dragged back.
    const BandPlace place = band_in_display(values.top, values.height);
    return {place.top, place.height};
}

void main::save() {
    if (!secret_store)
        secret_store = make_secret_store();
    secret_store->write(ed_sk->text());
    // Before the band exists there is no position to write; nothing triggers a save then.
    if (!rec)
        return;
    write_settings_file(settings_file_name(),
                        format_settings(ed_ak->text(), rec->y(), rec->height()));
}

void main::textChanged_ak(const QString&) {
    save();
}

void main::textChanged_sk(const QString&) {
    save();
}

} // namespace tavrix
