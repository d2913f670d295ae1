#!/usr/bin/python3
"""Loopback HTTP server for the update-check tests.

serve.py files ROOT LOG  -- serves ROOT on 127.0.0.1, appends each request's path to LOG
serve.py silent          -- accepts connections and never answers
Prints the port it listens on as its first line.
"""
import http.server
import socket
import sys

if sys.argv[1] == "silent":
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    held = []
    while True:
        conn, _ = s.accept()
        held.append(conn)
else:
    root, log = sys.argv[2], sys.argv[3]

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_request(self, code="-", size="-"):
            with open(log, "a") as f:
                f.write(self.path + "\n")

        def log_message(self, fmt, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
