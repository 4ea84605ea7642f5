// Runs the OCR stand-in until it is killed, for trying the tool by hand:
//   ocr_standin --ak KEY --sk SECRET --words "first line" --words "second line"
//   ocr_standin --ak KEY --sk SECRET --offline
//   ocr_standin --fail 500 --fail-first 10 --words "back again"
// then start the tool with the printed TAVRIX_OCR_HOST and TAVRIX_OCR_CA_FILE.
#include "ocr/offline/offline_ocr.h"
#include "tools/ocr_standin/ocr_standin.h"
#include "tools/ocr_standin/offline_reader.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// The failure kinds are listed by hand here; they have to match the names Answer::named_fault()
// accepts.
const char* const usage_text =
    "usage: ocr_standin [--ak KEY] [--sk SECRET] [--token TOKEN] [--port N]\n"
    "                   [--words LINE... | --offline] [--fail KIND [--fail-first N]]\n"
    "An HTTPS stand-in of the OCR web service on 127.0.0.1, until SIGINT or SIGTERM.\n"
    "  --ak KEY, --sk SECRET  the keys that get a token (default standin-ak, standin-sk)\n"
    "  --token TOKEN          the token handed out (default: a random one)\n"
    "  --port N               the port to listen on (default: a free one)\n"
    "  --words LINE           answer every recognition with these lines (repeat for more)\n"
    "  --offline              answer every recognition with what the offline OCR engine reads\n"
    "                         in the posted picture (its models as for the tool: "
    "TAVRIX_OCR_MODELS,\n"
    "                         TAVRIX_ONNXRUNTIME); an internal error when it cannot read\n"
    "  --fail KIND            answer recognitions with a failure: 500, not-json, drop, hold,\n"
    "                         quota (error_code 17), qps (18), token (110), huge (20 MB)\n"
    "  --fail-first N         only the first N recognitions fail, the others answer as above\n"
    "  --help                 show this text\n"
    "Without --words or --offline every recognition reads 测试字幕.\n";

// Returns the exit code, so that a caller can print the text and leave in one statement.
int usage() {
    std::cerr << usage_text;
    return 2;
}

} // namespace

// Works in a fixed order: read the flags, check their combinations, block the stop signals, start
// the server, set its answers, print its address, then sleep until a signal comes.
int main(int argc, char** argv) {
    tavrix::OcrStandin::Options options;
    std::vector<std::string> words;
    bool fixed_answer = false;
    bool offline = false;
    std::optional<tavrix::OcrStandin::Answer> failure;
    // -1 stands for "not given"; 0 is a real value, with which no recognition fails.
    long fail_first = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // The flags without a value have to be dealt with before the next argument is taken as
        // one.
        if (flag == "--help") {
            std::cout << usage_text;
            return 0;
        }
        if (flag == "--offline") {
            offline = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        // Whatever follows is the value, even if it looks like a flag: "--words --offline" answers
        // with the text "--offline".
        const std::string value = argv[++i];
        if (flag == "--ak")
            options.ak = value;
        else if (flag == "--sk")
            options.sk = value;
        else if (flag == "--token")
            options.token = value;
        else if (flag == "--port")
            options.port = std::stoi(value);
        else if (flag == "--words")
            words.push_back(value), fixed_answer = true;
        else if (flag == "--fail") {
            // An unknown kind comes back empty and ends in the usage text.
            failure = tavrix::OcrStandin::Answer::named_fault(value);
            if (!failure)
                return usage();
        } else if (flag == "--fail-first") {
            fail_first = std::strtol(value.c_str(), nullptr, 10);
            // Negative counts are refused, as -1 already marks a missing flag.
            if (fail_first < 0)
                return usage();
        } else
            return usage();
    }
    // Checked after the loop, so the flags may come in any order. Fixed lines and the offline
    // engine exclude each other, and a count needs a failure to repeat.
    if ((offline && fixed_answer) || (fail_first >= 0 && !failure))
        return usage();

    // Block the stop signals before the server's threads start, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        // The server is already listening when this returns. The address is printed only after the
        // answers are set, so a client that waits for it does not meet the built-in answer first.
        tavrix::OcrStandin standin(options);
        if (fixed_answer)
            standin.set_default_answer(tavrix::OcrStandin::Answer::words(words));
        // There is one default answer, so this replaces the lines set just above and has to come
        // after them.
        if (failure && fail_first < 0)
            standin.set_default_answer(*failure);
        // Queued answers go out before the default one or the reader: with "--fail 500
        // --fail-first 2 --words hi" two valid recognitions get a 500 and the third reads "hi".
        for (long i = 0; failure && i < fail_first; ++i)
            standin.push_answer(*failure);
        if (offline) {
            // Loading the models takes a moment; better before the first picture comes.
            const auto engine = tavrix::OfflineOcr::shared();
            // A missing engine is only reported; the server runs on, and its reader is set all the
            // same.
            if (!engine->available())
                std::cout << "offline OCR unavailable, every recognition fails "
                          << engine->unavailable_reason().toStdString() << "\n";
            standin.set_reader(tavrix::offline_reader(engine));
        }
        // Flushed by hand, since a script reading these lines through a pipe would otherwise see
        // nothing while the process sleeps below.
        std::cout << "port " << standin.port() << "\n"
                  << "TAVRIX_OCR_HOST=" << standin.host() << "\n"
                  << "TAVRIX_OCR_CA_FILE=" << standin.ca_file() << "\n"
                  << std::flush;
        int signal = 0;
        // A signal that came during the start-up is still pending, as it was blocked, and ends
        // this wait at once.
        sigwait(&stop_signals, &signal);
        // Counts token requests and unknown paths too, not just recognitions.
        std::cout << "stopped, " << standin.requests().size() << " requests\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
