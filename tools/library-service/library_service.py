#!/usr/bin/env python3
"""A local library service for Kelvo: serves any folder as a library pack on 127.0.0.1.

    python3 tools/library-service/library_service.py --folder "Kelvo Samples" --port 8765

The files of the folder (hidden files left out), sorted by their '/'-separated relative path, are laid end to
end in one pack that is never written anywhere: ranged requests are answered from the files themselves. The
service answers

    POST /api/download/authorise   {"manifestUrl", "packUrl", "expiresAt"} with a fresh token in both addresses
    GET  /manifest?token=T         {"packSha256", "files": [{"path", "byteOffset", "byteLength", "sha256"}]}
    GET  /pack?token=T             the pack, by "Range: bytes=a-b" (206 with an ETag)

Switches make it misbehave on purpose, so that the downloader's error handling can be tried:

    --fault ENDPOINT:KIND:COUNT[:FROM]   ENDPOINT authorise, manifest or pack; KIND 500, 403, token-expired,
                                         close (the body stops half way), corrupt (one byte of the body
                                         flipped) or 200 (a ranged request answered with status 200). The
                                         fault hits COUNT requests of that endpoint ("*" for all) from its
                                         FROM-th request on (default 1).
    --token-uses N                       a token serves N pack requests, then "token-expired" (0: unlimited)
    --etag-change-at N,M,...             the pack's ETag changes before its N-th, M-th, ... ranged answer
    --gap-before PATH                    one unused byte in the pack before that file (repeatable)
    --rate BYTES                         pack answers are sent at most this fast (bytes per second)
    --manifest-file FILE                 serve this file as the manifest instead (read again on each request)
    --authorise-file FILE                serve this file as the authorise answer ({base} and {token} are
                                         replaced; read again on each request)
    --manifest-pad N                     N spaces after the manifest's JSON
    --redirect ENDPOINT=TEMPLATE         answer manifest or pack requests with a 302 to TEMPLATE ({base},
                                         {port} and {query} are replaced); requests under /moved/ are served
                                         as usual, so "{base}/moved/pack{query}" leads back to the service
    --error-length N                     fault answers (500, 403, token-expired) announce a body of N bytes
                                         and send only their short body before closing
    --error-body FILE                    fault answers send this file's bytes as their body

It prints "listening on http://127.0.0.1:PORT" when ready (--port 0 picks a free port; --port-file writes the
number to a file), and with --log FILE writes one JSON line per request: its time, endpoint, range, status,
the fault applied and whether its token was valid. Tokens themselves are never written or printed.
Only the standard library is used.
"""

import argparse
import hashlib
import http.server
import json
import os
import secrets
import socket
import sys
import threading
import time
import urllib.parse

CHUNK = 1 << 16


class Pack:
    """The files of a folder laid out as one pack, with their hashes and the pack's own hash."""

    def __init__(self, folder, gaps_before):
        self.folder = folder
        paths = []
        for root, dirs, files in os.walk(folder):
            dirs[:] = [d for d in dirs if not d.startswith('.')]
            for name in files:
                if name.startswith('.'):
                    continue
                full = os.path.join(root, name)
                paths.append(os.path.relpath(full, folder).replace(os.sep, '/'))
        paths.sort()
        self.entries = []  # (path, offset, length, sha256)
        pack_hash = hashlib.sha256()
        offset = 0
        for path in paths:
            if path in gaps_before:
                pack_hash.update(b'\0')
                offset += 1
            file_hash = hashlib.sha256()
            length = 0
            with open(os.path.join(folder, path), 'rb') as f:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    file_hash.update(block)
                    pack_hash.update(block)
                    length += len(block)
            if length == 0:
                continue  # a manifest entry holds at least one byte
            self.entries.append((path, offset, length, file_hash.hexdigest()))
            offset += length
        self.size = offset
        self.sha256 = pack_hash.hexdigest()

    def manifest(self):
        return {
            "packSha256": self.sha256,
            "files": [{"path": p, "byteOffset": o, "byteLength": n, "sha256": h} for p, o, n, h in self.entries],
        }

    def read(self, start, end):
        """Yields the bytes start..end (inclusive) in chunks; bytes between files are zero."""
        position = start
        for path, offset, length, _ in self.entries:
            if offset + length <= position:
                continue
            if offset > end:
                break
            if offset > position:
                yield b'\0' * (offset - position)
                position = offset
            with open(os.path.join(self.folder, path), 'rb') as f:
                f.seek(position - offset)
                remaining = min(end, offset + length - 1) - position + 1
                while remaining > 0:
                    block = f.read(min(CHUNK, remaining))
                    if not block:
                        raise IOError('file shrank: ' + path)
                    remaining -= len(block)
                    position += len(block)
                    yield block
        if position <= end:
            yield b'\0' * (end - position + 1)


