#!/usr/bin/env python3
"""A loopback HTTP server that stands in for the Tovenmark server in tests.

Start:  test_server.py [--host 127.0.0.1] [--port 0] [--auth-status 302] [--health-status 200]
                      [--sign-in-location <url>] [--guarded] [--basic-auth <user>:<password>]
                      [--root-as <path>] [--health-as <path>]
It binds the address (port 0: any free port), answers http and https there (https with a
certificate no system trusts, tls/untrusted.pem), prints the port it listens on as the first line
of standard output, and serves until it receives SIGTERM/SIGINT or, when standard input is a
pipe, until that pipe closes: a test that starts it with a pipe on standard input never leaves
it behind.

--guarded: every answer carries the headers of a server that guards its answers from other
origins: Cross-Origin-Resource-Policy: same-origin, Cross-Origin-Embedder-Policy: require-corp,
Cross-Origin-Opener-Policy: same-origin and an Access-Control-Allow-Origin of another origin.
--basic-auth: every route but the logs and /control asks for HTTP Basic authentication with
these credentials: 401 with WWW-Authenticate and a page titled "unauthorized" until a request
carries them.
--root-as: the root page "/" is answered as this path would be ("/never": a server whose first
page never comes).
--health-as: "/health" is answered as this path would be ("/never": a check that is never
answered; "/empty": one whose connection closes without an answer).

Routes (GET unless noted; every page is UTF-8 HTML):
  /health                 200 {"status": "ok"}, or the configured status (--health-status) with
                          an empty body
  /page/<name>            a page titled <name>; its body shows <name> in <h1 id="name">
  /private/<name>         the same page as an answer for the signed-in user alone, which a cache
                          may keep for them (Cache-Control: private, max-age=3600)
  /frame?src=<url>        a page with <iframe id="frame" src="<url>">; every message a frame
                          posts to it is kept in the page's array window.frameMessages
  /framed/<name>[?js=<script>]
                          a page for frames: on load it posts {"loaded": "<name>",
                          "origin": location.origin} to its parent, then runs the script
  /invoke?command=<name>[&args=<json>]
                          a page that on load calls window.__SHELL__.invoke(<name>, <args>) and
                          posts {command, origin, outcome, value} to its parent (itself when it
                          is the top page): outcome "resolved" with the answer, "rejected" with
                          the failure text, or "no-shell" when the page has no window.__SHELL__
  /link?href=<url>[&target=<t>][&id=<id>]
                          a page with one link <a id="link"> to <url> (with target <t>), a block
                          at the top left of the page
  /form?action=<url>[&method=get|post]
                          a page with <form id="form"> sending one field "q" to <url>
  /redirect?to=<url>[&status=302]
                          a redirect to <url>
  /never                  accepts the request and never answers
  /late?ms=<n>            a page titled "late", answered after <n> milliseconds
  /framed-ask?what=<kind> a page for frames: on load it asks for <kind> (microphone, camera or
                          location) and posts {asked: <kind>, outcome} to its parent: outcome
                          "granted", or the name of the error the request failed with
  /error                  500
  /empty[?ms=<n>]         accepts the request and closes the connection without any answer (after
                          <n> milliseconds)
  /status/<code>          an empty answer with that status
  /auth/desktop           answers the configured status (--auth-status, default 302; a 3xx
                          answer carries Location: /; 0 accepts the request and never answers,
                          as /never does); POST or GET /control/auth-status?status=<n>
                          changes it
  /download?name=<n>&size=<bytes>[&chunk=<bytes>&delay=<ms>][&broken=1][&disposition=none]
           [&referer=required]
                          an attachment (Content-Disposition: attachment; filename*=UTF-8''<n>,
                          left out with disposition=none)
                          of <size> bytes, byte i being (i * 7 + 3) % 256; sent <chunk> bytes at
                          a time with <delay> ms between them; broken=1 announces them all,
                          sends the first half and closes the connection; referer=required
                          answers 403 instead unless the request's Referer is of the host and
                          port it was sent to (as a server that guards its files against other
                          sites does)
  /accounts/<name>/login  a sign-in page: 302 to the --sign-in-location address when one is
                          given, else a page titled "sign-in"
  /requests               200, JSON: the paths (with query) of every request so far, in order
  /request-referers       200, JSON: [{"path": ..., "referer": <Referer header or null>,
                          "site": <Sec-Fetch-Site header or null>}, ...] for the same requests
  /request-cookies        200, JSON: [{"path": ..., "cookie": <Cookie header or null>}, ...] for
                          the same requests
  /control/cookies?set=<cookie>[&set=<cookie>...]
                          every answer after this (but those of /control and the logs) carries
                          each <cookie> as a Set-Cookie header; no set= clears them
  /control/reset          forgets the request log
  anything else           404
"""

