#!/usr/bin/python3
"""An S3-compatible store in memory, for the tests only, on 127.0.0.1.

Every request's Signature Version 4 is computed again with botocore's own
signer (Debian's python3-botocore, an implementation independent of ours) and
refused with 403 SignatureDoesNotMatch when it differs. Speaks the part of the
S3 API the program and the AWS command line use: ListBuckets, CreateBucket,
HeadBucket, ListObjectsV2 (paged by a small max-keys), GetObject, HeadObject,
PutObject (checking x-amz-checksum-sha256), DeleteObject.

Faults come from a table, a JSON list given with --faults FILE and read again
on every request, so that a test can change it while the server runs:
  {"method": "GET", "key": "fnmatch pattern", "fault": F, "times": N}
with F one of slowdown (503 SlowDown), error500 (500 InternalError), reset
(the connection closed mid-body), truncate (half the body, sent with a length
that matches it: only the object's checksum tells),
signature (403 SignatureDoesNotMatch); each fault is served N times, then
the request goes through.

  FAKE_S3_ACCESS_KEY=ID FAKE_S3_SECRET_KEY=KEY \
  fake_s3_server.py --port-file F [--region R] [--page-size N] [--faults FILE]
                    [--log FILE] [--bucket NAME ...] [--latency SECONDS]
The key pair comes from the environment, so that it shows in no command line.
--latency holds every answer back that long (for benchmarks: the time to a
first byte that a store over a network takes). The port it listens on is
written to F once it is ready. The log gets one
JSON line per request (method, path, query, status, fault): no header, no
signature.
"""

import argparse
import base64
import datetime
import email.utils
import fnmatch
import hashlib
import hmac
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

STORE = {}  # bucket -> key -> {"body", "meta", "etag", "modified"}
LOCK = threading.Lock()
FAULT_COUNTS = {}  # index in the table -> times served


