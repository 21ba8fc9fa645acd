#!/usr/bin/python3
"""Devices beyond multicast, and the interfaces devices are seen on, through the real window.

    /usr/bin/python3 tests/e2e/field/test_field_discovery.py

Namespaces (tools/netns): the application's ("app") and a simulator's ("sim") share the
bridge (link A) and a second link of their own (link B, 203.0.113.0/24), so the device in
"sim" is seen on two interfaces. A router namespace on the bridge forwards between
192.0.2.0/24 (link A) and 198.51.100.0/24, where the far device sits in a namespace of its
own: unicast is routed to it, multicast is not. Rounds of queries by address are shortened
to 2 s (VE_LUNA_TEST_ADDRESS_ROUND_MS).

The script sets up the network and the simulators, then runs itself again inside the
application's namespace (where WebKitWebDriver listens) for the checks. Screenshots go to
$VE_LUNA_E2E_OUT (default build/e2e-output)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import veluna_e2e as e2e  # noqa: E402

sys.path.insert(0, os.path.join(e2e.REPO, "tools", "netns"))
import netns  # noqa: E402

FAR_ADDRESS = "198.51.100.20"
FAR = "Far Amp._tesconnect._tcp.local."
STAGE = "Stage Amp._tesconnect._tcp.local."
ROUND_MS = 2000
OUT = os.environ.get("VE_LUNA_E2E_OUT") or os.path.join(e2e.REPO, "build", "e2e-output")

STORE = "const s = document.querySelector('#q-app').__vue_app__.config.globalProperties.$pinia._s.get('app');"
JS_DEVICES = STORE + """
return s.devices.map(d => ({service: d.service, name: d.name, host: d.host, ip: d.ip ?? null, port: d.port,
  vendor_id: d.vendor_id, software_id: d.software_id, model_id: d.model_id, model: d.model, serial: d.serial,
  firmwareVersion: d.firmwareVersion, api_version: d.api_version,
  seen: s.seenOn.get(d.service) ?? null}));