class Service:
    def __init__(self, args, pack):
        self.args = args
        self.pack = pack
        self.lock = threading.Lock()
        self.counts = {"authorise": 0, "manifest": 0, "pack": 0}
        self.faults = [parse_fault(text) for text in args.fault]
        self.tokens = {}  # token -> pack requests served
        self.etag_generation = 0
        self.etag_changes = sorted(int(n) for n in args.etag_change_at.split(',') if n.strip()) if args.etag_change_at else []
        self.log_file = open(args.log, 'a', encoding='utf-8') if args.log else None
        self.base = ''
        self.port = 0

    def next_request(self, endpoint):
        """Counts a request and returns (its number, the fault that hits it or None)."""
        with self.lock:
            self.counts[endpoint] += 1
            number = self.counts[endpoint]
            for fault_endpoint, kind, count, first in self.faults:
                if fault_endpoint == endpoint and number >= first and (count is None or number < first + count):
                    return number, kind
            return number, None

    def log(self, record):
        if self.log_file is None:
            return
        with self.lock:
            self.log_file.write(json.dumps(record) + '\n')
            self.log_file.flush()


def parse_fault(text):
    parts = text.split(':')
    if len(parts) not in (3, 4) or parts[0] not in ('authorise', 'manifest', 'pack') or \
            parts[1] not in ('500', '403', 'token-expired', 'close', 'corrupt', '200'):
        raise SystemExit('bad --fault ' + text)
    count = None if parts[2] == '*' else int(parts[2])
    first = int(parts[3]) if len(parts) == 4 else 1
    return parts[0], parts[1], count, first


