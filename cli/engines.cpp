#include "engines.h"

#include "mainwindow/secret_store.h"
#include "mainwindow/settings.h"
#include "ocr/baiduorc.h"
#include "ocr/offline/offline_ocr.h"

namespace tavrix::cli {

namespace {

// Reads no text at once: what is left of a run is decoding, sampling and cutting the band.
class NoReading final : public OcrEngine {
public:
    Recognition recognize(const cv::Mat&) override { return Recognition::read({}); }
};

} // namespace

WebKeys web_keys() {
    WebKeys keys;
    keys.ak = qEnvironmentVariable("TAVRIX_BAIDU_AK");
    keys.sk = qEnvironmentVariable("TAVRIX_BAIDU_SK");
    if (!keys.ak.isEmpty() && !keys.sk.isEmpty())
        return keys;
    const SettingsValues file = parse_settings(read_settings_file(settings_file_name()));
    if (keys.ak.isEmpty())
        keys.ak = file.ak;
    // A key still found in the file wins over the store, as in the window. Without an AK the
    // store need not be asked at all.
    if (keys.sk.isEmpty() && !keys.ak.isEmpty())
        keys.sk = file.sk.isEmpty() ? make_secret_store()->read() : file.sk;
    return keys;
}

EngineSetup prepare_engine(const Options& options) {
    EngineSetup setup;
    switch (options.engine) {
    case EngineKind::none:
        setup.make = [] { return std::make_shared<NoReading>(); };
        return setup;
    case EngineKind::local: {
        const OfflineOcrPaths paths = default_offline_ocr_paths();
        auto first = std::make_shared<OfflineOcr>(paths);
        if (!first->available()) {
            setup.error =
                QStringLiteral("the local engine cannot be used: ") + first->unavailable_reason();
            return setup;
        }
        // The first engine goes to the first job; each further job loads its own.
        auto spare = std::make_shared<std::shared_ptr<OfflineOcr>>(first);
        setup.make = [paths, spare]() -> std::shared_ptr<OcrEngine> {
            if (*spare)
                return std::exchange(*spare, nullptr);
            return std::make_shared<OfflineOcr>(paths);
        };
        return setup;
    }
    case EngineKind::baidu: {
        const WebKeys keys = web_keys();
        if (keys.ak.isEmpty() || keys.sk.isEmpty()) {
            setup.error = QStringLiteral(
                "the web engine needs its keys: set TAVRIX_BAIDU_AK and TAVRIX_BAIDU_SK, or "
                "save them in the window (AK in 配置.txt, SK in the credential store)");
            return setup;
        }
        auto first = std::make_shared<Baiduorc>(keys.ak, keys.sk, options.high_accuracy);
        if (!first->access_token) {
            setup.error = QStringLiteral("the web engine got no access token: ") +
                          (first->last_failure().isEmpty() ? QStringLiteral("check the keys "
                                                                            "and the network")
                                                           : first->last_failure());
            return setup;
        }
        // The cue reader weighs readings of one cue by how sure the engine is of them.
        const bool sure = options.every_cue;
        first->with_probability = sure;
        auto spare = std::make_shared<std::shared_ptr<Baiduorc>>(first);
        const bool high = options.high_accuracy;
        setup.make = [keys, high, sure, spare]() -> std::shared_ptr<OcrEngine> {
            if (*spare)
                return std::exchange(*spare, nullptr);
            auto made = std::make_shared<Baiduorc>(keys.ak, keys.sk, high);
            made->with_probability = sure;
            return made;
        };
        return setup;
    }
    }
    setup.error = QStringLiteral("unknown engine");
    return setup;
}

} // namespace tavrix::cli
