#!/usr/bin/python3
"""Watches the mDNS traffic on one interface of the namespace it runs in (an AF_PACKET
socket: root in that namespace), to show what a responder makes of a browser's queries.

    wire_count.py IFACE SECONDS OWN_IPV4 [SERVICE_TYPE]

Prints {"event": "ready"} once it listens, and one JSON object at the end:
  "counts": per direction (sent from OWN_IPV4, or received), kind and destination, the
    datagrams, questions, answers, additionals and TC bits, with the seconds of the first
    and last datagram from the start;
  "resolved" (with SERVICE_TYPE): for each instance of that type, the time (the kernel's
    receive stamp, seconds since the epoch) of the datagram after which its PTR, SRV, TXT
    and an address of its SRV target had all arrived: when a browser could first report
    it."""
import json
import socket
import struct
import sys
import time

from zeroconf import DNSAddress, DNSPointer, DNSService, DNSText
from zeroconf._protocol.incoming import DNSIncoming

ETH_P_ALL = 0x0003
SO_TIMESTAMPNS = 35  # Linux


class Instances:
    def __init__(self, type_):
        self.type = type_.lower()
        self.ptr, self.srv, self.txt, self.addr = set(), {}, set(), set()
        self.resolved = {}

    def take(self, data, stamp):
        try:
            msg = DNSIncoming(data)
        except Exception:
            return
        if not msg.is_response():
            return
        touched = set()
        for r in (msg.answers() if callable(msg.answers) else msg.answers):
            name = r.name.lower()
            if isinstance(r, DNSPointer) and name == self.type and r.ttl:
                self.ptr.add(r.alias.lower())
                touched.add(r.alias.lower())
            elif isinstance(r, DNSService) and r.ttl:
                self.srv[name] = r.server.lower()
                touched.add(name)
            elif isinstance(r, DNSText) and r.ttl:
                self.txt.add(name)
                touched.add(name)
            elif isinstance(r, DNSAddress) and r.ttl:
                self.addr.add(name)
                touched.update(k for k, v in self.srv.items() if v == name)
        for name in touched:
            if name in self.resolved:
                continue
            if name in self.ptr and name in self.txt and self.srv.get(name) in self.addr:
                self.resolved[name] = stamp


def main():
    iface, seconds, own = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    instances = Instances(sys.argv[4]) if len(sys.argv) > 4 else None
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 24)
    s.bind((iface, 0))
    s.settimeout(0.2)
    start = time.monotonic()
    counts = {}
    print(json.dumps({"event": "ready"}), flush=True)
    while time.monotonic() - start < seconds:
        try:
            frame, anc, _, addr = s.recvmsg(65535, 64)
        except socket.timeout:
            continue
        stamp = time.time()
        for level, kind, value in anc:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                sec, nsec = struct.unpack("qq", value[:16])
                stamp = sec + nsec / 1e9
        if len(frame) < 14 + 20 + 8 + 12 or struct.unpack("!H", frame[12:14])[0] != 0x0800:
            continue
        ip = frame[14:]
        ihl = (ip[0] & 0x0F) * 4
        if ip[9] != 17:
            continue
        src = socket.inet_ntoa(ip[12:16])
        udp = ip[ihl:]
        sport, dport = struct.unpack("!HH", udp[:4])
        if 5353 not in (sport, dport):
            continue
        dns = udp[8:]
        _, flags, qd, an, ns, ar = struct.unpack("!HHHHHH", dns[:12])
        way = "sent" if src == own else "received"
        kind = "response" if flags & 0x8000 else "query"
        dest = "multicast" if 224 <= ip[16] <= 239 else "unicast"
        t = round(time.monotonic() - start, 3)
        st = counts.setdefault(f"{way} {kind} {dest}", {"datagrams": 0, "questions": 0, "answers": 0,
                                                         "additionals": 0, "tc": 0, "first": t, "last": t})
        st["datagrams"] += 1
        st["questions"] += qd
        st["answers"] += an
        st["additionals"] += ar
        st["tc"] += 1 if flags & 0x0200 else 0
        st["last"] = t
        if instances and way == "received" and addr[2] != socket.PACKET_OUTGOING:
            instances.take(dns, stamp)
    out = {"counts": counts}
    if instances:
        out["resolved"] = instances.resolved
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