import argparse
import base64
import html
import json
import os
import signal
import socket
import ssl
import stat
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

stopping = threading.Event()


class State:
    def __init__(self, auth_status, health_status):
        self.lock = threading.Lock()
        self.auth_status = auth_status
        self.health_status = health_status
        self.requests = []
        self.cookies = []       # the Cookie header of each logged request
        self.referers = []      # the Referer and Sec-Fetch-Site headers of each logged request
        self.set_cookies = []   # Set-Cookie headers of every answer to a logged request


def page(title, body, head=""):
    return (
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        f"<title>{html.escape(title)}</title>{head}</head><body>{body}</body></html>"
    )


class Handler(BaseHTTPRequestHandler):
    server_version = "TovenmarkTestServer/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet: tests read the request log instead
        pass

    @property
    def state(self):
        return self.server.state

    def send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=(),
             cache_control="no-store"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", cache_control)
        for name, value in headers:
            self.send_header(name, value)
        for value in getattr(self, "cookies_to_set", ()):
            self.send_header("Set-Cookie", value)
        if self.server.guarded:
            for name, value in GUARD_HEADERS:
                self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/control/auth-status":
            return self.set_auth_status(body.decode("utf-8", "replace").strip())
        self.record()
        if parsed.path.startswith("/page/"):
            return self.do_GET()
        self.send(404, "Not found", "text/plain; charset=utf-8")

    def record(self):
        with self.state.lock:
            self.state.requests.append(self.path)
            self.state.cookies.append({"path": self.path, "cookie": self.headers.get("Cookie")})
            self.state.referers.append({"path": self.path, "referer": self.headers.get("Referer"),
                                        "site": self.headers.get("Sec-Fetch-Site")})
            self.cookies_to_set = list(self.state.set_cookies)

    def set_auth_status(self, value):
        try:
            status = int(value)
        except ValueError:
            return self.send(400, "status must be a number", "text/plain; charset=utf-8")
        with self.state.lock:
            self.state.auth_status = status
        self.send(204, b"", "text/plain")

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))

        if path == "/control/auth-status":
            return self.set_auth_status(query.get("status", ""))
        if path == "/control/reset":
            with self.state.lock:
                self.state.requests.clear()
                self.state.cookies.clear()
                self.state.referers.clear()
            return self.send(204, b"", "text/plain")
        if path == "/control/cookies":
            values = [value for key, value in urllib.parse.parse_qsl(parsed.query) if key == "set"]
            with self.state.lock:
                self.state.set_cookies = values
            return self.send(204, b"", "text/plain")
        if path == "/request-cookies":
            with self.state.lock:
                log = list(self.state.cookies)
            return self.send(200, json.dumps(log), "application/json")
        if path == "/request-referers":
            with self.state.lock:
                log = list(self.state.referers)
            return self.send(200, json.dumps(log), "application/json")
        if path == "/requests":
            with self.state.lock:
                log = list(self.state.requests)
            return self.send(200, json.dumps(log), "application/json")

        self.record()
        stand_in = {"/": self.server.root_as, "/health": self.server.health_as}.get(path)
        if stand_in:
            parsed = urllib.parse.urlsplit(stand_in)
            path = parsed.path
            query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        if self.server.basic_auth and not self.authorized():
            return self.send(401, page("unauthorized", "<h1 id=\"name\">unauthorized</h1>"),
                             headers=[("WWW-Authenticate", 'Basic realm="stand-in"')])
        if path == "/health":
            if self.state.health_status != 200:
                return self.send(self.state.health_status, b"", "text/plain")
            return self.send(200, json.dumps({"status": "ok"}), "application/json")
        if path.startswith("/page/"):
            name = urllib.parse.unquote(path[len("/page/"):])
            return self.send(200, page(name, f"<h1 id=\"name\">{html.escape(name)}</h1>"))
        if path == "/painted":
            # A page of one colour all over (background=RRGGBB), to tell its frames from others.
            colour = query.get("background", "")
            if len(colour) != 6 or any(c not in "0123456789abcdefABCDEF" for c in colour):
                return self.send(400, "bad colour", "text/plain; charset=utf-8")
            style = f"<style>html {{ background: #{colour}; height: 100%; }}</style>"
            return self.send(200, page("painted", "", style))
        if path.startswith("/private/"):
            name = urllib.parse.unquote(path[len("/private/"):])
            return self.send(200, page(name, f"<h1 id=\"name\">{html.escape(name)}</h1>"),
                             cache_control="private, max-age=3600")
        if path == "/frame":
            src = html.escape(query.get("src", "about:blank"), quote=True)
            head = (
                "<script>window.frameMessages = [];"
                "window.addEventListener('message', function (e) { window.frameMessages.push(e.data); });"
                "</script>"
            )
            return self.send(200, page("frame", f"<iframe id=\"frame\" src=\"{src}\"></iframe>", head))
        if path.startswith("/framed/"):
            name = urllib.parse.unquote(path[len("/framed/"):])
            extra = query.get("js", "").replace("</", "<\\/")
            script = (
                "<script>window.addEventListener('load', function () {"
                f"parent.postMessage({{loaded: {json.dumps(name)}, origin: location.origin}}, '*');"
                f"{extra}"
                "});</script>"
            )
            return self.send(200, page(name, f"<p>{html.escape(name)}</p>", script))
        if path == "/invoke":
            try:
                args = json.loads(query.get("args", "{}"))
            except ValueError:
                return self.send(400, "args must be JSON", "text/plain; charset=utf-8")
            # Script literals: JSON, with "</" broken up so that no text can end the script.
            command = json.dumps(query.get("command", "")).replace("</", "<\\/")
            args = json.dumps(args).replace("</", "<\\/")
            script = (
                "<script>window.addEventListener('load', function () {"
                "function report(outcome, value) {"
                f"parent.postMessage({{command: {command}, origin: location.origin,"
                " outcome: outcome, value: value}, '*'); }"
                "if (!window.__SHELL__) { report('no-shell', null); return; }"
                f"window.__SHELL__.invoke({command}, {args}).then("
                "function (value) { report('resolved', value); },"
                " function (error) { report('rejected', String(error)); });"
                "});</script>"
            )
            return self.send(200, page("invoke", "<p>invoke</p>", script))
        if path == "/link":
            href = html.escape(query.get("href", "/"), quote=True)
            target = query.get("target")
            target_attribute = f" target=\"{html.escape(target, quote=True)}\"" if target else ""
            link_id = html.escape(query.get("id", "link"), quote=True)
            body = (f"<a id=\"{link_id}\" href=\"{href}\"{target_attribute}"
                    " style=\"display:block;width:60px;height:40px\">link</a>")
            return self.send(200, page("link", body))
        if path == "/form":
            action = html.escape(query.get("action", "/"), quote=True)
            method = "post" if query.get("method") == "post" else "get"
            body = (
                f"<form id=\"form\" action=\"{action}\" method=\"{method}\">"
                "<input name=\"q\" value=\"x\"><button id=\"submit\" type=\"submit\">go</button></form>"
            )
            return self.send(200, page("form", body))
        if path == "/download":
            return self.download(query)
        if path == "/redirect":
            status = int(query.get("status", "302"))
            return self.send(status, b"", "text/plain", [("Location", query.get("to", "/"))])
        if path == "/never":
            # Hold the connection until the server stops.
            stopping.wait()
            return
        if path == "/late":
            try:
                delay = int(query.get("ms", "1000")) / 1000
            except ValueError:
                return self.send(400, "bad delay", "text/plain; charset=utf-8")
            if stopping.wait(delay):
                return
            return self.send(200, page("late", "<h1 id=\"name\">late</h1>"))
        if path == "/framed-ask":
            what = json.dumps(query.get("what", "")).replace("</", "<\\/")
            script = (
                "<script>window.addEventListener('load', function () {"
                f"const what = {what};"
                "function report(outcome) { parent.postMessage({asked: what, outcome: outcome}, '*'); }"
                "let asked;"
                "if (what === 'location') {"
                " asked = new Promise(function (ok, fail) { navigator.geolocation.getCurrentPosition(ok,"
                "  function (e) { fail({name: e.code === 1 ? 'PermissionDenied' : 'PositionUnavailable'}); }); });"
                "} else {"
                " asked = navigator.mediaDevices.getUserMedia(what === 'camera' ? {video: true} : {audio: true});"
                "}"
                "asked.then(function () { report('granted'); }, function (e) { report(e.name || String(e)); });"
                "});</script>"
            )
            return self.send(200, page("ask", "<p>ask</p>", script))
        if path == "/error":
            return self.send(500, "Internal error", "text/plain; charset=utf-8")
        if path == "/empty":
            # After ms=<n> milliseconds, when asked.
            try:
                delay = int(query.get("ms", "0")) / 1000
            except ValueError:
                return self.send(400, "bad delay", "text/plain; charset=utf-8")
            if delay and stopping.wait(delay):
                return
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if path.startswith("/status/"):
            try:
                status = int(path[len("/status/"):])
            except ValueError:
                return self.send(400, "bad status", "text/plain; charset=utf-8")
            return self.send(status, b"", "text/plain")
        parts = path.split("/")
        if len(parts) in (4, 5) and parts[1] == "accounts" and parts[3] == "login" and "".join(parts[4:]) == "":
            if self.server.sign_in_location:
                return self.send(302, b"", "text/plain", [("Location", self.server.sign_in_location)])
            return self.send(200, page("sign-in", "<p>sign-in</p>"))
        if path == "/auth/desktop":
            with self.state.lock:
                status = self.state.auth_status
            if status == 0:
                stopping.wait()
                return
            headers = [("Location", "/")] if 300 <= status < 400 else []
            return self.send(status, b"", "text/plain", headers)
        self.send(404, "Not found", "text/plain; charset=utf-8")


