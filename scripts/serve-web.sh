#!/usr/bin/env bash
# Serves the site that scripts/build-web.sh built (build-web/site/, or the
# folder PA_SITE_DIR names) on 127.0.0.1, port PORT (default 8000; 0 takes
# a free one), with Python's http.server, and prints its address; Ctrl-C
# ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8000}
site=${PA_SITE_DIR:-build-web/site}
if [[ ! -f $site/index.html ]]; then
  echo "There is no site in $site/: build it with scripts/build-web.sh" >&2
  exit 1
fi
exec /usr/bin/python3 - "$site" "$port" <<'PYTHON'
import functools, http.server, sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):  # no line per request
        pass


site, port = sys.argv[1], int(sys.argv[2])
with http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=site)) as server:
    address = f"http://127.0.0.1:{server.server_port}/"
    print(f"Serving the site on {address} (the manual: {address}manual/); Ctrl-C ends it", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
PYTHON
