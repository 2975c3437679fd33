#!/usr/bin/env python3
"""A loopback stand-in for an OpenAI-compatible server, for the window's end-to-end checks.

Prints its port on the first line of standard output, then serves until killed. Every path is
served with or without a leading /v1, so the same server can be a provider's base address
(http://127.0.0.1:PORT/v1) and the hosted OpenAI base (VELMORA_TEST_HOSTED_BASES=openai_api=...).

Usage: fake_openai_service.py [--key KEY]
  --key KEY   requests whose "Authorization: Bearer" is not KEY get 401 (default: any key or none)

The model's side:
  GET  /models                  {"data": [{"id": "fake-model"}, {"id": "fake-model-2"}]}
  POST /chat/completions        the next queued reply, else "Hello from the fake model."
                                (an SSE stream when the request asks "stream": true)
  POST /audio/speech            a short 16 kHz mono WAV tone (decodes in any audio element)
  POST /audio/transcriptions    {"text": <the transcript>} (default "Hello from the microphone."),
                                or the bare text when the form's response_format is "text"
  POST /embeddings              one 8-dimensional vector per input, the same for the same text
  POST /images/generations      {"data": [{"b64_json": <a 4x4 PNG>}]}, or as /__image sets it

The test's side (JSON bodies):
  POST /__reply       {"text": ..., "delay_ms": 0, "usage": {...}} queues a chat reply; with
                      "held": true it waits, once asked for, until POST /__release; with
                      "for": <text> only a request whose last user message holds <text> takes it
  POST /__release     lets every held reply go
  POST /__transcript  {"text": ...} sets the transcript
  POST /__image       {"delay_ms": 0, "width": 4, "height": 4}: how the next pictures come
  POST /__speech      {"seconds": 0.4}: how long the spoken tone lasts
  POST /__fail        {"path": "/models", "status": 500, "count": 1, "message": ..., "delay_ms": 0}:
                      the next <count> requests to <path> fail with <status> and an OpenAI-style
                      error, each after <delay_ms> (its entry in the log then says "failed")
  GET  /__requests    every request so far: {"method", "path", "authorization", "body"} (the
                      body parsed when JSON, else its length), oldest first
  POST /__reset       forgets the queue, failures, transcript and the request log
"""
import base64
import functools
import hashlib
import json
import math
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

required_key = sys.argv[sys.argv.index("--key") + 1] if "--key" in sys.argv else None
lock = threading.Lock()
state = {"replies": [], "failures": {}, "transcript": "Hello from the microphone.", "requests": [], "image": {}}
released = threading.Event()


# Made once per length: making a clip holds the interpreter for tens of milliseconds, which would
# keep a chat reply asked at the same time waiting on the fake.
@functools.lru_cache(maxsize=8)
def tone_wav(seconds=0.4, rate=16000, hz=440.0):
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / rate)))
                      for i in range(int(seconds * rate)))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    return header + b"data" + struct.pack("<I", len(frames)) + frames