def make_handler(service):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.0'
        server_version = 'KelvoLibraryService/1'

        def log_message(self, format, *args):  # the default prints addresses with their tokens
            pass

        def send_body(self, status, body, content_type='application/json', headers=()):
            self.send_response(status)
            self.send_header('Content-Type', content_type)
            self.send_header('Content-Length', str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def send_json(self, status, value):
            self.send_body(status, json.dumps(value).encode('utf-8'))

        def send_fault(self, status, value):
            """An error answer, shaped by --error-body and --error-length."""
            body = json.dumps(value).encode('utf-8')
            if service.args.error_body:
                with open(service.args.error_body, 'rb') as f:
                    body = f.read()
            if service.args.error_length <= 0:
                self.send_body(status, body)
                return
            self.send_response(status)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(service.args.error_length))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_now()

        def redirect(self, started, endpoint, url):
            """Answers with a 302 when --redirect names this endpoint; true when it did."""
            for text in service.args.redirect:
                name, _, template = text.partition('=')
                if name != endpoint:
                    continue
                query = '?' + url.query if url.query else ''
                location = template.replace('{base}', service.base).replace('{port}', str(service.port)) \
                                   .replace('{query}', query)
                service.log({"t": started, "endpoint": endpoint, "method": self.command, "status": 302,
                             "redirect": location.split('?')[0]})
                self.send_response(302)
                self.send_header('Location', location)
                self.send_header('Content-Length', '0')
                self.end_headers()
                return True
            return False

        def token_state(self, query):
            token = urllib.parse.parse_qs(query).get('token', [''])[0]
            if not token:
                return None, 'none'
            with service.lock:
                if token not in service.tokens:
                    return token, 'unknown'
                uses = service.tokens[token]
                limit = service.args.token_uses
                if limit > 0 and uses >= limit:
                    return token, 'expired'
                return token, 'valid'

        def do_POST(self):
            started = time.time()
            url = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get('Content-Length') or 0)
            if length > 0:
                self.rfile.read(min(length, 1 << 20))
            if url.path != '/api/download/authorise':
                self.send_json(404, {"error": "not-found"})
                service.log({"t": started, "endpoint": "other", "method": "POST", "status": 404})
                return
            number, fault = service.next_request('authorise')
            record = {"t": started, "endpoint": "authorise", "method": "POST", "n": number, "fault": fault}
            if fault in ('500', '403', 'token-expired', 'close', 'corrupt', '200'):
                status = 500 if fault in ('500', 'close', 'corrupt', '200') else 403
                record["status"] = status
                service.log(record)
                self.send_fault(status, {"error": "token-expired" if fault == 'token-expired' else "refused"})
                return
            token = secrets.token_hex(16)
            with service.lock:
                service.tokens[token] = 0
            record["status"] = 200
            service.log(record)
            if service.args.authorise_file and os.path.exists(service.args.authorise_file):
                with open(service.args.authorise_file, 'r', encoding='utf-8') as f:
                    text = f.read().replace('{base}', service.base).replace('{token}', token)
                self.send_body(200, text.encode('utf-8'))
            else:
                expires = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(time.time() + 3600))
                self.send_json(200, {"manifestUrl": service.base + '/manifest?token=' + token,
                                     "packUrl": service.base + '/pack?token=' + token,
                                     "expiresAt": expires})

        def do_GET(self):
            started = time.time()
            url = urllib.parse.urlsplit(self.path)
            moved = url.path.startswith('/moved/')
            path = url.path[len('/moved'):] if moved else url.path
            if path in ('/manifest', '/pack') and not moved and self.redirect(started, path[1:], url):
                return
            if path == '/manifest':
                self.get_manifest(started, url)
            elif path == '/pack':
                self.get_pack(started, url)
            else:
                self.send_json(404, {"error": "not-found"})
                service.log({"t": started, "endpoint": "other", "method": "GET", "status": 404})

        def get_manifest(self, started, url):
            number, fault = service.next_request('manifest')
            _, token = self.token_state(url.query)
            record = {"t": started, "endpoint": "manifest", "method": "GET", "n": number, "fault": fault,
                      "token": token}
            if fault in ('500', '403', 'token-expired', '200'):
                status = 500 if fault in ('500', '200') else 403
                body = json.dumps({"error": "token-expired" if fault == 'token-expired' else "refused"}).encode('utf-8')
            elif token in ('none', 'unknown'):
                status = 403
                body = json.dumps({"error": "forbidden"}).encode('utf-8')
            else:
                status = 200
                if service.args.manifest_file:
                    with open(service.args.manifest_file, 'rb') as f:
                        body = f.read()
                else:
                    body = json.dumps(service.pack.manifest(), indent=1).encode('utf-8')
                body += b' ' * service.args.manifest_pad
                if fault == 'corrupt':
                    body = body[:1] + b'#' + body[2:]
            # Logged before the answer goes out: a client that has read it finds its request in the log.
            record["status"] = status
            service.log(record)
            if status != 200:
                self.send_fault(status, json.loads(body))
            elif fault == 'close':
                self.send_response(200)
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body[:len(body) // 2])
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_now()
            else:
                self.send_body(status, body)

        def get_pack(self, started, url):
            number, fault = service.next_request('pack')
            token_text, token = self.token_state(url.query)
            range_header = self.headers.get('Range') or ''
            first, last = parse_range(range_header, service.pack.size)
            with service.lock:
                while service.etag_changes and service.etag_changes[0] <= number:
                    service.etag_changes.pop(0)
                    service.etag_generation += 1
                etag = '"%s-%d"' % (service.pack.sha256[:16], service.etag_generation)
            record = {"t": started, "endpoint": "pack", "method": "GET", "n": number, "fault": fault,
                      "token": token, "range": [first, last] if first is not None else None, "etag": etag}
            if fault in ('500', '403'):
                record["status"] = int(fault)
                service.log(record)
                self.send_fault(int(fault), {"error": "refused"})
                return
            if fault == 'token-expired' or token == 'expired':
                record["status"] = 403
                record["token"] = 'expired'
                service.log(record)
                self.send_fault(403, {"error": "token-expired: ask the service again"})
                return
            if token in ('none', 'unknown'):
                record["status"] = 403
                service.log(record)
                self.send_json(403, {"error": "forbidden"})
                return
            with service.lock:
                service.tokens[token_text] += 1
            if first is None:
                record["status"] = 416
                service.log(record)
                self.send_json(416, {"error": "range"})
                return
            status = 200 if fault == '200' else 206
            length = last - first + 1
            record["status"] = status
            service.log(record)
            self.send_response(status)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Length', str(length))
            if status == 206:
                self.send_header('Content-Range', 'bytes %d-%d/%d' % (first, last, service.pack.size))
            self.send_header('ETag', etag)
            self.end_headers()
            limit = length // 2 if fault == 'close' else length
            sent = 0
            rate = service.args.rate
            begin = time.monotonic()
            try:
                for block in service.pack.read(first, last):
                    if fault == 'corrupt' and sent == 0:
                        block = bytes([block[0] ^ 0xff]) + block[1:]
                    block = block[:limit - sent]
                    if not block:
                        break
                    self.wfile.write(block)
                    sent += len(block)
                    if rate > 0:
                        ahead = sent / rate - (time.monotonic() - begin)
                        if ahead > 0:
                            time.sleep(ahead)
                if fault == 'close':
                    self.close_now()
            except (BrokenPipeError, ConnectionResetError):
                pass

        def close_now(self):
            try:
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.close_connection = True

    return Handler


def parse_range(header, size):
    """(first, last) of a "bytes=a-b" header inside the pack, or (None, None)."""
    if not header.startswith('bytes='):
        return None, None
    try:
        a, b = header[len('bytes='):].split('-', 1)
        first, last = int(a), int(b)
    except ValueError:
        return None, None
    if first < 0 or last < first or last >= size:
        return None, None
    return first, last


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser(description='Serves a folder as a Kelvo library pack on 127.0.0.1.')
    parser.add_argument('--folder', required=True)
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--port-file')
    parser.add_argument('--log')
    parser.add_argument('--fault', action='append', default=[])
    parser.add_argument('--token-uses', type=int, default=0)
    parser.add_argument('--etag-change-at', default='')
    parser.add_argument('--gap-before', action='append', default=[])
    parser.add_argument('--rate', type=float, default=0)
    parser.add_argument('--manifest-file')
    parser.add_argument('--authorise-file')
    parser.add_argument('--manifest-pad', type=int, default=0)
    parser.add_argument('--manifest-out', help='also write the generated manifest to this file')
    parser.add_argument('--redirect', action='append', default=[])
    parser.add_argument('--error-length', type=int, default=0)
    parser.add_argument('--error-body')
    args = parser.parse_args()

    if not os.path.isdir(args.folder):
        raise SystemExit('no such folder: ' + args.folder)
    pack = Pack(args.folder, set(args.gap_before))
    if args.manifest_out:
        write_atomically(args.manifest_out, json.dumps(pack.manifest(), indent=1))

    service = Service(args, pack)
    server = Server(('127.0.0.1', args.port), make_handler(service))
    port = server.server_address[1]
    service.base = 'http://127.0.0.1:%d' % port
    service.port = port
    if args.port_file:
        write_atomically(args.port_file, str(port))
    print('listening on %s (%d files, %d bytes)' % (service.base, len(pack.entries), pack.size), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def write_atomically(path, text):
    temporary = path + '.tmp'
    with open(temporary, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(temporary, path)


if __name__ == '__main__':
    sys.exit(main())
