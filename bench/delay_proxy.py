#!/usr/bin/env python3
"""Loopback HTTP proxy that adds a fixed delay to every request it forwards.

Forwards GET requests to UPSTREAM (http://127.0.0.1:PORT), waits --delay-ms more before
answering, and rewrites the upstream's address in XML answers so that the addresses a
capabilities document names lead back through the proxy. With --remember it keeps every
successful answer in memory and serves it again itself, so that after one warm-up pass the
time a client takes is its own plus the delay, not the upstream's. Counts the requests it
answered, and among them those answered with an image:
  GET  /__count  -> {"requests": N, "images": M}
  POST /__reset  -> clears the counts
"""

import argparse
import http.client
import http.server
import json
import os
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, Nagle and delayed ACKs
    # hold each answer some 40 ms.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, ctype, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/__reset":
            with self.server.lock:
                self.server.count = self.server.images = 0
            return self.reply(200, "application/json", b'{"requests": 0, "images": 0}')
        self.reply(404, "text/plain", b"not found\n")

    def do_GET(self):
        if self.path == "/__count":
            with self.server.lock:
                body = json.dumps({"requests": self.server.count, "images": self.server.images}).encode()
            return self.reply(200, "application/json", body)
        with self.server.lock:
            self.server.count += 1
            kept = self.server.memory.get(self.path) if self.server.memory is not None else None
        if kept:
            time.sleep(self.server.delay)
            return self.answer(*kept)
        up = http.client.HTTPConnection(self.server.upstream_host, self.server.upstream_port, timeout=60)
        try:
            up.request("GET", self.path, headers={"Host": self.headers.get("Host", "")})
            answer = up.getresponse()
            body = answer.read()
            status, headers = answer.status, answer.getheaders()
        finally:
            up.close()
        ctype = next((v for k, v in headers if k.lower() == "content-type"), "application/octet-stream")
        if "xml" in ctype:
            body = body.replace(self.server.upstream.encode(), self.server.own.encode())
        if status == 200 and self.server.memory is not None:
            with self.server.lock:
                self.server.memory[self.path] = (status, ctype, body)
        time.sleep(self.server.delay)
        self.answer(status, ctype, body)

    def answer(self, status, ctype, body):
        if status == 200 and ctype.startswith("image/"):
            with self.server.lock:
                self.server.images += 1
        self.reply(status, ctype, body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("upstream", help="http://127.0.0.1:PORT")
    ap.add_argument("--delay-ms", type=float, default=20)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--remember", action="store_true", help="serve repeated requests from memory")
    args = ap.parse_args()
    u = urllib.parse.urlsplit(args.upstream)
    if u.hostname != "127.0.0.1":
        raise SystemExit("delay_proxy: loopback upstreams only")
    server = Server(("127.0.0.1", 0), Handler)
    server.lock = threading.Lock()
    server.count = server.images = 0
    server.memory = {} if args.remember else None
    server.delay = args.delay_ms / 1000.0
    server.upstream_host, server.upstream_port = u.hostname, u.port
    server.upstream = "http://127.0.0.1:%d" % u.port
    server.own = "http://127.0.0.1:%d" % server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(tmp, args.port_file)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
