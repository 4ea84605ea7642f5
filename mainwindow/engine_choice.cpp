#include "mainwindow.h"

#include "ocr/baiduorc.h"

namespace tavrix {

void main::engine_init() {}

std::unique_ptr<OcrEngine> main::make_ocr_client() {
    return std::make_unique<Baiduorc>(ed_ak->text(), ed_sk->text(), cb_High_Accuracy->isChecked());
}

} // namespace tavrix
