/*
 * Builds the JavaScript that joins the page to the host, by filling five markers in a fixed
 * template. In the script, each method of window.go.main.App posts nonce, name and arguments as
 * JSON text and parses the reply: an own "error" member rejects the promise, anything else
 * resolves it with the result. Window messages go through a second handler and expect no answer.
 */
#include "shell/bridge_script.h"

#include "corb/json.h"

namespace corb::desktop {

namespace {

// Kept as one template: the host fills in the quoted values marked @...@.
constexpr const char* kTemplate = R"JS((() => {
  "use strict";
  const nonce = @NONCE@;
  const methods = @METHODS@;
  const bridge = window.webkit.messageHandlers[@BRIDGE@];
  const windowOps = window.webkit.messageHandlers[@WINDOW@];
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  // A failed call rejects with an Error whose message is the host's error text; the error
  // also reads as that text when turned into a string.
  const hostError = (text) => {
    const err = new Error(text);
    Object.defineProperty(err, "toString", { value: () => text });
    return err;
  };

  const call = (method, args) =>
    bridge.postMessage(stringify({ nonce, method, args })).then((reply) => {
      const answer = parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw hostError(answer.error);
      return answer.result;
    });

  const App = {};
  for (const name of methods) App[name] = (...args) => call(name, args);
  const freeze = Object.freeze;
  Object.defineProperty(window, "go", {
    value: freeze({ main: freeze({ App: freeze(App) }) }),
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, "__CORB_API_URL__", {
    value: @API_URL@, enumerable: false, configurable: false, writable: false,
  });

  // Mouse-down with the primary button on an element whose computed --corb-draggable is
  // "drag" moves the window; a double click there maximises or restores it, as a title bar does.
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    let el = event.target;
    if (el && el.nodeType !== 1) el = el.parentElement;
    if (!el) return;
    const value = getComputedStyle(el).getPropertyValue("--corb-draggable").trim();
    if (value !== "drag") return;
    event.preventDefault();
    windowOps.postMessage(stringify({ nonce, action: event.detail === 2 ? "toggle-maximise" : "drag" }));
  }, true);
})();
)JS";

// Replaces the first occurrence only, which is enough because each marker stands once in the
// template; a marker that is not found leaves the text as it is.
void replace(std::string& s, const std::string& marker, const std::string& value) {
  auto at = s.find(marker);
  if (at != std::string::npos) s.replace(at, marker.size(), value);
}

}  // namespace

std::string bridgeScript(const std::vector<std::string>& methods, const std::string& nonce,
                         const std::string& apiURL) {
  std::string s = kTemplate;
  // Each value goes in as a JSON literal that brings its own quotes and escapes, so a quote inside
  // a value cannot end the string early; methods "A" and "B" become ["A","B"].
  replace(s, "@NONCE@", dumpJson(nonce));
  replace(s, "@METHODS@", dumpJson(Json(methods)));
  replace(s, "@BRIDGE@", dumpJson(kBridgeHandler));
  replace(s, "@WINDOW@", dumpJson(kWindowHandler));
  // Filled last, so marker text inside the URL is not replaced in turn.
  replace(s, "@API_URL@", dumpJson(apiURL));
  return s;
}

}  // namespace corb::desktop
