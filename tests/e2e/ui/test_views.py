#!/usr/bin/python3
"""The frame and both views on the real window, with simulated devices in a network
namespace: the control view's groups and inline frame, the IP-conflict indicator, an
update with its progress bar and check mark, a failing update with its warning, and the
not-found page. Screenshots go to $VE_LUNA_E2E_OUT (the build tree)."""

import csv
import io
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
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

OUT = os.environ.get("VE_LUNA_E2E_OUT") or os.path.join(e2e.REPO, "build", "e2e-output")
DEVSIM = os.path.join(e2e.REPO, "tools", "devsim", "devsim.js")


def device(ident, name, address, txt, port=80, **extra):
    return {"id": ident, "name": name, "host": ident, "addresses": [address], "port": port,
            "txt": txt, **extra}


def amp_txt(serial, firmware):
    return {"software_id": "1", "model_id": "3", "model": "Solaridge Connect 4x700",
            "serial": serial, "firmware_version": firmware}


SCENARIO = {
    "probe": False,
    "ttl": {"ptr": 120, "srv": 120, "txt": 120, "address": 120},
    "defaults": {"txt": {"vendor_id": "37", "vendor": "Tessaly Audio"}},
    "devices": [
        # Newer firmware ships for both amps; the left one takes it slowly, the right one fails.
        device("amp-left", "Stage Left", "169.254.1.1", amp_txt("SL-1", "1.4.0"), upload="slow", upload_rate=1024),
        device("amp-right", "Stage Right", "169.254.1.2", amp_txt("SR-2", "1.4.0"), upload="busy"),
        device("panel", "Foyer Panel", "169.254.1.3",
               {"software_id": "10001", "model_id": "10001", "model": "Wall Panel WX2", "serial": "P-3",
                "firmware_version": "2.1.0"}, port=8080),
    ],
}

# Two devices of another vendor on one address: they count for the indicator although
# neither view lists them.
CONFLICT_ADDRESS = "169.254.1.9"
CONFLICTING = [
    device(f"other-{i}", f"Other {i}", CONFLICT_ADDRESS,
           {"vendor_id": "5", "software_id": "5", "model_id": "3", "model": "X", "serial": f"O-{i}",
            "firmware_version": "1.0.0"}, port=8090 + i)
    for i in (1, 2)
]


