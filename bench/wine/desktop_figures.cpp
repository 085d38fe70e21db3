// Timing figures of the Windows adapter on the real Win32 API under Wine in Xvfb (not a
// Google Benchmark program: its input comes from xdotool, and each figure is one long
// measured run).
//
//   desktop_figures.exe [keystrokes] [characters]
//
// 1. The keyboard hook procedure, from notification to return, while recording into
//    notepad.exe the keystrokes xdotool types: median, 99th percentile and maximum.
// 2. The replay of one text step of N characters into notepad.exe (0.01 s of pause per
//    character are specified): the total time of `perform`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/context.h"
#include "desktop/hooks.h"
#include "desktop/win32/real_win32.h"
#include "desktop/windows_backend.h"
#include "wine_support.h"

using namespace tavrel;
using namespace tavrel::desktop;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

int hook_latency(int keystrokes) {
    auto notepad = wine::Notepad::start();
    notepad->click_into();
    tasks::Recorder recorder;
    SignalQueue signals;
    Hooks hooks(real_win32(), recorder, signals, std::make_shared<Event>());
    hooks.reset();
    recorder.start();
    hooks.measure(true);
    std::string letters;
    for (int i = 0; i < keystrokes; ++i) letters.push_back(static_cast<char>('a' + i % 26));
    // In pieces, so that each xdotool command line stays short.
    for (std::size_t at = 0; at < letters.size(); at += 200) {
        if (wine::xdotool("type --delay 8 " + letters.substr(at, 200)) != 0) return 1;
    }
    const std::size_t expected = 2 * static_cast<std::size_t>(keystrokes);
    wine::wait_until([&] { return hooks.keyboard_latencies().size() >= expected; }, 60.0);
    const std::vector<double> all = hooks.keyboard_latencies();
    hooks.measure(false);
    if (all.empty()) {
        std::printf("hook latency: no keyboard notification arrived\n");
        return 1;
    }
    std::printf("keyboard hook procedure over %zu notifications (%d keystrokes typed, %zu events recorded):\n",
                all.size(), keystrokes, recorder.event_count());
    std::printf("  median %.3f ms, 99th percentile %.3f ms, maximum %.3f ms\n", 1000 * percentile(all, 0.5),
                1000 * percentile(all, 0.99), 1000 * *std::max_element(all.begin(), all.end()));
    return 0;
}

int replay_time(int characters) {
    auto notepad = wine::Notepad::start();
    notepad->click_into();
    json::Object step;
    step["kind"] = "text";
    step["window"] = window_info(real_win32(), reinterpret_cast<Handle>(notepad->window()));
    step["layout"] = monitors(real_win32());
    step["execution"] = json::Object{{"mode", "shared"}};
    std::string text;
    for (int i = 0; i < characters; ++i) text.push_back(static_cast<char>('a' + i % 26));
    step["text"] = text;
    WindowsBackend backend(real_win32());
    Event stop;
    backend.activate(step);
    const auto started = std::chrono::steady_clock::now();
    backend.perform(step, stop);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool complete = notepad->text().size() == text.size();
    std::printf("text step of %d characters: %.3f s (specified pauses %.2f s, ratio %.3f), %s\n", characters, seconds,
                characters * CHARACTER_PAUSE_SECONDS, seconds / (characters * CHARACTER_PAUSE_SECONDS),
                complete ? "all typed" : "INCOMPLETE");
    return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int keystrokes = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int characters = argc > 2 ? std::atoi(argv[2]) : 500;
    int status = hook_latency(keystrokes);
    status |= replay_time(characters);
    return status;
}
