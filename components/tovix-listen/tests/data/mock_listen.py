#!/usr/bin/env python3
"""A local stand-in for the hosted listen service, for tests.

Serves on 127.0.0.1 at a free port and prints "PORT <n>" once listening. Every request is appended
to the --log file as one JSON line {method, path, headers, body}. What it answers depends on the
path:
  .../v1/listen                 200 {"answer": ..., "model": ..., "extra": 1}
  /status401/...                401 with a body that must not be read
  /nomodel/...                  200 {"answer": ...}
  /array/...                    200 ["answer", "model"]
  /redirect-same/...            307 to /v1/listen on the same origin
  /redirect-other/...           307 to the same path on 127.0.0.2
With --tls CERT KEY it speaks HTTPS with that certificate.
"""
import argparse
import http.server
import json
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2)
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def reply(self, status, body=None, headers=()):
            data = b"" if body is None else json.dumps(body).encode()
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with open(args.log, "a") as log:
                log.write(json.dumps({"method": "POST", "path": self.path,
                                      "headers": {k.lower(): v for k, v in self.headers.items()},
                                      "body": body}) + "\n")
            port = self.server.server_address[1]
            if self.path.startswith("/status401/"):
                self.reply(401, {"error": "unauthorized"})
            elif self.path.startswith("/nomodel/"):
                self.reply(200, {"answer": "no model here"})
            elif self.path.startswith("/array/"):
                self.reply(200, ["from an array", "array-model"])
            elif self.path.startswith("/redirect-same/"):
                self.reply(307, None, [("Location", "/v1/listen")])
            elif self.path.startswith("/redirect-other/"):
                self.reply(307, None, [("Location", "http://127.0.0.2:%d/v1/listen" % port)])
            else:
                request = json.loads(body)
                self.reply(200, {"answer": "heard %d clip(s): %s" % (len(request["clips"]), request["query"]),
                                 "model": request.get("model", "default-model"), "extra": 1})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
