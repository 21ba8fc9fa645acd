#!/usr/bin/python3
"""Two small unicast peers for the tests of discovery by address, on one IPv4 address:

  a DNS server on UDP port 53 that answers A queries for NAME=ADDRESS pairs, answers
  other questions about those names with no records, and never answers about the names
  given as --silent (a server that does not answer);
  a device that answers only unicast (legacy) mDNS queries, on --legacy-port: the PTR of
  one instance of _tesconnect._tcp.local. with its SRV, TXT and A as additionals, and
  each of them when asked alone.

    unicast_peers.py BIND_ADDRESS --name NAME=ADDRESS... --silent NAME... \\
        --legacy-port PORT --instance LABEL --host HOST --address ADDRESS

Prints {"event": "ready"} once both listen; runs until killed."""
import argparse
import json
import socket
import threading

from zeroconf import DNSAddress, DNSPointer, DNSQuestion, DNSService, DNSText
from zeroconf._protocol.incoming import DNSIncoming
from zeroconf._protocol.outgoing import DNSOutgoing
from zeroconf.const import _CLASS_IN, _FLAGS_AA, _FLAGS_QR_RESPONSE, _TYPE_A, _TYPE_PTR, _TYPE_SRV, _TYPE_TXT

TYPE = "_tesconnect._tcp.local."


def serve(sock, answer):
    while True:
        data, peer = sock.recvfrom(9000)
        try:
            msg = DNSIncoming(data)
        except Exception:
            continue
        if msg.is_response() or len(msg.questions) != 1:
            continue
        out = answer(msg, msg.questions[0])
        if out is not None:
            for packet in out.packets():
                sock.sendto(packet, peer)


def reply(msg, q):
    out = DNSOutgoing(_FLAGS_QR_RESPONSE | _FLAGS_AA, False, msg.id)
    out.add_question(DNSQuestion(q.name, q.type, _CLASS_IN))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bind")
    ap.add_argument("--name", action="append", default=[])
    ap.add_argument("--silent", action="append", default=[])
    ap.add_argument("--legacy-port", type=int, required=True)
    ap.add_argument("--instance", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--address", required=True)
    a = ap.parse_args()
    names = {n.split("=")[0].lower().rstrip(".") + ".": n.split("=")[1] for n in a.name}
    silent = {n.lower().rstrip(".") + "." for n in a.silent}

    def dns(msg, q):
        name = q.name.lower()
        if name in silent:
            return None
        out = reply(msg, q)
        if name in names and q.type == _TYPE_A:
            out.add_answer_at_time(DNSAddress(q.name, _TYPE_A, _CLASS_IN, 60, socket.inet_aton(names[name])), 0)
        return out

    full = f"{a.instance}.{TYPE}"
    ptr = DNSPointer(TYPE, _TYPE_PTR, _CLASS_IN, 120, full)
    srv = DNSService(full, _TYPE_SRV, _CLASS_IN, 120, 0, 0, 80, a.host)
    txt = DNSText(full, _TYPE_TXT, _CLASS_IN, 120, b"\x0cvendor_id=37\x0dsoftware_id=1\x0dserial=FAR-01")
    addr = DNSAddress(a.host, _TYPE_A, _CLASS_IN, 120, socket.inet_aton(a.address))

    def legacy(msg, q):
        out = reply(msg, q)
        name = q.name.lower()
        if name == TYPE and q.type == _TYPE_PTR:
            out.add_answer_at_time(ptr, 0)
            for r in (srv, txt, addr):
                out.add_additional_answer(r)
        elif name == full.lower() and q.type == _TYPE_SRV:
            out.add_answer_at_time(srv, 0)
        elif name == full.lower() and q.type == _TYPE_TXT:
            out.add_answer_at_time(txt, 0)
        elif name == a.host.lower() and q.type == _TYPE_A:
            out.add_answer_at_time(addr, 0)
        return out

    socks = []
    for port, handler in ((53, dns), (a.legacy_port, legacy)):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((a.bind, port))
        socks.append(s)
        threading.Thread(target=serve, args=(s, handler), daemon=True).start()
    print(json.dumps({"event": "ready"}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
