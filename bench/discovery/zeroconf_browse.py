#!/usr/bin/python3
"""The reference: python3-zeroconf's ServiceBrowser, counting instances that resolve
(host, port, TXT and an address) as ve-luna-discover reports them. Prints the seconds
from the start of Zeroconf (after the imports) until N distinct instances resolved."""
import sys
import threading
import time

from zeroconf import ServiceBrowser, ServiceListener, Zeroconf

N = int(sys.argv[1])
TYPE = "_tesconnect._tcp.local."


class Counter(ServiceListener):
    def __init__(self):
        self.done = set()
        self.event = threading.Event()

    def _resolve(self, zc, type_, name):
        info = zc.get_service_info(type_, name, timeout=3000)
        if info and info.port and info.parsed_addresses():
            self.done.add(name)
            if len(self.done) >= N:
                self.event.set()

    add_service = _resolve
    update_service = _resolve

    def remove_service(self, zc, type_, name):
        pass


start = time.monotonic()
zc = Zeroconf()
counter = Counter()
browser = ServiceBrowser(zc, TYPE, counter)
ok = counter.event.wait(120)
took = time.monotonic() - start
print(f"{took:.3f}" if ok else f"timeout {len(counter.done)}", flush=True)
browser.cancel()
zc.close()
