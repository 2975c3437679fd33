const status = document.getElementById('status');
const bridge = window.__VELMORA__;
if (!bridge) {
  status.textContent = 'Desktop bridge missing';
} else {
  bridge.invoke('get_app_version', {}).then(
    (version) => { status.textContent = 'Version ' + version; },
    (reason) => { status.textContent = 'Bridge error: ' + reason; });
}
