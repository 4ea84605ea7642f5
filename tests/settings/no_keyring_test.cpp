#include "settings_fixture.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

namespace tavrix {
namespace {

using test::saved_bytes;

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Files under `root` whose bytes contain `secret`.
QStringList files_holding(const QString& root, const QByteArray& secret) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (test::file_bytes(path).contains(secret))
            found << path;
    }
    return found;
}

// The desktop decides which of QtKeychain's ways to the store is taken; its plain-text fallback
// lives on the KWallet way. QtKeychain picks once per process, and ctest runs every case in a
// process of its own.
struct Desktop {
    const char* name;
    const char* xdg_current_desktop;
    const char* kde_session_version;
};

void PrintTo(const Desktop& d, std::ostream* os) {
    *os << d.name;
}

class NoKeyring : public test::WindowTest, public testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override {
        // A session bus address that leads nowhere: no credential storage can be reached.
        // Nothing has used the bus before this point.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrix-test-bus");
        qputenv("XDG_CURRENT_DESKTOP", GetParam().xdg_current_desktop);
        qputenv("KDE_SESSION_VERSION", GetParam().kde_session_version);
        WindowTest::SetUp();
        ASSERT_FALSE(test::secret_service_running()) << "this test needs a bus without a store";
        // Where QtKeychain's plain-text fallback would write, were it switched on.
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("HOME", config.path().toUtf8());
    }
    QTemporaryDir config;
};

TEST_P(NoKeyring, KeyStaysInMemoryWithOneLineAndNeverInTheClear) {
    testing::internal::CaptureStdout();
    main& w = open_window_with("AK = \"ak\"\nSK = \"\"\nrec_pos = \"300,80\"");
    EXPECT_EQ(w.ed_sk->text(), QString());
    test::type_text(w.ed_sk, QStringLiteral("topsecret"));
    QTest::qWait(200);
    QTest::mouseClick(w.rec, Qt::LeftButton, {}, QPoint(10, 10));
    window.reset();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(count_of(out, "密钥存储不可用!"), 1) << out;
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), 300, 80));
    EXPECT_EQ(files_holding(config.path(), "topsecret"), QStringList());
    EXPECT_EQ(files_holding(dir.path(), "topsecret"), QStringList());
}

TEST_P(NoKeyring, KeyFromTheFileIsUsedAndStillLeavesTheFile) {
    testing::internal::CaptureStdout();
    main& w = open_window_with("AK = \"ak\"\nSK = \"file-secret\"\nrec_pos = \"300,80\"");
    EXPECT_EQ(w.ed_sk->text(), QStringLiteral("file-secret"));
    test::type_text(w.ed_ak, QStringLiteral("2"));
    QTest::qWait(200);
    EXPECT_EQ(w.ed_sk->text(), QStringLiteral("file-secret"));
    window.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "密钥存储不可用!"), 1) << out;
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak2"), 300, 80));
    EXPECT_EQ(files_holding(config.path(), "file-secret"), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoKeyring,
                         testing::Values(Desktop{"secret_service", "", ""},
                                         Desktop{"kwallet", "KDE", "4"}),
                         [](const testing::TestParamInfo<Desktop>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tavrix
