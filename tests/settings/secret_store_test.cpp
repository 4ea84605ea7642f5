/*
 * Tests the secret store against a running Secret Service, with an entry of its own for each test.
 * Writes are queued by write() and are certain to have arrived only after flush() or the
 * destruction of the store. Results are therefore read after one of these, through secret-tool or
 * a new store object that cannot answer from the memory of the first.
 */
#include "keyring.h"
#include "mainwindow/secret_store.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// What another client of the Secret Service finds under the entry, so the test does not take
// the store's word for it.
QString lookup_with_secret_tool(const QString& service) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"),
                QStringLiteral("SK")});
    // This is also false when the tool could not be started. The marker text keeps that apart from
    // an empty entry, which some tests expect.
    if (!tool.waitForFinished(10000))
        return QStringLiteral("<secret-tool did not finish>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

class SecretStoreTest : public testing::Test {
protected:
    void SetUp() override {
        TAVRIX_REQUIRE_SECRET_SERVICE();
        service = test::use_own_keychain_entry();
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped or failed. The entry name is then not set in the
        // environment, and the write below would remove the default entry, which may be the user's
        // own.
        if (service.isEmpty())
            return;
        auto store = make_secret_store();
        store->write(QString());
        store->flush();
    }
    QString service;
};

TEST_F(SecretStoreTest, ServiceNameComesFromEnvironment) {
    EXPECT_EQ(secret_store_service(), service);
    // The name is looked up at each call. It has to be put back at the end, or TearDown would work
    // on the default entry.
    qunsetenv("TAVRIX_KEYCHAIN_SERVICE");
    EXPECT_EQ(secret_store_service(), QStringLiteral("Tavrix字幕提取器"));
    qputenv("TAVRIX_KEYCHAIN_SERVICE", service.toUtf8());
}

TEST_F(SecretStoreTest, EmptyStoreReadsEmptyWithoutComplaint) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(make_secret_store()->read(), QString());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SecretStoreTest, KeystrokeWritesArriveInOrderLastWins) {
    {
        auto store = make_secret_store();
        testing::internal::CaptureStdout();
        for (const char* value : {"s", "se", "sec", "secr", "密钥"})
            store->write(QString::fromUtf8(value));
        store->flush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(lookup_with_secret_tool(service), QStringLiteral("密钥"));
    EXPECT_EQ(make_secret_store()->read(), QStringLiteral("密钥"));
}

// A value written again while another is on its way must still be the one that stays.
TEST_F(SecretStoreTest, ReturningToTheStoredValueWins) {
    auto store = make_secret_store();
    store->write(QStringLiteral("a"));
    store->flush();
    // Were the second "a" dropped because it equals the value already stored, "b" would arrive
    // last and stay.
    store->write(QStringLiteral("b"));
    store->write(QStringLiteral("a"));
    store->flush();
    EXPECT_EQ(lookup_with_secret_tool(service), QStringLiteral("a"));
    EXPECT_EQ(make_secret_store()->read(), QStringLiteral("a"));
}

TEST_F(SecretStoreTest, DestructionDeliversPendingWrites) {
    {
        // No flush here: leaving the block destroys the store, and that alone has to deliver both
        // values in order.
        auto store = make_secret_store();
        store->write(QStringLiteral("first"));
        store->write(QStringLiteral("last"));
    }
    EXPECT_EQ(make_secret_store()->read(), QStringLiteral("last"));
}

TEST_F(SecretStoreTest, EmptyValueRemovesTheEntry) {
    auto store = make_secret_store();
    store->write(QStringLiteral("x"));
    store->flush();
    // Shows that the entry was really there, so that the empty lookup at the end proves its
    // removal.
    ASSERT_EQ(lookup_with_secret_tool(service), QStringLiteral("x"));
    testing::internal::CaptureStdout();
    store->write(QString());
    store->flush();
    // Removing an entry that is already gone is no failure either.
    store->write(QStringLiteral("y"));
    store->write(QString());
    store->flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(lookup_with_secret_tool(service), QString());
    EXPECT_EQ(make_secret_store()->read(), QString());
}

} // namespace
} // namespace tavrix
