/*
 * Keeps a small status page and its script as constants in the program and hands them out as a
 * span. The script asks the desktop bridge for the app's version and shows it, or the error, in
 * the page's status line. The span points at static data, so it stays valid for the whole run.
 */
#include "shell/gtk/placeholder_page.hpp"

#include <array>

namespace velmora::shell::gtk {

namespace {

constexpr std::string_view index_html = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmora</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; flex-direction: column;
         font-family: sans-serif; background: #1d1a2b; color: #f3eefc; }
  h1 { font-size: 64px; margin: 0 0 12px; letter-spacing: 2px; }
  #status { color: #b7a8e0; }
</style>
<script type="module" src="/main.js"></script>
</head>
<body>
<h1>Velmora</h1>
<p id="status">Connecting…</p>
</body>
</html>
)html";

// A module script runs after the document is parsed, so the status element already exists here.
constexpr std::string_view main_js = R"js(const status = document.getElementById('status');
const bridge = window.__VELMORA__;
if (!bridge) {
  status.textContent = 'Desktop bridge missing';
} else {
  bridge.invoke('get_app_version', {}).then(
    (version) => { status.textContent = 'Version ' + version; },
    (reason) => { status.textContent = 'Bridge error: ' + reason; });
}
)js";

constexpr std::array files{
    embedded::EmbeddedFile{"index.html", index_html},
    embedded::EmbeddedFile{"main.js", main_js},
};

}  // namespace

std::span<const embedded::EmbeddedFile> placeholder_files() {
    return files;
}

}  // namespace velmora::shell::gtk
