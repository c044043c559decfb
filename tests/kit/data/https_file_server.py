#!/usr/bin/env python3
"""A small HTTPS file server for tests.

Serves files under --root. The first path segment picks a behaviour:
  /slow/<path>    the file in 16 KiB pieces, 20 ms apart
  /stall/<path>   the headers and 1 byte, then nothing until the client leaves
  /endless/<path> the file over and over, without a length, until the client leaves
  /headers/<path> a status line, then header lines without end
  /drip/<path>    the headers, then one byte every 50 ms
  /status/<n>/<path>  status n with a short body
  /logged/<path>  the file, with the request's path and headers added to requests.jsonl in the root
  /<path>         the file, or 404
Prints the port it listens on, then serves until killed.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def serve(self):
        from urllib.parse import unquote
        parts = self.path.split("?")[0].lstrip("/").split("/")
        mode = "plain"
        if parts and parts[0] == "logged":
            parts.pop(0)
            import json
            with open(os.path.join(self.server.root, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        if parts and parts[0] in ("slow", "stall", "endless", "headers", "drip"):
            mode = parts.pop(0)
        elif parts and parts[0] == "status" and len(parts) > 1:
            parts.pop(0)
            status = int(parts.pop(0))
            self.send_body(status, b"status page")
            return
        relative = unquote("/".join(parts))
        path = os.path.realpath(os.path.join(self.server.root, relative))
        if not path.startswith(self.server.root + os.sep) or not os.path.isfile(path):
            self.send_body(404, b"not found")
            return
        with open(path, "rb") as f:
            data = f.read()
        if mode == "headers":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Filler: " + b"a" * 1000 + b"\r\n"
            while True:
                self.wfile.write(line * 64)
                self.wfile.flush()
        if mode == "drip":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for byte in data:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.05)
            return
        if mode == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            while True:
                self.wfile.write(data)
                self.wfile.flush()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode == "plain":
            self.wfile.write(data)
        elif mode == "slow":
            for start in range(0, len(data), 16384):
                self.wfile.write(data[start:start + 16384])
                self.wfile.flush()
                time.sleep(0.02)
        else:
            self.wfile.write(data[:1])
            self.wfile.flush()
            while True:
                time.sleep(0.05)
                try:
                    self.connection.setblocking(False)
                    if self.connection.recv(1) == b"":
                        return
                except (BlockingIOError, ssl.SSLWantReadError):
                    pass
                finally:
                    self.connection.setblocking(True)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(args.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
