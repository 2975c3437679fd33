#!/usr/bin/env python3
"""A loopback stand-in for the release service: one newer release and its signed package.

Usage: fake_release_service.py <version> <package> <signature-file>
Prints its port on the first line of standard output, then serves until killed. The feed answers
every "/releases/linux/x86_64/<current>" with the release; "/package" redirects to "/files/package",
the program file, as release hosts serve their files. Under "/slow" the file comes in small parts
over a few seconds, so the download shows; under "/broken" the file's address answers 500."""
import base64
import json
import sys
import time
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

    def drip(self, data, parts=40, seconds=4.0):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = -(-len(data) // parts)
        for at in range(0, len(data), step):
            self.wfile.write(data[at:at + step])
            self.wfile.flush()
            time.sleep(seconds / parts)

    def do_GET(self):
        port = self.server.server_address[1]
        mode, path = "", self.path
        for prefix in ("/slow", "/broken"):
            if path.startswith(prefix + "/"):
                mode, path = prefix, path[len(prefix):]
        if path.startswith("/releases/linux/x86_64/"):
            feed = {"version": version, "url": f"http://127.0.0.1:{port}{mode}/package",
                    "signature": signature_text, "notes": "A newer companion.",
                    "pub_date": "2026-12-01T00:00:00Z"}
            self.send(200, "application/json", json.dumps(feed).encode())
        elif path == "/package":
            self.send_response(302)
            self.send_header("Location", f"{mode}/files/package")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/files/package" and mode == "/broken":
            self.send(500, "text/plain", b"the file store is down")
        elif path == "/files/package" and mode == "/slow":
            self.drip(package_bytes)
        elif path == "/files/package":
            self.send(200, "application/octet-stream", package_bytes)
        else:
            self.send(404, "text/plain", b"not found")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