GUARD_HEADERS = (
    ("Cross-Origin-Resource-Policy", "same-origin"),
    ("Cross-Origin-Embedder-Policy", "require-corp"),
    ("Cross-Origin-Opener-Policy", "same-origin"),
    ("Access-Control-Allow-Origin", "https://elsewhere.example"),
)


def authorized(handler):
    expected = "Basic " + base64.b64encode(handler.server.basic_auth.encode("utf-8")).decode("ascii")
    return handler.headers.get("Authorization") == expected


Handler.authorized = authorized


def download_bytes(size):
    return bytes((i * 7 + 3) % 256 for i in range(size))


def send_download(handler, query):
    """An attachment of the asked size, slowly or broken when asked."""
    if query.get("referer") == "required":
        referer = urllib.parse.urlsplit(handler.headers.get("Referer") or "")
        if not referer.netloc or referer.netloc != handler.headers.get("Host"):
            return handler.send(403, "403 : Forbidden - Blocking request from unknown origin",
                                "text/plain; charset=utf-8")
    size = int(query.get("size", "0"))
    chunk = max(1, int(query.get("chunk", str(size or 1))))
    delay = int(query.get("delay", "0")) / 1000
    body = download_bytes(size)
    name = urllib.parse.quote(query.get("name", "download.bin"), safe="")
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    if query.get("disposition") != "none":
        handler.send_header("Content-Disposition", f"attachment; filename*=UTF-8''{name}")
    handler.send_header("Content-Length", str(size))
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
    if query.get("broken") == "1":
        body = body[: size // 2]
    for start in range(0, len(body), chunk):
        handler.wfile.write(body[start:start + chunk])
        handler.wfile.flush()
        if delay:
            time.sleep(delay)
    if query.get("broken") == "1":
        handler.close_connection = True
        handler.connection.shutdown(socket.SHUT_RDWR)


Handler.download = send_download


class Server(ThreadingHTTPServer):
    """Answers https on the same port as http, with a certificate of its own that no system
    trusts (tls/untrusted.pem beside this file): a connection whose first byte starts a TLS
    handshake is taken as https; one whose client refuses the certificate just ends."""

    daemon_threads = True

    def __init__(self, address):
        super().__init__(address, Handler)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls", "untrusted.pem"))

    def finish_request(self, request, client_address):
        try:
            first = request.recv(1, socket.MSG_PEEK)
        except OSError:
            return
        if first == b"\x16":
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Loopback HTTP server for tests.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth-status", type=int, default=302)
    parser.add_argument("--health-status", type=int, default=200)
    parser.add_argument("--sign-in-location", default="")
    parser.add_argument("--guarded", action="store_true")
    parser.add_argument("--basic-auth", default="")
    parser.add_argument("--root-as", default="")
    parser.add_argument("--health-as", default="")
    args = parser.parse_args()

    server = Server((args.host, args.port))
    server.state = State(args.auth_status, args.health_status)
    server.sign_in_location = args.sign_in_location
    server.guarded = args.guarded
    server.basic_auth = args.basic_auth
    server.root_as = args.root_as
    server.health_as = args.health_as

    serve_until_stopped(server)
    server.shutdown()
    server.server_close()


def serve_until_stopped(server, stopping=stopping):
    """Serves in the background, prints the port as the first line of standard output, and returns
    on SIGTERM or SIGINT, or when standard input closes (only a pipe on standard input ties the
    server to its starter; /dev/null or a terminal don't)."""

    def stop(*_):
        stopping.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    def watch_stdin():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        stop()

    mode = os.fstat(0).st_mode
    if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
        threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()

    print(server.server_address[1], flush=True)
    while not stopping.wait(0.5):
        pass
    sys.stdout.flush()
    # Threads may still hold requests that never end (/never): leave without waiting for them.
    os._exit(0)


if __name__ == "__main__":
    main()
