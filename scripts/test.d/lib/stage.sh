# shellcheck shell=bash disable=SC2034  # the variables are for the stages that source this
# Sourced by the test stages: where the tree, the build and the artifacts are, and the steps the
# stages share. Sets root, build, ARTIFACTS (exported), stage (the stage's name), and the
# programs app, server and bridge.
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
stage="$(basename "$0" .sh)"
app="$build/apps/desktop/corbellane-app"
server="$build/apps/server/corbellane-server"
bridge="$build/apps/desktop/corbellane-bridge"
frontend="$root/apps/desktop/frontend"

# Ends the stage, passed, with a note when one of the given programs is not built (a build
# without the desktop, say).
needs() {
  local program
  for program in "$@"; do
    if [ ! -x "$program" ]; then
      echo "$stage: ${program#"$build"/} is not built; skipped"
      exit 0
    fi
  done
}

# The built interface, for the flows that serve it to Chromium.
built_interface() {
  [ -f "$frontend/dist/index.html" ] || (cd "$frontend" && npm run --silent build)
}

# Runs a command within `seconds` on a virtual display large enough for the window's largest
# size.
in_display() {
  local seconds="$1"
  shift
  timeout "$seconds" xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
}

# Runs the real-window flow e2e/<flow>.mjs against the program and the reference server; extra
# arguments follow the artifacts folder.
window_flow() {
  local seconds="$1" flow="$2"
  shift 2
  (cd "$frontend" && in_display "$seconds" node "e2e/$flow.mjs" "$app" "$server" "$ARTIFACTS" "$@")
}
