// Shows that the bridge works: the host's version and platform, and the server address the
// host announced to the page.
(function () {
  const app = window.go && window.go.main && window.go.main.App;
  const show = (id, text) => {
    document.getElementById(id).textContent = text;
  };
  show('server', String(window.__CORB_API_URL__ || '(none)'));
  if (!app) {
    show('version', 'no bridge');
    return;
  }
  app.GetAppVersion().then(
    (v) => show('version', v),
    (e) => show('version', 'error: ' + e),
  );
  app.GetPlatform().then((p) => show('platform', p));
  document.getElementById('min').onclick = () => app.MinimiseWindow();
  document.getElementById('max').onclick = () => app.ToggleMaximise();
  document.getElementById('close').onclick = () => app.CloseWindow();
})();