def load_faults(path):
    if not path or not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read().strip()
    return json.loads(text) if text else []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeS3"
    # The headers and the body go in two writes: with Nagle's algorithm the
    # body would wait for the client's delayed acknowledgement, 40 ms a
    # response on Linux, which no real store costs.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    # -- plumbing --------------------------------------------------------

    def log_request_line(self, status, fault=None):
        if not self.server.log_path:
            return
        line = {"method": self.command, "path": self.split.path, "query": self.split.query,
                "status": status}
        if fault:
            line["fault"] = fault
        with LOCK, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(line) + "\n")

    def send(self, status, body=b"", headers=None, fault=None):
        self.log_request_line(status, fault)
        self.send_response(status)
        headers = dict(headers or {})
        if "Content-Length" not in headers:
            headers["Content-Length"] = str(len(body))
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error(self, status, code, message, fault=None):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code>"
                "<Message>%s</Message></Error>" % (code, escape(message))).encode()
        self.send(status, body, {"Content-Type": "application/xml"}, fault)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    # -- the signature ---------------------------------------------------

    def signature_holds(self, body):
        auth = self.headers.get("Authorization", "")
        prefix = "AWS4-HMAC-SHA256 "
        if not auth.startswith(prefix):
            return False, "no Signature Version 4 authorization"
        fields = dict(part.strip().split("=", 1) for part in auth[len(prefix):].split(","))
        credential = fields.get("Credential", "").split("/")
        if len(credential) != 5 or credential[0] != self.server.access_key:
            return False, "unknown access key"
        if credential[2] != self.server.region or credential[3] != "s3":
            return False, "wrong scope"
        amz_date = self.headers.get("x-amz-date", "")
        if credential[1] != amz_date[:8]:
            return False, "scope date differs from x-amz-date"
        content_sha = self.headers.get("x-amz-content-sha256", "")
        if content_sha != "UNSIGNED-PAYLOAD" and content_sha != hashlib.sha256(body).hexdigest():
            return False, "x-amz-content-sha256 does not match the body"
        signed = fields.get("SignedHeaders", "").split(";")
        if "host" not in signed or "x-amz-date" not in signed:
            return False, "host and x-amz-date must be signed"
        headers = {}
        for name in signed:
            value = self.headers.get(name)
            if value is None:
                return False, "signed header %s missing" % name
            headers[name] = value
        params = urllib.parse.parse_qsl(self.split.query, keep_blank_values=True)
        request = AWSRequest(method=self.command, url="http://%s%s" % (headers["host"], self.split.path),
                             headers=headers, params=params, data=body)
        signer = S3SigV4Auth(Credentials(self.server.access_key, self.server.secret_key), "s3",
                             self.server.region)
        request.context["timestamp"] = amz_date
        canonical = signer.canonical_request(request)
        expected = signer.signature(signer.string_to_sign(request, canonical), request)
        if not hmac.compare_digest(expected, fields.get("Signature", "")):
            return False, "the signature does not match"
        return True, ""

    # -- faults ----------------------------------------------------------

    def fault_for(self, key):
        table = load_faults(self.server.faults_path)
        with LOCK:
            for index, fault in enumerate(table):
                if fault.get("method", self.command) != self.command:
                    continue
                if not fnmatch.fnmatchcase(key, fault.get("key", "*")):
                    continue
                served = FAULT_COUNTS.get(index, 0)
                if served >= fault.get("times", 1):
                    continue
                FAULT_COUNTS[index] = served + 1
                return fault["fault"]
        return None

    # -- requests --------------------------------------------------------

    def handle_any(self):
        if self.server.latency:
            time.sleep(self.server.latency)
        self.split = urllib.parse.urlsplit(self.path)
        body = self.read_body() if self.command in ("PUT", "POST") else b""
        ok, why = self.signature_holds(body)
        if not ok:
            return self.error(403, "SignatureDoesNotMatch", why)
        parts = self.split.path.lstrip("/").split("/", 1)
        bucket = urllib.parse.unquote(parts[0])
        key = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        fault = self.fault_for(key)
        if fault == "slowdown":
            return self.error(503, "SlowDown", "Please reduce your request rate.", fault)
        if fault == "error500":
            return self.error(500, "InternalError", "We encountered an internal error.", fault)
        if fault == "signature":
            return self.error(403, "SignatureDoesNotMatch", "injected", fault)
        query = dict(urllib.parse.parse_qsl(self.split.query, keep_blank_values=True))
        if not bucket:
            return self.list_buckets()
        if not key:
            return self.bucket_request(bucket, query)
        return self.object_request(bucket, key, body, fault)

    def list_buckets(self):
        with LOCK:
            names = sorted(STORE)
        items = "".join("<Bucket><Name>%s</Name><CreationDate>2027-01-01T00:00:00.000Z"
                        "</CreationDate></Bucket>" % escape(n) for n in names)
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListAllMyBucketsResult>"
                "<Owner><ID>test</ID></Owner><Buckets>%s</Buckets></ListAllMyBucketsResult>"
                % items).encode()
        self.send(200, body, {"Content-Type": "application/xml"})

    def bucket_request(self, bucket, query):
        with LOCK:
            exists = bucket in STORE
            if self.command == "PUT" and not exists:
                STORE[bucket] = {}
                exists = True
        if self.command == "PUT":
            return self.send(200)
        if not exists:
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist")
        if self.command == "HEAD":
            return self.send(200)
        if self.command == "GET" and query.get("list-type") == "2":
            return self.list_objects(bucket, query)
        if self.command == "GET" and "location" in query:
            return self.send(200, b"<?xml version=\"1.0\" encoding=\"UTF-8\"?><LocationConstraint/>",
                             {"Content-Type": "application/xml"})
        return self.error(400, "NotImplemented", "not implemented by the test store")

    def list_objects(self, bucket, query):
        prefix = query.get("prefix", "")
        max_keys = min(int(query.get("max-keys", "1000")), self.server.page_size)
        start_after = query.get("continuation-token") or query.get("start-after") or ""
        encode = query.get("encoding-type") == "url"
        with LOCK:
            keys = sorted(k for k in STORE[bucket] if k.startswith(prefix) and k > start_after)
            page = keys[:max_keys]
            entries = [(k, STORE[bucket][k]) for k in page]
        truncated = len(keys) > len(page)

        def text(value):
            return urllib.parse.quote_plus(value, safe="/") if encode else escape(value)

        items = "".join(
            "<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>%s</ETag>"
            "<Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>"
            % (text(k), o["modified"], escape(o["etag"]), len(o["body"])) for k, o in entries)
        token = ("<NextContinuationToken>%s</NextContinuationToken>" % escape(page[-1])
                 if truncated else "")
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>"
                "<Name>%s</Name><Prefix>%s</Prefix><KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys>"
                "%s<IsTruncated>%s</IsTruncated>%s%s</ListBucketResult>"
                % (escape(bucket), text(prefix), len(page), max_keys,
                   "<EncodingType>url</EncodingType>" if encode else "",
                   "true" if truncated else "false", token, items)).encode()
        self.send(200, body, {"Content-Type": "application/xml"})

    def object_request(self, bucket, key, body, fault):
        with LOCK:
            objects = STORE.get(bucket)
        if objects is None:
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist")
        if self.command == "PUT":
            checksum = self.headers.get("x-amz-checksum-sha256")
            if checksum and checksum != base64.b64encode(hashlib.sha256(body).digest()).decode():
                return self.error(400, "BadDigest", "The SHA-256 you specified did not match")
            meta = {n.lower(): v for n, v in self.headers.items()
                    if n.lower().startswith("x-amz-meta-")}
            etag = '"%s"' % hashlib.md5(body).hexdigest()
            modified = datetime.datetime.now(datetime.timezone.utc)
            with LOCK:
                objects[key] = {"body": body, "meta": meta, "etag": etag, "checksum": checksum,
                                "modified": modified.strftime("%Y-%m-%dT%H:%M:%S.000Z"),
                                "http_date": email.utils.format_datetime(modified, usegmt=True)}
            return self.send(200, b"", {"ETag": etag})
        if self.command == "DELETE":
            with LOCK:
                objects.pop(key, None)
            return self.send(204)
        with LOCK:
            found = objects.get(key)
        if found is None:
            return self.error(404, "NoSuchKey", "The specified key does not exist.")
        headers = {"ETag": found["etag"], "Content-Type": "application/octet-stream",
                   "Last-Modified": found["http_date"], "Content-Length": str(len(found["body"]))}
        headers.update(found["meta"])
        if found["checksum"] and self.headers.get("x-amz-checksum-mode", "").upper() == "ENABLED":
            headers["x-amz-checksum-sha256"] = found["checksum"]
        data = found["body"]
        if self.command == "GET" and fault == "truncate":
            # A shorter body under a length that matches it: only the
            # checksum can tell.
            headers["Content-Length"] = str(len(data) // 2)
            return self.send(200, data[: len(data) // 2], headers, fault)
        if self.command == "GET" and fault == "reset":
            self.log_request_line(200, fault)
            self.send_response(200)
            for name, value in headers.items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.send(200, data, headers)

    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """One thread per connection, so that requests are served side by side."""
    daemon_threads = True
    allow_reuse_address = True
    # socketserver's backlog of 5 drops the connections a run opens at once
    # beyond it, which the client then sends again only a second later.
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--region", default="us-east-1")
    parser.add_argument("--page-size", type=int, default=1000)
    parser.add_argument("--faults")
    parser.add_argument("--log")
    parser.add_argument("--bucket", action="append", default=[])
    parser.add_argument("--latency", type=float, default=0,
                        help="seconds every answer is held back")
    parser.add_argument("--lifetime", type=float, default=1800,
                        help="seconds after which the server stops by itself")
    args = parser.parse_args()
    for name in args.bucket:
        STORE[name] = {}
    server = Server(("127.0.0.1", 0), Handler)
    server.access_key = os.environ["FAKE_S3_ACCESS_KEY"]
    server.secret_key = os.environ["FAKE_S3_SECRET_KEY"]
    server.region = args.region
    server.page_size = args.page_size
    server.latency = args.latency
    server.faults_path = args.faults
    server.log_path = args.log
    timer = threading.Timer(args.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
