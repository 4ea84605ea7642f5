// Runs the OCR stand-in until it is killed, for trying the tool by hand:
//   ocr_standin --ak KEY --sk SECRET --words "first line" --words "second line"
// then start the tool with the printed TAVRIX_OCR_HOST and TAVRIX_OCR_CA_FILE.
#include "tools/ocr_standin/ocr_standin.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: ocr_standin [--ak KEY] [--sk SECRET] [--token TOKEN] [--port N]"
                 " [--words LINE]...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    tavrix::OcrStandin::Options options;
    std::vector<std::string> words;
    bool fixed_answer = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            return usage();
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
        else
            return usage();
    }

    // Block the stop signals before the server's threads start, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        tavrix::OcrStandin standin(options);
        if (fixed_answer)
            standin.set_default_answer(tavrix::OcrStandin::Answer::words(words));
        std::cout << "port " << standin.port() << "\n"
                  << "TAVRIX_OCR_HOST=" << standin.host() << "\n"
                  << "TAVRIX_OCR_CA_FILE=" << standin.ca_file() << "\n"
                  << std::flush;
        int signal = 0;
        sigwait(&stop_signals, &signal);
        std::cout << "stopped, " << standin.requests().size() << " requests\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
