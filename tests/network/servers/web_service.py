#!/usr/bin/env python3
"""A stand-in for the flight-log web service and the IGC validation service on
127.0.0.1, over HTTPS with a test certificate. It plays one scripted scenario
and writes one JSON line per request to the log for the test to check.

usage: web_service.py CERT KEY PORT_FILE LOG SCENARIO
"""
import email.parser
import email.policy
import json
import os
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

CERT, KEY, PORT_FILE, LOG, SCENARIO = sys.argv[1:6]
USER_ID = 77
TRIP_ID = 555
COOKIE = "sid=k3s7"
BASE = ""


def parse_multipart(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "type": part.get_content_type() if part.get("Content-Type") else None,
            "value": payload.decode("latin-1"),
        })
    return parts


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self, body, parts=None):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("latin-1"),
            "parts": parts,
        }
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def reply(self, status, text="", location=None, cookie=None):
        data = text.encode("utf-8")
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        if cookie:
            self.send_header("Set-Cookie", cookie + "; Path=/")
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(min(length, 1 << 22))

    def do_GET(self):
        self.record(b"")
        self.route(b"")

    def do_POST(self):
        body = self.read_body()
        parts = None
        if self.headers.get("Content-Type", "").startswith("multipart/form-data"):
            parts = parse_multipart(self.headers["Content-Type"], body)
        self.record(body, parts)
        self.route(body)

    def route(self, body):
        url = urllib.parse.urlsplit(self.path)
        page = BASE + "/fl.html?"
        if url.path == "/api/vali/json":
            return self.validation()
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        a = query.get("a")
        if a == "37":
            if SCENARIO == "slow_login":
                time.sleep(30)
            if SCENARIO == "no_redirect":
                return self.reply(200, "<p>login</p>")
            target = {
                "a29": page + "l=2&a=29&user_id=%d" % USER_ID,
                "trailing_amp": page + "l=2&a=28&user_id=%d&" % USER_ID,
                "other_host": "https://localhost.invalid/fl.html?l=2&a=28&user_id=%d" % USER_ID,
            }.get(SCENARIO, page + "l=2&a=28&user_id=%d" % USER_ID)
            return self.reply(302, "", target, COOKIE)
        if a == "28":
            if self.headers.get("Cookie") != COOKIE:
                return self.reply(200, "<p>who are you</p>")
            if SCENARIO == "huge_page":
                return self.reply(200, "x" * (2 << 20))
            links = ['<a href="%sl=2&user_id=%d&a=30">upload</a>' % (page, USER_ID)]
            if SCENARIO != "no_logout_link":
                links.append('<a href="%sl=2&a=38">logout</a>' % page)
            return self.reply(200, "<html>" + "".join(links) + "</html>")
        if a == "38":
            return self.reply(200, "<p>bye</p>")
        if a == "30" and "trip_id" not in query:
            if SCENARIO == "upload_no_redirect":
                return self.reply(200, "<p>thanks</p>")
            target = {
                "a31": page + "l=2&user_id=%d&a=31&trip_id=%d" % (USER_ID, TRIP_ID),
                "no_comps": page + "l=2&user_id=%d&a=30&trip_id=%d&enter_comps=0" % (USER_ID, TRIP_ID),
            }.get(SCENARIO, page + "l=2&user_id=%d&a=30&trip_id=%d&enter_comps=1" % (USER_ID, TRIP_ID))
            return self.reply(302, "", target)
        if a == "30" and self.command == "GET":
            if SCENARIO == "empty_element_boxes":
                form = ("<form method='post' action='x'><input type='checkbox' name='c1' value='Open'/>"
                        "<input type='submit' name='go' value='Enter'/></form>")
            elif SCENARIO == "not_a_form":
                form = "<html><form method='post' action='x'></form></html>"
            else:
                form = ("<form method='post' action='fl.html'>"
                        "<input type='checkbox' name='comp 1' value='Open &amp; Fun'>"
                        "<input type='checkbox' name='comp2' value='League=A&B'>"
                        "<input type='checkbox' name='comp3' value='Third'>"
                        "<input type='submit' name='enter' value='Enter comps'>"
                        "</form>")
            return self.reply(200, form)
        if a == "30":
            return self.reply(200, "<p>entered</p>")
        return self.reply(404, "")

    def validation(self):
        replies = {
            "passed": '{"result":"PASSED","status":"IGC_PASSED","msg":"ok"}',
            "failed": '{"result":"PASSED","status":"IGC_FAILED","msg":"bad"}',
            "extra_number": '{"code": 12.5e1, "result":"PASSED","status":"IGC_PASSED","msg":""}',
            "array": '[{"result":"PASSED","status":"IGC_PASSED"}]',
            "invalid": '{"result":PASSED}',
            "huge": '{"result":"PASSED","status":"IGC_PASSED","msg":"' + "x" * 20000 + '"}',
        }
        if SCENARIO == "slow":
            time.sleep(30)
        data = replies.get(SCENARIO, replies["passed"]).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    global BASE
    server = HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    BASE = "https://127.0.0.1:%d" % port
    with open(PORT_FILE + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(PORT_FILE + ".tmp", PORT_FILE)
    server.serve_forever()


if __name__ == "__main__":
    main()
