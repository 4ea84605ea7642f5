#pragma once

#include "ocr/ocr_engine.h"
#include "tools/ocr_standin/ocr_standin.h"

#include <memory>

namespace tavrix {

// A stand-in reader that has `engine` read each posted picture and answers with its lines as
// the service does (Answer::words), status 200. When the engine reads nothing (it is
// unavailable, or fails on the picture) the answer is the service's own internal error:
//   {"error_code":282000,"error_msg":"internal error"}
// Pictures are read one at a time in the process, whatever the number of connections.
OcrStandin::Reader offline_reader(std::shared_ptr<OcrEngine> engine);

// The same with the offline engine of this process (OfflineOcr::shared()).
OcrStandin::Reader offline_reader();

} // namespace tavrix
