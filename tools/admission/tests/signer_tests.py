#!/usr/bin/env python3
"""The admission endpoint as operators run it: nginx with tools/admission/nginx-admission.conf in
front of zelto-admission-signer (started by spawn-fcgi), on a free loopback port, signing for a
site published with zelto-publish. Checks the answers to good and hostile requests (through
nginx and straight on the signer's FastCGI socket), the refusals and their logged reasons, the
pick-up of a release published under load, and the signer's refusals to start.

Environment: ZELTO_ADMISSION_SIGNER, ZELTO_PUBLISH (the built programs), ZELTO_SOURCE_DIR and
ZELTO_TEST_WORK (a scratch folder, emptied first).
"""
import hashlib
import http.client
import os
import shutil
import socket
import struct
import subprocess
import threading
import time
import unittest

ENV = os.environ
SOURCE = ENV["ZELTO_SOURCE_DIR"]
SIGNER = ENV["ZELTO_ADMISSION_SIGNER"]
PUBLISH = ENV["ZELTO_PUBLISH"]
WORK = ENV["ZELTO_TEST_WORK"]
KEYS = os.path.join(SOURCE, "tests", "keys")
IDENTITY = "5a454c544f2d544553542d4445504c4f594d454e542d4944454e544954592121"
PATH = "/zelto-admission/ticket.php"
TICKET_HEAD = {"content-length": "516", "cache-control": "no-store"}
REFUSAL_HEAD = {"content-length": "0", "cache-control": "no-store"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).digest()


def publish(client, version, site):
    subprocess.run([PUBLISH, "release", "--client", client, "--version", version, "--key",
                    os.path.join(KEYS, "release-signing.pem"), "--site", site, "--quiet"],
                   check=True, stdout=subprocess.DEVNULL)


