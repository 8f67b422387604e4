#!/usr/bin/python3
"""Prints the Authorization header botocore's S3 signer gives a request.

Reads one JSON object from the file named by its argument: method, url (path and query as
sent), headers (name -> value, host included), payload_sha256, amz_date,
region, access_key, secret_key and optionally session_token. Used by the tests
to hold our signer against an independent one.
"""

import json
import sys
import urllib.parse

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

with open(sys.argv[1], encoding="utf-8") as f:
    r = json.load(f)
split = urllib.parse.urlsplit(r["url"])
headers = dict(r["headers"])
headers["x-amz-date"] = r["amz_date"]
headers["x-amz-content-sha256"] = r["payload_sha256"]
if r.get("session_token"):
    headers["x-amz-security-token"] = r["session_token"]
request = AWSRequest(method=r["method"], url="http://%s%s" % (headers["host"], split.path),
                     headers=headers,
                     params=urllib.parse.parse_qsl(split.query, keep_blank_values=True))
signer = S3SigV4Auth(Credentials(r["access_key"], r["secret_key"], r.get("session_token")),
                     "s3", r["region"])
request.context["timestamp"] = r["amz_date"]
canonical = signer.canonical_request(request)
signature = signer.signature(signer.string_to_sign(request, canonical), request)
names = ";".join(sorted(h.lower() for h in headers))
scope = "%s/%s/s3/aws4_request" % (r["amz_date"][:8], r["region"])
print("AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s"
      % (r["access_key"], scope, names, signature))
