/*
 * Wraps a recognition engine as a Reader; a missing engine or a failed recognition becomes a
 * failed read with a cause.
 */
#include "subtitles/engine_reader.h"

namespace tavrix {

ReadResult read_result_of(const Recognition& recognition) {
    ReadResult result;
    if (!recognition.ok) {
        result.ok = false;
        result.failure = recognition.failure.isEmpty() ? QStringLiteral("no usable answer")
                                                       : recognition.failure;
        return result;
    }
    // Blank lines stay in: cue_of drops their text, yet mean_confidence still counts them.
    for (const RecognisedLine& line : recognition.lines)
        result.lines.push_back({line.text, line.confidence});
    return result;
}

Reader engine_reader(std::shared_ptr<OcrEngine> engine) {
    // The captured shared_ptr keeps the engine alive as long as the reader exists.
    return [engine](const cv::Mat& crop, cv::Range likely, const cv::Mat& strokes) {
        if (!engine)
            return ReadResult{false, {}, QStringLiteral("no engine")};
        return read_result_of(engine->recognize_likely_within(
            crop, {likely.start, likely.end}, strokes.empty() ? nullptr : &strokes));
    };
}

unsigned engine_readers(const OcrEngine* engine) {
    // A null engine still counts as one reader, whose reads each fail.
    return engine && engine->concurrent() ? 2 : 1;
}

} // namespace tavrix
