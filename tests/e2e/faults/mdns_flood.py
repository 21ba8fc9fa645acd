#!/usr/bin/python3
"""mDNS flooder for the querier flood test: sends multicast DNS datagrams from port 5353
to 224.0.0.251:5353 at a fixed rate for a fixed time, a mix of valid responses for the
browsed service type (each a new random instance, so a querier's cache fills past any
cap) and malformed ones. Run it inside a test's own network namespace only.

    mdns_flood.py --rate 10000 --seconds 10 [--seed N]

Prints one JSON line at the end: packets sent, seconds, the rate reached, and the count
of each kind."""

import argparse
import json
import random
import socket
import struct
import time

SERVICE = "_tesconnect._tcp.local"
GROUP = ("224.0.0.251", 5353)


def name(text):
    out = b""
    for label in text.strip(".").split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def rr(owner, rtype, ttl, rdata, flush=False):
    return owner + struct.pack("!HHIH", rtype, 0x8001 if flush else 1, ttl, len(rdata)) + rdata


def header(qd=0, an=0, ns=0, ar=0, flags=0x8400):
    return struct.pack("!HHHHHH", 0, flags, qd, an, ns, ar)


def valid(rng, n):
    """A whole response: PTR, SRV, TXT and A of a new instance on a new host."""
    label = "flood-%d-%08x" % (n, rng.getrandbits(32))
    inst = name(label + "." + SERVICE)
    host = name("fh-%d-%04x.local" % (n, rng.getrandbits(16)))
    ttl = rng.choice((120, 600, 4500))
    txt = b"".join(bytes([len(t)]) + t for t in (b"vendor_id=37", b"serial=F%06d" % n, b"firmware_version=1.0.0"))
    addr = socket.inet_aton("169.254.%d.%d" % (rng.randint(1, 199), rng.randint(1, 254)))
    body = (rr(name(SERVICE), 12, ttl, inst) + rr(inst, 33, ttl, struct.pack("!HHH", 0, 0, 80) + host, True) +
            rr(inst, 16, ttl, txt, True) + rr(host, 1, ttl, addr, True))
    return header(an=4) + body


def compression_loop(rng):
    # An answer whose owner name points at itself, or two pointers pointing at each other.
    if rng.random() < 0.5:
        return header(an=1) + b"\xc0\x0c" + struct.pack("!HHIH", 12, 1, 120, 2) + b"\xc0\x0c"
    return header(an=1) + b"\x03abc\xc0\x12" + b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 120, 4) + b"\0\0\0\0"


def malformed(rng, n, kind):
    if kind == "random":
        return rng.randbytes(rng.randint(1, 1400))
    if kind == "loop":
        return compression_loop(rng)
    if kind == "oversize":  # over the 9000 bytes a querier reads
        return valid(rng, n) + rng.randbytes(9100)
    if kind == "truncated":
        whole = valid(rng, n)
        return whole[:rng.randint(1, len(whole) - 1)]
    if kind == "lies":  # counts and lengths that promise more than there is
        body = rr(name(SERVICE), 12, 120, b"\x3f" + b"x" * 10)
        return struct.pack("!HHHHHH", 0, 0x8400, 65535, 65535, 65535, 65535) + body
    if kind == "long":  # a label over 63 bytes and a name over 255
        return header(an=1) + b"\x50" + b"a" * 80 + b"\0" + struct.pack("!HHIH", 1, 1, 120, 4) + b"\0\0\0\0"
    raise ValueError(kind)


SMALL_KINDS = ("random", "loop", "truncated", "lies", "long")
KINDS = SMALL_KINDS + ("oversize",)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=int, default=10000)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--valid-share", type=float, default=0.5)
    a = ap.parse_args()

    rng = random.Random(a.seed)
    total = int(a.rate * a.seconds)
    counts = {"valid": 0, **{k: 0 for k in KINDS}}
    packets = []
    for n in range(total):
        if rng.random() < a.valid_share:
            kind = "valid"
            packets.append(valid(rng, n))
        else:
            # Oversize ones (fragmented on the wire) are 2 % of the malformed.
            kind = "oversize" if n % 50 == 0 else SMALL_KINDS[n % len(SMALL_KINDS)]
            packets.append(malformed(rng, n, kind))
        counts[kind] += 1

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("0.0.0.0", 5353))  # a querier only listens to port 5353
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)

    # Paced in slices of 1 ms, so the rate holds over the whole time, not in bursts.
    per_slice = a.rate / 1000.0
    sent = errors = 0
    start = time.monotonic()
    due = 0.0
    while sent + errors < total:
        elapsed = time.monotonic() - start
        due = min(total, int((elapsed * 1000.0 + 1) * per_slice))
        while sent + errors < due:
            try:
                s.sendto(packets[sent + errors], GROUP)
                sent += 1
            except OSError:  # a full queue: counted, not retried
                errors += 1
        wait = (sent + errors) / per_slice / 1000.0 - (time.monotonic() - start)
        if wait > 0:
            time.sleep(wait)
    seconds = time.monotonic() - start
    print(json.dumps({"sent": sent, "errors": errors, "seconds": round(seconds, 3),
                      "rate": round(sent / seconds), "kinds": counts}), flush=True)


if __name__ == "__main__":
    main()
