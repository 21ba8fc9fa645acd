#!/usr/bin/python3
"""Writes the large scenarios beside this file: fleet45.json, site.json, demo.json.

    /usr/bin/python3 tools/devsim/scenarios/generate.py [--site-devices N] [--out DIR]

Deterministic: the same arguments give the same files. Versions and software ids are
chosen against the firmware files in resources/firmware/ (newest per software id):
  1 KestrelConnect 1.5.0 · 2 TessalySolConnect 1.7.0 · 10 MarlowQX 3.0.1 ·
  10001 KestrelWX2 2.1.0 · 10023 VantorWX2 1.2.0
so a device below those versions is offered an update. Model ids: amps (rack units)
below 10000 (and -1 when none is announced), 10000 the boundary unit, light panels
10001/3/5/7, dark panels 10002/4/6/8, 10009 and above other devices.
"""

import argparse
import json
import os

MAKER = "37"
HERE = os.path.dirname(os.path.abspath(__file__))

# (software id, model text, model ids) of the maker's rack amplifiers.
AMP_LINES = [
    ("2", "Solaridge Connect 4x700", [1001, 1002]),
    ("2", "Solaridge Connect 8x1300", [1010, 1011]),
    ("2", "Solaridge Connect 2x3000", [1020]),
    ("1", "Kestrel Connect 4x400", [2001, 2002]),
    ("10", "Marlow QX 4", [3001]),
]
PANEL_LINE = ("10023", "Vantor WX2 Wall Panel")
LATEST = {"1": "1.5.0", "2": "1.7.0", "10": "3.0.1", "10001": "2.1.0", "10023": "1.2.0"}
OLDER = {"1": ["1.4.0", "1.4.2", "1.5.0-rc.2"], "2": ["1.6.3", "1.6.5", "1.7.0-beta.1", "1.6.0"],
         "10": ["2.9.0", "3.0.0"], "10023": ["1.1.0", "1.1.4"]}


def txt(sw, model_id, model, serial, fw, cls, dtype, vendor_id=MAKER, api="2", manufacturer="Tessaly Audio", vendor="Tessaly Audio"):
    t = {}
    if vendor_id is not None:
        t["vendor_id"] = vendor_id
    t["software_id"] = sw
    if model_id is not None:
        t["model_id"] = str(model_id)
    t["model"] = model
    if serial is not None:
        t["serial"] = serial
    if fw is not None:
        t["firmware_version"] = fw
    t["device_class"] = cls
    t["device_type"] = dtype
    t["manufacturer"] = manufacturer
    t["vendor"] = vendor
    t["api_version"] = api
    return t


class Addr:
    """Hands out device addresses: 169.254.1.1, 169.254.1.2, … and fe80::1:N."""

    def __init__(self):
        self.n = 0

    def next(self, v4=True, v6=False):
        self.n += 1
        j = self.n - 1
        out = []
        if v4:
            out.append(f"169.254.{1 + j // 250}.{j % 250 + 1}")
        if v6:
            out.append(f"fe80::1:{self.n:x}")
        return out


def device(did, name, addresses, t, **extra):
    d = {"id": did, "name": name, "host": did, "addresses": addresses, "port": 80, "txt": t}
    d.update(extra)
    return d


def amp(i, did, name, addr, fw, line=None, **extra):
    sw, model, ids = line or AMP_LINES[i % len(AMP_LINES)]
    model_id = ids[i % len(ids)]
    serial = f"TA{int(sw):02d}{model_id:05d}{i:04d}"
    return device(did, name, addr, txt(sw, model_id, model, serial, fw, "amp", "TesAmp"), **extra)


def panel(i, did, name, addr, fw, model_id, **extra):
    sw, model = PANEL_LINE
    return device(did, name, addr, txt(sw, model_id, model, f"WP{model_id}{i:04d}", fw, "panel", "TesPanel"), **extra)


def controller(i, did, name, addr, fw_txt, serial_txt, fw_real, **extra):
    serial = f"G1-{i:06d}"
    t = txt("2", 2001 + i % 3, "TesAmp Controller", serial if serial_txt else None,
            fw_real if fw_txt else None, "amp_g1", "TesAmpControl")
    return device(did, name, addr, t, serial=serial, firmware=fw_real, model="TesAmp Controller", **extra)


