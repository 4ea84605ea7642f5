#include "mainwindow.h"

#include "ocr/baiduorc.h"
#include "ocr/offline/offline_ocr.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QTextCursor>

namespace tavrix {

namespace {

const char* const kEngineKey = "ocr_engine";
const char* const kWebEngine = "baidu";
const char* const kOfflineEngine = "offline";

QSettings engine_settings() {
    return QSettings(QStringLiteral("Tavrix"), QStringLiteral("tavrix"));
}

} // namespace

void main::engine_init() {
    auto* label = new QLabel(QStringLiteral("识别引擎:"), groupBox);
    cmb_engine = new QComboBox(groupBox);
    cmb_engine->setObjectName(QStringLiteral("cmb_engine"));
    cmb_engine->setToolTip(QStringLiteral("识别引擎"));
    cmb_engine->addItem(QStringLiteral("百度OCR"), QString::fromLatin1(kWebEngine));
    cmb_engine->addItem(QStringLiteral("本地OCR"), QString::fromLatin1(kOfflineEngine));

    // Without a saved choice, a user who has no API key yet starts with the engine that needs none.
    // That first choice is kept, so typing a key later does not switch engines behind the
    // user's back at the next start.
    const QString saved = engine_settings().value(kEngineKey).toString();
    const bool offline = saved.isEmpty() ? ed_ak->text().isEmpty() : saved == kOfflineEngine;
    cmb_engine->setCurrentIndex(offline ? 1 : 0);
    if (saved.isEmpty())
        engine_settings().setValue(kEngineKey, cmb_engine->currentData().toString());
    // The closed box is narrow; its list shows the names whole.
    cmb_engine->view()->setMinimumWidth(cmb_engine->view()->sizeHintForColumn(0) + 30);

    const int at = horizontalLayout_3->indexOf(bt_start);
    horizontalLayout_3->insertWidget(at, label);
    horizontalLayout_3->insertWidget(at + 1, cmb_engine);

    connect(cmb_engine, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        engine_settings().setValue(kEngineKey, cmb_engine->currentData().toString());
        // The next recognition already uses the chosen engine, during a run too.
        bd = make_ocr_client();
    });
}

std::unique_ptr<OcrEngine> main::make_ocr_client() {
    const bool offline = cmb_engine && cmb_engine->currentData().toString() == kOfflineEngine;
    if (!offline) {
        auto client =
            std::make_unique<Baiduorc>(ed_ak->text(), ed_sk->text(), cb_High_Accuracy->isChecked());
        // Without a token every recognition fails and a run retries the same frame for ever;
        // the reason is otherwise only on standard output, which a desktop user never sees.
        if (!client->access_token)
            append_log_plain(QStringLiteral("百度OCR没有取得访问令牌,请检查AK、SK和网络"));
        return client;
    }

    auto engine = OfflineOcr::shared();
    if (!engine->available() && !offline_unavailable_reported) {
        offline_unavailable_reported = true;
        // Plain text: the reason may hold a path with characters that rich text would swallow.
        append_log_plain(QStringLiteral("本地OCR不可用: ") + engine->unavailable_reason());
        ted_log->moveCursor(QTextCursor::End);
    }
    // An unavailable engine reads nothing, so recognitions fail where the user can see it rather
    // than the pictures going to the web service the user chose not to use.
    return std::make_unique<SharedOcrEngine>(engine);
}

} // namespace tavrix
