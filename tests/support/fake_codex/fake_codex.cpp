// A stand-in for the Codex program, chosen through CODEX_BIN. FAKE_CODEX_SCRIPT names a JSON file
// that scripts each mode; FAKE_CODEX_LOG names a file that gets one JSON line for the argv and
// one for every line (or, for exec, the whole input) the fake received.
//
// {"app_server": {"on_start": [lines], "on": {"<method>": [lines]}, "exit_on": "<method>"},
//  "exec": {"stdout": [lines], "stderr": "text", "exit": 0, "sleep_ms": 0},
//  "login": {"stdout": [lines], "stderr": [lines], "auth_json": {...}, "exit": 0,
//            "sleep_ms": 0}}
// In app-server lines, "$ID" becomes the id of the request being answered. "answer" in "on"
// scripts what follows the client's answers to our requests, once "answers_wanted" (default 1)
// of them have arrived.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json load_script() {
    const char* path = std::getenv("FAKE_CODEX_SCRIPT");
    if (path == nullptr) return json::object();
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
}

void log_line(const json& entry) {
    const char* path = std::getenv("FAKE_CODEX_LOG");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::app);
    out << entry.dump() << '\n';
}

void say(std::ostream& out, const json& lines, const std::string& id) {
    if (!lines.is_array()) return;
    for (const auto& line : lines) {
        std::string text = line.is_string() ? line.get<std::string>() : line.dump();
        for (std::size_t at = text.find("$ID"); at != std::string::npos; at = text.find("$ID")) {
            text.replace(at, 3, id);
        }
        out << text << '\n';
    }
    out.flush();
}

void sleep_ms(const json& mode) {
    if (mode.contains("sleep_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(mode["sleep_ms"].get<int>()));
    }
}

int app_server(const json& script) {
    say(std::cout, script.value("on_start", json::array()), "");
    const json on = script.value("on", json::object());
    const std::string exit_on = script.value("exit_on", "");
    const int answers_wanted = script.value("answers_wanted", 1);
    int answers = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        log_line({{"stdin", line}});
        json message = json::parse(line, nullptr, false);
        if (!message.is_object()) continue;
        const std::string id = message.contains("id") ? message["id"].dump() : "";
        const std::string method = message.value("method", "answer");
        if (method == "answer" && ++answers != answers_wanted) continue;
        if (on.contains(method)) say(std::cout, on[method], id);
        if (method == exit_on) return 0;
    }
    return 0;
}

int exec_mode(const json& script) {
    std::ostringstream input;
    input << std::cin.rdbuf();
    log_line({{"stdin", input.str()}});
    sleep_ms(script);
    say(std::cout, script.value("stdout", json::array()), "");
    std::cerr << script.value("stderr", "");
    std::cerr.flush();
    return script.value("exit", 0);
}

int login_mode(const json& script) {
    // The real program would block on a terminal here; a closed input must read as empty.
    log_line({{"stdin_is_null", std::cin.peek() == EOF}});
    say(std::cout, script.value("stdout", json::array()), "");
    say(std::cerr, script.value("stderr", json::array()), "");
    sleep_ms(script);
    if (script.contains("auth_json")) {
        const auto dir = std::filesystem::path(std::getenv("HOME")) / ".codex";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "auth.json") << script["auth_json"].dump();
    }
    return script.value("exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
    json args = json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    log_line({{"argv", args}, {"cwd", std::filesystem::current_path().string()}});
    const json script = load_script();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "app-server") return app_server(script.value("app_server", json::object()));
    if (mode == "exec") return exec_mode(script.value("exec", json::object()));
    if (mode == "login") return login_mode(script.value("login", json::object()));
    std::cerr << "fake codex: unknown mode\n";
    return 2;
}
