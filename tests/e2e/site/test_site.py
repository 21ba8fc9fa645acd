#!/usr/bin/python3
"""A site-sized fleet against the real window: the maker's devices over several network
namespaces on one bridge, other vendors' devices, IP conflicts, IPv6-only devices and the
misbehaving ones (status WebSocket silent or closing at once, uploads answering 500 "busy",
dropping mid-transfer or never answering).

    /usr/bin/python3 tests/e2e/site/test_site.py [site60|site]      (default: $VE_LUNA_SITE or site60)

The script sets up the namespaces and the simulators (tools/devsim/fleet.py), then runs
itself again inside the application's namespace, where WebKitWebDriver listens, for the
checks. Figures (discovery time, script round trips while updates run) are printed.

The upload that never answers is held out of "Update All" (announced as up to date first):
batches wait for all their transfers, and the host gives a silent device 10 minutes, so it
would hold every later batch. It is updated on its own afterwards, seen hanging, and then
made to vanish, which cuts its connection and must end in the warning icon.
"""

import hashlib
import json
import os
import statistics
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import veluna_e2e as e2e  # noqa: E402

sys.path[:0] = [os.path.join(e2e.REPO, "tools", "netns"), os.path.join(e2e.REPO, "tools", "devsim")]
import netns  # noqa: E402
import records  # noqa: E402

SCENARIOS = os.path.join(e2e.REPO, "tools", "devsim", "scenarios")
MAKER = "37"
# The newest shipped image per software id (resources/firmware/).
FIRMWARE = {"1": ("KestrelConnect", "1.5.0"), "2": ("TessalySolConnect", "1.7.0"), "10": ("MarlowQX", "3.0.1"),
            "10001": ("KestrelWX2", "2.1.0"), "10023": ("VantorWX2", "1.2.0")}
# A device added while running, with short TTLs, so that vanishing is over in seconds.
BRIEF_ADDRESS = "169.254.190.1"
BRIEF = {"id": "amp-brief", "name": "Amp Brief", "host": "amp-brief", "addresses": [BRIEF_ADDRESS], "port": 80,
         "txt": {"vendor_id": MAKER, "software_id": "2", "model_id": "1001", "model": "Solaridge Connect 4x700",
                 "serial": "TA-BRIEF", "firmware_version": "1.7.0"},
         "ttl": {"ptr": 4, "srv": 4, "txt": 4, "address": 4}}

STORE = "const s = document.querySelector('#q-app').__vue_app__.config.globalProperties.$pinia._s.get('app');"
JS_DEVICES = STORE + """
return s.devices.map(d => ({id: d.id, name: d.name, host: d.host, ip: d.ip ?? null, port: d.port,
  vendor_id: d.vendor_id, serial: d.serial, firmwareVersion: d.firmwareVersion,
  hasNewFirmware: d.hasNewFirmware, hasIPConflict: d.hasIPConflict, statusUnknown: !!d.statusUnknown,
  update: d.update ? {updating: !!d.update.updating, complete: !!d.update.complete,
                      success: d.update.success ?? null, result: d.update.result ?? ''} : null}));
"""
# Every row of the virtual-scrolled update table, collected while scrolling through it.
JS_COLLECT_ROWS = """
const done = arguments[arguments.length - 1];
const rows = {};
const dupes = [];
const grab = () => {
  for (const r of document.querySelectorAll('tr.c-update-row')) {
    const host = r.dataset.host;
    const st = r.querySelector('[data-status]');
    const info = {status: st ? st.dataset.status : null, failed: !!r.querySelector('[data-test="failed"]'),
                  button: !!r.querySelector('[data-test="update-button"]'),
                  bar: !!r.querySelector('[data-test="progress-bar"]')};
    rows[host] = info;
  }
  // Rows drawn twice at one moment would be a duplicate record.
  const seen = new Set();
  for (const r of document.querySelectorAll('tr.c-update-row')) {
    if (seen.has(r.dataset.host)) dupes.push(r.dataset.host);
    seen.add(r.dataset.host);
  }
};
let el = document.querySelector('tr.c-update-row');
while (el && !(el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
const scroller = el || document.scrollingElement;
scroller.scrollTop = 0;
const step = () => {
  grab();
  if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2) { scroller.scrollTop = 0; done({rows, dupes}); return; }
  scroller.scrollTop += Math.max(100, scroller.clientHeight - 120);
  setTimeout(() => requestAnimationFrame(step), 60);
};
setTimeout(step, 100);
"""


