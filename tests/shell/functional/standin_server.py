#!/usr/bin/env python3
"""A tiny stand-in for the feedback server, for the desktop shell's functional tests.

  standin_server.py --port N [--health-status 200] [--health-delay S] [--page NAME=FILE]...

Answers GET /health with the chosen status (and Access-Control-Allow-Origin: *,
as the real server does), GET / with a small page, and GET /<NAME> with FILE's
contents. Logs every request as one JSON line on stdout:
  {"t": <monotonic seconds>, "method": "GET", "path": "/health", "origin": ...}
and prints {"listening": <port>} once bound (port 0 picks a free one).
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT_PAGE = b"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>stand-in root</title></head>
<body><p id="root">stand-in feedback page</p></body></html>"""

lock = threading.Lock()


def log(record):
    with lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def make_handler(args, pages):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def send_body(self, status, body, content_type, extra=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            log({"t": time.monotonic(), "method": "GET", "path": self.path,
                 "origin": self.headers.get("Origin"), "port": self.server.server_address[1]})
            path = self.path.split("?", 1)[0]
            if path == "/health":
                if args.health_delay:
                    time.sleep(args.health_delay)
                body = json.dumps({"status": "ok" if args.health_status < 400 else "error"}).encode()
                self.send_body(args.health_status, body, "application/json",
                               [("Access-Control-Allow-Origin", "*")])
            elif path == "/":
                self.send_body(200, ROOT_PAGE, "text/html; charset=utf-8")
            elif path.lstrip("/") in pages:
                name = path.lstrip("/")
                content_type = {".js": "text/javascript", ".png": "image/png"}.get(os.path.splitext(name)[1],
                                                                                  "text/html; charset=utf-8")
                self.send_body(200, pages[name], content_type)
            else:
                self.send_body(404, b"not found\n", "text/plain")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--health-status", type=int, default=200)
    parser.add_argument("--health-delay", type=float, default=0.0)
    parser.add_argument("--page", action="append", default=[], help="NAME=FILE served at /NAME")
    args = parser.parse_args()
    pages = {}
    for item in args.page:
        name, _, file = item.partition("=")
        with open(file, "rb") as f:
            pages[name] = f.read()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args, pages))
    server.daemon_threads = True
    log({"listening": server.server_address[1]})
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
