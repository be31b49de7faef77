#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the download tests.

Usage: https_server.py CERT KEY ROUTES LOG

ROUTES is a JSON file, read again at every request, mapping a request path
to what the server answers:
  "status"           status code (default 200)
  "body"             body text (UTF-8), or
  "file"             path of a file whose bytes are the body, or
  "size", "fill"     a body of `size` copies of the one-character text `fill`
  "location"         value of a Location header (for redirects)
  "declared_length"  Content-Length to announce instead of the real length;
                     when larger, the connection is closed after the body
Paths without a route get 404. Each request path is appended to LOG, one
per line. Once listening, the server prints its port and a line feed.
"""

import http.server
import json
import ssl
import sys

CERT, KEY, ROUTES, LOG = sys.argv[1:5]
PIECE = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        with open(ROUTES, encoding="utf-8") as routes_file:
            route = json.load(routes_file).get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}

        if "file" in route:
            with open(route["file"], "rb") as body_file:
                body = body_file.read()
            pieces = [body]
            length = len(body)
        elif "size" in route:
            fill = route.get("fill", "x").encode("ascii")
            length = route["size"]
            pieces = (fill * min(PIECE, length - done) for done in range(0, length, PIECE))
        else:
            body = route.get("body", "").encode("utf-8")
            pieces = [body]
            length = len(body)

        declared = route.get("declared_length", length)
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"])
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(declared))
        if declared > length:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        for piece in pieces:
            self.wfile.write(piece)
        self.wfile.flush()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