wait_until = e2e.wait_until


def version_key(text):
    """Semantic version precedence as a sortable key (no build metadata here)."""
    core, _, pre = text.strip().lstrip("v").partition("-")
    nums = tuple(int(x) for x in core.split("."))
    if not pre:
        return nums, (1,)
    ids = tuple((0, int(p), "") if p.isdigit() else (1, 0, p) for p in pre.split("."))
    return nums, (0,) + ids


def scenario_path(name):
    return os.path.join(SCENARIOS, name + ".json")


class Site:
    """What the scenario says, and the fleet's control sockets and record files."""

    def __init__(self, path, fleet_dir):
        with open(path, encoding="utf-8") as f:
            self.doc = json.load(f)
        self.dir = fleet_dir
        self.devices = {d["id"]: d for d in self.doc["devices"]}
        self.group = {d["id"]: d.get("ns", "") for d in self.doc["devices"]}
        self.groups = self.doc.get("namespaces") or sorted(set(self.group.values()))

    def maker(self):
        return {i for i, d in self.devices.items() if d["txt"].get("vendor_id") == MAKER}

    def ctl(self, device, cmd, group=None):
        cmd = dict(cmd)
        if device:
            cmd.setdefault("id", device)
        g = group if group is not None else self.group[device]
        return e2e.devsim_command(os.path.join(self.dir, f"ctl-{g or 'default'}.sock"), cmd)

    def records(self):
        files = [os.path.join(self.dir, f"record-{g or 'default'}.jsonl") for g in self.groups]
        return records.load([f for f in files if os.path.exists(f)])

    def firmware_of(self, i):
        """What the page learns: the TXT's version, else what the device answers on /ws ("" when
        the page cannot ask: the device does not answer, or is reached over IPv6 link-local only)."""
        d = self.devices[i]
        if d["txt"].get("firmware_version"):
            return d["txt"]["firmware_version"]
        if d.get("ws", "both") in ("silent", "close", "refuse") or all(":" in a for a in d["addresses"]):
            return ""
        return d.get("firmware") or ""


