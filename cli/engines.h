#pragma once

#include "cli/options.h"
#include "ocr/ocr_engine.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tavrix::cli {

// Makes one engine for each job, so that jobs never share an engine's state.
using EngineFactory = std::function<std::shared_ptr<OcrEngine>()>;

struct EngineSetup {
    EngineFactory make;
    QString error; // set when no engine can be made; `make` is empty then
};

// The web engine's keys: the environment first, then the settings file in the working folder,
// then (secret key only) the credential store.
struct WebKeys {
    QString ak;
    QString sk;
};
WebKeys web_keys();

// Prepares the engine of `options` and makes sure it can read: the offline models load, the
// web service hands out a token.
EngineSetup prepare_engine(const Options& options);

} // namespace tavrix::cli
