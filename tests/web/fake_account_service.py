#!/usr/bin/env python3
"""A loopback stand-in for the hosted authentication service: password sign-in only.

Prints its port on the first line of standard output, then serves until killed. One account:
the e-mail and password given on the command line."""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

email, password = sys.argv[1], sys.argv[2]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            body = {}
        if url.path != "/auth/v1/token" or url.query != "grant_type=password":
            self.reply(404, {"error": "not found"})
        elif body.get("email") == email and body.get("password") == password:
            self.reply(200, {"access_token": "access-1", "token_type": "bearer", "expires_in": 3600,
                             "refresh_token": "refresh-1",
                             "user": {"id": "user-1", "email": email, "role": "authenticated"}})
        else:
            self.reply(400, {"error": "invalid_grant", "error_description": "Invalid login credentials"})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
