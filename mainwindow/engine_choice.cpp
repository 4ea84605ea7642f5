#include "mainwindow.h"

#include "ocr/baiduorc.h"
#include "ocr/offline/offline_ocr.h"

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
    const QString saved = engine_settings().value(kEngineKey).toString();
    const bool offline = saved.isEmpty() ? ed_ak->text().isEmpty() : saved == kOfflineEngine;
    cmb_engine->setCurrentIndex(offline ? 1 : 0);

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
    if (!offline)
        return std::make_unique<Baiduorc>(ed_ak->text(), ed_sk->text(),
                                          cb_High_Accuracy->isChecked());

    auto engine = OfflineOcr::shared();
    if (!engine->available() && !offline_unavailable_reported) {
        offline_unavailable_reported = true;
        // Plain text: the reason may hold a path with characters that rich text would swallow.
        QTextCursor cursor(ted_log->document());
        cursor.movePosition(QTextCursor::End);
        if (!ted_log->document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(QStringLiteral("本地OCR不可用: ") + engine->unavailable_reason());
        ted_log->moveCursor(QTextCursor::End);
    }
    // An unavailable engine reads nothing, so recognitions fail where the user can see it rather
    // than the pictures going to the web service the user chose not to use.
    return std::make_unique<SharedOcrEngine>(engine);
}

} // namespace tavrix
