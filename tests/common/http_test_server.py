#!/usr/bin/env python3
"""Small HTTP servers on 127.0.0.1 for the browser's tests, where PHP's built-in server
cannot serve: one that keeps connections open, one over TLS, one that trickles its
answer, and a forward proxy. Prints the port it listens on as its first line, then
serves until it is terminated. Every accepted connection and every request is appended
to the log file, so that a test can tell what reached the server and how.

  http_test_server.py origin LOG [--tls CERT KEY]
  http_test_server.py proxy LOG [--auth USER:PASSWORD]

Origin paths: /echo describes the request it got as span elements (method, length, md5,
type, extra); /redirect?code=N&to=URL redirects; /trickle?interval_ms=N&count=N sends
its page at once but for count bytes in the middle, one every interval_ms; everything
else is 404.

The proxy forwards plain requests (absolute addresses) and opens CONNECT tunnels, only to
127.0.0.1 or localhost; with --auth it wants Basic proxy credentials first.
"""

import base64
import hashlib
import html
import http.client
import http.server
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse

LOCAL_HOSTS = ("127.0.0.1", "localhost")


class Log:
    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()

    def write(self, line):
        with self._lock, open(self._path, "a", encoding="utf-8") as log:
            log.write(line + "\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler, log, **options):
        super().__init__(("127.0.0.1", 0), handler)
        self.log = log
        self.options = options

    def get_request(self):
        connection, address = super().get_request()
        self.log.write("connection")
        return connection, address


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps the connection open between requests

    def log_message(self, format, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def send_page(self, status, page, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(page)


def spans_page(spans):
    inner = "".join('<span id="%s">%s</span>' % (key, html.escape(str(value))) for key, value in spans.items())
    return ("<!DOCTYPE html><html><body>%s</body></html>" % inner).encode("utf-8")


class OriginHandler(Handler):
    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        body = self.read_body()
        self.server.log.write("%s %s" % (self.command, self.path))
        url = urllib.parse.urlsplit(self.path)
        if url.path.endswith("/echo"):
            self.send_page(200, spans_page({
                "method": self.command, "length": len(body), "md5": hashlib.md5(body).hexdigest(),
                "type": self.headers.get("Content-Type", ""), "extra": self.headers.get("X-Test", "")}))
        elif url.path == "/redirect":
            query = urllib.parse.parse_qs(url.query)
            self.send_response(int(query["code"][0]))
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/trickle":
            query = urllib.parse.parse_qs(url.query)
            self.trickle(int(query["interval_ms"][0]) / 1000.0, int(query["count"][0]))
        else:
            self.send_page(404, spans_page({"error": "not found"}))

    def trickle(self, interval, count):
        head = b'<!DOCTYPE html><html><body><span id="trickle">'
        tail = b"</span></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(head) + count + len(tail)))
        self.end_headers()
        self.wfile.write(head)
        self.wfile.flush()
        try:
            for _ in range(count):
                time.sleep(interval)
                self.wfile.write(b"x")
                self.wfile.flush()
            self.wfile.write(tail)
        except OSError:
            self.close_connection = True  # the client gave up


class ProxyHandler(Handler):
    def authorised(self):
        wanted = self.server.options.get("auth")
        if not wanted:
            return True
        given = self.headers.get("Proxy-Authorization", "")
        if given == "Basic " + base64.b64encode(wanted.encode("utf-8")).decode("ascii"):
            return True
        self.server.log.write("refused %s %s" % (self.command, self.path))
        self.send_page(407, spans_page({"error": "proxy credentials"}),
                       [("Proxy-Authenticate", 'Basic realm="qbex proxy"')])
        return False

    def do_CONNECT(self):
        if not self.authorised():
            return
        host, _, port = self.path.rpartition(":")
        if host not in LOCAL_HOSTS:
            self.send_page(403, spans_page({"error": "not local"}))
            return
        self.server.log.write("CONNECT %s" % self.path)
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        self.relay(self.connection, upstream)

    @staticmethod
    def relay(client, upstream):
        sockets = [client, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)
        finally:
            upstream.close()

    def forward(self):
        body = self.read_body()
        if not self.authorised():
            return
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or url.hostname not in LOCAL_HOSTS:
            self.send_page(403, spans_page({"error": "not local"}))
            return
        self.server.log.write("%s %s" % (self.command, self.path))
        headers = {name: value for name, value in self.headers.items()
                   if name.lower() not in ("proxy-authorization", "proxy-connection", "connection")}
        headers["Via"] = "1.1 qbex-test-proxy"
        upstream = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=60)
        target = url.path + ("?" + url.query if url.query else "")
        upstream.request(self.command, target, body=body, headers=headers)
        answer = upstream.getresponse()
        page = answer.read()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
        upstream.close()

    do_GET = forward
    do_POST = forward


def main():
    mode, log_path = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    log = Log(log_path)
    if mode == "origin":
        server = Server(OriginHandler, log)
        if rest[:1] == ["--tls"]:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(rest[1], rest[2])
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    elif mode == "proxy":
        server = Server(ProxyHandler, log, auth=rest[1] if rest[:1] == ["--auth"] else None)
    else:
        sys.exit("unknown mode " + mode)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