def make_client(folder, data):
    os.makedirs(os.path.join(folder, "data"))
    for name, content in (("QORH.exe", b"MZ test game\n"), ("d3d9.dll", b"test d3d9\n"),
                          ("QorModules.dll", b"test modules\n"), ("data/readme.txt", data)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


def fastcgi_record(kind, request_id, content):
    return struct.pack(">BBHHBx", 1, kind, request_id, len(content), 0) + content


def fastcgi_get(request_id, keep_connection):
    """A whole FastCGI GET as nginx sends it, asking to keep the connection or not."""
    return (fastcgi_record(1, request_id, struct.pack(">HB5x", 1, 1 if keep_connection else 0))
            + fastcgi_record(4, request_id, fastcgi_params([(b"REQUEST_METHOD", b"GET")]))
            + fastcgi_record(4, request_id, b"") + fastcgi_record(5, request_id, b""))


def read_fastcgi_answer(connection):
    """Reads one answer up to its end-of-request record: (status, headers, body) of its output."""
    received, output = b"", b""

    def receive(count):
        nonlocal received
        while len(received) < count:
            chunk = connection.recv(65536)
            if not chunk:
                raise AssertionError("the signer closed the connection before the end of the request")
            received += chunk

    while True:
        receive(8)
        _, kind, _, length, padding = struct.unpack(">BBHHBx", received[:8])
        receive(8 + length + padding)
        if kind == 6:
            output += received[8:8 + length]
        received = received[8 + length + padding:]
        if kind == 3:
            head, _, body = output.partition(b"\r\n\r\n")
            lines = head.decode().split("\r\n")
            headers = dict(line.split(": ", 1) for line in lines)
            return int(headers["Status"].split()[0]), {k.lower(): v for k, v in headers.items()}, body


def fastcgi_params(pairs):
    encoded = b""
    for name, value in pairs:
        for part in (name, value):
            encoded += bytes([len(part)]) if len(part) < 128 else struct.pack(">I", len(part) | 0x80000000)
        encoded += name + value
    return encoded


def start_signer(socket_path, log_path, threads):
    if os.path.exists(socket_path):
        os.remove(socket_path)
    with open(log_path, "ab") as log:
        signer = subprocess.Popen(
            ["spawn-fcgi", "-n", "-s", socket_path, "-M", "0600", "--", SIGNER, "--key",
             os.path.join(KEYS, "admission.pem"), "--identity", IDENTITY, "--site", os.path.join(WORK, "site"),
             "--closed", os.path.join(WORK, "closed"), "--threads", threads], stderr=log)
    Endpoint.wait_until(lambda: os.path.exists(socket_path))
    return signer


class Endpoint:
    """nginx and the signer on a free loopback port; restartable, logs in WORK."""

    def __init__(self, rules=None):
        self.port = free_port()
        self.socket = os.path.join(WORK, "signer.sock")
        self.signer_log = os.path.join(WORK, "signer.log")
        conf = subprocess.run(["bash", "-c", f'source "{SOURCE}/scripts/loopback-admission.sh"; admission_nginx_conf "$@"',
                               "_", WORK, f"127.0.0.1:{self.port}", self.socket],
                              check=True, capture_output=True, text=True).stdout
        if rules:
            conf = conf.replace(os.path.join(SOURCE, "tools", "admission", "admission-rules.conf"), rules)
        with open(os.path.join(WORK, "nginx.conf"), "w") as f:
            f.write(conf)
        self.start_signer()
        self.nginx = subprocess.Popen(["nginx", "-p", WORK, "-c", os.path.join(WORK, "nginx.conf")])
        self.wait_until(lambda: self.get()[0] == 200)

    def start_signer(self):
        self.signer = start_signer(self.socket, self.signer_log, "4")

    def stop_signer(self):
        self.signer.kill()
        self.signer.wait()

    def stop(self):
        self.stop_signer()
        self.nginx.terminate()
        self.nginx.wait()

    @staticmethod
    def wait_until(condition):
        for _ in range(100):
            try:
                if condition():
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise AssertionError("the endpoint did not start")

    def request(self, method, path=PATH, body=None, headers=None, source="127.0.0.1"):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10, source_address=(source, 0))
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def get(self, **options):
        status, _, body = self.request("GET", **options)
        return status, body

    def log(self):
        with open(self.signer_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def fastcgi(self, raw):
        """Sends raw bytes to the signer's socket and returns everything it answers."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self.socket)
            s.sendall(raw)
            s.shutdown(socket.SHUT_WR)
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
            return answer


class SignerTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.client = os.path.join(WORK, "client")
        make_client(cls.client, b"game data\n")
        cls.site = os.path.join(WORK, "site")
        publish(cls.client, "1.0", cls.site)
        cls.manifest = os.path.join(cls.site, "current", "manifest.txt")
        cls.public_key = os.path.join(WORK, "admission.pub.pem")
        subprocess.run(["openssl", "pkey", "-in", os.path.join(KEYS, "admission.pem"), "-pubout", "-out",
                        cls.public_key], check=True)
        rules = os.path.join(WORK, "rules.conf")
        with open(os.path.join(SOURCE, "tools", "admission", "admission-rules.conf")) as f:
            text = f.read()
        barred = '# 192.0.2.0/24 "addresses 192.0.2.0/24 are barred";'
        assert barred in text
        with open(rules, "w") as f:
            f.write(text.replace(barred, '127.0.0.2/32 "test address 127.0.0.2 is barred";'))
        cls.endpoint = Endpoint(rules)

    @classmethod
    def tearDownClass(cls):
        cls.endpoint.stop()

    def expect_ticket(self, status, headers, body, release_digest=None):
        self.assertEqual(status, 200)
        for name, value in TICKET_HEAD.items():
            self.assertEqual(headers.get(name), value, name)
        self.assertEqual(len(body), 516)
        self.assertEqual(body[:16], b"ZELTO-LAUNCH-V1\0")
        issued, expires = struct.unpack_from("<QQ", body, 16)
        self.assertLessEqual(abs(issued - time.time()), 5)
        self.assertEqual(expires - issued, 300)
        self.assertEqual(body[68:100].hex(), IDENTITY)
        self.assertEqual(body[100:132], release_digest or sha256_of(self.manifest))
        self.assertEqual(body[132:164], hashlib.sha256(b"MZ test game\n").digest())
        self.assertEqual(body[164:196], hashlib.sha256(b"test d3d9\n").digest())
        self.assertEqual(body[196:228], hashlib.sha256(b"test modules\n").digest())
        signed, signature = os.path.join(WORK, "signed.bin"), os.path.join(WORK, "signature.bin")
        with open(signed, "wb") as f:
            f.write(body[:260])
        with open(signature, "wb") as f:
            f.write(body[260:])
        subprocess.run(["openssl", "dgst", "-sha256", "-verify", self.public_key, "-signature", signature, signed],
                       check=True, stdout=subprocess.DEVNULL)

    def expect_refusal(self, status, headers, body, reason):
        self.assertEqual(status, 503)
        for name, value in REFUSAL_HEAD.items():
            self.assertEqual(headers.get(name), value, name)
        self.assertEqual(body, b"")
        if reason:
            self.assertIn(reason, self.endpoint.log())

    def test_a_get_is_answered_with_a_ticket_for_the_current_release(self):
        self.expect_ticket(*self.endpoint.request("GET"))

    def test_query_strings_and_large_headers_change_nothing(self):
        cases = {
            "query string": {"path": PATH + "?release=0&" + "x" * 2000},
            "large header": {"headers": {"X-Padding": "y" * 6000}},
            "many headers": {"headers": {f"X-Header-{i}": "z" * 40 for i in range(60)}},
        }
        for name, options in cases.items():
            with self.subTest(name):
                self.expect_ticket(*self.endpoint.request("GET", **options))

    def test_every_method_but_get_is_an_empty_503_with_the_reason_logged(self):
        for method in ("POST", "PUT", "DELETE", "OPTIONS", "PATCH", "HEAD"):
            with self.subTest(method):
                body = b"a=1" * 100 if method in ("POST", "PUT") else None
                self.expect_refusal(*self.endpoint.request(method, body=body), f"the method is {method}, not GET")

    def test_the_maintenance_switch_refuses_while_it_exists(self):
        closed = os.path.join(WORK, "closed")
        open(closed, "w").close()
        try:
            self.expect_refusal(*self.endpoint.request("GET"), "closed for maintenance while " + closed + " exists")
        finally:
            os.remove(closed)
        self.expect_ticket(*self.endpoint.request("GET"))

    def test_the_operators_rule_by_address_refuses_with_its_reason(self):
        self.expect_refusal(*self.endpoint.request("GET", source="127.0.0.2"),
                            "503 to 127.0.0.2: the operators' rule refuses: test address 127.0.0.2 is barred")
        self.expect_ticket(*self.endpoint.request("GET", source="127.0.0.1"))

    def test_a_site_without_a_current_release_is_refused_until_one_is_published(self):
        aside = self.manifest + ".aside"
        os.rename(self.manifest, aside)
        try:
            self.expect_refusal(*self.endpoint.request("GET"), "holds neither current/manifest.txt nor manifest.txt")
        finally:
            os.rename(aside, self.manifest)
        self.expect_ticket(*self.endpoint.request("GET"))

    def test_a_manifest_launchers_refuse_is_refused_with_the_reason(self):
        with open(self.manifest, "rb") as f:
            good = f.read()
        temporary = self.manifest + ".new"
        with open(temporary, "wb") as f:
            f.write(b"not a manifest\n")
        os.rename(temporary, self.manifest)
        try:
            self.expect_refusal(*self.endpoint.request("GET"), self.manifest + ": launchers refuse it")
        finally:
            with open(temporary, "wb") as f:
                f.write(good)
            os.rename(temporary, self.manifest)
        self.expect_ticket(*self.endpoint.request("GET"))

    def test_hostile_fastcgi_input_gets_nothing_but_a_refusal_and_the_signer_goes_on(self):
        begin = fastcgi_record(1, 1, struct.pack(">HB5x", 1, 0))
        end_of_params = fastcgi_record(4, 1, b"")
        end_of_stdin = fastcgi_record(5, 1, b"")
        huge_params = b"".join(fastcgi_record(4, 1, fastcgi_params([(b"HTTP_X_%d" % i, b"v" * 60000)]))
                               for i in range(20))
        cases = {
            "garbage": (b"\x00\xff" * 5000, None),
            "a request cut off": (begin + fastcgi_record(4, 1, b"\x05"), None),
            "1 MiB of parameters": (begin + huge_params + fastcgi_record(4, 1, fastcgi_params(
                [(b"REQUEST_METHOD", b"GET")])) + end_of_params + end_of_stdin, b"200"),
            "a method of 60,000 bytes": (begin + fastcgi_record(4, 1, fastcgi_params([(b"REQUEST_METHOD", b"P" * 60000)]))
                                    + end_of_params + end_of_stdin, b"503"),
            "a parameter longer than its record": (begin + fastcgi_record(4, 1, b"\x7f\x7fAB") + end_of_params
                                                   + end_of_stdin, None),
        }
        for name, (raw, status) in cases.items():
            with self.subTest(name):
                answer = self.endpoint.fastcgi(raw)
                if status == b"503":
                    self.assertIn(b"Status: 503 Service Unavailable\r\nCache-Control: no-store\r\nContent-Length: 0\r\n\r\n",
                                  answer)
                elif status == b"200":
                    self.assertIn(b"Status: 200 OK\r\n", answer)
                self.assertIsNone(self.endpoint.signer.poll(), "the signer stopped")
                self.expect_ticket(*self.endpoint.request("GET"))
        self.assertIn("the method is " + "P" * 80 + "...", self.endpoint.log())

    def test_a_kept_connection_carries_one_request_after_another_and_frees_its_thread_when_closed(self):
        # One thread: had it stayed on the closed connection, the second would never be answered.
        path = os.path.join(WORK, "one-thread.sock")
        signer = start_signer(path, os.path.join(WORK, "one-thread.log"), "1")
        try:
            with socket.socket(socket.AF_UNIX) as kept:
                kept.settimeout(10)
                kept.connect(path)
                for request_id in (1, 2, 3):
                    kept.sendall(fastcgi_get(request_id, keep_connection=True))
                    self.expect_ticket(*read_fastcgi_answer(kept))
            with socket.socket(socket.AF_UNIX) as other:
                other.settimeout(10)
                other.connect(path)
                other.sendall(fastcgi_get(1, keep_connection=False))
                self.expect_ticket(*read_fastcgi_answer(other))
                self.assertEqual(other.recv(1), b"", "a connection not to be kept stays open")
        finally:
            signer.kill()
            signer.wait()

    def test_a_flat_site_is_signed_for_only_while_it_has_no_current_release(self):
        flat = os.path.join(self.site, "manifest.txt")
        other_site = os.path.join(WORK, "other-site")
        shutil.rmtree(other_site, ignore_errors=True)
        other_client = os.path.join(WORK, "other-client")
        shutil.rmtree(other_client, ignore_errors=True)
        make_client(other_client, b"game data of a flat site\n")
        publish(other_client, "0.9", other_site)
        shutil.copyfile(os.path.join(other_site, "current", "manifest.txt"), flat)
        aside = self.manifest + ".aside"
        try:
            self.expect_ticket(*self.endpoint.request("GET"))
            os.rename(self.manifest, aside)
            try:
                self.expect_ticket(*self.endpoint.request("GET"), release_digest=sha256_of(flat))
            finally:
                os.rename(aside, self.manifest)
            self.expect_ticket(*self.endpoint.request("GET"))
        finally:
            os.remove(flat)

    def test_an_unreachable_signer_is_an_empty_503_and_a_restarted_one_signs(self):
        self.endpoint.stop_signer()
        try:
            self.expect_refusal(*self.endpoint.request("GET"), None)
        finally:
            self.endpoint.start_signer()
        self.expect_ticket(*self.endpoint.request("GET"))

    def test_a_release_published_under_load_is_picked_up_within_a_second_without_a_failed_request(self):
        old_digest = sha256_of(self.manifest)
        answers, stop = [], threading.Event()

        def load():
            while not stop.is_set():
                started = time.monotonic()
                status, body = self.endpoint.get()
                answers.append((started, status, len(body), body[100:132]))

        workers = [threading.Thread(target=load) for _ in range(4)]
        for worker in workers:
            worker.start()
        try:
            time.sleep(0.5)
            next_client = os.path.join(WORK, "client-next")
            shutil.rmtree(next_client, ignore_errors=True)
            make_client(next_client, b"game data, next release\n")
            publish(next_client, "1.1", self.site)
            published = time.monotonic()
            time.sleep(1.5)
        finally:
            stop.set()
            for worker in workers:
                worker.join()
        new_digest = sha256_of(self.manifest)
        self.assertNotEqual(new_digest, old_digest)
        self.assertEqual([a for a in answers if a[1:3] != (200, 516)], [], "failed requests")
        self.assertIn(old_digest, {a[3] for a in answers if a[0] < published})
        late = [a for a in answers if a[0] >= published + 1.0]
        self.assertTrue(late)
        self.assertEqual({a[3] for a in late}, {new_digest})
        self.expect_ticket(*self.endpoint.request("GET"), release_digest=new_digest)


class StartRefusalTests(unittest.TestCase):
    def run_signer(self, *arguments, stdin=subprocess.DEVNULL):
        return subprocess.run([SIGNER, *arguments], stdin=stdin, capture_output=True, text=True, timeout=30)

    def test_the_signer_refuses_to_start_without_what_it_needs(self):
        key = os.path.join(KEYS, "admission.pem")
        missing = os.path.join(WORK, "no-such-key.pem")
        cases = {
            "no key file": ((("--key", missing, "--identity", IDENTITY, "--site", WORK)), 1, missing),
            "a short identity": ((("--key", key, "--identity", "abcd", "--site", WORK)), 2, "--identity"),
            "no site": ((("--key", key, "--identity", IDENTITY)), 2, "--site"),
            "not started on a socket": ((("--key", key, "--identity", IDENTITY, "--site", WORK)), 1,
                                        "standard input is not a listening socket"),
        }
        for name, (arguments, status, message) in cases.items():
            with self.subTest(name):
                result = self.run_signer(*arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
