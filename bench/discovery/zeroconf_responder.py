#!/usr/bin/python3
"""A responder we did not write: python3-zeroconf's AsyncZeroconf holding N services of
_tesconnect._tcp.local., each with a host name and an IPv4 address of its own.

    zeroconf_responder.py N [PREFIX]

Registers them all (probing and announcing as the library does), then prints one JSON
line {"event": "ready", "count": N, "seconds": ...} and answers until its standard input
closes or says "quit". "remove I" on standard input unregisters service I (with the
library's goodbyes) and answers {"ok": true}."""
import asyncio
import json
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo
from zeroconf.asyncio import AsyncZeroconf

TYPE = "_tesconnect._tcp.local."


def info(i, prefix):
    return ServiceInfo(
        TYPE,
        f"{prefix} {i:04d}.{TYPE}",
        port=80,
        addresses=[socket.inet_aton(f"169.254.{1 + i // 250}.{i % 250 + 1}")],
        server=f"{prefix.lower().replace(' ', '-')}-{i:04d}.local.",
        properties={"vendor_id": "37", "software_id": "1", "serial": f"Z{i:05d}", "firmware_version": "1.4.0"},
    )


async def main():
    count = int(sys.argv[1])
    prefix = sys.argv[2] if len(sys.argv) > 2 else "Zc Amp"
    start = time.monotonic()
    azc = AsyncZeroconf(ip_version=IPVersion.V4Only)
    services = [info(i, prefix) for i in range(count)]
    # Registered together: one at a time, the probes alone take 0.75 s each.
    tasks = await asyncio.gather(*(azc.async_register_service(s) for s in services))
    await asyncio.gather(*tasks)
    # The library goes on announcing for a few seconds after that (a whole core at 1,000
    # services): a browser started then would time the responder's backlog. Ready once
    # a second passes with next to no work.
    while True:
        cpu, wall = time.process_time(), time.monotonic()
        await asyncio.sleep(1.0)
        if time.process_time() - cpu < 0.05 * (time.monotonic() - wall):
            break
    print(json.dumps({"event": "ready", "count": count, "seconds": round(time.monotonic() - start, 3)}), flush=True)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.strip() == "quit":
            break
        if line.startswith("remove "):
            await (await azc.async_unregister_service(services[int(line.split()[1])]))
            print(json.dumps({"ok": True}), flush=True)
    await azc.async_unregister_all_services()
    await azc.async_close()


if __name__ == "__main__":
    asyncio.run(main())
