"""The simulated link of the network mode: the loopback web app served over TLS under a host
name, with a set round-trip delay, and a name server that answers that name as slowly.

A real link of round-trip time d costs a client, before it can send its first request on a new
connection, one round trip for TCP's handshake and one for TLS 1.3's; every request costs one
more. Loopback answers all of these at once, so the server adds them itself: it waits 2d on
each new connection before it takes part in the TLS handshake, and d on each request before it
answers. The name server waits d before each answer, as a resolver that has the name cached.
Everything listens on 127.0.0.1 inside the network namespace that bench/desktop/run makes for the
run, where nothing else is reachable.

The contenders trust the server through a certificate authority made for the run in a throwaway
folder; its key is thrown away once the server's certificate is signed. The WebKit contenders
(GnuTLS) and the program's HTTP client (OpenSSL) read no environment variable for their trust:
both read the system bundle, so the run's private mount namespace shows them the system bundle
with the run's authority added. Chromium trusts what its profile's own certificate database
(NSS) holds. The host names are the run's own under .test, a top-level domain reserved for
tests that never resolves anywhere else; the run's mount namespace points the system resolver at
the name server here.
"""
import os
import socket
import ssl
import struct
import subprocess
import threading

DOMAIN = "tovenmark.test"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
RESOLV_CONF = "/etc/resolv.conf"
NAME_SERVER = ("127.0.0.1", 53)


def host_for(delay_ms):
    return f"app-{delay_ms}ms.{DOMAIN}"


# ---- the run's own namespaces ----------------------------------------------------------------

def namespace(kind, pid="self"):
    try:
        return os.readlink(f"/proc/{pid}/ns/{kind}")
    except OSError:
        return None


def require_private_namespaces():
    """The network mode mounts over the system's trust bundle and resolver configuration and
    takes port 53: only in a mount and network namespace of the run's own, never the system's."""
    for kind in ("mnt", "net"):
        ours, system = namespace(kind), namespace(kind, 1)
        # Unreadable for the first process is fine: then this one is in a user namespace of its
        # own, whose mounts and ports are its own too.
        if ours is None or ours == system:
            raise SystemExit("the network mode runs in a mount and network namespace of its own: "
                             "start it through bench/desktop/run --network ...")


def bind_over(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


# ---- the run's certificate authority ----------------------------------------------------------

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Certificates:
    """A certificate authority and one server certificate for all of the run's host names, made
    with the openssl tool in folder."""

    def __init__(self, folder, hosts):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.authority = os.path.join(folder, "authority.pem")
        self.chain = os.path.join(folder, "server.pem")
        self.key = os.path.join(folder, "server.key")
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *curve, "-keyout", "authority.key", "-out", "authority.pem",
                "-days", "2", "-subj", "/CN=Tovenmark benchmark authority, one run",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
        openssl("req", *curve, "-keyout", "server.key", "-out", "server.csr",
                "-subj", f"/CN={hosts[0]}", cwd=folder)
        with open(os.path.join(folder, "server.ext"), "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + ",".join(f"DNS:{host}" for host in hosts) + "\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "authority.pem", "-CAkey", "authority.key",
                "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2",
                "-extfile", "server.ext", "-out", "server.pem", cwd=folder)
        # Nothing else is ever to be signed by it.
        os.remove(os.path.join(folder, "authority.key"))

    def trust_in_system_bundle(self):
        """The system's bundle and the run's authority, shown in place of the system's bundle to
        this mount namespace only. The system's roots stay in it: loading them is part of what a
        TLS library does on a user's first connection."""
        bundle = os.path.join(self.folder, "ca-certificates.crt")
        with open(bundle, "w") as out:
            with open(SYSTEM_BUNDLE) as system:
                out.write(system.read())
            with open(self.authority) as authority:
                out.write(authority.read())
        bind_over(bundle, SYSTEM_BUNDLE)

    def trust_in_nss_database(self, home):
        """The authority in the certificate database of a Chromium profile's home."""
        database = "sql:" + os.path.join(home, ".pki", "nssdb")
        os.makedirs(os.path.join(home, ".pki", "nssdb"), exist_ok=True)
        subprocess.run(["certutil", "-d", database, "-N", "--empty-password"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["certutil", "-d", database, "-A", "-t", "C,,", "-n", "Tovenmark benchmark",
                        "-i", self.authority], check=True, stdout=subprocess.DEVNULL)

    def server_context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(self.chain, self.key)
        return context


# ---- the slow name server --------------------------------------------------------------------

def question_of(query):
    """The query's name (lower case), type and the end of its question section."""
    at, labels = 12, []
    while True:
        length = query[at]
        if length == 0 or length & 0xC0:
            break
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace").lower())
        at += 1 + length
    at += 1
    qtype, = struct.unpack("!H", query[at:at + 2])
    return ".".join(labels), qtype, at + 4


TYPE_NAMES = {1: "A", 28: "AAAA", 65: "HTTPS"}


class NameServer:
    """Answers for the run's host names after the name's delay: an A query for the name itself
    with 127.0.0.1, any other question about it or a name below it (a browser asks for HTTPS
    records, under _port._https. for a port other than 443) with no record. Every other name
    does not exist, at once. Notes each question about the run's names in that link's server's
    events."""

    def __init__(self, delays, servers):
        self.delays = {host_for(d): d / 1000.0 for d in delays}
        self.servers = {host_for(d): servers[d] for d in delays}
        self.others = []  # other names that were asked for
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(NAME_SERVER)
        self.socket.settimeout(0.5)
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def close(self):
        self.running = False

    def host_of(self, name):
        for host in self.delays:
            if name == host or name.endswith("." + host):
                return host
        return None

    def _serve(self):
        while self.running:
            try:
                query, client = self.socket.recvfrom(4096)
            except socket.timeout:
                continue
            try:
                name, qtype, end = question_of(query)
            except (IndexError, struct.error):
                continue
            host = self.host_of(name)
            if host is None:
                self.others.append(name)
                self._answer(query, client, end, 3, None)  # no such name
                continue
            kind = TYPE_NAMES.get(qtype, f"type {qtype}")
            below = name[:-len(host) - 1]
            self.servers[host].note("lookup", f"{kind} {below}" if below else kind)
            address = "127.0.0.1" if qtype == 1 and not below else None
            threading.Timer(self.delays[host], self._answer,
                            (query, client, end, 0 if not below else 3, address)).start()

    def _answer(self, query, client, end, rcode, address):
        flags = 0x8400 | (query[2] & 0x01) << 8 | 0x80 | rcode  # response, authoritative, RD, RA
        header = query[:2] + struct.pack("!HHHHH", flags, 1, 1 if address else 0, 0, 0)
        answer = b""
        if address:
            answer = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(address)
        try:
            self.socket.sendto(header + query[12:end] + answer, client)
        except OSError:
            pass


def resolver_to_name_server(folder):
    """The system resolver's configuration, in this mount namespace, points at the name server."""
    conf = os.path.join(folder, "resolv.conf")
    with open(conf, "w") as f:
        f.write(f"nameserver {NAME_SERVER[0]}\n")
    bind_over(conf, RESOLV_CONF)