def other(i, did, name, addr, kind, **extra):
    # Other vendors: vendor_id 10001 and 40 are folded into vendor 1 by the page, the
    # rest are plainly someone else's.
    vid, sw, make = [("10001", "5", "Kestrel Systems"), ("40", "7", "Halcyon Pro"),
                     ("12", "3", "Orbit Stage Audio"), ("99", "99", "Nulla Labs")][kind % 4]
    t = txt(sw, 5000 + i, f"{make} Node {i}", f"OV{i:05d}", "4.2.0", "amp", "GenericAmp",
            vendor_id=vid, manufacturer=make, vendor=make)
    return device(did, name, addr, t, **extra)


def fleet45():
    a = Addr()
    devs = []
    # 30 TessalySolConnect / Kestrel / Marlow amps with older firmware: eligible.
    for i in range(38):
        sw = AMP_LINES[i % len(AMP_LINES)][0]
        devs.append(amp(i, f"amp-{i + 1:02d}", f"Amp {i + 1:02d}", a.next(), OLDER[sw][i % len(OLDER[sw])]))
    # Up to date: no update offered.
    devs.append(amp(40, "amp-39", "Amp 39", a.next(), LATEST["2"], line=AMP_LINES[0]))
    devs.append(amp(41, "amp-40", "Amp 40", a.next(), LATEST["1"], line=AMP_LINES[3]))
    # Panels with older firmware.
    for k, mid in enumerate([10001, 10002, 10003, 10004]):
        devs.append(panel(k, f"panel-{k + 1}", f"Wall Panel {k + 1}", a.next(), OLDER["10023"][k % 2], mid))
    # First-generation controller that announces its firmware but not its serial.
    devs.append(controller(1, "ctrl-g1", "Controller G1", a.next(), True, False, "1.6.1"))
    # IP conflict: amp-37 takes amp-38's address (another port, same link).
    devs[36]["addresses"] = list(devs[37]["addresses"])
    devs[36]["port"] = 8080
    assert sum(1 for d in devs if d["txt"].get("vendor_id") == MAKER) == 45
    devs.append(other(1, "ov-1", "Other Vendor 1", a.next(), 2))
    devs.append(other(2, "ov-2", "Other Vendor 2", a.next(), 0))
    return {
        "_comment": "45 maker devices (38 amps with older firmware, 2 up to date, 4 panels, "
                    "1 first-generation controller without serial in its TXT), one IP conflict "
                    "(amp-37 and amp-38), 2 other-vendor devices. Eligible for Update All: 41. "
                    "Each device answers an upload 1.5 s after the body, so a batch's uploads overlap.",
        "probe": False,
        "defaults": {"reply_delay_ms": 1500},
        "devices": devs,
    }


