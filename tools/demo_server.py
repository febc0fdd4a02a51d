#!/usr/bin/env python3
"""A small stand-in of the Tovenmark web app for trying the desktop client offline.

Serves on 127.0.0.1 (port 0 picks a free one, or --port), prints the port as the
first line on stdout and logs every request on stderr. Stops on SIGTERM/SIGINT.
"""
import argparse
import html
import http.server
import signal
import sys
import threading
from urllib.parse import urlsplit

STYLE = """
*{box-sizing:border-box}
body{margin:0;font:15px/1.5 system-ui,-apple-system,"Segoe UI",Cantarell,sans-serif;
     background:#f4f5f8;color:#1f2430}
header{background:#3b2f6b;color:#fff;padding:14px 28px;display:flex;align-items:center;gap:12px}
header b{font-size:18px;letter-spacing:.3px}
header span{opacity:.7;font-size:13px}
main{max-width:980px;margin:28px auto;padding:0 24px}
h1{font-size:24px;margin:0 0 6px}
p.lead{color:#5b6170;margin:0 0 22px}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(340px,1fr));gap:16px}
.card{background:#fff;border-radius:10px;padding:16px 18px;box-shadow:0 1px 3px rgba(0,0,0,.08)}
.card h2{font-size:15px;margin:0 0 8px;color:#3b2f6b}
.card ul{margin:0;padding-left:18px}
a{color:#4a3aa8}
button{font:inherit;border:0;border-radius:6px;padding:6px 12px;margin:2px 4px 2px 0;
       background:#4a3aa8;color:#fff;cursor:pointer}
button.secondary{background:#e6e3f5;color:#3b2f6b}
.out{margin-top:8px;font-size:13px;color:#5b6170;min-height:1.5em}
.muted{color:#8a90a0;font-size:13px}
code{background:#eef0f4;padding:1px 5px;border-radius:4px}
"""

HEADER = ('<header><b>Tovenmark</b><span>demo server on this machine</span></header>')

DASHBOARD_SCRIPT = r"""
const env = document.getElementById('env');
if (window.tovenmarkDesktop) {
  env.textContent = 'Running in Tovenmark Desktop ' + window.tovenmarkDesktop.version +
                    ' on ' + window.tovenmarkDesktop.platform + '.';
} else {
  env.textContent = 'Not running in the desktop program (window.tovenmarkDesktop is not set).';
}
const noteOut = document.getElementById('note-out');
document.getElementById('notify').onclick = () => {
  try {
    const n = new Notification('Invoice 42 was paid', {body: 'Sent from the demo dashboard.'});
    n.onshow = () => { noteOut.textContent = 'Notification shown.'; };
    n.onerror = () => { noteOut.textContent = 'Notifications are available on the Tovenmark servers.'; };
  } catch (e) {
    noteOut.textContent = 'Notifications are available on the Tovenmark servers.';
  }
};
let badge = 0;
const badgeOut = document.getElementById('badge-out');
function setBadge(count) {
  if (!window.__SHELL__ || !window.__SHELL__.invoke) {
    badgeOut.textContent = 'The badge needs the desktop program.';
    return;
  }
  window.__SHELL__.invoke('window:set_badge_count', {count}).then(
    () => { badge = count; badgeOut.textContent = 'Badge set to ' + count + '.'; },
    (err) => {
      badgeOut.textContent = 'The badge is available on the Tovenmark servers (' +
                             (err && err.message ? err.message : String(err)) + ').';
    });
}
document.getElementById('badge-plus').onclick = () => setBadge(badge + 1);
document.getElementById('badge-clear').onclick = () => setBadge(0);
"""


def page(title, body, script=""):
    return ("<!doctype html><html><head><meta charset='utf-8'>"
            f"<title>{html.escape(title)} · Tovenmark</title><style>{STYLE}</style></head>"
            f"<body>{HEADER}<main>{body}</main>"
            + (f"<script>{script}</script>" if script else "")
            + "</body></html>")


def dashboard(port):
    body = f"""
<h1>Dashboard</h1>
<p class="lead">A small stand-in of the Tovenmark web app, served from this machine.</p>
<div class="grid">
 <div class="card"><h2>In the app</h2><ul>
  <li><a href="/projects">Projects</a></li>
  <li><a href="/invoices/42">Invoice 42</a></li>
  <li><a href="tovenmark://invoices/42?tab=2">tovenmark://invoices/42?tab=2</a></li>
 </ul></div>
 <div class="card"><h2>Elsewhere</h2><ul>
  <li><a href="https://www.example.com/">www.example.com</a>
      <span class="muted">(opens in your browser)</span></li>
  <li><a href="http://localhost:{port}/accounts/google/login/">Sign in with Google</a></li>
 </ul></div>
 <div class="card"><h2>Notifications</h2>
  <button id="notify">Send a notification</button>
  <div class="out" id="note-out"></div></div>
 <div class="card"><h2>Badge</h2>
  <button id="badge-plus">+1</button><button id="badge-clear" class="secondary">Clear</button>
  <div class="out" id="badge-out"></div></div>
</div>
<p class="muted" style="margin-top:22px">The desktop program lets only pages of the Tovenmark servers
show notifications and set the badge, so this demo server is refused both: the buttons show what a
page outside those servers gets.</p>
<p class="muted" id="env"></p>
"""
    return page("Dashboard", body, DASHBOARD_SCRIPT)


PROJECTS = page("Projects", """
<h1>Projects</h1><p class="lead">Three demo projects.</p>
<div class="grid">
 <div class="card"><h2>Harbour office</h2>Renovation · 12 open tasks</div>
 <div class="card"><h2>Riverside flats</h2>Design · 4 open tasks</div>
 <div class="card"><h2>Old mill</h2>Survey · done</div>
</div><p><a href="/">Back to the dashboard</a></p>""")

SIGN_IN = page("Sign in", """
<h1>Sign in</h1><p class="lead">This is the demo's stand-in of the sign-in page.</p>
<div class="card" style="max-width:360px">
 <p>Nothing to sign in to here.</p><a href="/">Back to the dashboard</a></div>""")


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "TovenmarkDemo/1"

    def send_html(self, text, status=200):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        path = url.path
        if path == "/health":
            data = b'{"status":"ok"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
        elif path == "/":
            self.send_html(dashboard(self.server.server_address[1]))
        elif path == "/projects":
            self.send_html(PROJECTS)
        elif path.startswith("/invoices/") and path[len("/invoices/"):].isdigit():
            number = path[len("/invoices/"):]
            query = url.query or "(none)"
            self.send_html(page(f"Invoice {number}", f"""
<h1>Invoice {html.escape(number)}</h1>
<div class="card" style="max-width:420px"><p>Query: <code>{html.escape(query)}</code></p>
<a href="/">Back to the dashboard</a></div>"""))
        elif path == "/auth/desktop":
            self.send_response(302)
            self.send_header("Location", "/")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/accounts/google/login/":
            self.send_html(SIGN_IN)
        else:
            self.send_html(page("Not found", "<h1>Not found</h1><p><a href='/'>Dashboard</a></p>"), 404)

    do_HEAD = do_GET

    def log_message(self, fmt, *args):
        sys.stderr.write("demo-server: %s\n" % (fmt % args))
        sys.stderr.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