"""
wait_until = e2e.wait_until


class FieldDiscovery(unittest.TestCase):
    """One home folder over two application runs; the steps run in name order."""

    home = None

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="vl-field-")
        os.makedirs(OUT, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def start(self):
        app = e2e.VeLuna(automation=True, home=self.home, start_timeout=60,
                         env={"ZPR_LOG_LEVEL": "debug", "VE_LUNA_TEST_ADDRESS_ROUND_MS": str(ROUND_MS)})
        try:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            app.driver.set_script_timeout(60)
        except BaseException:
            app._dump()
            app.close()
            raise
        return app

    def devices(self, app):
        return {d["service"]: d for d in app.driver.execute_script(JS_DEVICES)}

    def manual_file(self, app):
        path = os.path.join(app.config_dir, ".manual-devices")
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_1_two_interfaces_then_add_by_address(self):
        with self.start() as app:
            d = app.driver
            # The device on both links: the interface report names both, each with its IPv4 address.
            m = wait_until("the device of both links, seen on two interfaces", lambda: (lambda m: m if STAGE in m and
                           m[STAGE]["seen"] and len(m[STAGE]["seen"]["interfaces"]) == 2 else None)(self.devices(app)), 60)
            seen = m[STAGE]["seen"]
            self.assertEqual(sorted((i["name"], i["address"]) for i in seen["interfaces"]),
                             [("eth0", "169.254.200.1"), ("eth1", "203.0.113.1")])
            self.assertFalse(seen["byAddress"])
            self.assertIn("MDNS_SCAN_INTERFACE: " + STAGE, app.log_text())

            # Multicast does not cross the router: several query rounds later the far device is not there.
            t0 = time.monotonic()
            wait_until("a few multicast query rounds", lambda: time.monotonic() - t0 > 6 or None, 20)
            self.assertNotIn(FAR, self.devices(app))

            field = d.execute_script("return document.querySelector('[data-test=add-by-address] input')")
            field.send_keys(FAR_ADDRESS)
            d.execute_script("document.querySelector('[data-test=add-by-address-button]').click()")
            m = wait_until("the far device, added by address", lambda: (lambda m: m if FAR in m and m[FAR]["seen"]
                           else None)(self.devices(app)), 60)
            far = m[FAR]
            # Its entry, whole: name, host, port, address and every TXT key.
            self.assertEqual({k: far[k] for k in ("name", "host", "ip", "port", "vendor_id", "software_id", "model_id",
                                                  "model", "serial", "firmwareVersion", "api_version")},
                             {"name": "Far Amp", "host": "far-amp.local.", "ip": FAR_ADDRESS, "port": 80,
                              "vendor_id": 37, "software_id": 2, "model_id": 1002, "model": "SRc4x1200",
                              "serial": "FAR-1", "firmwareVersion": "1.6.2", "api_version": "3"})
            self.assertEqual(far["seen"], {"interfaces": [], "byAddress": True})
            self.assertIn("MDNS_SCAN_ADD: " + FAR, app.log_text())
            self.assertEqual(self.manual_file(app), [FAR_ADDRESS])
            listed = d.execute_script("return [...document.querySelectorAll('[data-test=manual-address]')].map(e => e.dataset.address)")
            self.assertEqual(listed, [FAR_ADDRESS])
            # Where each was seen, on hover in the control view.
            item = wait_until("the far device's item", lambda: d.execute_script("""return [...document.querySelectorAll('.c-device-item')]
                .find(e => e.textContent.includes('Far Amp')) ?? null"""), 20)
            from selenium.webdriver.common.action_chains import ActionChains
            ActionChains(d).move_to_element(item).perform()
            tip = wait_until("the hover text", lambda: d.execute_script(
                "const t = document.querySelector('[data-test=seen-on]'); return t ? t.textContent : null"), 10)
            self.assertEqual(tip, "by address")
            time.sleep(0.5)
            app.screenshot(os.path.join(OUT, "field-hover.png"))
            # The field with the added address under it.
            ActionChains(d).move_by_offset(400, 0).perform()
            d.execute_script("document.querySelector('[data-test=add-by-address]').scrollIntoView({block: 'end'})")
            time.sleep(0.5)
            app.screenshot(os.path.join(OUT, "field-add-by-address.png"))

            # The table at the width of a laptop's window rather than the smallest one.
            d.set_window_size(1280, 800)
            d.execute_script("location.hash = '#/update'")
            cells = wait_until("the interface column", lambda: (lambda c: c if len(c) == 2 and all(c.values()) else None)(
                d.execute_script("""const out = {};
                  for (const r of document.querySelectorAll('tr.c-update-row'))
                    out[r.dataset.host] = r.querySelector('[data-test=interface]').title;
                  return out;""")), 30)
            self.assertEqual(cells["far-amp.local."], "by address")
            self.assertEqual(sorted(cells["stage-amp.local."].split(", ")), ["eth0 169.254.200.1", "eth1 203.0.113.1"])
            header = d.execute_script("return [...document.querySelectorAll('thead th')].map(t => t.textContent.trim())")
            self.assertIn("interface", header)
            app.screenshot(os.path.join(OUT, "field-interface-column.png"))

    def test_2_after_a_restart_then_silent(self):
        with self.start() as app:
            d = app.driver
            wait_until("the far device again, from .manual-devices", lambda: FAR in self.devices(app) or None, 60)
            listed = wait_until("the listed address", lambda: d.execute_script(
                "return [...document.querySelectorAll('[data-test=manual-address]')].map(e => e.dataset.address)") or None, 20)
            self.assertEqual(listed, [FAR_ADDRESS])

            e2e.devsim_command(os.environ["VE_LUNA_FIELD_CONTROL"], {"cmd": "vanish", "id": "far"})
            t0 = time.monotonic()
            wait_until("the silent far device removed", lambda: FAR not in self.devices(app) or None, 60)
            took = time.monotonic() - t0
            print(f"\nfigure: the silent far device removed {took:.1f} s after it went silent "
                  f"(rounds of {ROUND_MS / 1000:.0f} s)", flush=True)
            self.assertIn("MDNS_SCAN_REMOVE: " + FAR, app.log_text())
            self.assertIn(STAGE, self.devices(app), "the multicast device stays")

            # Taken off the list in the page: the file follows.
            d.execute_script("location.hash = '#/control'")
            wait_until("the remove button", lambda: d.execute_script(
                "const b = document.querySelector('[data-test=manual-address-remove]'); if (b) b.click(); return !!b") or None, 20)
            wait_until("the file emptied", lambda: self.manual_file(app) == [] or None, 20)


def outer():
    netns.require_privileges()
    with netns.Network(count=3) as net, tempfile.TemporaryDirectory() as tmp:
        app_ns, sim_ns, router = net.ns
        far = net.add_isolated_namespace("far")
        # Link A carries 192.0.2.0/24 beside the link-local addresses; the router forwards to the far link.
        app_ns.ip_batch(["address add 192.0.2.10/24 dev eth0", "route add 198.51.100.0/24 via 192.0.2.1 src 192.0.2.10"])
        router.ip_batch(["address add 192.0.2.1/24 dev eth0"])
        net.link(router, "eth1", far, "eth0", ["198.51.100.1/24"], [FAR_ADDRESS + "/24"])
        far.ip_batch(["route add 192.0.2.0/24 via 198.51.100.1", "route add 224.0.0.0/4 dev eth0"])
        router.run(["sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"], check=True)
        # Link B: the application and the simulator, directly.
        net.link(app_ns, "eth1", sim_ns, "eth1", ["203.0.113.1/24"], ["203.0.113.2/24"])

        devsim = os.path.join(e2e.REPO, "tools", "devsim", "devsim.js")
        ctl = os.path.join(tmp, "far.sock")
        sims = [sim_ns.popen(["node", devsim, "--scenario", os.path.join(HERE, "local.json"), "--assign", "eth0"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True),
                far.popen(["node", devsim, "--scenario", os.path.join(HERE, "far.json"), "--control", ctl],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)]
        for p in sims:
            ready = json.loads(p.stdout.readline() or "{}")
            if ready.get("event") != "ready":
                raise AssertionError(f"simulator: {ready}")
        env = dict(os.environ, VE_LUNA_FIELD_CONTROL=ctl)
        return app_ns.run(["/usr/bin/python3", os.path.abspath(__file__), "--inner"] + sys.argv[1:], env=env,
                          timeout=600).returncode


def main():
    if "--inner" in sys.argv:
        unittest.main(argv=[sys.argv[0], "-v"] + [a for a in sys.argv[1:] if a != "--inner"])
        return
    sys.exit(outer())


if __name__ == "__main__":
    main()