def read_ready(proc, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            raise AssertionError("devsim ended")
        if json.loads(line).get("event") == "ready":
            return
    raise AssertionError("devsim was not ready")


wait_until = e2e.wait_until


JS_ITEMS = """
return [...document.querySelectorAll(arguments[0] + ' .c-device-item')]
  .map(e => e.querySelector('.c-device-item__name').textContent.trim())
"""
JS_ROW = """
const row = [...document.querySelectorAll('tr.c-update-row')]
  .find(r => r.children[1].textContent.trim() === arguments[0]);
if (!row) return null;
const status = row.querySelector('[data-status]');
return {
  firmware: [...row.querySelectorAll('[data-test="firmware"] > span')].map(s => s.textContent.trim()),
  status: status ? status.dataset.status : null,
  button: !!row.querySelector('[data-test="update-button"]'),
  bar: !!row.querySelector('[data-test="progress-bar"]'),
  percent: (row.querySelector('.c-update-btn__pct--out') || {}).textContent || null,
  failed: !!row.querySelector('[data-test="failed"]'),
};
"""


# The update table's layout at the window's size: which columns show, whether any header
# label or tool button overlaps another or is cut, and, per row, whether a text is cut.
JS_LAYOUT = """
const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
const box = (r) => ({left: r.left, right: r.right, top: r.top, bottom: r.bottom});
const cut = (e) => e.scrollWidth > e.clientWidth + 1;
const shown = [...document.querySelectorAll('.update-table thead th')].filter(th => getComputedStyle(th).display !== 'none');
const labels = shown.filter(th => th.textContent.trim()).map(th => {
  const range = document.createRange();
  range.selectNodeContents(th);
  return {name: th.textContent.replace('arrow_upward', '').trim(), box: box(range.getBoundingClientRect()), cut: cut(th)};
});
const tools = [...document.querySelectorAll('.update-tools .q-btn')].map(b => ({name: b.textContent.trim(), box: box(b.getBoundingClientRect())}));
const clashes = [];
const all = [...labels, ...tools];
for (let i = 0; i < all.length; i++)
  for (let j = i + 1; j < all.length; j++)
    if (overlap(all[i].box, all[j].box)) clashes.push(all[i].name + ' / ' + all[j].name);
const rows = [...document.querySelectorAll('tr.c-update-row')].map(r => {
  const cell = (c) => r.querySelector('td.update-col--' + c);
  const fw = cell('firmware');
  const icon = fw.querySelector('[data-status]');
  const inside = (e) => { const a = e.getBoundingClientRect(), b = fw.getBoundingClientRect(); return a.width > 0 && a.left >= b.left && a.right <= b.right; };
  return {
    name: cell('name').textContent.trim(),
    cut: ['name', 'ip', 'model'].filter(c => cut(cell(c))).concat(
      [...fw.querySelectorAll('span')].filter(e => cut(e) || !inside(e)).map(e => 'firmware ' + e.textContent)),
    icon: icon ? Math.round(icon.getBoundingClientRect().width) : null,
    titled: ['name', 'ip', 'model'].every(c => cell(c).title.split('\\n')[0] === cell(c).textContent.trim()),
    title: r.title,
    interface: cell('interface').querySelector('[data-test=interface]').title,
  };
});
const middle = document.querySelector('.update-table .q-table__middle');
return {width: innerWidth, height: innerHeight, overflow: middle.scrollWidth - middle.clientWidth, columns: shown.map(th => th.className.match(/update-col--(\\w+)/)[1]),
        clashes, cutLabels: labels.filter(l => l.cut).map(l => l.name), rows};
"""


class ViewsTest(unittest.TestCase):
    def shot(self, app, name):
        # Give the window a moment to paint what the page just changed.
        time.sleep(1.0)
        app.screenshot(os.path.join(OUT, name))

    def test_views_with_simulated_devices(self):
        # Runs inside the application's namespace (see main below), where WebKitWebDriver
        # listens; the simulator runs in another one and takes commands on its socket.
        control = os.environ["VE_LUNA_VIEWS_DEVSIM"]
        os.makedirs(OUT, exist_ok=True)
        # Screenshots read the X screen; without compositing the window there is current.
        with e2e.VeLuna(automation=True, env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}) as app:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            d = app.driver
            self.control_view(d)
            self.shot(app, "views-control.png")
            self.selection(d)

            for dev in CONFLICTING:
                e2e.devsim_command(control, {"cmd": "add", "device": dev})
            self.conflict(d)
            self.shot(app, "views-conflict.png")
            # Moving on closes the tooltip; the indicator stays.
            d.execute_script("location.hash = '#/update'")
            wait_until("the tooltip to close", lambda: not self.tooltip_text(d))

            self.update(d, app)
            self.export(d, app)
            self.not_found(d, app)

    # The groups split at model id 10000; the other vendor's devices appear nowhere.
    def control_view(self, d):
        wait_until("both amps and the panel", lambda: len(d.execute_script(JS_ITEMS, "[data-test=group-amps]")) == 2
                   and len(d.execute_script(JS_ITEMS, "[data-test=group-devices]")) == 1, timeout=60)
        self.assertEqual(sorted(d.execute_script(JS_ITEMS, "[data-test=group-amps]")), ["Stage Left", "Stage Right"])
        self.assertEqual(d.execute_script(JS_ITEMS, "[data-test=group-devices]"), ["Foyer Panel"])
        titles = d.execute_script("return [...document.querySelectorAll('.control-group .q-item__label')].map(e => e.textContent)")
        self.assertEqual(titles, ["amps (2)", "devices (1)"])
        prompt = d.find_element(By.CSS_SELECTOR, "[data-test=prompt]").text
        self.assertEqual(prompt, "Please select an amplifier to start configuration")

    # A click on the amp puts the simulator's own page into the inline frame.
    def selection(self, d):
        left = d.execute_script(
            "return [...document.querySelectorAll('[data-test=group-amps] .c-device-item')]"
            ".find(e => e.textContent.includes('Stage Left'))")
        left.click()
        wait_until("the frame's address", lambda: d.execute_script(
            "return document.querySelector('[data-test=device-frame]').getAttribute('src')") == "http://169.254.1.1:80/")
        self.assertIn("c-device-item--selected", left.get_attribute("class"))
        d.switch_to.frame(d.find_element(By.CSS_SELECTOR, "[data-test=device-frame]"))
        try:
            text = wait_until("the device page", lambda: d.find_element(By.TAG_NAME, "body").text, timeout=20)
        finally:
            d.switch_to.default_content()
        self.assertTrue("Stage Left" in text or "amp-left" in text, text)

    def tooltip_text(self, d):
        return d.execute_script("const t = document.querySelector('.c-tooltip'); return t ? t.textContent : ''")

    def conflict(self, d):
        text = wait_until("the conflict tooltip", lambda: self.tooltip_text(d), timeout=60)
        self.assertIn("there are 2 devices with the same ip address", text)
        self.assertIn("Disconnect and change the IP address on one of the devices marked with", text)
        indicator = d.find_element(By.CSS_SELECTOR, "[data-test=conflict-indicator]")
        self.assertIn("bg-negative", indicator.get_attribute("class"))
        # Neither conflicting device is listed.
        self.assertEqual(len(d.execute_script(JS_ITEMS, "[data-test=group-amps]")), 2)

    def update(self, d, app):
        wait_until("the update table", lambda: d.execute_script(JS_ROW, "Stage Left"))
        self.assertIn("there are 2 devices with the same ip address",
                      d.find_element(By.CSS_SELECTOR, "[data-test=banner]").text.lower())
        left = d.execute_script(JS_ROW, "Stage Left")
        self.assertEqual(left["firmware"], ["1.4.0", "1.5.0"])
        self.assertEqual(left["status"], "new")
        self.assertTrue(left["button"])
        self.assertEqual(d.execute_script(JS_ROW, "Foyer Panel")["status"], "current")

        # Header cells in the table's own size, not the toolkit's smaller one.
        sizes = d.execute_script(
            "return [...document.querySelectorAll('.update-table thead th')].map(th => getComputedStyle(th).fontSize)")
        self.assertTrue(sizes, "no header cells")
        self.assertEqual(set(sizes), {d.execute_script("return getComputedStyle(document.documentElement).fontSize")})

        for width, height in ((1280, 800), (1000, 700), (800, 600)):
            self.layout_at(d, app, width, height)
        # The space that stands for rows not drawn is no slab of the rows' colour.
        self.assertEqual(d.execute_script("""
const tr = document.createElement('tr'); tr.className = 'update-table__space'; tr.appendChild(document.createElement('td'));
document.querySelector('.update-table tbody').appendChild(tr);
const bg = getComputedStyle(tr.firstChild).backgroundColor; tr.remove(); return bg"""), "rgba(0, 0, 0, 0)")

        d.find_element(By.CSS_SELECTOR, "[data-test=update-all]").click()
        running = wait_until("the progress bar", lambda: (lambda r: r if r and r["bar"] else None)(
            d.execute_script(JS_ROW, "Stage Left")), timeout=20, interval=0.05)
        self.assertEqual(running["firmware"], ["1.5.0"])
        self.assertRegex(running["percent"] or "", r"^\d+%$")
        tabs = d.execute_script("return [...document.querySelectorAll('.main-tab')].map(t => t.classList.contains('disabled'))")
        self.assertEqual(tabs, [True, True])
        self.shot(app, "views-update-running.png")

        done = wait_until("the check mark", lambda: (lambda r: r if r and r["status"] == "current" and not r["button"] else None)(
            d.execute_script(JS_ROW, "Stage Left")), timeout=60)
        self.assertEqual(done["firmware"], ["1.5.0"])
        failed = wait_until("the failure", lambda: (lambda r: r if r and r["failed"] else None)(
            d.execute_script(JS_ROW, "Stage Right")), timeout=30)
        self.assertFalse(failed["button"])
        icon = d.find_element(By.CSS_SELECTOR, "tr.c-update-row [data-test=failed]")
        ActionChains(d).move_to_element(icon).perform()
        tip = wait_until("the failure tooltip", lambda: d.execute_script(
            "const t = document.querySelector('.c-update-row__tooltip'); return t ? t.textContent.trim() : ''"), timeout=10)
        self.assertEqual(tip, "An error occured during device update")
        self.shot(app, "views-update-failed.png")
        # The rows' last updates keep to the table's width.
        self.assertLessEqual(d.execute_script(JS_LAYOUT)["overflow"], 0)
        tabs = d.execute_script("return [...document.querySelectorAll('.main-tab')].map(t => t.classList.contains('disabled'))")
        self.assertEqual(tabs, [False, False])
        app.wait_for_log("upload error: request failed with status code 500: busy", timeout=10)

    # Name, IP, model and firmware stay readable down to the smallest window; the interface column
    # goes first and its text stays in the row's hover.
    def layout_at(self, d, app, width, height):
        wid = app.xvfb.run(["xdotool", "search", "--onlyvisible", "--name", "^VE-LUNA$"], capture_output=True, text=True).stdout.split()[0]
        app.xvfb.run(["xdotool", "windowsize", wid, str(width), str(height)], check=True, capture_output=True)
        wait_until(f"the window at {width}x{height}", lambda: d.execute_script(
            "return [innerWidth, innerHeight]") == [width, height])
        # Let the last resize settle before reading it.
        time.sleep(0.5)
        layout = d.execute_script(JS_LAYOUT)
        wide = width >= 1000
        expected = ["artwork", "name", "ip"] + (["interface"] if wide else []) + ["model", "firmware", "status"]
        self.assertEqual(layout["columns"], expected, layout)
        self.assertEqual(layout["clashes"], [], layout)
        self.assertLessEqual(layout["overflow"], 0, layout)
        self.assertEqual(layout["cutLabels"], [], layout)
        for row in layout["rows"]:
            # "Wall Panel WX2" ends in an ellipsis at the smallest size alone; its whole text
            # is in its hover, as every cell's is.
            self.assertEqual(row["cut"], ["model"] if width == 800 and row["name"] == "Foyer Panel" else [], row)
            self.assertTrue(row["titled"], row)
            self.assertEqual(row["icon"], 26, row)
            self.assertTrue(row["interface"].startswith("eth0 "), row)
            self.assertEqual(row["title"], row["interface"], row)
        name = f"views-update-{width}x{height}.png"
        time.sleep(1.0)
        app.xvfb.run(["import", "-window", wid, os.path.join(OUT, name)], check=True, capture_output=True)

    # The export button opens the host's save dialog, modal to the main window; answered
    # here with the keyboard, it writes the listed devices to the file the user named.
    def export(self, d, app):
        def dialog():
            found = app.xvfb.run(["xdotool", "search", "--onlyvisible", "--name", "^Export inventory$"],
                                 capture_output=True, text=True)
            return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

        def x(*argv):
            app.xvfb.run(["xdotool", *argv], check=True, capture_output=True)

        listed = sorted(d.execute_script(
            "return [...document.querySelectorAll('tr.c-update-row')].map(r => r.children[1].textContent.trim())"))
        self.assertTrue(listed)
        d.execute_script("document.querySelector('[data-test=export]').click()")
        wid = wait_until("the save dialog", dialog, timeout=20)
        props = app.xvfb.run(["xprop", "-id", wid, "WM_TRANSIENT_FOR", "_NET_WM_STATE"],
                             capture_output=True, text=True, check=True).stdout
        main = [w for w in app.xvfb.run(["xdotool", "search", "--name", "^VE-LUNA$"], capture_output=True,
                                        text=True).stdout.split()]
        self.assertIn("_NET_WM_STATE_MODAL", props)
        owner = int(props.split("window id # ")[1].split()[0], 16)
        self.assertIn(owner, [int(w) for w in main], props)
        x("windowfocus", "--sync", wid)
        x("key", "--clearmodifiers", "ctrl+a")
        x("type", "--delay", "20", "site a, rack 1.csv")
        # Xvfb has no window manager to place the dialog: put it over the window for the picture.
        x("windowsize", wid, "680", "440", "windowmove", wid, "60", "80")
        self.shot(app, "views-export-dialog.png")
        x("key", "Return")
        path = os.path.join(app.home, "site a, rack 1.csv")
        note = wait_until("the saved note", lambda: d.execute_script(
            "const e = document.querySelector('[data-test=export-note]'); return e && e.textContent.trim()"))
        self.assertEqual(note, f"saved to {path}")
        self.shot(app, "views-export-saved.png")
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        self.assertTrue(text.startswith("\ufeffname,host,ip,interface,model,model id,software id,serial,firmware,"
                                        "offered version,last update,verification,last update time (UTC),"
                                        "exported (UTC)\r\n"), text[:200])
        rows = list(csv.reader(io.StringIO(text.lstrip("\ufeff"), newline="")))
        header, body = rows[0], rows[1:]
        self.assertEqual(sorted(r[0] for r in body), listed)
        self.assertTrue(all(len(r) == len(header) for r in body))
        by_name = {r[0]: dict(zip(header, r)) for r in body}
        self.assertEqual(by_name["Stage Left"]["last update"], "succeeded")
        self.assertRegex(by_name["Stage Left"]["last update time (UTC)"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(by_name["Stage Right"]["last update"], "failed")
        self.assertEqual(by_name["Stage Left"]["ip"], "169.254.1.1")
        app.wait_for_log(f"inventory exported: {len(listed)} devices to {path}", timeout=10)

        # Cancelled: nothing is written and nothing is said.
        d.execute_script("document.querySelector('[data-test=export]').click()")
        wid = wait_until("the save dialog again", dialog, timeout=20)
        x("windowfocus", "--sync", wid)
        x("key", "Escape")
        wait_until("the dialog to close", lambda: not dialog(), timeout=20)
        wait_until("the note to go", lambda: d.execute_script("return !document.querySelector('[data-test=export-note]')"))
        self.assertEqual(sorted(f for f in os.listdir(app.home) if f.endswith(".csv")), ["site a, rack 1.csv"])

    def not_found(self, d, app):
        # Paths are matched letter for letter.
        d.execute_script("location.hash = '#/Control'")
        wait_until("the not-found page for #/Control", lambda: d.execute_script(
            "const e = document.querySelector('.not-found'); return e && e.textContent.includes('Oops. Nothing here...')"))
        d.execute_script("location.hash = '#/control'")
        wait_until("the control view", lambda: d.execute_script("return !document.querySelector('.not-found')"))
        d.execute_script("location.hash = '#/control/extra'")
        wait_until("the not-found page", lambda: d.execute_script(
            "const e = document.querySelector('.not-found'); return e && e.textContent.includes('Oops. Nothing here...')"))
        self.assertFalse(d.execute_script("return !!document.querySelector('.q-header, .q-footer')"))
        self.shot(app, "views-not-found.png")
        d.find_element(By.CSS_SELECTOR, ".not-found__home").click()
        wait_until("the control view", lambda: d.execute_script("return location.hash") == "#/control")


def main():
    if os.environ.get("VE_LUNA_VIEWS_DEVSIM"):
        unittest.main()
        return
    netns.require_privileges()
    work = tempfile.mkdtemp(prefix="ve-luna-views-")
    scenario = os.path.join(work, "scenario.json")
    control = os.path.join(work, "devsim.sock")
    with open(scenario, "w") as f:
        json.dump(SCENARIO, f)
    status = 1
    with netns.Network(count=2) as net:
        sim_ns, app_ns = net.ns
        # The address the conflicting devices join later.
        sim_ns.add_addresses([CONFLICT_ADDRESS])
        sim = sim_ns.popen(["node", DEVSIM, "--scenario", scenario, "--assign", sim_ns.dev, "--control", control],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, cwd=e2e.REPO)
        try:
            read_ready(sim)
            env = dict(os.environ, VE_LUNA_VIEWS_DEVSIM=control)
            status = app_ns.run(["/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:],
                                env=env, timeout=270).returncode
        finally:
            try:
                e2e.devsim_command(control, {"cmd": "quit"}, timeout=10)
            except (OSError, AssertionError, ValueError):
                pass
            sim.kill()
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