def png(size=4, rgb=(120, 90, 200), height=None):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    height = size if height is None else height
    rows = b"".join(b"\x00" + bytes(rgb) * size for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def vector(text):
    digest = hashlib.sha256(text.encode()).digest()
    raw = [b - 128 for b in digest[:8]]
    norm = math.sqrt(sum(x * x for x in raw)) or 1.0
    return [x / norm for x in raw]


WAV = tone_wav()
PNG = base64.b64encode(png()).decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, data, content_type="application/json"):
        if not isinstance(data, bytes):
            data = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            return raw, json.loads(raw) if raw else {}
        except ValueError:
            return raw, None

    def route(self):
        path = urlsplit(self.path).path
        return path[3:] if path.startswith("/v1/") else path

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def serve(self, method):
        path = self.route()
        raw, body = self.read_body()
        if path.startswith("/__"):
            return self.control(method, path, body or {})
        with lock:
            entry = {"method": method, "path": path, "authorization": self.headers.get("Authorization"),
                     "body": body if body is not None else {"length": len(raw)}}
            state["requests"].append(entry)
            failure = state["failures"].get(path)
            failing = failure if failure and failure["count"] > 0 else None
            if failing:
                failure["count"] -= 1
        if failing:
            # Slept outside the lock, so the other requests go on meanwhile.
            if failing.get("delay_ms"):
                time.sleep(failing["delay_ms"] / 1000)
            self.send(failing["status"], {"error": {"message": failing["message"], "type": "fake"}})
            with lock:
                entry["failed"] = True
            return None
        if required_key is not None and self.headers.get("Authorization") != f"Bearer {required_key}":
            return self.send(401, {"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error"}})
        if method == "GET" and path == "/models":
            return self.send(200, {"object": "list", "data": [{"id": "fake-model", "object": "model"},
                                                              {"id": "fake-model-2", "object": "model"}]})
        if method != "POST":
            return self.send(404, {"error": {"message": "not found"}})
        if path == "/chat/completions":
            return self.chat(body or {})
        if path == "/audio/speech":
            with lock:
                seconds = state.get("speech_seconds")
            return self.send(200, tone_wav(seconds) if seconds else WAV, "audio/wav")
        if path == "/audio/transcriptions":
            with lock:
                transcript = state["transcript"]
            # The form's response_format "text" asks for the bare transcript.
            if b'name="response_format"\r\n\r\ntext\r\n' in raw:
                return self.send(200, transcript.encode(), "text/plain")
            return self.send(200, {"text": transcript})
        if path == "/embeddings":
            inputs = (body or {}).get("input", "")
            inputs = inputs if isinstance(inputs, list) else [inputs]
            return self.send(200, {"object": "list", "model": (body or {}).get("model", ""),
                                   "data": [{"object": "embedding", "index": i, "embedding": vector(str(t))}
                                            for i, t in enumerate(inputs)]})
        if path == "/images/generations":
            with lock:
                image = dict(state["image"])
            if image.get("delay_ms"):
                time.sleep(image["delay_ms"] / 1000)
            picture = PNG
            if "width" in image or "height" in image:
                picture = base64.b64encode(png(image.get("width", 4), height=image.get("height", 4))).decode()
            return self.send(200, {"created": int(time.time()), "data": [{"b64_json": picture}]})
        return self.send(404, {"error": {"message": "not found"}})

    def chat(self, body):
        asked = next((m.get("content") for m in reversed(body.get("messages") or [])
                      if isinstance(m, dict) and m.get("role") == "user"), "")
        asked = asked if isinstance(asked, str) else json.dumps(asked)
        with lock:
            chosen = next((i for i, r in enumerate(state["replies"]) if r.get("for", "") in asked), None)
            reply = state["replies"].pop(chosen) if chosen is not None else {}
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000)
        if reply.get("held"):
            released.wait()
        text = reply.get("text", "Hello from the fake model.")
        usage = reply.get("usage", {"prompt_tokens": 12, "completion_tokens": 8, "total_tokens": 20})
        model = body.get("model", "fake-model")
        if not body.get("stream"):
            return self.send(200, {"id": "chatcmpl-fake", "object": "chat.completion", "created": int(time.time()),
                                   "model": model, "usage": usage,
                                   "choices": [{"index": 0, "finish_reason": "stop",
                                                "message": {"role": "assistant", "content": text}}]})
        events = [{"choices": [{"index": 0, "delta": {"role": "assistant", "content": text}}]},
                  {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}], "usage": usage}]
        data = b"".join(b"data: " + json.dumps(dict(e, id="chatcmpl-fake", model=model)).encode() + b"\n\n"
                        for e in events) + b"data: [DONE]\n\n"
        self.send(200, data, "text/event-stream")

    def control(self, method, path, body):
        with lock:
            if method == "GET" and path == "/__requests":
                return self.send(200, state["requests"])
            if method != "POST":
                return self.send(404, {"error": "not found"})
            if path == "/__reply":
                if body.get("held"):
                    released.clear()
                state["replies"].append(body)
            elif path == "/__release":
                released.set()
            elif path == "/__transcript":
                state["transcript"] = body.get("text", "")
            elif path == "/__image":
                state["image"] = dict(body)
            elif path == "/__speech":
                state["speech_seconds"] = float(body.get("seconds", 0.4))
            elif path == "/__fail":
                state["failures"][body["path"]] = {"status": body.get("status", 500), "count": body.get("count", 1),
                                                   "message": body.get("message", "The fake server failed."),
                                                   "delay_ms": body.get("delay_ms", 0)}
            elif path == "/__reset":
                released.set()
                state.update(replies=[], failures={}, transcript="Hello from the microphone.", requests=[], image={})
            else:
                return self.send(404, {"error": "not found"})
        return self.send(200, {"ok": True})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
