#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>
#include <QUuid>
#include <gtest/gtest.h>

namespace tavrix::test {

// True when a Secret Service answers on the session bus (scripts/with-test-keyring.sh starts one).
inline bool secret_service_running() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

// Gives the test an entry of its own in the store, so that tests running side by side and the
// user's own entry never meet.
inline QString use_own_keychain_entry() {
    const QString service =
        QStringLiteral("tavrix-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    qputenv("TAVRIX_KEYCHAIN_SERVICE", service.toUtf8());
    return service;
}

} // namespace tavrix::test

// Without a Secret Service the test cannot say anything; on CI that is a failure, not a skip.
#define TAVRIX_REQUIRE_SECRET_SERVICE()                                                            \
    do {                                                                                           \
        if (!tavrix::test::secret_service_running()) {                                             \
            if (qgetenv("CI") == "true")                                                           \
                FAIL() << "no Secret Service on the session bus; run under "                       \
                          "dbus-run-session -- scripts/with-test-keyring.sh";                      \
            GTEST_SKIP() << "no Secret Service on the session bus";                                \
        }                                                                                          \
    } while (false)
