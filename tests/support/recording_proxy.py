#!/usr/bin/env python3
"""A forward HTTP proxy for tests that records what it is asked to fetch.

Start:  recording_proxy.py [--host 127.0.0.1] [--port 0]
It binds the address (port 0: any free port), prints the port it listens on as the first line of
standard output, and serves until standard input closes (when it is a pipe) or SIGTERM.

A request in absolute form ("GET http://host:port/path HTTP/1.1", as a client sends it to its
proxy) is logged and forwarded to that server as it came, on a connection of its own; the
server's answer is passed back byte for byte, unchanged (a redirect is the client's to follow),
until the server or the client closes. A request in origin form is the proxy's own:
  /requests   200, JSON: the absolute addresses asked for so far, in order
  /proxy.pac  a proxy auto-config file that sends every address through this proxy
  anything else 404
"""

import argparse
import json
import os
import socket
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from test_server import serve_until_stopped

stopping = threading.Event()
log_lock = threading.Lock()
log = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def do_GET(self):
        if not self.path.startswith("http://"):
            return self.own()
        with log_lock:
            log.append(self.path)
        target = urllib.parse.urlsplit(self.path)
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        headers = "".join(
            f"{name}: {value}\r\n"
            for name, value in self.headers.items()
            if name.lower() not in ("proxy-connection", "connection", "keep-alive")
        )
        self.close_connection = True
        try:
            upstream = socket.create_connection((target.hostname, target.port or 80), timeout=30)
        except OSError:
            return self.answer(502, b"")
        with upstream:
            upstream.settimeout(None)
            upstream.sendall(f"GET {path} HTTP/1.1\r\n{headers}Connection: close\r\n\r\n".encode("latin-1"))
            try:
                while data := upstream.recv(65536):
                    self.wfile.write(data)
                    self.wfile.flush()
            except OSError:
                pass  # the client has what it wanted and hung up

    def own(self):
        if self.path == "/requests":
            with log_lock:
                body = json.dumps(log).encode()
            return self.answer(200, body, "application/json")
        if self.path == "/proxy.pac":
            port = self.server.server_address[1]
            body = f'function FindProxyForURL(url, host) {{ return "PROXY 127.0.0.1:{port}"; }}\n'.encode()
            return self.answer(200, body, "application/x-ns-proxy-autoconfig")
        self.answer(404, b"")

    def answer(self, status, body, kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser(description="Recording forward HTTP proxy for tests.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True

    serve_until_stopped(server, stopping)
    sys.stdout.flush()
    # Forwarded requests may hang on a server that never answers: leave without them.
    os._exit(0)


if __name__ == "__main__":
    main()
