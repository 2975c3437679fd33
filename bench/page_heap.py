"""A full collection of the page's script heap, asked of the engine's remote inspector.

WebKitWebDriver starts the app with WEBKIT_INSPECTOR_SERVER set; the app opens its page to that
server when VELMORA_TEST_INSPECTABLE=1 (a build with the test seams, under --automation). The
server speaks GVariant messages over TCP, each framed as a 32-bit big-endian body length, a flags
byte (1: little-endian parameters), then the body: the message name with its NUL and the
serialized parameters. The page's target list goes to the automation
client alone, so the page is taken to be the first target of the first connection: the window's
view is made before the automation session registers its own."""
import json
import socket
import struct
import time

CONNECTION, TARGET = 1, 1


def _frame(name, data=b""):
    body = name.encode() + b"\0" + data
    return struct.pack(">IB", len(body), 1) + body


def _session(address, timeout):
    host, _, port = address.rpartition(":")
    return socket.create_connection((host, int(port)), timeout=timeout)


def _messages(sock, buffer):
    """Yields (name, data) as they come; buffer carries bytes past the last whole message."""
    head = struct.calcsize(">IB")
    while True:
        while len(buffer) >= head:
            size, flags = struct.unpack_from(">IB", buffer)
            if len(buffer) < head + size:
                break
            if not flags & 1:
                raise ValueError("a big-endian message from the inspector server")
            body = bytes(buffer[head:head + size])
            del buffer[:head + size]
            name, _, data = body.partition(b"\0")
            yield name.decode(), data
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("the inspector server closed the connection")
        buffer += chunk


def _frontend(data):
    # (tts): connection, target, then the protocol message with its NUL
    connection, target = struct.unpack_from("<QQ", data)
    return connection, target, data[16:].rstrip(b"\0").decode()


class _Page:
    """One inspector connection to the page: commands sent, their answers and events read."""

    def __init__(self, address, timeout):
        # A snapshot of the heap on a loaded machine can take minutes before its first byte.
        self.sock = _session(address, timeout)
        self.deadline = time.monotonic() + timeout
        self.incoming = _messages(self.sock, bytearray())
        self.page, self.next_id = None, 0
        self.sock.sendall(_frame("SetupInspectorClient", b"\0"))
        self.sock.sendall(_frame("Setup", struct.pack("<QQ", CONNECTION, TARGET)))
        while not self.page:
            self._read()

    def close(self):
        self.sock.close()

    def _read(self):
        """The next message from the page itself (None for the target list's own messages)."""
        for name, data in self.incoming:
            if time.monotonic() > self.deadline:
                raise TimeoutError("no answer from the page")
            if name != "SendMessageToFrontend":
                continue
            message = json.loads(_frontend(data)[2])
            kind, details = message.get("method"), message.get("params", {})
            if kind == "Target.targetCreated" and details["targetInfo"].get("type") == "page":
                self.page = details["targetInfo"]["targetId"]
                return None
            if kind == "Target.dispatchMessageFromTarget":
                return json.loads(details["message"])
            return None

    def send(self, method, params=None):
        self.next_id += 1
        inner = json.dumps({"id": self.next_id, "method": method, "params": params or {}})
        outer = json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                            "params": {"targetId": self.page, "message": inner}})
        self.sock.sendall(_frame("SendMessageToBackend", struct.pack("<QQ", CONNECTION, TARGET)
                                 + outer.encode() + b"\0"))
        return self.next_id

    def until(self, wanted):
        """Reads until a message for which wanted(message) is true, and returns it."""
        while True:
            message = self._read()
            if message is not None and wanted(message):
                return message

    def ask(self, method, params=None):
        sent = self.send(method, params)
        answer = self.until(lambda m: m.get("id") == sent)
        if "error" in answer:
            raise RuntimeError(f"{method}: {answer['error']}")
        return answer.get("result", {})


def ask(address, method, params=None, timeout=120):
    """Sends one protocol command to the page and returns its result."""
    page = _Page(address, timeout)
    try:
        return page.ask(method, params)
    finally:
        page.close()


def collect(address):
    """A synchronous full collection of the page's script heap."""
    ask(address, "Heap.gc")


def heap_census(address):
    """The script heap after a full collection: its size and, by class, how many objects and bytes."""
    collect(address)
    snapshot = json.loads(ask(address, "Heap.snapshot", timeout=600)["snapshotData"])
    names, nodes = snapshot["nodeClassNames"], snapshot["nodes"]
    by_class, total = {}, 0
    for i in range(0, len(nodes), 4):
        size, name = nodes[i + 1], names[nodes[i + 2]]
        count, sizes = by_class.get(name, (0, 0))
        by_class[name] = (count + 1, sizes + size)
        total += size
    return total, by_class



def memory_categories(address):
    """The engine's own account of the web process's memory (bytes) by kind: javascript (the
    script heap), jit, images, layers, page (the engine's allocator) and other."""
    page = _Page(address, 60)
    try:
        page.ask("Memory.enable")
        page.ask("Memory.startTracking")
        update = page.until(lambda m: m.get("method") == "Memory.trackingUpdate")
        # Answered before the connection goes, or the next one may find the page still taken.
        page.ask("Memory.stopTracking")
        page.ask("Memory.disable")
        return {c["type"]: c["size"] for c in update["params"]["event"]["categories"]}
    finally:
        page.close()

if __name__ == "__main__":
    import sys
    collect(sys.argv[1])
    print("collected")
