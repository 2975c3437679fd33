#!/usr/bin/env python3
"""A loopback stand-in for the release service: one newer release and its signed package.

Usage: fake_release_service.py <version> <package> <signature-file>
Prints its port on the first line of standard output, then serves until killed. The feed answers
every "/releases/linux/x86_64/<current>" with the release; "/package" redirects to "/files/package",
the program file, as release hosts serve their files."""
import base64
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

version, package, signature = sys.argv[1:4]
with open(package, "rb") as f:
    package_bytes = f.read()
with open(signature, "rb") as f:
    signature_text = base64.b64encode(f.read()).decode()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        port = self.server.server_address[1]
        if self.path.startswith("/releases/linux/x86_64/"):
            feed = {"version": version, "url": f"http://127.0.0.1:{port}/package",
                    "signature": signature_text, "notes": "A newer companion.",
                    "pub_date": "2026-12-01T00:00:00Z"}
            self.send(200, "application/json", json.dumps(feed).encode())
        elif self.path == "/package":
            self.send_response(302)
            self.send_header("Location", "/files/package")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/files/package":
            self.send(200, "application/octet-stream", package_bytes)
        else:
            self.send(404, "text/plain", b"not found")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