def site(total=250, namespaces=5):
    a = Addr()
    devs = []
    special = []
    # Amps of every model-id range, panels of both colours, boundary and odd ids.
    special.append(amp(900, "amp-noid", "Amp No Model Id", a.next(), OLDER["2"][0], line=("2", "Solaridge Connect 4x700", [0])))
    del special[-1]["txt"]["model_id"]                                        # -1: no model id
    special.append(amp(901, "amp-9999", "Amp 9999", a.next(), OLDER["2"][1], line=("2", "Solaridge Connect 8x1300", [9999])))
    special.append(amp(902, "unit-10000", "Unit 10000", a.next(), OLDER["2"][1], line=("2", "Solaridge Connect Rack", [10000])))
    special.append(amp(903, "dev-10009", "Device 10009", a.next(), "1.0.0", line=("10023", "Vantor Sensor", [10009])))
    special.append(amp(904, "dev-nan", "Device NaN Model", a.next(), "1.0.0", line=("10023", "Vantor Odd", [0])))
    special[-1]["txt"]["model_id"] = "x12"                                     # not a number
    for k, mid in enumerate(range(10001, 10009)):
        special.append(panel(k, f"panel-{mid}", f"Panel {mid}", a.next(), OLDER["10023"][k % 2], mid))
    # First-generation controllers: with and without serial / firmware in the TXT, old firmware
    # at and below 1.6.2-rc and just above it.
    g1 = [("g1-both-old", True, True, "1.6.1"), ("g1-both-rc", True, True, "1.6.2-rc"),
          ("g1-noserial", True, False, "1.6.2-beta"), ("g1-nofw", False, True, "1.6.2-rc.1"),
          ("g1-neither", False, False, "1.6.2"), ("g1-neither-old", False, False, "1.5.0"),
          ("g1-new", True, True, "1.7.0")]
    for k, (did, fw_txt, serial_txt, fw) in enumerate(g1):
        special.append(controller(k, did, f"Controller {did[3:]}", a.next(), fw_txt, serial_txt, fw))
    # Misbehaving: status WebSocket never answers / closes at once (controllers that must be
    # asked), uploads answering 500 busy, dropping mid-transfer, never answering.
    special.append(controller(20, "g1-ws-silent", "Controller ws silent", a.next(), False, False, "1.6.0", ws="silent"))
    special.append(controller(21, "g1-ws-close", "Controller ws close", a.next(), False, False, "1.6.0", ws="close"))
    special.append(amp(905, "amp-busy", "Amp Upload Busy", a.next(), OLDER["2"][0], line=AMP_LINES[0], upload="busy"))
    special.append(amp(906, "amp-drop", "Amp Upload Drop", a.next(), OLDER["2"][0], line=AMP_LINES[0], upload="drop"))
    special.append(amp(907, "amp-hang", "Amp Upload Hang", a.next(), OLDER["2"][0], line=AMP_LINES[0], upload="hang"))
    # IPv6-only devices (link-local only), one of them a controller that has to be asked.
    for k in range(3):
        special.append(amp(910 + k, f"amp-v6-{k + 1}", f"Amp IPv6 {k + 1}", a.next(v4=False, v6=True), OLDER["2"][k % 4], line=AMP_LINES[1]))
    special.append(controller(30, "g1-v6", "Controller IPv6", a.next(v4=False, v6=True), True, False, "1.6.1"))
    # Dual-stack amps.
    for k in range(2):
        special.append(amp(920 + k, f"amp-dual-{k + 1}", f"Amp Dual {k + 1}", a.next(v6=True), OLDER["1"][k], line=AMP_LINES[3]))
    i = 0
    while len(special) < total:
        sw = AMP_LINES[i % len(AMP_LINES)][0]
        fw = LATEST[sw] if i % 7 == 3 else OLDER[sw][i % len(OLDER[sw])]
        special.append(amp(i, f"amp-{i + 1:03d}", f"Amp {i + 1:03d}", a.next(), fw))
        i += 1
    # Maker IP-conflict pair: the last amp takes the address of the one before it.
    special[-1]["addresses"] = list(special[-2]["addresses"])
    special[-1]["port"] = 8080
    devs = special[:total]
    others = []
    for k in range(20):
        others.append(other(k, f"ov-{k + 1:02d}", f"Other Vendor {k + 1:02d}", a.next(), k))
    # Other-vendor IP-conflict pair.
    others[-1]["addresses"] = list(others[-2]["addresses"])
    others[-1]["port"] = 8080
    devs += others
    # Spread over the namespaces; a conflict pair shares its namespace (and so its link address).
    names = [f"rack{k + 1}" for k in range(namespaces)]
    per = -(-len(devs) // namespaces)
    for j, d in enumerate(devs):
        d["ns"] = names[min(j // per, namespaces - 1)]
    for pair in ((devs[total - 2], devs[total - 1]), (devs[-2], devs[-1])):
        pair[1]["ns"] = pair[0]["ns"]
    maker = sum(1 for d in devs if d["txt"].get("vendor_id") == MAKER)
    return {
        "_comment": f"{maker} maker devices and 20 of other vendors over {namespaces} namespaces "
                    "(field \"ns\"): model-id ranges -1, <10000, 9999, 10000, 10001-10008, 10009, "
                    "not-a-number; first-generation controllers with/without serial and firmware; old "
                    "firmware at and below 1.6.2-rc; IPv6-only devices; misbehaving ws silent/close and "
                    "upload busy/drop/hang; IP conflicts amp-* (last two maker amps) and ov-19/ov-20. "
                    "Uploads are answered 1 s after the body.",
        "probe": False,
        "defaults": {"reply_delay_ms": 1000},
        "namespaces": names,
        "devices": devs,
    }


def demo():
    a = Addr()
    devs = []
    rooms = ["Main Hall L", "Main Hall R", "Main Hall Sub", "Balcony L", "Balcony R", "Foyer",
             "Stage Monitors", "Delay Line 1", "Delay Line 2", "Studio A", "Studio B", "Lobby Bar"]
    for k, room in enumerate(rooms):
        sw = "2" if k < 8 else ("1" if k < 11 else "10")
        line = [l for l in AMP_LINES if l[0] == sw][k % len([l for l in AMP_LINES if l[0] == sw])]
        fw = LATEST[sw] if k % 3 == 2 else OLDER[sw][k % len(OLDER[sw])]
        devs.append(amp(k, f"amp-{room.lower().replace(' ', '-')}", room, a.next(v6=(k == 0)), fw, line=line))
    for k, (room, mid) in enumerate([("Green Room Panel", 10001), ("Control Room Panel", 10002),
                                     ("Foyer Panel", 10003), ("Stage Door Panel", 10004),
                                     ("Bar Panel", 10005), ("Office Panel", 10006)]):
        fw = LATEST["10023"] if k == 2 else OLDER["10023"][k % 2]
        devs.append(panel(k, f"panel-{k + 1}", room, a.next(), fw, mid))
    devs.append(controller(1, "ctrl-rack-1", "Rack 1 Controller", a.next(), True, True, "1.6.1"))
    devs.append(controller(2, "ctrl-rack-2", "Rack 2 Controller", a.next(), True, False, "1.6.2"))
    devs.append(controller(3, "ctrl-rack-3", "Rack 3 Controller", a.next(), False, False, "1.6.2-rc"))
    devs.append(amp(50, "rack-unit-10000", "Patch Rack Unit", a.next(), "1.6.5", line=("2", "Solaridge Connect Rack", [10000])))
    devs.append(amp(51, "sensor-hall", "Hall Sensor", a.next(), "1.0.0", line=("10023", "Vantor Room Sensor", [10012])))
    devs.append(amp(52, "amp-annex", "Annex Amp", a.next(v4=False, v6=True), OLDER["2"][1], line=AMP_LINES[0]))
    devs.append(amp(53, "amp-spare", "Spare Amp", a.next(), OLDER["2"][2], line=AMP_LINES[1], upload="slow", upload_rate=1024))
    # Two devices on one address: the conflict indicator has something to show.
    devs.append(amp(54, "amp-temp-1", "Temp Amp 1", a.next(), OLDER["2"][0], line=AMP_LINES[2]))
    devs.append(amp(55, "amp-temp-2", "Temp Amp 2", list(devs[-1]["addresses"]), OLDER["2"][0], line=AMP_LINES[2], port=8080))
    devs.append(other(1, "media-player", "Media Player", a.next(), 2))
    devs.append(other(2, "wx2-bridge", "WX2 Bridge", a.next(), 0))
    devs.append(other(3, "stage-node", "Stage Node", a.next(), 3))
    return {
        "_comment": "A small venue: 12 amps, 6 wall panels, 3 first-generation controllers, a boundary "
                    "rack unit, a sensor, an IPv6-only amp, a slow-upload amp, one IP conflict and 3 "
                    "devices of other vendors; several have updates offered by the shipped firmware.",
        "probe": False,
        "defaults": {"reply_delay_ms": 2000},
        "devices": devs,
    }


def write(path, doc):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=HERE)
    ap.add_argument("--site-devices", type=int, default=250, help="maker devices in site.json")
    ap.add_argument("--site-namespaces", type=int, default=5)
    a = ap.parse_args()
    write(os.path.join(a.out, "fleet45.json"), fleet45())
    write(os.path.join(a.out, "site.json"), site(a.site_devices, a.site_namespaces))
    # The reduced site that `make test` runs.
    write(os.path.join(a.out, "site60.json"), site(60, 3))
    write(os.path.join(a.out, "demo.json"), demo())


if __name__ == "__main__":
    main()