class SiteTest(unittest.TestCase):
    """One application run; the steps build on each other and run in name order."""

    @classmethod
    def setUpClass(cls):
        cls.site = Site(os.environ["VE_LUNA_SITE_SCENARIO"], os.environ["VE_LUNA_SITE_DIR"])
        cls.gone = set()                      # devices that left or vanished during the run
        t0 = time.monotonic()
        cls.app = e2e.VeLuna(automation=True, start_timeout=60)
        try:
            cls.app.wait_for_log(e2e.APP_STARTED, timeout=60)
            cls.d = cls.app.driver
            cls.d.set_script_timeout(120)
            expected = cls.site.maker()
            wait_until("every maker device in the store", lambda: {x["id"] for x in cls.devices()
                                                                   if x["vendor_id"] == 37} >= expected, timeout=180)
            print(f"\nfigure: {len(expected)} maker devices in the store {time.monotonic() - t0:.1f} s after start "
                  "(window start and a 10 s status-query time limit included)", flush=True)
        except BaseException:
            cls.app._dump()
            cls.app.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    @classmethod
    def devices(cls):
        return cls.d.execute_script(JS_DEVICES)

    def by_id(self):
        out = {}
        for x in self.devices():
            self.assertNotIn(x["id"], out, f"duplicate record {x['id']}")
            out[x["id"]] = x
        return out

    def online_maker(self):
        return self.site.maker() - self.gone

    def wait_store(self, what, pred, timeout=60):
        return wait_until(what, lambda: (lambda m: m if pred(m) else None)(self.by_id()), timeout)

    # -- 1: every device exactly once --------------------------------------------------
    def test_1_every_device_exactly_once(self):
        time.sleep(3)  # late duplicates (re-announcements, second interfaces) would land now
        recs = self.devices()
        ids = [x["id"] for x in recs]
        dupes = sorted({i for i in ids if ids.count(i) > 1})
        self.assertEqual(dupes, [])
        maker = {x["id"] for x in recs if x["vendor_id"] == 37}
        self.assertEqual(maker, self.site.maker())
        others = set(self.site.devices) - self.site.maker()
        self.assertEqual(set(ids) - maker, others, "other vendors' devices are kept, once each")
        # The control view counts the same records in its two groups.
        labels = wait_until("group labels", lambda: self.d.execute_script(
            "return [...document.querySelectorAll('.control-group .q-item__label')].map(e => e.textContent)"), 20)
        counts = [int(x.rsplit("(", 1)[1].rstrip(")")) for x in labels]
        # A model id that is not a number puts a record in neither group (the update view lists it).
        numeric = {i for i in self.site.maker() if self.site.devices[i]["txt"].get("model_id", "-1").lstrip("-").isdigit()}
        self.assertLess(len(numeric), len(self.site.maker()))
        self.assertEqual(sum(counts), len(numeric), labels)

    # -- 2: the odd ones are visible and marked ----------------------------------------
    def test_2_odd_devices_are_visible_and_marked(self):
        m = self.by_id()
        log = self.app.log_text()
        # Status query silent (time limit) and closed at once: kept as announced, with a Warn why,
        # and marked as of unknown firmware version.
        for dev in ("g1-ws-silent", "g1-ws-close"):
            self.assertIn(dev, m)
            self.assertIn(f"Status query of {dev} failed", log)
            self.assertTrue(m[dev]["statusUnknown"], dev)
        # First-generation controllers: what the TXT lacks comes from the device; old
        # firmware (at or below 1.6.2-rc) shows the id as name.
        for i, dev in self.site.devices.items():
            if dev["txt"].get("device_class") != "amp_g1" or dev.get("ws", "both") != "both":
                continue
            with self.subTest(controller=i):
                rec = m[i]
                if all(":" in a for a in dev["addresses"]):
                    # The web view's URL parser takes no zone in an IPv6 address, so the page
                    # cannot open ws:// to a link-local device: listed as announced, with a Warn.
                    self.assertIn(f"Status query of {i} failed", log)
                    continue
                self.assertEqual(rec["serial"], dev["serial"])
                self.assertEqual(rec["firmwareVersion"], dev["firmware"])
                old = version_key(dev["firmware"]) <= version_key("1.6.2-rc")
                self.assertEqual(rec["name"], i if old else dev["name"])
        # IPv6-only devices carry a zoned link-local address.
        v6only = [i for i, dev in self.site.devices.items() if all(":" in a for a in dev["addresses"])]
        self.assertTrue(v6only)
        for i in v6only:
            self.assertRegex(m[i]["ip"] or "", r"^fe80::[0-9a-f:]+%\d+$", i)
        # Conflict marks exactly on the devices that share an address (both pairs).
        shared = {}
        for i, dev in self.site.devices.items():
            shared.setdefault(dev["addresses"][0], []).append(i)
        conflicting = {i for ids in shared.values() if len(ids) > 1 for i in ids}
        self.assertEqual(len(conflicting), 4)
        self.assertEqual({i for i, r in m.items() if r["hasIPConflict"]}, conflicting)
        self.assertTrue(self.d.execute_script("return !!document.querySelector('[data-test=conflict-indicator]')"))

    # -- 3: Update All -------------------------------------------------------------------
    def test_3_update_all_in_batches(self):
        site = self.site
        site.ctl("amp-hang", {"cmd": "announce", "txt_merge": {"firmware_version": "1.7.0"}})
        self.wait_store("amp-hang up to date", lambda m: m["amp-hang"]["firmwareVersion"] == "1.7.0"
                        and not m["amp-hang"]["hasNewFirmware"])
        m = self.by_id()
        # Eligible by the scenario: the maker's, not in conflict, below the newest shipped image.
        expected = set()
        for i in site.maker():
            fw = "1.7.0" if i == "amp-hang" else site.firmware_of(i)
            sw = site.devices[i]["txt"].get("software_id")
            if m[i]["hasIPConflict"] or sw not in FIRMWARE or not fw:
                continue
            if version_key(fw) < version_key(FIRMWARE[sw][1]):
                expected.add(i)
        eligible = {i for i, r in m.items() if r["vendor_id"] == 37 and r["hasNewFirmware"] and not r["hasIPConflict"]
                    and not r["statusUnknown"]}
        self.assertEqual(eligible, expected)
        self.assertGreater(len(eligible), 20, "more than one batch")
        for g in site.groups:
            site.ctl(None, {"cmd": "reset_stats"}, group=g)
        since = time.time() * 1000

        self.d.execute_script("location.hash = '#/update'")
        button = wait_until("Update All", lambda: self.d.execute_script(
            "const b = document.querySelector('[data-test=update-all]'); return b && !b.disabled && !b.classList.contains('disabled') ? b : null"), 30)
        t0 = time.monotonic()
        button.click()
        # Round trips of a trivial script while the transfers run: the page keeps answering
        # (a page that stopped would fail the call at the driver's script timeout). Their
        # times are a figure, printed, not judged.
        trips = []
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            s = time.perf_counter()
            self.assertEqual(self.d.execute_script("return 1"), 1)
            trips.append((time.perf_counter() - s) * 1000)
            if len(trips) % 10 == 0:
                m = self.by_id()
                if all(m[i]["update"] and m[i]["update"]["complete"] for i in eligible):
                    break
            time.sleep(0.05)
        took = time.monotonic() - t0
        m = self.by_id()
        unfinished = sorted(i for i in eligible if not (m[i]["update"] and m[i]["update"]["complete"]))
        self.assertEqual(unfinished, [])
        print(f"figure: Update All of {len(eligible)} devices took {took:.1f} s; script round trip while "
              f"updating: median {statistics.median(trips):.1f} ms, max {max(trips):.1f} ms over {len(trips)}", flush=True)

        recs = [r for r in site.records() if r["t"] >= since]
        self.assertLessEqual(records.max_concurrent(recs), 20)
        self.assertGreater(records.max_concurrent(recs), 1, "transfers ran in parallel")
        ups = {}
        for r in records.uploads(recs):
            ups.setdefault(r["device"], []).append(r)
        self.assertEqual(set(ups), eligible, "every eligible device, and no other, got a transfer")
        failing = {"amp-busy": "error", "amp-drop": "dropped"}
        images = {}
        for i in sorted(eligible):
            with self.subTest(device=i):
                self.assertEqual(len(ups[i]), 1, "one transfer per device")
                u = ups[i][0]
                prefix, version = FIRMWARE[site.devices[i]["txt"]["software_id"]]
                path = os.path.join(e2e.REPO, "resources", "firmware", f"{prefix}-{version}.bin")
                if path not in images:
                    with open(path, "rb") as f:
                        data = f.read()
                    images[path] = (len(data), hashlib.sha256(data).hexdigest())
                self.assertEqual(u["content_length"], images[path][0])
                if i in failing:
                    self.assertEqual(u["outcome"], failing[i])
                    self.assertIs(m[i]["update"]["success"], False)
                    self.assertEqual(m[i]["update"]["result"], "An error occured during device update")
                else:
                    self.assertEqual(u["outcome"], "ok")
                    self.assertEqual((u["bytes"], u["sha256"]), images[path], "byte-exact image")
                    self.assertIs(m[i]["update"]["success"], True)
                    self.assertEqual(m[i]["firmwareVersion"], version)
        self.assertIn("upload error: request failed with status code 500: busy", self.app.log_text())

        # The table: warning icon on the failed ones, check mark on the rest, each row once.
        got = self.d.execute_async_script(JS_COLLECT_ROWS)
        self.assertEqual(got["dupes"], [])
        rows = {h.replace(".local.", ""): v for h, v in got["rows"].items()}
        self.assertEqual(set(rows), self.online_maker())
        for i in sorted(eligible):
            with self.subTest(row=i):
                if i in failing:
                    self.assertTrue(rows[i]["failed"], rows[i])
                else:
                    self.assertEqual((rows[i]["status"], rows[i]["failed"], rows[i]["button"]), ("current", False, False))
        tabs = self.d.execute_script("return [...document.querySelectorAll('.main-tab')].map(t => t.classList.contains('disabled'))")
        self.assertEqual(tabs, [False, False])

    # -- 4: the upload that never answers ------------------------------------------------
    def test_4_hanging_upload_then_cut(self):
        site = self.site
        site.ctl("amp-hang", {"cmd": "announce", "txt_merge": {"firmware_version": "1.6.3"}})
        self.wait_store("amp-hang offered an update", lambda m: m["amp-hang"]["hasNewFirmware"])
        self.d.execute_script("location.hash = '#/update'")
        search = wait_until("the search field", lambda: self.d.execute_script(
            "return document.querySelector('.q-page input, input[type=search], input')"), 20)
        search.clear()
        search.send_keys("Amp Upload Hang")
        button = wait_until("the hang device's update button", lambda: self.d.execute_script(
            "const r = document.querySelector('tr.c-update-row[data-host^=\"amp-hang.\"]');"
            "return r && r.querySelector('[data-test=update-button]')"), 20)
        button.click()
        wait_until("the device holding the whole body", lambda: any(
            r["type"] == "upload_hang" and r["device"] == "amp-hang" for r in site.records()), 30)
        time.sleep(1)
        rec = self.by_id()["amp-hang"]
        self.assertTrue(rec["update"]["updating"], rec)
        self.assertTrue(self.d.execute_script(
            "return !!document.querySelector('tr.c-update-row[data-host^=\"amp-hang.\"] [data-test=progress-bar]')"))
        # Views are locked while an update runs; a round trip still answers at once.
        s = time.perf_counter()
        self.d.execute_script("return 1")
        print(f"figure: script round trip with a hanging upload: {(time.perf_counter() - s) * 1000:.1f} ms", flush=True)
        site.ctl("amp-hang", {"cmd": "vanish"})
        self.gone.add("amp-hang")
        rec = self.wait_store("the cut upload to fail", lambda m: m["amp-hang"]["update"]["complete"], 60)["amp-hang"]
        self.assertIs(rec["update"]["success"], False)
        wait_until("the warning icon", lambda: self.d.execute_script(
            "return !!document.querySelector('tr.c-update-row[data-host^=\"amp-hang.\"] [data-test=failed]')"), 20)
        search.clear()
        search.send_keys(" ")
        search.clear()

    # -- 5: goodbye and vanishing ----------------------------------------------------------
    def test_5_leave_and_vanish(self):
        site = self.site
        site.ctl("amp-001", {"cmd": "leave"})
        self.gone.add("amp-001")
        self.wait_store("amp-001 gone after its goodbye", lambda m: "amp-001" not in m, 30)
        site.ctl(None, {"cmd": "add", "device": dict(BRIEF, ns=site.groups[0])}, group=site.groups[0])
        self.wait_store("the added device", lambda m: "amp-brief" in m, 30)
        site.ctl("amp-brief", {"cmd": "vanish"}, group=site.groups[0])
        t0 = time.monotonic()
        self.wait_store("the vanished device to expire", lambda m: "amp-brief" not in m, 60)
        print(f"figure: a device with 4 s TTLs gone {time.monotonic() - t0:.1f} s after vanishing", flush=True)
        m = self.by_id()
        # amp-hang vanished with the scenario's long TTLs: it may still be listed until they run out.
        self.assertEqual({i for i, r in m.items() if r["vendor_id"] == 37} - {"amp-hang"}, self.online_maker())

    # -- 6: reload ----------------------------------------------------------------------------
    def test_6_reload_finds_every_device_again(self):
        starts = self.app.log_text().count("Starting MDNS browse")
        self.d.execute_script("location.reload()")
        t0 = time.monotonic()
        wait_until("a new browse", lambda: self.app.log_text().count("Starting MDNS browse") > starts, 60)
        m = self.wait_store("every online maker device again",
                            lambda m: {i for i, r in m.items() if r["vendor_id"] == 37} == self.online_maker(), 180)
        print(f"figure: {len(self.online_maker())} maker devices again {time.monotonic() - t0:.1f} s after reload", flush=True)
        self.assertFalse(any(r["update"] for r in m.values()), "a fresh page holds no update state")
        self.assertTrue(self.app.running())


def outer(name):
    netns.require_privileges()
    path = scenario_path(name)
    with open(path, encoding="utf-8") as f:
        groups = json.load(f).get("namespaces")
    import fleet
    with netns.Network(count=len(groups) + 1) as net:
        net.ns[1].add_addresses([BRIEF_ADDRESS])
        with fleet.Fleet(net, path, first=1) as fl:
            env = dict(os.environ, VE_LUNA_SITE_SCENARIO=path, VE_LUNA_SITE_DIR=fl.dir)
            try:
                return net.ns[0].run(["/usr/bin/python3", os.path.abspath(__file__), "--inner"] + sys.argv[1:],
                                     env=env, timeout=1500).returncode
            except BaseException:
                fl.kill()
                raise


def main():
    args = [a for a in sys.argv[1:] if a != "--inner"]
    names = [a for a in args if not a.startswith("-") and "." not in a]
    rest = [a for a in args if a not in names]
    if "--inner" in sys.argv:
        unittest.main(argv=[sys.argv[0], "-v"] + rest)
        return
    sys.exit(outer(names[0] if names else os.environ.get("VE_LUNA_SITE", "site60")))


if __name__ == "__main__":
    main()
