#!/usr/bin/env python3
"""A loopback HTTPS server for the Quenlo client tests.

It records every accepted connection and every raw request in a folder, and answers each path
as a routes file says. Usage: https_recorder.py CERT KEY RECORD_DIR ROUTES_JSON
Prints the port it listens on (127.0.0.1 only), then serves until killed.

A route: {"status": 200, "headers": {"Name": "value"}, "body": "text", "cut": false, "padding": 0}, or
"file": a path whose bytes are the body.
"padding" sends that many spaces after the body, in pieces, so a large answer never sits in memory.
"{port}" in header values is replaced by the port. With "cut", the answer promises more body than
it sends and the connection is dropped halfway.
"""
import json
import os
import socket
import ssl
import sys
import threading

cert, key, record_dir, routes_file = sys.argv[1:5]
with open(routes_file) as f:
    routes = json.load(f)

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
port = listener.getsockname()[1]

counter = {"connections": 0, "requests": 0}
lock = threading.Lock()


def next_number(kind):
    with lock:
        counter[kind] += 1
        return counter[kind]


def record(name, data):
    temporary = os.path.join(record_dir, "." + name)
    with open(temporary, "wb") as f:
        f.write(data)
    os.rename(temporary, os.path.join(record_dir, name))


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, start = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    # Received into one buffer of the announced size: appending to bytes copies all of it on
    # every piece, which takes hours for a body of a few hundred MiB.
    request = bytearray(head + b"\r\n\r\n")
    offset = len(request)
    request += start
    received = len(start)
    if received < length:
        request.extend(bytes(length - received))
        view = memoryview(request)
        while received < length:
            n = conn.recv_into(view[offset + received:], min(65536, length - received))
            if n == 0:
                break
            received += n
        view.release()
        del request[offset + received:]
    return request


def answer(conn, request):
    target = request.split(b" ", 2)[1].decode()
    path = target.split("?", 1)[0]
    route = routes.get(path, {"status": 404, "body": "no route"})
    if "file" in route:
        with open(route["file"], "rb") as f:
            body = f.read()
    else:
        body = route.get("body", "").encode()
    status = route.get("status", 200)
    headers = {"Content-Type": "application/json", "Connection": "close"}
    for name, value in route.get("headers", {}).items():
        headers[name] = value.replace("{port}", str(port))
    cut = route.get("cut", False)
    padding = route.get("padding", 0)
    headers["Content-Length"] = str(len(body) + padding + (1000 if cut else 0))
    head = "HTTP/1.1 %d Status\r\n" % status
    head += "".join("%s: %s\r\n" % item for item in headers.items())
    conn.sendall(head.encode() + b"\r\n" + body)
    piece = b" " * 65536
    try:
        while padding > 0:
            conn.sendall(piece[:padding])
            padding -= min(padding, len(piece))
    except OSError:
        return  # the client stopped reading
    if cut:
        # Drop the connection without closing TLS properly, as a lost network does.
        conn.shutdown(socket.SHUT_RDWR)


def serve(raw):
    record("connection-%d" % next_number("connections"), b"")
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        request = read_request(conn)
        if request is not None:
            record("request-%d" % next_number("requests"), request)
            answer(conn, request)
    except (ssl.SSLError, OSError):
        pass
    finally:
        conn.close()


print(port, flush=True)
while True:
    raw, _ = listener.accept()
    threading.Thread(target=serve, args=(raw,), daemon=True).start()
